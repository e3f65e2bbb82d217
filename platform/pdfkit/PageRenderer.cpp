/*
 * Each PageRenderer holds a read-only descriptor of the file and one helper process; ready()
 * starts or reuses the helper and has it open the file, caching the page count (-2 not asked, -1
 * never tried again). attempt() wraps one call with its own deadline plus the overall total, and
 * treats a helper that ended like one out of time. render() and extractImages() make up to two
 * passes, with annotations and then without, remember pages that needed the second, and fall back
 * to a blank white page or no images. Each reply's data is read or skipped in full before the next
 * call.
 */
#include "platform/pdfkit/PageRenderer.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/log.h"
#include "platform/pdfkit/RenderProcess.h"

namespace pdfkit {

namespace {

constexpr const char* kHelper = "lectern-render";
// The largest image a helper may send: what a 2 GiB QImage holds.
constexpr std::uint64_t kMaxImageBytes = 1ull << 31;

}  // namespace

PageRenderer::PageRenderer(const QString& path, RenderDeadlines deadlines) : path_(path), deadlines_(deadlines) {
  // O_CLOEXEC keeps the descriptor out of exec'd children; it reaches the helper only through the
  // Open call. A failed open leaves -1, and ready() then always says no.
  if (!path.isEmpty()) fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

PageRenderer::~PageRenderer() {
  // The helper is handed back for reuse rather than ended here.
  RenderProcess::keep(std::move(process_));
  if (fd_ >= 0) ::close(fd_);
}

QString PageRenderer::blankNotice(int index) { return QStringLiteral("Page %1 could not be drawn in time.").arg(index + 1); }

void PageRenderer::note(int index, const QString& what) const {
  // The pinned content (/proc/self/fd/N) named by the file it is.
  const QString file = QFileInfo(path_).canonicalFilePath();
  const QString page = index < 0 ? QString() : QStringLiteral(" page %1").arg(index + 1);
  foundation::log(foundation::LogLevel::Warning, "pdfkit",
                  QStringLiteral("%1:%2 %3").arg(file.isEmpty() ? path_ : file, page, what).toStdString());
}

bool PageRenderer::ready(const std::atomic<bool>* cancel) {
  // -1 is final: a file that failed once is never sent again.
  if (fd_ < 0 || pageCount_ == -1) return false;
  if (process_ && process_->usable()) return true;
  // A helper that ends at once (one kept that had been ended, or a crash while opening) gets a
  // successor once.
  for (int tries = 0; tries < 2; ++tries) {
    process_.reset();
    std::string why;
    process_ = RenderProcess::take(kHelper, &why);
    if (!process_) {
      foundation::log(foundation::LogLevel::Error, "pdfkit", "cannot start the page drawing process: " + why);
      pageCount_ = -1;  // nothing can be drawn; not tried again
      return false;
    }
    render::Request open;
    open.command = render::Command::Open;
    render::Reply reply;
    // Only Open passes the descriptor. Its deadline is both per-page deadlines together, 10000 ms
    // with the defaults, inside a total of 60000 ms from now.
    const auto answer = process_->call(open, std::string(), fd_, deadlines_.annotated + deadlines_.plain,
                                       RenderProcess::Clock::now() + deadlines_.total, cancel, &reply);
    // A cancelled Open leaves pageCount_ unchanged, so a later call tries again.
    if (answer == RenderProcess::Answer::Cancelled) break;
    // An ended helper on the first try gets one successor; ended again, it falls through and the
    // file is marked unusable.
    if (answer == RenderProcess::Answer::Ended && tries == 0) continue;
    if (answer != RenderProcess::Answer::Replied || !process_->readData(nullptr, reply.dataLength)) {
      note(-1, QStringLiteral("could not be opened in time"));
      pageCount_ = -1;  // a file that holds up its opening is not tried again
      break;
    }
    // The helper answered but the file did not open as a PDF.
    if (reply.status != render::Status::Ok) {
      pageCount_ = -1;
      return false;
    }
    pageCount_ = reply.pageCount;
    return true;
  }
  process_.reset();
  return false;
}

int PageRenderer::pageCount() {
  // Asks lazily, without a way to cancel.
  if (pageCount_ == -2) ready(nullptr);
  return pageCount_ < 0 ? -1 : pageCount_;
}

PageRenderer::Try PageRenderer::attempt(render::Request request, const std::string& text, std::chrono::milliseconds deadline,
                                        const std::atomic<bool>* cancel, render::Reply* reply) {
  // A raised cancel is told apart from a file that cannot be opened.
  if (!ready(cancel)) return cancel && cancel->load() ? Try::Cancelled : Try::Failed;
  switch (process_->call(request, text, -1, deadline, RenderProcess::Clock::now() + deadlines_.total, cancel, reply)) {
    case RenderProcess::Answer::Replied: return Try::Done;
    case RenderProcess::Answer::Cancelled: return Try::Cancelled;
    case RenderProcess::Answer::TimedOut: return Try::OutOfTime;
    case RenderProcess::Answer::Ended: break;
  }
  // A helper that crashed on the page is treated like one out of time.
  note(request.page, QStringLiteral("ended its drawing process (%1)").arg(QString::fromStdString(process_->endReason())));
  return Try::OutOfTime;
}

QImage PageRenderer::readImage(const render::Reply& reply) {
  // Example: width 1000, stride 4000, height 500 needs exactly 2,000,000 bytes; any other length,
  // or more than 2 GiB, is refused.
  const bool sane = reply.width > 0 && reply.height > 0 && reply.stride >= reply.width * 4 &&
                    reply.dataLength == std::uint64_t(reply.stride) * std::uint64_t(reply.height) &&
                    reply.dataLength <= kMaxImageBytes;
  QImage image;
  if (sane) image = QImage(reply.width, reply.height, QImage::Format_RGB32);
  // The data is still skipped, whether the reply was refused or the allocation failed.
  if (image.isNull()) {
    process_->readData(nullptr, reply.dataLength);
    return QImage();
  }
  bool ok = true;
  if (image.bytesPerLine() == reply.stride) {
    ok = process_->readData(image.bits(), reply.dataLength);
  } else {
    // Row by row when strides differ: with stride 4096 and width 1000, 4000 bytes go into the row
    // and 96 are skipped.
    for (int y = 0; y < reply.height && ok; ++y) {
      ok = process_->readData(image.scanLine(y), std::uint64_t(reply.width) * 4) &&
           process_->readData(nullptr, std::uint64_t(reply.stride - reply.width * 4));
    }
  }
  return ok ? image : QImage();
}

QSize PageRenderer::wholeSize(const render::Request& request, const std::atomic<bool>* cancel) {
  render::Request size = request;
  size.command = render::Command::Size;
  render::Reply reply;
  // The same page, scale, width and rotation, asked for its whole size only; the reply's data is
  // discarded.
  if (attempt(size, std::string(), deadlines_.plain, cancel, &reply) != Try::Done ||
      !process_->readData(nullptr, reply.dataLength) || reply.status != render::Status::Ok)
    return QSize();
  return QSize(reply.width, reply.height);
}

PageRenderer::Page PageRenderer::render(int index, double scale, int extraRotation, QRect region, int width,
                                        const std::atomic<bool>* cancel) {
  Page page;
  render::Request request;
  request.command = render::Command::Render;
  request.page = index;
  request.scale = scale;
  request.width = width;
  request.rotation = extraRotation;
  // Only a non-empty region sets the part; otherwise the request's own x, y, w, h stay as they
  // are.
  if (!region.isEmpty()) {
    request.x = region.x();
    request.y = region.y();
    request.w = region.width();
    request.h = region.height();
  }
  // A page already known to be slow starts at pass 1 and skips the annotated attempt.
  for (int pass = withoutAnnotations_.count(index) ? 1 : 0; pass < 2; ++pass) {
    request.annotations = pass == 0;
    render::Reply reply;
    const Try tried = attempt(request, std::string(), pass == 0 ? deadlines_.annotated : deadlines_.plain, cancel, &reply);
    if (tried == Try::Cancelled) {
      page.outcome = Outcome::Cancelled;
      return page;
    }
    // Failed leaves the default outcome, Unreadable, with no image.
    if (tried == Try::Failed) return page;
    if (tried == Try::Done) {
      if (reply.status == render::Status::Ok) {
        page.image = readImage(reply);
        // An image that could not be read keeps the outcome Unreadable.
        if (!page.image.isNull()) page.outcome = pass == 0 ? Outcome::Drawn : Outcome::DrawnWithoutAnnotations;
      } else {
        process_->readData(nullptr, reply.dataLength);
        // Any other failed status also leaves Unreadable.
        if (reply.status == render::Status::Aborted) page.outcome = Outcome::Cancelled;
      }
      return page;
    }
    // Only OutOfTime reaches here.
    if (pass == 0) {
      withoutAnnotations_.insert(index);
      note(index, QStringLiteral("was not drawn in time; drawn again without its annotations"));
    }
  }
  page.outcome = Outcome::Blank;
  page.notice = blankNotice(index);
  note(index, QStringLiteral("was not drawn in time without its annotations either; shown blank"));
  // A 2048x2048 tile gives a white 2048x2048 image; an unknown whole size gives 1x1.
  QSize size = region.isEmpty() ? wholeSize(request, cancel) : region.size();
  if (size.isEmpty()) size = QSize(1, 1);
  page.image = QImage(size, QImage::Format_RGB32);
  page.image.fill(Qt::white);
  // noticeOf reads this text back under the same key.
  page.image.setText(QString::fromLatin1(kNoticeKey), page.notice);
  return page;
}

PageRenderer::Images PageRenderer::extractImages(int index, const QString& prefix, const std::atomic<bool>* cancel) {
  Images images;
  render::Request request;
  request.command = render::Command::Extract;
  request.page = index;
  const std::string text = QFile::encodeName(prefix).toStdString();
  for (int pass = withoutAnnotations_.count(index) ? 1 : 0; pass < 2; ++pass) {
    // What an attempt out of time wrote goes before the next one writes.
    for (int k = 1; QFile::remove(QStringLiteral("%1-%2.png").arg(prefix).arg(k, 3, 10, QLatin1Char('0'))); ++k) {
    }
    request.annotations = pass == 0;
    render::Reply reply;
    const Try tried = attempt(request, text, pass == 0 ? deadlines_.annotated : deadlines_.plain, cancel, &reply);
    if (tried == Try::Cancelled) {
      images.outcome = Outcome::Cancelled;
      return images;
    }
    if (tried == Try::Failed) return images;
    if (tried == Try::Done) {
      const std::uint64_t records = reply.dataLength / sizeof(render::SkippedImage);
      // The data must be whole records, at most 1048576 of them; otherwise it is skipped and the
      // outcome stays Unreadable.
      if (reply.dataLength % sizeof(render::SkippedImage) != 0 || records > (1u << 20)) {
        process_->readData(nullptr, reply.dataLength);
        return images;
      }
      images.skipped.resize(static_cast<std::size_t>(records));
      // A short read drops the result as well as the records.
      if (!process_->readData(images.skipped.data(), reply.dataLength)) return Images();
      images.result = reply.result;
      if (reply.status == render::Status::Aborted) {
        images.outcome = Outcome::Cancelled;
      } else if (reply.status == render::Status::Ok) {
        images.outcome = pass == 0 ? Outcome::Drawn : Outcome::DrawnWithoutAnnotations;
      }
      return images;
    }
    if (pass == 0) {
      withoutAnnotations_.insert(index);
      note(index, QStringLiteral("was not read in time; its images are read again without its annotations"));
    }
  }
  images.outcome = Outcome::Blank;
  note(index, QStringLiteral("was not read in time without its annotations either; its images are left out"));
  return images;
}

}  // namespace pdfkit
