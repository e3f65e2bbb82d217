/*
 * Exercises PDFModul as the application drives it. Import copies the source into a cache path and
 * opens the result, reporting through an ImportProgressDelegate. Views are built lazily by
 * documentView() on the GUI thread. Settings flow both ways between the module and an
 * XVPreviewInfo record kept in user defaults. Rotations are written back into the cached copy
 * only, never the source. The fixture's shown() imports and sizes a view before the view-dependent
 * tests run, and most waits pump the Qt event loop until a condition holds.
 */
#include "modules/pdf/PDFModul.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPrinter>
#include <QScrollBar>
#include <QThread>

#include <thread>

#include "platform/pdfkit/PDFView.h"
#include "core/XVBaseFunction.h"
#include "core/XVNotifications.h"
#include "core/XVPreviewInfo.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

using testsupport::pumpUntil;

namespace {

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Counts the delegate callbacks so the tests can check that an import ends exactly once and what
// it reported; progress values are ignored.
struct Recorder : ImportProgressDelegate {
  int starts = 0;
  int ends = 0;
  bool success = false;
  QString error;
  void ImportProgressDelegate_start(ImportInterface*) override { ++starts; }
  void ImportProgressDelegate_Progress(double, ImportInterface*) override {}
  void ImportProgressDelegate_end(bool ok, ImportInterface*, const QString& e) override {
    ++ends;
    success = ok;
    error = e;
  }
};

class PDFModulTest : public ::testing::Test {
 protected:
  // Each test gets a 12-page source whose "needle" occurrences sit on page indices 1, 5 and 11,
  // plus an empty cache folder. Registration lets the file-path factory hand out a PDFModul for
  // ".pdf".
  void SetUp() override {
    PDFModul::registerModul();
    std::filesystem::create_directory(dir / "cache");
    ASSERT_TRUE(testsupport::writeNumberedPdf(source(), 12, "needle", {1, 5, 11}));
  }
  QString source() const { return q(dir / "doc.pdf"); }
  QString cached() const { return q(dir / "cache" / "ID1"); }

  // Builds the module through the same path-based factory the app uses and then runs the import.
  // Returns null only when the factory gives no PDFModul for the path. Import failures still
  // return the module, with its end reported to the recorder.
  std::shared_ptr<PDFModul> import(const QString& src, const QString& out) {
    auto m = std::dynamic_pointer_cast<PDFModul>(DocumentModul::documentModulFilePath(src));
    if (!m) return nullptr;
    m->setDelegate(recorder);
    m->setImportSourcePath(src);
    m->setImportOutPath(out);
    m->startImport();
    return m;
  }
  // An imported module with its view made and sized.
  std::shared_ptr<PDFModul> shown() {
    // The view is only made when documentView() is first called. The wait covers the page count
    // and current page becoming available after the view is shown.
    auto m = import(source(), cached());
    QWidget* v = m->documentView();
    v->resize(900, 700);
    v->show();
    pumpUntil([&] { return m->DocumentcountPage() > 0 && m->currentPage() != nullptr; });
    return m;
  }
  int currentIndex(PDFModul& m) { return static_cast<int>(m.currentNumberPage()); }

