/*
 * Tests the DjVu import module in two ways: it feeds the converter callbacks in by hand and checks
 * that they become progress reports and exactly one end on the recorder, and it imports real DjVu
 * files through startImport. The fixture registers the module first. It then builds each module
 * for a path ending in .djvu and attaches the current recorder and the output path ID1 before any
 * import is started. import() sets the source, starts the import and pumps events until the
 * recorder has seen an end.
 */
#include "modules/djvu/DjVuModul.h"

#include <gtest/gtest.h>

#include <QFile>

#include "core/XVErrorTexts.h"
#include "support/corpus.h"
#include "support/djvu_fixture.h"
#include "support/pdf_fixture.h"
#include "support/import_recorder.h"
#include "support/temp_dir.h"

using testsupport::pumpUntil;

namespace {

// Converts a filesystem path to QString through its narrow string form.
QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

using Recorder = testsupport::ImportRecorder;

class DjVuModulTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering first lets documentModulFilePath below pick DjVuModul for the .djvu path.
    DjVuModul::registerModul();
    std::filesystem::create_directory(dir / "work");
  }
  std::shared_ptr<DjVuModul> module() {
    // The cast yields null if the factory returns a module of another type; callers assert on the
    // result.
    auto m = std::dynamic_pointer_cast<DjVuModul>(DocumentModul::documentModulFilePath(q(dir / "doc.djvu")));
    if (m) {
      m->setDelegate(recorder);
      m->setImportOutPath(out());
    }
    return m;
  }
  std::shared_ptr<DjVuModul> import(const QString& src) {
    auto m = module();
    if (!m) return nullptr;
    m->setImportSourcePath(src);
    m->startImport();
    // The end arrives later through pumped events, so this waits for it; a timeout only records a
    // failure and still returns the module.
    EXPECT_TRUE(pumpUntil([&] { return recorder->endCount() > 0; }));
    return m;
  }
  QString out() const { return q(dir / "ID1"); }

  testsupport::TempDir dir;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

// The callbacks as the converter sends them, without a converter.
TEST_F(DjVuModulTest, CallbacksBecomeProgressAndOneEnd) {
  // Success is decided from the callbacks alone, but on success the module must hand back a
  // document. For that reason a four-page PDF is placed at the output path beforehand.
  ASSERT_TRUE(testsupport::writeNumberedPdf(out(), 4, "page", {}));
  struct Case {
    const char* name;
    int count;
    std::vector<int> pages;
    bool error;  // sendErrorInfo in place of the end
    std::vector<double> progress;
    bool success;
    QString text;
  };
  // Progress is page / count * 100, so for a count of 3, pages 1 to 3 give 33.3, 66.7 and 100. Too
  // few pages (2 of 4) or a count of 0 end without success and give the conversionFailed text. An
  // error message takes the place of the end and becomes the error text.
  const std::vector<Case> cases = {
      {"all pages", 4, {1, 2, 3, 4}, false, {25, 50, 75, 100}, true, QString()},
      {"pages missing", 4, {1, 2}, false, {25, 50}, false, XVErrorText::conversionFailed()},
      {"error after the last page", 3, {1, 2, 3}, true, {1.0 / 3 * 100, 2.0 / 3 * 100, 100}, false, QStringLiteral("why")},
      {"no pages", 0, {0}, false, {}, false, XVErrorText::conversionFailed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case keeps counts from earlier cases from adding up; module()
    // attaches this one.
    recorder = std::make_shared<Recorder>();
    auto m = module();
    ASSERT_TRUE(m);
    m->getAllPageNum(c.count);
    EXPECT_EQ(m->startPage(), 1);
    EXPECT_EQ(m->endPage(), c.count);
    for (int p : c.pages) m->getCurrentPageNum(p);
    if (c.error) {
      m->sendErrorInfo("why");
    } else {
      m->endDjVuPageNoti();
    }
    m->endDjVuPageNoti();  // a second end is not passed on
    // No import was started here, only callbacks were fed in, so no start is reported.
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_EQ(recorder->ends, 1);
    EXPECT_EQ(recorder->progress, c.progress);
    EXPECT_EQ(recorder->success, c.success);
    EXPECT_EQ(recorder->error, c.text);
    EXPECT_EQ(m->DocumentModulPDFDocument() != nullptr, c.success);
  }
}

TEST_F(DjVuModulTest, ThreePageDocumentOpensWithProgressAndItsWords) {
  const auto src = dir / "three.djvu";
  ASSERT_TRUE(testsupport::writeDjvu(src, dir / "work",
                                     {{false, 850, 1100, 100, {"lantern"}},
                                      {true, 600, 400, 75, {"meadow", "harbour"}},
                                      {false, 850, 1100, 100, {"lantern"}}}));
  // The weak pointer outlives the scope, so the test can see the module freed once the last strong
  // owner goes.
  std::weak_ptr<DjVuModul> weak;
  {
    auto m = import(q(src));
    ASSERT_TRUE(m);
    weak = m;
    EXPECT_EQ(recorder->ends, 1);
    ASSERT_TRUE(recorder->success) << recorder->error.toStdString();
    ASSERT_EQ(recorder->progress.size(), 3u);
    EXPECT_NEAR(recorder->progress[0], 33.3, 0.05);
    EXPECT_NEAR(recorder->progress[1], 66.7, 0.05);
    EXPECT_EQ(recorder->progress[2], 100.0);
    EXPECT_EQ(m->state(), 3);
    EXPECT_EQ(m->DocumentcountPage(), 3);
    auto* pdf = m->DocumentModulPDFDocument();
    ASSERT_TRUE(pdf);
    // Two of the three pages carry "lantern", and finding "HARBOUR" in upper case shows the search
    // ignores case.
    EXPECT_EQ(pdf->findString(QStringLiteral("lantern")).size(), 2);
    EXPECT_EQ(pdf->findString(QStringLiteral("HARBOUR")).size(), 1);
    EXPECT_TRUE(m->SupportSaveFormats().size() == 6 && m->SupportSaveFormats().front().formatName() == "PDF");
  }
  // Nothing keeps the module once its converter has ended and the caller let it go.
  EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, std::chrono::seconds(5)));
}

TEST_F(DjVuModulTest, IndirectDocumentWithoutItsPagesFailsWithTheReason) {
  LECTERN_NEEDS_CORPUS("djvu");
  auto m = import(testsupport::qCorpusPath("djvu/testDJVU.djvu"));
  ASSERT_TRUE(m);
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_FALSE(recorder->success);
  // Without the page files that the indirect document refers to, the error text must name the
  // missing file, and neither an output file nor a document is left.
  EXPECT_TRUE(recorder->error.contains("page0001.djvu")) << recorder->error.toStdString();
  EXPECT_TRUE(recorder->progress.empty());
  EXPECT_FALSE(QFile::exists(out()));
  EXPECT_EQ(m->DocumentModulPDFDocument(), nullptr);
}
