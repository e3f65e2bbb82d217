/*
 * Runs Extract Images in two halves. start(), on the caller's thread, claims the worker, opens the
 * document itself and records each page's file index (-1 when missing) in a Run handed to begin().
 * extractThreed, on the worker's thread, renders through a PageRenderer into a temporary work
 * folder one page at a time. extractPage empties the folder and the cache, has the renderer dump
 * that page's images as numbered PNG files, and queues their paths, and imageDeleteCacheAtIndex
 * decodes one file only when a caller takes it. Skipped, broken and timed-out pages are tallied
 * under mutex_ and become one error text at the end, which makes the run fail.
 */
#include "modules/export/XVPDFExtractImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "core/XVBaseFunction.h"
#include "core/XVErrorTexts.h"
#include "platform/markupkit/markupkit.h"
#include "platform/pdfkit/PDFDocument.h"
#include "platform/pdfkit/PageRenderer.h"

// The descriptor opened in start() lives as long as the Run, so fdPath(run->fd) stays usable for
// the whole thread.
xvpdfextractimage::Run::~Run() {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<XVPDFExtractImage> XVPDFExtractImage::pdfExtractImage() {
  return std::shared_ptr<XVPDFExtractImage>(new XVPDFExtractImage());
}

XVPDFExtractImage::~XVPDFExtractImage() = default;

void XVPDFExtractImage::start() {
  if (!claim()) return;
  auto run = std::make_unique<Run>();
  if (auto source = source_.lock()) {
    const QString path = source->XVPDFExtractImageSource_documentPath(this);
    // Our own descriptor: the file stays readable whatever happens to it while the thread runs.
    run->fd = path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (run->fd < 0) {
      run->refusal = XVErrorText::exportDocumentUnreadable();
    } else {
      const quint64 n = source->XVPDFExtractImageSource_pageCount(this);
      run->pages.reserve(static_cast<size_t>(n));
      for (quint64 i = 0; i < n; ++i) {
        pdfkit::PDFPage* page = source->XVPDFExtractImageSource_pageAtIndex(i, this);
        // A null page records -1; extractThreed gives it no images but still reports progress for
        // it.
        run->pages.push_back(page ? page->index() : -1);
      }
    }
  } else {
    // Without a source the Run carries no file and no pages, only this flag.
    run->noSource = true;
  }
  begin(std::move(run));
}

void XVPDFExtractImage::clearResults() {
  imageCache_.clear();
  tooLarge_ = broken_ = 0;
  tooLargePages_.clear();
  brokenPages_.clear();
  outOfTimePages_.clear();
  largest_ = QSize();
}

quint64 XVPDFExtractImage::imageCacheCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<quint64>(imageCache_.size());
}

QImage XVPDFExtractImage::imageDeleteCacheAtIndex(quint64 index) {
  CachedImage entry;
  {
    std::lock_guard lock(mutex_);
    // An index past the end answers a null image without noting any skipped page.
    if (index >= static_cast<quint64>(imageCache_.size())) return QImage();
    entry = imageCache_.takeAt(static_cast<qsizetype>(index));
  }
  QImageReader reader(entry.path, "png");
  // The largest image MarkupKit writes, as 32-bit pixels.
  reader.setAllocationLimit(static_cast<int>(markupkit::kMaxImagePixels * 4 / (1024 * 1024)) + 1);
  const QSize size = reader.size();
  QImage image = reader.read();
  // A file that does not decode is counted as broken for its page, so the end report names it.
  if (image.isNull()) noteSkipped(entry.page, size, false);
  return image;
}

void XVPDFExtractImage::noteSkipped(int page, QSize size, bool tooLarge) {
  std::lock_guard lock(mutex_);
  QList<int>& pages = tooLarge ? tooLargePages_ : brokenPages_;
  // Pages arrive in order, so dropping a repeat of the last entry lists each page once while the
  // counters still rise once per image.
  if (pages.isEmpty() || pages.last() != page) pages.append(page);
  if (tooLarge) {
    ++tooLarge_;
    // Pixel counts are compared in 64 bits so that width times height cannot overflow an int.
    if (!largest_.isValid() || qint64(size.width()) * size.height() > qint64(largest_.width()) * largest_.height())
      largest_ = size;
  } else {
    ++broken_;
  }
}

QString XVPDFExtractImage::outPath() const {
  std::lock_guard lock(mutex_);
  return outPath_;
}

QString XVPDFExtractImage::outPathFile() const {
  const QString folder = outPath();
  // The renderer appends "-NNN.png" to this prefix for each image it writes.
  return folder.isEmpty() ? QString() : QStringLiteral("%1/%2").arg(folder, QStringLiteral("Temp"));
}