  testsupport::TempDir dir;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

// The checks follow startImport directly with no event pumping, so the end callback must arrive
// before startImport returns, while the start callback is never sent. The opened document's path
// is the absolute source path, not the cache copy. The folder listing includes hidden files so
// that leftover temporaries would fail the test.
TEST_F(PDFModulTest, ImportCopiesIntoTheCacheOpensTheSourceAndEndsOnce) {
  auto m = import(source(), cached());
  ASSERT_TRUE(m);
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_EQ(recorder->starts, 0);
  EXPECT_TRUE(recorder->success);
  EXPECT_EQ(testsupport::readFile(dir / "cache" / "ID1"), testsupport::readFile(dir / "doc.pdf"));
  ASSERT_TRUE(m->DocumentModulPDFDocument());
  EXPECT_EQ(m->DocumentModulPDFDocument()->documentPath(), QDir(source()).absolutePath());
  EXPECT_EQ(m->DocumentcountPage(), 12);
  // Nothing but the cached file in the cache folder.
  EXPECT_EQ(QDir(q(dir / "cache")).entryList(QDir::Files | QDir::Hidden), QStringList{"ID1"});
}

// Five ways to fail: an unwritable destination, a missing source, a copied but unreadable file, a
// password-protected file, and a valid PDF with zero pages. Each must end once with success false,
// a non-empty message, and no document or view.
TEST_F(PDFModulTest, FailedCopyOrUnreadableSourceEndsWithNo) {
  struct Case {
    QString src;
    QString out;
    QString error;  // empty: any text
  };
  dir.write("junk.pdf", "%PDF-1.4 garbage");
  dir.write("empty.pdf",
            "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
            "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
  const Case cases[] = {
      {source(), q(dir / "no-such-folder" / "ID"), {}},  // the copy fails
      {q(dir / "missing.pdf"), q(dir / "cache" / "ID2"), {}},
      {q(dir / "junk.pdf"), q(dir / "cache" / "ID3"), "An unknown error"},  // copied, cannot be opened
      {QStringLiteral(LECTERN_CORPUS_DIR "/pdf/libreoffice-writer-password.pdf"), q(dir / "cache" / "ID4"),
       "It is protected by a password."},
      {q(dir / "empty.pdf"), q(dir / "cache" / "ID5"), "It has no pages."},
  };
  for (const Case& c : cases) {
    // A fresh recorder per case, so each count of ends starts at zero.
    recorder = std::make_shared<Recorder>();
    auto m = import(c.src, c.out);
    ASSERT_TRUE(m);
    EXPECT_EQ(recorder->ends, 1) << c.src.toStdString();
    EXPECT_FALSE(recorder->success) << c.src.toStdString();
    EXPECT_FALSE(recorder->error.isEmpty());
    if (!c.error.isEmpty()) {
      EXPECT_EQ(recorder->error, c.error) << c.src.toStdString();
    }
    EXPECT_EQ(m->DocumentModulPDFDocument(), nullptr);
    EXPECT_EQ(m->documentView(), nullptr);
  }
  // The missing-source case must not leave a file at its cache path.
  EXPECT_FALSE(QFile::exists(q(dir / "cache" / "ID2")));
}

TEST_F(PDFModulTest, ModuleBuiltOnALoadThreadMakesItsWidgetsOnTheGuiThread) {
  std::shared_ptr<PDFModul> m;
  // Preset to a non-null sentinel, so a null value proves documentView() ran on the loader thread
  // and refused to build a widget there.
  QWidget* offThread = reinterpret_cast<QWidget*>(1);
  std::thread loader([&] {
    m = import(source(), cached());
    offThread = m->documentView();
  });
  loader.join();
  ASSERT_TRUE(m && m->documentViewController());
  EXPECT_EQ(offThread, nullptr);
  EXPECT_FALSE(m->documentViewController()->isViewLoaded());
  testsupport::pumpFor(std::chrono::milliseconds(20));  // the queued refresh finds no view yet

  QWidget* view = m->documentView();
  ASSERT_TRUE(view);
  // The widget is built on the first GUI-thread call, is owned by the application thread, shows
  // the imported document, and gets one thumbnail row per page (12).
  EXPECT_EQ(view->thread(), QApplication::instance()->thread());
  EXPECT_EQ(m->documentViewController()->pdfView()->document(), m->DocumentModulPDFDocument());
  EXPECT_EQ(m->documentViewController()->thumbnailModel()->rowCount(), 12);
}

TEST_F(PDFModulTest, ModuleReleasedOnAnotherThreadLeavesItsWidgetsToTheGuiThread) {
  auto m = shown();
  std::weak_ptr<DocumentViewController> controller = m->documentViewController();
  QPointer<QWidget> view = m->documentView();
  QPointer<pdfkit::PDFView> page = m->documentViewController()->pdfView();
  // The last owning reference to the module is dropped on a worker thread. The view and controller
  // must outlive that until the GUI thread's event loop deletes them.
  std::thread([m = std::move(m)]() mutable { m.reset(); }).join();
  // The widgets live on until the GUI thread takes them down, and with them what they show.
  ASSERT_FALSE(view.isNull());
  ASSERT_FALSE(controller.expired());
  // Paging and repainting while the module is already gone checks that the view still has a live
  // document to draw.
  page->goToLastPage();
  page->viewport()->repaint();
  ASSERT_TRUE(pumpUntil([&] { return view.isNull(); }));
  EXPECT_TRUE(controller.expired());
}

TEST_F(PDFModulTest, ResetViewSizeAppliesTheFrame) {
  auto m = shown();
  m->ResetViewSize(QRectF(0, 0, 640, 480));
  EXPECT_EQ(m->documentView()->size(), QSize(640, 480));
  // Called off the GUI thread, the resize is not applied at once; pumping until the width reads
  // 500 waits for it to reach the GUI thread.
  std::thread([&] { m->ResetViewSize(QRectF(0, 0, 500, 400)); }).join();
  pumpUntil([&] { return m->documentView()->width() == 500; });
  EXPECT_EQ(m->documentView()->size(), QSize(500, 400));
}

TEST_F(PDFModulTest, ZoomStepsAndViewSettings) {
  auto m = shown();
  auto info = std::make_shared<XVPreviewInfo>();
  m->setPreviewInfo(info);
  auto* v = m->documentViewController()->pdfView();
  m->setScale(1.0);
  // Each zoom step multiplies by 1.2: 1.0 → 1.2 → 1.44 → 1.728, and one step out divides back to
  // 1.44.
  for (int i = 0; i < 3; ++i) m->setZoomIn();
  EXPECT_NEAR(v->scaleFactor(), 1.728, 1e-4);
  m->setZoomOut();
  EXPECT_NEAR(v->scaleFactor(), 1.44, 1e-4);
  EXPECT_DOUBLE_EQ(info->zoomValue(), v->scaleFactor());
  EXPECT_FALSE(info->widthStretch());
  m->setAutoResize(true);
  EXPECT_TRUE(v->autoScales());
  EXPECT_TRUE(info->widthStretch());
  m->setAutoResize(false);
  EXPECT_FALSE(v->autoScales());
  EXPECT_FALSE(info->widthStretch());
  // 500 is far beyond any allowed scale, so the stored zoom is clamped to kMaxScale.
  m->setScale(500);
  EXPECT_DOUBLE_EQ(info->zoomValue(), pdfkit::PDFView::kMaxScale);
}

// The record is read from user defaults under a document key each time record() is called, so each
// check sees what the module actually wrote back.
TEST_F(PDFModulTest, ViewSettingsComeFromTheKeyedRecordAndChangesGoBackIntoIt) {
  const QString key = QStringLiteral("view-settings-of-doc");
  auto stored = [&] { return XVBaseFunction::userDefaults()->value(key).toByteArray(); };
  auto record = [&] { return XVPreviewInfo::preViewInfoDocumentKey(key); };
  // Laid out otherwise than the record writes itself, so that any rewrite shows.
  const QByteArray text = R"({ "XVOneOrTwoPageIsOne_KEY": false, "XVpageContinue_KEY": false,
                               "XVShowLeft_KEY": true, "XVWidthStretch_KEY": false, "XVZoomValue_KEY": 1.5 })";
  // Spacing and key order differ from what a rewrite would produce, so the byte comparison below
  // catches any write caused merely by applying the record.
  XVBaseFunction::userDefaults()->setValue(key, text);

