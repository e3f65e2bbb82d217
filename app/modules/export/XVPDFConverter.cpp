/*
 * Exports the pages a source lists as one PDF file, as page images or as their text. start() asks
 * the source for each page, opens one read-only descriptor per distinct document and records a
 * plan per page, then hands the run to begin(). converterThreed() works through that run with the
 * worker's own documents. It reports Start, a progress after each page and one End, and sets the
 * error text before any failing End. A PDF goes to a pending file that is committed only after it
 * has been read back and checked. Images and text gather under mutex_, and the caller takes them
 * out with the DeleteCache accessors.
 */
#include "modules/export/XVPDFConverter.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <map>

#include "core/XVErrorTexts.h"
#include "modules/export/ExportFile.h"
#include "modules/export/PdfPageCopy.h"
#include "platform/pdfkit/PDFDocument.h"
#include "platform/pdfkit/PageRenderer.h"

namespace {

// Whether `image` is the whole page of `points` drawn at `scale` (not, say, the 1 x 1 image
// of a page of no area).
bool drawnWhole(const QImage& image, const QSizeF& points, double scale) {
  // A null image or a page of no area never counts as drawn; otherwise each side may miss by one
  // pixel, so a 612 x 792 point page at scale 1.0 passes with an image from 611 to 613 by 791 to
  // 793 pixels.
  if (image.isNull() || points.width() <= 0 || points.height() <= 0) return false;
  return std::abs(image.width() - points.width() * scale) <= 1.0 && std::abs(image.height() - points.height() * scale) <= 1.0;
}

// Why the PDF file at `path` does not show the run's pages as they were shown (qpdf, which
// copied them, may read a damaged file otherwise than Poppler, which showed them); empty when
// it does.
QString notKeptAsShown(const QString& path, const std::vector<xvpdfconverter::PagePlan>& pages) {
  // The written file is read back with pdfkit, the reader that showed the pages, so a difference
  // between the copying reader and the showing one surfaces here.
  auto written = pdfkit::PDFDocument::initWithURL(path);
  if (!written) return QStringLiteral("the written file cannot be read");
  int at = 0;
  for (const xvpdfconverter::PagePlan& plan : pages) {
    // Plans without a file were not copied, so they do not advance the written page counter `at`.
    if (plan.file < 0) continue;
    const pdfkit::PDFPage* page = written->pageAtIndex(at++);
    if (!page) return QStringLiteral("the written file does not hold page %1").arg(plan.index + 1);
    if (!plan.shownSize.isValid()) continue;  // nothing to compare it with
    const QSizeF size = page->displaySize();
    // The rotation must match exactly; each side of the shown size may differ by half a point.
    if (page->rotation() != plan.shownRotation || std::abs(size.width() - plan.shownSize.width()) > 0.5 ||
        std::abs(size.height() - plan.shownSize.height()) > 0.5)
      return QStringLiteral("page %1 cannot be copied as it is shown").arg(plan.index + 1);
  }
  // The written file must hold no pages beyond the copied ones.
  return written->pageCount() == at ? QString() : QStringLiteral("the written file does not check");
}

}  // namespace

xvpdfconverter::Run::~Run() {
  // The run owns the descriptors that start() opened; they stay open for as long as the run
  // exists, while the worker reads the documents through them.
  for (int fd : fds) ::close(fd);
}

std::shared_ptr<XVPDFConverter> XVPDFConverter::pdfConverterWithType(int type) {
  return std::shared_ptr<XVPDFConverter>(new XVPDFConverter(type));
}

XVPDFConverter::XVPDFConverter(int type) : Worker("export"), type_(type) {}

XVPDFConverter::~XVPDFConverter() = default;