bool XVPDFExtractImage::extractPage(pdfkit::PageRenderer& renderer, int index) {
  const QString folder = outPath();
  const QString prefix = outPathFile();
  // The folder holds only this page's files while they are read.
  {
    std::lock_guard lock(mutex_);
    imageCache_.clear();
  }
  QDir dir(folder);
  // Clears files left from the previous page, including images nobody took.
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) dir.remove(name);

  const pdfkit::PageRenderer::Images images = renderer.extractImages(index, prefix, &cancelled_);
  // A cancelled page stops the run without setting an error text.
  if (images.outcome == pdfkit::PageRenderer::Outcome::Cancelled) return false;
  // A page the helper could not finish in time is only noted (1-based), and the run goes on.
  if (images.outcome == pdfkit::PageRenderer::Outcome::Blank) {
    std::lock_guard lock(mutex_);
    outOfTimePages_.append(index + 1);
    return true;
  }
  if (images.outcome == pdfkit::PageRenderer::Outcome::Unreadable || images.result == markupkit::ExtractUnreadable) {
    setError(XVErrorText::exportDocumentUnreadable());
    return false;
  }
  if (images.result == markupkit::ExtractWriteFailed) {
    setError(XVErrorText::extractWorkFolderFailed(folder));
    return false;
  }
  for (const pdfkit::render::SkippedImage& skipped : images.skipped)
    noteSkipped(index + 1, QSize(skipped.width, skipped.height), skipped.tooLarge != 0);
  // Files are numbered from 1 and padded to three digits, "…/Temp-001.png", "…/Temp-002.png", and
  // the first number that cannot be read ends the list.
  for (int k = 1;; ++k) {
    const QString path = QStringLiteral("%1-%2.png").arg(prefix).arg(k, 3, 10, QLatin1Char('0'));
    if (!QImageReader(path, "png").canRead()) break;
    std::lock_guard lock(mutex_);
    imageCache_.append(CachedImage{path, index + 1});
  }
  return true;
}

void XVPDFExtractImage::extractThreed(const std::unique_ptr<Run>& run,
                                      const std::shared_ptr<XVPDFExtractImageDelegate>& delegate) {
  // Clears outPath_ and the cache under the lock before the End report, and calls the delegate
  // outside it.
  auto end = [&](bool success) {
    {
      std::lock_guard lock(mutex_);
      outPath_.clear();
      imageCache_.clear();  // their files go with the work folder
    }
    if (delegate) delegate->XVPDFExtractImageDelegate_End(success, this);
  };
  if (delegate) delegate->XVPDFExtractImageDelegate_Start(this);
  if (refused(*run)) return end(false);
  // The pages are read in a helper process, each within a deadline.
  pdfkit::PageRenderer renderer(fdPath(run->fd));
  // A negative count means the helper could not open the file.
  const int pageCount = renderer.pageCount();
  if (pageCount < 0) {
    setError(XVErrorText::exportDocumentUnreadable());
    return end(false);
  }
  // A folder of this run's own, removed with its files at the end.
  const QString base = XVBaseFunction::TempDirectory();
  // QTemporaryDir fills in the XXXXXX and removes the folder with its files when extractThreed
  // returns, after end() has reported.
  QTemporaryDir work(QDir(base.isEmpty() ? QDir::tempPath() : base).filePath(QStringLiteral("Temp-XXXXXX")));
  if (!work.isValid()) {
    setError(XVErrorText::extractWorkFolderFailed(work.path()));
    return end(false);
  }
  {
    std::lock_guard lock(mutex_);
    outPath_ = work.path();
  }
  const quint64 n = run->pages.size();
  for (quint64 i = 0; i < n; ++i) {
    if (cancelled_.load()) return end(false);
    const int index = run->pages[static_cast<size_t>(i)];
    // Indexes outside 0..pageCount-1 give no images; only a false extractPage stops the run.
    if (index >= 0 && index < pageCount && !extractPage(renderer, index)) return end(false);
    if (delegate) delegate->XVPDFExtractImageDelegate_ExtractProgress(progressAfter(i, n), this);
  }
  QString skipped;
  {
    std::lock_guard lock(mutex_);
    // The two texts are joined with one space when both are present.
    if (tooLarge_ || broken_)
      skipped = XVErrorText::extractImagesSkipped(tooLarge_, tooLargePages_, largest_, broken_, brokenPages_);
    if (!outOfTimePages_.isEmpty()) {
      if (!skipped.isEmpty()) skipped += QLatin1Char(' ');
      skipped += XVErrorText::extractPagesOutOfTime(outOfTimePages_);
    }
  }
  // Any skipped image or late page makes the run end with NO, even though every page was
  // processed.
  if (!skipped.isEmpty()) {
    setError(skipped);
    return end(false);
  }
  end(true);
}