  auto m = shown();
  auto controller = m->documentViewController();
  auto* v = controller->pdfView();
  // Applying the record gives two-up, non-continuous, zoom 1.5 and no fit-width. The side panel is
  // visible, yet isShow() reads false.
  m->setPreviewInfo(record());
  EXPECT_EQ(v->displayMode(), pdfkit::PDFView::kPDFDisplayTwoUp);
  EXPECT_FALSE(m->oneOrTwoPageIsOne());
  EXPECT_FALSE(m->pageContinue());
  EXPECT_FALSE(m->isShow());
  EXPECT_FALSE(controller->sidePanel()->isHidden());
  EXPECT_DOUBLE_EQ(v->scaleFactor(), 1.5);
  EXPECT_FALSE(v->autoScales());
  EXPECT_EQ(stored(), text);  // taking the record wrote nothing

  // A search shows its matches in the side list without making that the user's choice.
  m->setShowThumbnailList(true);
  // Search results take over the side list, which flips isShow() to false. The stored showLeft
  // must not change because of that.
  m->searchContent("needle");
  ASSERT_TRUE(pumpUntil([&] { return !m->isShow(); }));
  EXPECT_FALSE(record()->showLeft());

  const struct {
    const char* change;
    std::function<void()> act;
    std::function<bool(const XVPreviewInfo&)> stored;
  } cases[] = {
      {"thumbnails shown", [&] { m->setShowThumbnailList(false); }, [](const XVPreviewInfo& r) { return r.showLeft(); }},
      {"continuous", [&] { m->setshowPageContinue(true); }, [](const XVPreviewInfo& r) { return r.pageContinue(); }},
      {"one page, fitted", [&] { m->setshowOneOrTwoPageIsOne(true); },
       [](const XVPreviewInfo& r) { return r.oneOrTwoPageIsOne() && r.widthStretch(); }},
      {"zoom", [&] { m->setScale(2.0); },
       [](const XVPreviewInfo& r) { return r.zoomValue() == 2.0 && !r.widthStretch(); }},
      {"fit width", [&] { m->setAutoResize(true); }, [](const XVPreviewInfo& r) { return r.widthStretch(); }},
  };
  // Each change is applied in turn on the same module, and its effect is checked by reading the
  // record back from defaults. Setting a zoom also clears the stored fit-width flag.
  for (const auto& c : cases) {
    c.act();
    EXPECT_TRUE(c.stored(*record())) << c.change << ": " << stored().toStdString();
  }