void XVPDFConverter::start() {
  if (!claim()) return;
  auto run = std::make_unique<Run>();
  if (auto source = source_.lock()) {
    const quint64 n = source->XVPDFConverterSource_pageCount(this);
    std::map<const pdfkit::PDFDocument*, int> files;
    run->pages.reserve(static_cast<size_t>(n));
    for (quint64 i = 0; i < n; ++i) {
      PagePlan plan;
      // A page the source does not give keeps a default-constructed plan.
      if (pdfkit::PDFPage* page = source->XVPDFConverterSource_pageAtIndex(i, this)) {
        const pdfkit::PDFDocument* doc = page->document();
        // Pages of one document share one descriptor: `files` maps each document to its slot in
        // run->fds, so pages from documents A, B, A get plan.file 0, 1, 0.
        auto it = files.find(doc);
        if (it == files.end()) {
          // Our own descriptor: the content stays readable whatever happens to the caller's
          // document while the thread runs.
          const int fd = ::open(QFile::encodeName(doc->contentPath()).constData(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            // A document that cannot be opened stops the planning there; the run carries the
            // refusal and the pages planned so far.
            run->refusal = XVErrorText::exportDocumentUnreadable();
            break;
          }
          run->fds.push_back(fd);
          it = files.emplace(doc, static_cast<int>(run->fds.size()) - 1).first;
        }
        plan.file = it->second;
        plan.index = page->index();
        // plan.rotation is what the user added to the page, applied on top of the file's own; the
        // shown rotation and size are kept so the written PDF can be checked against what the
        // viewer showed.
        plan.rotation = doc->userRotation(page->index());
        plan.shownRotation = page->rotation();
        plan.shownSize = page->displaySize();
      }
      run->pages.push_back(plan);
    }
  } else {
    run->noSource = true;
  }
  begin(std::move(run));
}

void XVPDFConverter::clearResults() {
  imageCache_.clear();
  text_ = QString();
}

quint64 XVPDFConverter::imageCacheCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<quint64>(imageCache_.size());
}

XVPDFConverter::PageImage XVPDFConverter::imageDeleteCacheAtIndex(quint64 index) {
  std::lock_guard lock(mutex_);
  // An index past the end answers an empty PageImage; a taken image leaves the cache, so every
  // later image moves down one index.
  if (index >= static_cast<quint64>(imageCache_.size())) return PageImage();
  return imageCache_.takeAt(static_cast<qsizetype>(index));
}

QString XVPDFConverter::textNeedCreate() {
  std::lock_guard lock(mutex_);
  // A null text becomes an empty, non-null one, so a text run whose pages hold no text still
  // leaves a non-null text_; textDeleteCache() sets it back to null.
  if (text_.isNull()) text_ = QLatin1String("");
  return text_;
}

QString XVPDFConverter::textDeleteCache() {
  std::lock_guard lock(mutex_);
  QString t = text_;
  text_ = QString();
  return t;
}

QString XVPDFConverter::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

pdfkit::PDFDocument* XVPDFConverter::pdfDocumentNeedCreate() {
  std::lock_guard lock(mutex_);
  // The document is created on the first call and kept until pdfDocumentDeleteCache() hands it
  // out; the next call after that creates a fresh one.
  if (!spare_) spare_ = std::make_unique<pdfkit::PDFDocument>();
  return spare_.get();
}

std::unique_ptr<pdfkit::PDFDocument> XVPDFConverter::pdfDocumentDeleteCache() {
  std::lock_guard lock(mutex_);
  return std::move(spare_);
}

pdfkit::PDFDocument* XVPDFConverter::pdfDocument() const {
  std::lock_guard lock(mutex_);
  return spare_.get();
}

