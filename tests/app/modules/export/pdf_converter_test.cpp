/*
 * Exercises the PDF worker in its three output types: page images, page text and a whole PDF file.
 * Each fixture test writes a small PDF with `open`, points the shared `DocumentSource` at it, and
 * lets `worker` make a converter bound to that source and to the current `WorkerRecorder`. The
 * test calls `start`, waits for the end report and for the thread to finish, then checks the
 * start, progress and end reports, the worker's caches and any file written. Hooks on the source
 * and on the recorder let a test act at fixed points of a run: cancelling, holding the thread, or
 * draining caches.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <latch>
#include <thread>

#include "export_test_util.h"
#include "modules/export/XVPDFConverter.h"
#include "pdf_inspect.h"
#include "platform/foundation/log.h"
#include "platform/pdfkit/PageRenderer.h"
#include "support/corpus.h"
#include "support/pdf_fixture.h"
#include "support/stderr_capture.h"
#include "support/test_main.h"

using namespace exporttest;

namespace {

// Shared fixture: a scratch folder, the open document, and the source and recorder that every
// worker made by `worker` uses.
class PDFConverterTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Owns the document; `source` only holds its raw pointer, so this must outlive any run that
  // reads it.
  std::unique_ptr<pdfkit::PDFDocument> document;
  // The page count the converter uses comes from here, not from the document. Tests set `count`
  // above or below the real page count to reach empty and missing pages.
  std::shared_ptr<DocumentSource> source = std::make_shared<DocumentSource>();
  // A test that runs several workers replaces this before calling `worker`, so that each run
  // reports to a fresh recorder.
  std::shared_ptr<WorkerRecorder> recorder = std::make_shared<WorkerRecorder>();

  // Writes the pages as doc.pdf, opens it, and sets the source's count to the document's real page
  // count. The ASSERTs only leave this helper, so callers then go on with a null document if it
  // fails.
  void open(const std::vector<testsupport::PdfPageContent>& pages) {
    ASSERT_TRUE(testsupport::writePdf(q(dir / "doc.pdf"), pages));
    document = pdfkit::PDFDocument::initWithURL(q(dir / "doc.pdf"));
    ASSERT_TRUE(document);
    source->document = document.get();
    source->count = static_cast<quint64>(document->pageCount());
  }
  // Reads `source` and `recorder` when called, not when the fixture is built, so reassigning them
  // first takes effect.
  std::shared_ptr<XVPDFConverter> worker(int type) {
    auto w = XVPDFConverter::pdfConverterWithType(type);
    w->setConverterSource(source);
    w->setDelegate(recorder);
    return w;
  }
};

// Both page types must report the same progress: one start, three steps, then a successful end
// with nothing after it.
TEST_F(PDFConverterTest, ThreePagesReportSinglePrecisionProgressThenEnd) {
  open({{{"one"}}, {{"two"}}, {{"three"}}});
  for (int type : {XVPDFConverter::PageImages, XVPDFConverter::PageText}) {
    recorder = std::make_shared<WorkerRecorder>();
    auto w = worker(type);
    w->start();
    ASSERT_TRUE(recorder->reports.waitEnd());
    ASSERT_TRUE(w->waitUntilEnded(std::chrono::seconds(10)));
    EXPECT_EQ(recorder->reports.starts, 1);
    // Each step is done/total × 100 worked in single precision and widened to double. 100/3 as a
    // float is 33.33333206176758 rather than 33.333…, and 200/3 is 66.66666412353516.
    EXPECT_EQ(recorder->reports.progress, (std::vector<double>{33.33333206176758, 66.66666412353516, 100.0})) << type;
    EXPECT_TRUE(*recorder->reports.end);
    EXPECT_TRUE(recorder->reports.endCameLast);
    EXPECT_FALSE(w->converting());
  }
}

// The source claims no pages although the document has one, so the count comes only from the
// source.
TEST_F(PDFConverterTest, ZeroPagesEndWithYesAndAnEmptyPdf) {
  open({{{"one"}}});
  source->count = 0;
  auto w = worker(XVPDFConverter::PdfFile);
  w->setSavePath(q(dir / "empty.pdf"));
  w->start();
  ASSERT_TRUE(recorder->reports.waitEnd());
  EXPECT_EQ(recorder->reports.starts, 1);
  EXPECT_TRUE(recorder->reports.progress.empty());
  EXPECT_TRUE(*recorder->reports.end);
  // A run with no pages still succeeds and writes a valid PDF, but one with zero pages.
  auto facts = inspectPdf((dir / "empty.pdf").string());
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->empty());
}

// The document has pages "A", an empty page and "B", and the source claims a fourth page that does
// not exist. Progress still steps four times, and the text joins only the pages that have text.
TEST_F(PDFConverterTest, TextJoinsPagesWithNothingBetweenAndSkipsEmptyAndMissingPages) {
  open({{{"A"}}, {{}}, {{"B"}}});
  source->count = 4;  // the fourth page is not there
  auto w = worker(XVPDFConverter::PageText);
  w->start();
  ASSERT_TRUE(recorder->reports.waitEnd());
  EXPECT_TRUE(*recorder->reports.end);
  EXPECT_EQ(recorder->reports.progress.size(), 4u);
  // Taking the cached text empties the cache, so the plain getter then returns a null string.
  EXPECT_EQ(w->textDeleteCache(), QStringLiteral("AB"));
  EXPECT_TRUE(w->text().isNull());
}

// No source is set at all: the run still reports its start, then ends unsuccessfully without
// creating the save file.
TEST_F(PDFConverterTest, NoSourceEndsWithNo) {
  auto w = XVPDFConverter::pdfConverterWithType(XVPDFConverter::PdfFile);
  w->setDelegate(recorder);
  w->setSavePath(q(dir / "none.pdf"));
  w->start();
  ASSERT_TRUE(recorder->reports.waitEnd());
  EXPECT_EQ(recorder->reports.starts, 1);
  EXPECT_FALSE(*recorder->reports.end);
  EXPECT_FALSE(QFile::exists(q(dir / "none.pdf")));
}

// The cancel is requested from inside the source's page-count callback, before any page is
// converted. It must still turn the run into a failed end.
TEST_F(PDFConverterTest, CancelBeforeTheThreadBeginsIsNotLost) {
  open({{{"one"}}, {{"two"}}, {{"three"}}});
  auto w = worker(XVPDFConverter::PdfFile);
  w->setSavePath(q(dir / "out.pdf"));
  source->onPageCount = [&] { w->cancel(); };
  w->start();
  ASSERT_TRUE(recorder->reports.waitEnd());
  EXPECT_FALSE(*recorder->reports.end);
  EXPECT_TRUE(recorder->reports.progress.empty());
  ASSERT_TRUE(w->waitUntilEnded(std::chrono::seconds(10)));
  // A cancelled PDF leaves nothing behind, not even its temporary file.
  EXPECT_TRUE(QDir(q(dir.path())).entryList(QDir::Files | QDir::Hidden).filter("out").isEmpty());
}

// The start report blocks on the latch, so the first run is still converting when `start` is
// called a second time.
TEST_F(PDFConverterTest, SecondStartWhileConvertingDoesNothing) {
  open({{{"one"}}, {{"two"}}});
  // The latch has a count of one: `count_down` below opens it and lets the first run go on.
  std::latch release(1);
  recorder->onStartHook = [&](XVPDFConverter*) { release.wait(); };
  auto w = worker(XVPDFConverter::PageText);
  w->start();
  EXPECT_TRUE(w->converting());
  source->count = 99;  // a second run would ask again and see this
  w->start();
  release.count_down();
  ASSERT_TRUE(recorder->reports.waitEnd());
  ASSERT_TRUE(w->waitUntilEnded(std::chrono::seconds(10)));
  EXPECT_EQ(recorder->reports.starts, 1);
  EXPECT_EQ(recorder->reports.ends, 1);
  // Two progress steps match the document's two pages. A second run would have read the count of
  // 99.
  EXPECT_EQ(recorder->reports.progress.size(), 2u);
}

// Page 0 is rotated before start and page 2 only after start. The test shows that rotations are
// read once, when the run starts. Page 1 gives no image.
TEST_F(PDFConverterTest, PageImagesKeepTheirIndexAndTheUsersRotationAsTakenAtStart) {
  open({{{"one"}}, {{"two"}}, {{"three"}, true}});
  document->pageAtIndex(0)->setRotation(90);
  source->missing = {1};  // no image for the second page; progress still advances
  auto w = worker(XVPDFConverter::PageImages);
  std::vector<XVPDFConverter::PageImage> taken;
  // Drains the image cache on every progress report, taking the entry at index 0 until none are
  // left. Each image therefore keeps its page index even with a page missing.
  recorder->onProgressHook = [&](XVPDFConverter* c) {
    while (c->imageCacheCount() > 0) taken.push_back(c->imageDeleteCacheAtIndex(0));
  };
  w->start();
  document->pageAtIndex(2)->setRotation(90);  // after the snapshot: not seen by the run
  ASSERT_TRUE(recorder->reports.waitEnd());
  ASSERT_TRUE(w->waitUntilEnded(std::chrono::seconds(10)));
  EXPECT_EQ(recorder->reports.progress.size(), 3u);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].index, 0u);
  EXPECT_EQ(taken[1].index, 2u);
  // One pixel per point: A4 portrait turned a quarter, and A4 landscape as it is.
  EXPECT_EQ(taken[0].image.size(), QSize(842, 595));
  EXPECT_EQ(taken[1].image.size(), QSize(842, 595));
  // Rendered images are opaque, and an empty area of the page comes out white.
  EXPECT_FALSE(taken[0].image.hasAlphaChannel());
  EXPECT_EQ(taken[0].image.pixelColor(5, 5), QColor(Qt::white));
  // The cache is empty after the drains, so asking for index 0 gives a null image rather than
  // failing.
  EXPECT_TRUE(w->imageDeleteCacheAtIndex(0).isNull());
}

// Runs only when the "hostile" corpus is present. The single page's annotations never finish
// rendering, and the page must still be written, within the annotated deadline plus the plain one.
TEST_F(PDFConverterTest, APageWhoseAnnotationsNeverFinishIsWrittenWithoutThemInTime) {
  LECTERN_NEEDS_CORPUS("hostile");
  const QString runaway = testsupport::qCorpusPath("hostile/annot-widget-runaway.pdf");
  document = pdfkit::PDFDocument::initWithURL(runaway);
  ASSERT_TRUE(document);
  source->document = document.get();
  source->count = 1;
  auto w = worker(XVPDFConverter::PageImages);
  std::vector<XVPDFConverter::PageImage> taken;
  recorder->onProgressHook = [&](XVPDFConverter* c) {
    while (c->imageCacheCount() > 0) taken.push_back(c->imageDeleteCacheAtIndex(0));
  };
  const auto t0 = std::chrono::steady_clock::now();
  w->start();
  const pdfkit::RenderDeadlines deadlines;
  // The wait is bounded by the same two deadlines as the render itself, so a renderer that ignores
  // them fails here.
  ASSERT_TRUE(recorder->reports.waitEnd(deadlines.annotated + deadlines.plain));
  EXPECT_TRUE(recorder->reports.end.value_or(false)) << w->errorInfo().toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, deadlines.annotated + deadlines.plain);
  ASSERT_EQ(taken.size(), 1u);
  const QSizeF points = document->pageAtIndex(0)->displaySize();
  // The image still has one pixel per point of the page's display size, each side rounded to the
  // nearest integer.
  EXPECT_EQ(taken[0].image.size(), QSize(qRound(points.width()), qRound(points.height())));
  ASSERT_TRUE(w->waitUntilEnded(std::chrono::seconds(10)));
}

// The spare output document is made lazily by `pdfDocumentNeedCreate`, which returns the same
// object until `pdfDocumentDeleteCache` hands ownership over. After that the getters are null and
// the next create makes a new one.
TEST(PdfConverterSpareDocument, MadeOnFirstUseHandedOverOnce) {
  auto w = XVPDFConverter::pdfConverterWithType(XVPDFConverter::PdfFile);
  EXPECT_EQ(w->pdfDocument(), nullptr);
  EXPECT_EQ(w->pdfDocumentDeleteCache(), nullptr);
  pdfkit::PDFDocument* made = w->pdfDocumentNeedCreate();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->pageCount(), 0);
  // A second create call returns the existing document and does not replace it.
  EXPECT_EQ(w->pdfDocumentNeedCreate(), made);
  EXPECT_EQ(w->pdfDocument(), made);
  std::unique_ptr<pdfkit::PDFDocument> taken = w->pdfDocumentDeleteCache();
  EXPECT_EQ(taken.get(), made);
  EXPECT_EQ(w->pdfDocument(), nullptr);
  EXPECT_EQ(w->pdfDocumentDeleteCache(), nullptr);
  EXPECT_NE(w->pdfDocumentNeedCreate(), nullptr);
}

// The PDF export runs on a source that qpdf has to repair. The repair warnings must be routed to
// the log and not to the process's stderr.
TEST_F(PDFConverterTest, ADamagedSourceIsCopiedWithQpdfsWarningsInTheLogNotOnStderr) {
  // Without its cross-reference table: qpdf rebuilds it, with warnings.
  ASSERT_TRUE(testsupport::writePdf(q(dir / "doc.pdf"), {{{"one"}}, {{"two"}}}));
  std::string bytes = testsupport::readFile(dir / "doc.pdf");
  const size_t xref = bytes.rfind("\nxref\n"), trailer = bytes.rfind("trailer");
  ASSERT_TRUE(xref != std::string::npos && trailer != std::string::npos && xref < trailer);
  // Cuts from just after the newline before "xref" up to "trailer", removing the whole table while
  // keeping the line break. For example, "…\nxref\n0 3…\ntrailer" becomes "…\ntrailer".
  bytes.erase(xref + 1, trailer - xref - 1);
  dir.write("doc.pdf", bytes);
  document = pdfkit::PDFDocument::initWithURL(q(dir / "doc.pdf"));
  ASSERT_TRUE(document);
  source->document = document.get();
  source->count = 2;
  // Log capture starts before the run, so warnings raised on the worker thread are recorded too.
  foundation::ScopedLogCapture log;
  std::string stderrText;
  {
    // The stderr capture ends with this block. The text is copied out after the worker has ended,
    // so every write to stderr has been seen.
    testsupport::StderrCapture err;
    ASSERT_TRUE(err.active());
    auto w = worker(XVPDFConverter::PdfFile);
    w->setSavePath(q(dir / "out.pdf"));
    w->start();
    ASSERT_TRUE(recorder->reports.waitEnd());
    ASSERT_TRUE(w->waitUntilEnded(std::chrono::seconds(10)));
    stderrText = err.text();
  }
  EXPECT_TRUE(*recorder->reports.end);
  EXPECT_EQ(stderrText, "");
  EXPECT_TRUE(log.contains("file is damaged"));
  auto facts = inspectPdf((dir / "out.pdf").string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size(), 2u);
}

}  // namespace

// Uses a custom main, because Qt image and font code in these tests needs a `QGuiApplication`
// before any test runs.
int main(int argc, char** argv) {
  // The platform has to be chosen before the application object is built. Offscreen lets the tests
  // run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return testsupport::runAllTests();
}