  // Fit width comes back as fit width; a record without a zoom leaves the view's scale.
  const struct {
    QByteArray text;
    bool fits;
    double scale;
  } records[] = {
      {R"({"XVWidthStretch_KEY": true, "XVZoomValue_KEY": 3.0})", true, 0},
      {R"({"XVOneOrTwoPageIsOne_KEY": true, "XVpageContinue_KEY": true})", false, 1.25},
  };
  // Each case uses a fresh shown module at scale 1.25. A record with fit-width turns on
  // auto-scaling, ignoring its zoom of 3.0. One without a zoom leaves the 1.25 in place.
  for (const auto& r : records) {
    auto other = shown();
    other->setScale(1.25);
    XVBaseFunction::userDefaults()->setValue(key, r.text);
    other->setPreviewInfo(record());
    auto* view = other->documentViewController()->pdfView();
    EXPECT_EQ(view->autoScales(), r.fits) << r.text.toStdString();
    if (!r.fits) {
      EXPECT_DOUBLE_EQ(view->scaleFactor(), r.scale) << r.text.toStdString();
    }
  }
}

TEST_F(PDFModulTest, DisplayModesFollowTheTwoFlagsAndKeepThePage) {
  // The mode is two times "two pages" plus "continuous": one page non-continuous is 0, one page
  // continuous is 1, two pages non-continuous is 2, two pages continuous is 3.
  const struct {
    bool one, cont;
    int mode;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 3}, {false, false, 2}};
  auto m = shown();
  // Page index 4 must survive every mode switch.
  m->goPageAtIndex(4);
  for (const auto& c : cases) {
    EXPECT_EQ(PDFModul::displayModeFor(c.one, c.cont), c.mode);
    m->setshowOneOrTwoPageIsOne(c.one);
    m->setshowPageContinue(c.cont);
    EXPECT_EQ(m->documentViewController()->pdfView()->displayMode(), c.mode);
    EXPECT_EQ(currentIndex(*m), 4);
  }
  // With 12 pages, valid indices are 0–11, so 12 and -1 both leave the current page at 4.
  m->goPageAtIndex(12);  // past the end: ignored
  m->goPageAtIndex(-1);
  EXPECT_EQ(currentIndex(*m), 4);
}