void XVPDFConverter::converterThreed(const std::unique_ptr<Run>& run,
                                     const std::shared_ptr<XVPDFConverterDelegate>& delegate) {
  // Every return path below goes through end, so each call sends Start and then exactly one End,
  // both only when there is a delegate.
  auto end = [&](bool success) {
    if (delegate) delegate->XVPDFConverterDelegate_End(success, this);
  };
  if (delegate) delegate->XVPDFConverterDelegate_Start(this);
  if (refused(*run)) return end(false);

  // The worker's own documents of the same files, and their pages drawn in helper processes.
  std::vector<std::unique_ptr<pdfkit::PDFDocument>> documents;
  std::vector<std::unique_ptr<pdfkit::PageRenderer>> renderers;
  exportpdf::PdfPageCopy copy;
  std::vector<int> copySources;
  std::unique_ptr<exportfile::PendingFile> pending;
  // Sources, documents and renderers are opened in the order of run->fds, so plan.file indexes
  // them directly; a file that cannot be opened ends the run with NO before any page is handled.
  for (int fd : run->fds) {
    if (type_ == PdfFile) {
      std::string why;
      const int handle = copy.openSource(fdPath(fd).toStdString(), &why);
      if (handle < 0) {
        setError(XVErrorText::exportDocumentUnreadable());
        return end(false);
      }
      copySources.push_back(handle);
    } else if (type_ == PageImages || type_ == PageText) {
      auto doc = pdfkit::PDFDocument::initWithURL(fdPath(fd));
      if (!doc) {
        setError(XVErrorText::exportDocumentUnreadable());
        return end(false);
      }
      documents.push_back(std::move(doc));
      if (type_ == PageImages) renderers.push_back(std::make_unique<pdfkit::PageRenderer>(fdPath(fd)));
    }
  }
  if (type_ == PdfFile) {
    // The PDF is written to a pending file first and reaches savePath_ only through commit() at
    // the end; an empty pending path means the pending file could not be set up.
    pending = std::make_unique<exportfile::PendingFile>(savePath_);
    if (pending->path().isEmpty()) {
      setError(XVErrorText::exportWriteFailed(QFileInfo(savePath_).fileName(), pending->error()));
      return end(false);
    }
  }

  QList<int> notDrawn;  // 1-based numbers of the pages that gave no image
  const quint64 n = run->pages.size();
  for (quint64 i = 0; i < n; ++i) {
    // A cancelled PDF leaves no file: `pending` removes its temporary file.
    if (cancelled_.load()) return end(false);
    const PagePlan& plan = run->pages[static_cast<size_t>(i)];
    // Plans without a file produce nothing, but they still count toward progress.
    if (plan.file >= 0) {
      if (type_ == PageText) {
        // Called for each page, so text_ is non-null even when no page has any text.
        textNeedCreate();
        pdfkit::PDFPage* page = documents[static_cast<size_t>(plan.file)]->pageAtIndex(plan.index);
        const QString pageText = page ? page->string() : QString();
        if (!pageText.isEmpty()) {
          std::lock_guard lock(mutex_);
          text_ += pageText;
        }
      } else if (type_ == PdfFile) {
        // The user's rotation goes on top of the page's own /Rotate in the copy.
        const std::string why = copy.addPage(copySources[static_cast<size_t>(plan.file)], plan.index, plan.rotation);
        if (!why.empty()) {
          setError(XVErrorText::exportWriteFailed(QFileInfo(savePath_).fileName(), QString::fromStdString(why)));
          return end(false);
        }
      } else if (type_ == PageImages) {
        if (pdfkit::PDFPage* page = documents[static_cast<size_t>(plan.file)]->pageAtIndex(plan.index)) {
          // The worker's page takes the same rotation the renderer is given, so its displaySize()
          // is the size the drawn image must have.
          page->setRotation(page->fileRotation() + plan.rotation);
          pdfkit::PageRenderer::Page drawn =
              renderers[static_cast<size_t>(plan.file)]->render(plan.index, 1.0, plan.rotation, QRect(), 0, &cancelled_);
          if (drawn.outcome == pdfkit::PageRenderer::Outcome::Cancelled) return end(false);
          QImage image = std::move(drawn.image);
          // A page left blank for want of time is not written as if it were the page.
          if (drawn.outcome == pdfkit::PageRenderer::Outcome::Blank || !drawnWhole(image, page->displaySize(), 1.0)) {
            // The other pages are still written; the run ends with NO naming this one.
            notDrawn.append(plan.index + 1);
          } else {
            std::lock_guard lock(mutex_);
            // Each image keeps its position i in the run, not its page index.
            imageCache_.append(PageImage{i, std::move(image)});
          }
        }
      }
    }
    // Progress is sent after every planned page, including pages that were skipped or not drawn.
    if (delegate) delegate->XVPDFConverterDelegate_Progress(progressAfter(i, n), this);
  }
  if (type_ == PdfFile) {
    const QString name = QFileInfo(savePath_).fileName();
    // The copy is written and read back by qpdf inside write(), then checked against the shown
    // pages, and only after both checks is it committed.
    const std::string why = copy.write(pending->path().toStdString());
    if (!why.empty()) {
      setError(XVErrorText::exportWriteFailed(name, QString::fromStdString(why)));
      return end(false);
    }
    if (const QString notKept = notKeptAsShown(pending->path(), run->pages); !notKept.isEmpty()) {
      setError(XVErrorText::exportWriteFailed(name, notKept));
      return end(false);
    }
    if (!pending->commit(replaceExisting_)) {
      // Without consent a file that appeared meanwhile is kept.
      setError(!replaceExisting_ && QFileInfo::exists(savePath_) ? XVErrorText::exportFileExists(name)
                                                                  : XVErrorText::exportWriteFailed(name, pending->error()));
      return end(false);
    }
  }
  // Images that were drawn stay in imageCache_ even though this ends the run with NO.
  if (!notDrawn.isEmpty()) {
    setError(XVErrorText::exportPagesNotDrawn(notDrawn));
    return end(false);
  }
  end(true);
}