TEST_F(PDFModulTest, SwitchingBetweenOneAndTwoPagesFitsTheRowsToTheWidth) {
  auto m = shown();
  auto* view = m->documentViewController()->pdfView();
  // At 1.5 a single page overflows the view, so the horizontal scroll bar has a range.
  m->setScale(1.5);  // one page already wider than the view
  ASSERT_GT(view->horizontalScrollBar()->maximum(), 0);
  // Switching to two-up refits the row to the width: no horizontal scroll range, and a smaller
  // scale than 1.5.
  m->setshowOneOrTwoPageIsOne(false);
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  EXPECT_LT(view->scaleFactor(), 1.5);
  // Back to one page: fitted again, larger than the two-up scale.
  const double twoUp = view->scaleFactor();
  m->setshowOneOrTwoPageIsOne(true);
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(view->scaleFactor(), twoUp);
}

// Rotations wrap modulo 360 from the page's current angle. 0 turned left gives 270, plus 90 gives
// 0, and plus 450 gives 90. Turning all pages by 90 takes page 3 to 180 and page 0 to 90, and
// turning all left brings page 0 back to 0. The current page index stays 3 throughout.
TEST_F(PDFModulTest, RotationsTurnBackAndKeepTheCurrentPage) {
  auto m = shown();
  auto* doc = m->DocumentModulPDFDocument();
  m->goPageAtIndex(3);
  m->rotateCurPageleft();
  EXPECT_EQ(doc->pageAtIndex(3)->rotation(), 270);
  m->rotateCurPage(90);
  EXPECT_EQ(doc->pageAtIndex(3)->rotation(), 0);
  m->rotatePage(doc->pageAtIndex(3), 450);
  EXPECT_EQ(doc->pageAtIndex(3)->rotation(), 90);
  m->rotateAllPage(90);
  EXPECT_EQ(currentIndex(*m), 3);
  EXPECT_EQ(doc->pageAtIndex(3)->rotation(), 180);
  EXPECT_EQ(doc->pageAtIndex(0)->rotation(), 90);
  m->rotateAllPageleft();
  EXPECT_EQ(doc->pageAtIndex(0)->rotation(), 0);
  m->rotatePage(nullptr, 90);  // nothing happens
}

TEST_F(PDFModulTest, WriteBackKeepsRotationsAcrossReopenAndNeverTouchesTheSource) {
  const std::string sourceBytes = testsupport::readFile(dir / "doc.pdf");
  {
    auto m = shown();
    m->goPageAtIndex(2);
    m->rotateCurPage(90);
    // needSaveDocument() writes back and clears the needSave flag, which is why it reads false
    // afterwards.
    m->setNeedSave(true);
    EXPECT_TRUE(m->needSave());
    EXPECT_TRUE(m->needSaveDocument());
    EXPECT_FALSE(m->needSave());
  }
  // Byte comparison with the source read before the module existed: write-back goes to the cache
  // copy only.
  EXPECT_EQ(testsupport::readFile(dir / "doc.pdf"), sourceBytes);
  // Reopened from the cache (a cache hit opens the cached file directly).
  auto again = std::make_shared<PDFModul>();
  again->setImportOutPath(cached());
  // A second module opened straight from the cached file sees the earlier turn of page 2. A
  // further write-back overwrites that same file, so a fresh open reads 90 + 90 = 180.
  ASSERT_TRUE(again->importWithResultPath(cached()));
  EXPECT_EQ(again->DocumentModulPDFDocument()->pageAtIndex(2)->rotation(), 90);
  EXPECT_EQ(again->DocumentModulPDFDocument()->pageAtIndex(1)->rotation(), 0);
  // Turned further and written over the file it shows.
  again->rotatePage(again->DocumentModulPDFDocument()->pageAtIndex(2), 90);
  EXPECT_TRUE(again->needSaveDocument());
  EXPECT_EQ(pdfkit::PDFDocument::initWithURL(cached())->pageAtIndex(2)->rotation(), 180);
}

TEST_F(PDFModulTest, FailedWriteBackKeepsTheOldFile) {
  auto m = import(source(), cached());
  m->rotatePage(m->DocumentModulPDFDocument()->pageAtIndex(0), 90);
  // The cached copy lost pages under the module: the write is refused and the file stays.
  ASSERT_TRUE(testsupport::writeNumberedPdf(cached(), 2));
  const std::string before = testsupport::readFile(dir / "cache" / "ID1");
  // The write-back reports failure, leaves the replaced file byte for byte, and leaves no extra
  // file in the cache folder.
  EXPECT_FALSE(m->needSaveDocument());
  EXPECT_EQ(testsupport::readFile(dir / "cache" / "ID1"), before);
  EXPECT_EQ(QDir(q(dir / "cache")).entryList(QDir::Files | QDir::Hidden), QStringList{"ID1"});
}

TEST_F(PDFModulTest, WriteBackTakesThePagesFromTheCachedCopyNotTheSource) {
  // The cache entry belongs to the source's content at import: a later change of the source,
  // or its removal, must neither end up in the cache nor lose the rotations.
  const std::function<void()> changes[] = {
      [&] { ASSERT_TRUE(testsupport::writeNumberedPdf(source(), 12, "other", {0})); },
      [&] { ASSERT_TRUE(QFile::remove(source())); },
  };
  // Each pass restores the source and deletes the cache entry, so every import starts from a fresh
  // copy. The change to the source is made after the rotation but before the write-back.
  for (const auto& change : changes) {
    ASSERT_TRUE(testsupport::writeNumberedPdf(source(), 12, "needle", {1, 5, 11}));
    QFile::remove(cached());
    auto m = import(source(), cached());
    ASSERT_TRUE(m && m->DocumentModulPDFDocument());
    m->rotatePage(m->DocumentModulPDFDocument()->pageAtIndex(1), 90);
    change();
    ASSERT_TRUE(m->needSaveDocument());
    auto back = pdfkit::PDFDocument::initWithURL(cached());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pageAtIndex(1)->rotation(), 90);
    // Three "needle" matches and no "other" show that the written pages came from the cached copy
    // taken at import.
    EXPECT_EQ(back->findString("needle").size(), 3);
    EXPECT_TRUE(back->findString("other").isEmpty());
  }
}

TEST_F(PDFModulTest, TwoTabsOfOneContentBothKeepTheirTurnsOnWriteBack) {
  // A file and its copy have one content, so their tabs share one cached PDF.
  ASSERT_TRUE(QFile::copy(source(), q(dir / "copy.pdf")));
  // Both modules import into the same cache path, and the loop runs both write orders.
  for (const bool copyFirst : {false, true}) {
    SCOPED_TRACE(copyFirst ? "the copy's tab writes first" : "the file's tab writes first");
    QFile::remove(cached());
    auto file = import(source(), cached());
    auto copy = import(q(dir / "copy.pdf"), cached());
    ASSERT_TRUE(file && copy && file->DocumentModulPDFDocument() && copy->DocumentModulPDFDocument());
    auto turn = [](PDFModul& m, int page, int degrees) {
      m.rotatePage(m.DocumentModulPDFDocument()->pageAtIndex(page), degrees);
      m.setNeedSave(true);
    };
    turn(*file, 3, 180);  // only in the file's tab
    turn(*copy, 7, 90);   // only in the copy's tab
    turn(*file, 9, 90);   // in both
    turn(*copy, 9, 270);
    // Pages 3 and 7 were each turned in one tab only, so both turns must survive whichever tab
    // writes second. Page 9 was turned in both tabs and keeps the last writer's angle: 90 when the
    // file's tab writes last, 270 when the copy's tab does.
    PDFModul& first = copyFirst ? *copy : *file;
    PDFModul& last = copyFirst ? *file : *copy;
    ASSERT_TRUE(first.needSaveDocument());
    ASSERT_TRUE(last.needSaveDocument());
    auto back = pdfkit::PDFDocument::initWithURL(cached());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pageAtIndex(3)->rotation(), 180);
    EXPECT_EQ(back->pageAtIndex(7)->rotation(), 90);
    EXPECT_EQ(back->pageAtIndex(9)->rotation(), copyFirst ? 90 : 270);  // the last writer's
    EXPECT_EQ(back->pageAtIndex(0)->rotation(), 0);
    EXPECT_EQ(back->findString("needle").size(), 3);
  }
}

// The observer counts SearchForThunbnailNotification posts, one per finished search. The token
// keeps the observer registered for the rest of the test.
TEST_F(PDFModulTest, SearchShowsMatchesOnceAndRunsAgainAfterClearing) {
  auto m = shown();
  auto info = std::make_shared<XVPreviewInfo>();
  m->setPreviewInfo(info);
  int ends = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      SearchForThunbnailNotification, [&](const foundation::Notification&) { ++ends; });
  auto controller = m->documentViewController();

  // Upper-case text finds the three lower-case "needle" pages, so matching ignores case. The text
  // is stored on the module and on its preview info at once.
  m->searchContent("NEEDLE");
  EXPECT_EQ(m->getSearchString(), "NEEDLE");
  EXPECT_EQ(info->searchString(), "NEEDLE");
  ASSERT_TRUE(pumpUntil([&] { return ends == 1; }));
  ASSERT_EQ(m->searchResultArray().size(), 3);
  EXPECT_TRUE(controller->showsSearchResults());
  EXPECT_FALSE(m->isShow());
  EXPECT_FALSE(controller->sidePanel()->isHidden());
  EXPECT_EQ(controller->searchModel()->rowCount(), 3);
  EXPECT_EQ(controller->pdfView()->highlightedSelections().size(), 3);

  // Repeating the current text starts no find. The 100 ms pump gives a stray notification time to
  // arrive before ends is checked.
  m->searchContent("NEEDLE");  // the same text again: nothing
  EXPECT_FALSE(m->DocumentModulPDFDocument()->isFinding());
  testsupport::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(ends, 1);

  // Empty text clears the results and highlights and sets the stored text to null.
  // searchEndState() then leaves search-results mode.
  m->searchContent("");
  EXPECT_TRUE(m->searchResultArray().isEmpty());
  EXPECT_TRUE(m->searchString().isNull());
  EXPECT_TRUE(info->searchString().isNull());
  EXPECT_TRUE(controller->pdfView()->highlightedSelections().isEmpty());
  m->searchEndState();
  EXPECT_FALSE(controller->showsSearchResults());

  // After clearing, the same text is new again and starts a second search.
  m->searchContent("NEEDLE");
  ASSERT_TRUE(pumpUntil([&] { return ends == 2; }));
  EXPECT_EQ(m->searchResultArray().size(), 3);
}

// Module a's source has "needle" on three pages and b's on one. The extra 50 ms wait after two
// ends checks that no further notifications arrive. Every match of a must come from a's own
// document.
TEST_F(PDFModulTest, TwoModulesSearchingEachShowOnlyTheirOwnMatches) {
  const QString other = q(dir / "other.pdf");
  ASSERT_TRUE(testsupport::writeNumberedPdf(other, 6, "needle", {0}));
  auto a = shown();
  auto b = import(other, q(dir / "cache" / "ID9"));
  b->documentView();
  int ends = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      SearchForThunbnailNotification, [&](const foundation::Notification&) { ++ends; });
  a->searchContent("needle");
  b->searchContent("needle");
  ASSERT_TRUE(pumpUntil([&] { return ends == 2; }));
  testsupport::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(a->searchResultArray().size(), 3);
  ASSERT_EQ(b->searchResultArray().size(), 1);
  for (const auto& s : a->searchResultArray()) EXPECT_EQ(s.page()->document(), a->DocumentModulPDFDocument());
  EXPECT_EQ(b->documentViewController()->searchResultData().size(), 1);
}

TEST_F(PDFModulTest, PrintsTheChosenRangeAsShownToAPdfFile) {
  auto m = shown();
  m->goPageAtIndex(3);
  m->rotateCurPage(90);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(q(dir / "print.pdf"));
  printer.setPrintRange(QPrinter::PageRange);
  // The range is 1-based and inclusive, so pages 2 to 4 print as three sheets, with printed index
  // k showing "Page k+2".
  printer.setFromTo(2, 4);
  ASSERT_TRUE(m->printWithPrinter(&printer));
  auto printed = pdfkit::PDFDocument::initWithURL(q(dir / "print.pdf"));
  ASSERT_TRUE(printed);
  ASSERT_EQ(printed->pageCount(), 3);
  for (int k = 0; k < 3; ++k) {
    const QString text = printed->pageAtIndex(k)->string();
    EXPECT_TRUE(text.contains(QStringLiteral("Page %1").arg(k + 2))) << k << " " << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Page 1\n"))) << k;
  }
  // The turned page keeps the user's turn: its line runs down the sheet.
  const QList<pdfkit::PDFSelection> turned = printed->findString(QStringLiteral("Page 4"));
  ASSERT_EQ(turned.size(), 1);
  // The page at index 3, labelled "Page 4", was turned 90 degrees, so its text bounds come out
  // taller than wide. The upright page 3's come out wider than tall.
  EXPECT_GT(turned[0].bounds().height(), turned[0].bounds().width());
  const QList<pdfkit::PDFSelection> upright = printed->findString(QStringLiteral("Page 3"));
  ASSERT_EQ(upright.size(), 1);
  EXPECT_LT(upright[0].bounds().height(), upright[0].bounds().width());
}

// A module with no import has no document and no view. Every navigation, zoom, rotate, print and
// search call must return without effect, while flags and search text are still stored.
// curPageIndex() reports -1, there is nothing to save, and isShow() stays true.
TEST_F(PDFModulTest, WithoutADocumentOperationsDoNothingButFlagsAndSearchTextAreKept) {
  PDFModul m;
  EXPECT_EQ(m.documentView(), nullptr);
  m.goNextPage();
  m.setZoomIn();
  m.rotateAllPage(90);
  m.rotateCurPageleft();
  m.print();
  m.searchContent("text");
  EXPECT_EQ(m.getSearchString(), "text");
  m.setshowPageContinue(false);
  m.setshowOneOrTwoPageIsOne(false);
  EXPECT_FALSE(m.pageContinue());
  EXPECT_FALSE(m.oneOrTwoPageIsOne());
  EXPECT_EQ(m.currentPage(), nullptr);
  EXPECT_EQ(m.curPageIndex(), -1);
  EXPECT_FALSE(m.needSaveDocument());
  EXPECT_TRUE(m.isShow());
}

TEST_F(PDFModulTest, FormatListsAndFactory) {
  PDFModul m;
  QStringList save, extract;
  // The lists are compared in order. The extract list is the save list without PDF and TEXT.
  for (const Format& f : m.SupportSaveFormats()) save << f.formatName() + "/" + f.extension();
  for (const Format& f : m.SupportExtractFormats()) extract << f.formatName() + "/" + f.extension();
  EXPECT_EQ(save, QStringList({"PDF/pdf", "TEXT/txt", "PNG/png", "JPEG/jpg", "BMP/bmp", "GIF/gif", "TIFF/tiff"}));
  EXPECT_EQ(extract, QStringList({"PNG/png", "JPEG/jpg", "BMP/bmp", "GIF/gif", "TIFF/tiff"}));
  // The factory chooses the module by file extension: ".pdf" yields a PDFModul, and ".dxf" yields
  // nothing.
  EXPECT_TRUE(std::dynamic_pointer_cast<PDFModul>(DocumentModul::documentModulFilePath("/x/a.pdf")));
  EXPECT_FALSE(DocumentModul::documentModulFilePath("/x/a.dxf"));
}
