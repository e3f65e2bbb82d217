/*
 * Tests VisioModul, which converts a Visio drawing to PDF through a converter that reports by
 * notifications. The converter posts the page count, each page's end and the file's end, each with
 * a sender that the module and keepUntilVisioEnd match against. A module comes from the
 * DocumentModul factory by path, gets a Recorder as delegate plus source and out paths, and is
 * started on a separate thread. Progress must reach the delegate on the main thread, and the tests
 * pump the main queue with pumpUntil or pumpFor until the end arrives. Other tests drive the
 * notification handlers directly, or check that converters are released when the module ends or
 * goes.
 */
#include "modules/visio/VisioModul.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/XVErrorTexts.h"
#include "modules/visio/VisioRetired.h"
#include "modules/xps/XPSModul.h"
#include "diagramkit/engine/SVG2PDF.h"
#include "platform/pdfkit/PDFDocument.h"
#include "support/corpus.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"
#include "support/visio_builder.h"

using testsupport::pumpUntil;
namespace fs = std::filesystem;

namespace {

// Converts a filesystem path to QString through its narrow string form.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Records every delegate call. Progress and end can come from another thread than the test's
// reads, so they are stored under mutex, and endCount reads ends under it for polling.
// progressOnMain notes, for each progress value, whether it arrived on the main thread.
struct Recorder : ImportProgressDelegate {
  std::mutex mutex;
  std::vector<double> progress;
  std::vector<bool> progressOnMain;
  int starts = 0;
  int ends = 0;
  bool success = false;
  QString error;
  void ImportProgressDelegate_start(ImportInterface*) override { ++starts; }
  void ImportProgressDelegate_Progress(double p, ImportInterface*) override {
    std::lock_guard lock(mutex);
    progress.push_back(p);
    progressOnMain.push_back(foundation::Dispatcher::isMainThread());
  }
  void ImportProgressDelegate_end(bool ok, ImportInterface*, const QString& e) override {
    std::lock_guard lock(mutex);
    ++ends;
    success = ok;
    error = e;
  }
  int endCount() {
    std::lock_guard lock(mutex);
    return ends;
  }
};

class VisioModulTest : public ::testing::Test {
 protected:
  // The module must be registered before the factory can hand one out for a path.
  void SetUp() override {
    VisioModul::registerModul();
    foundation::Dispatcher::drainMain();  // the test thread is the main thread
  }

  // Made by the factory and imported on a load thread, as the load manager does.
  std::shared_ptr<VisioModul> import(const fs::path& src, const fs::path& out) {
    // The factory picks the module by the source path; a null or different module makes import
    // return null. The thread is joined at once, so the conversion startImport sets off may still
    // be running, and its end must be awaited with ended().
    auto m = std::dynamic_pointer_cast<VisioModul>(DocumentModul::documentModulFilePath(q(src)));
    if (!m) return nullptr;
    m->setDelegate(recorder);
    m->setImportSourcePath(q(src));
    m->setImportOutPath(q(out));
    std::thread([m] { m->startImport(); }).join();
    return m;
  }
  // Pumps the main queue for up to 120 seconds until the recorder has seen an end, and returns
  // false on timeout.
  bool ended() { return pumpUntil([&] { return recorder->endCount() > 0; }, std::chrono::seconds(120)); }

  testsupport::TempDir dir;
  // The table tests replace this per case, and import hands the current one to each new module.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

// Three pages give progress k*100/3 for page k: 33.33…, 66.66… and exactly 100. No start call is
// expected, only one end, and every progress call must come on the main thread.
TEST_F(VisioModulTest, ThreePagesReportAThirdEachThenSucceed) {
  const fs::path src = dir.write("three.vdx", testsupport::vdxDrawing({{8.5, 11.0, "one"}, {8.5, 11.0, "two"},
                                                                         {11.0, 8.5, "three"}}));
  auto m = import(src, dir / "out.pdf");
  ASSERT_TRUE(m);
  m->stopImport();  // changes nothing
  ASSERT_TRUE(ended());
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_EQ(recorder->starts, 0);
  EXPECT_TRUE(recorder->success) << recorder->error.toStdString();
  ASSERT_EQ(recorder->progress.size(), 3u);
  EXPECT_NEAR(recorder->progress[0], 100.0 / 3, 1e-9);
  EXPECT_NEAR(recorder->progress[1], 200.0 / 3, 1e-9);
  EXPECT_EQ(recorder->progress[2], 100.0);
  for (bool onMain : recorder->progressOnMain) EXPECT_TRUE(onMain);
  // After success the module reports its last page done, pages 1 to 3, and an opened PDF with
  // three pages.
  EXPECT_EQ(m->state(), VisioModul::kStateLastPageDone);
  EXPECT_EQ(m->startPage(), 1);
  EXPECT_EQ(m->endPage(), 3);
  ASSERT_NE(m->DocumentModulPDFDocument(), nullptr);
  EXPECT_EQ(m->DocumentcountPage(), 3);
  // Released after the end, on the main queue.
  EXPECT_TRUE(pumpUntil([&] { return !m->holdsConverter(); }));
}

// The error text comes from the converter: a generic conversion failure for garbage, or its own
// reason for a stencil without masters. No progress is sent, no output PDF is left, and the
// converter is still released.
TEST_F(VisioModulTest, ADrawingThatCannotBeLoadedFailsWithTheConvertersReason) {
  using testsupport::VisioPage;
  const VisioPage blank{8.5, 11.0, "", "", false};
  const struct {
    const char* name;
    fs::path src;
    QString error;
  } cases[] = {
      {"not a drawing", dir.write("bad.vsd", "not a drawing"), XVErrorText::conversionFailed()},
      {"a stencil without masters", dir.write("empty.vss", testsupport::vdxDocument({blank}, {})),
       QStringLiteral("It is a stencil without masters.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case keeps one case's calls out of the next.
    recorder = std::make_shared<Recorder>();
    auto m = import(c.src, dir / "out.pdf");
    ASSERT_TRUE(m);
    ASSERT_TRUE(ended());
    EXPECT_FALSE(recorder->success);
    EXPECT_EQ(recorder->error, c.error);
    EXPECT_TRUE(recorder->progress.empty());
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    EXPECT_TRUE(pumpUntil([&] { return !m->holdsConverter(); }));
  }
}

// Drives the handlers directly with no converter: the count is 3, the listed pages end, then the
// file ends. The end comes at once. It is a success only when the last page ended equals the count
// and the out path holds a PDF that opens. A short run, no pages or a junk file give the generic
// failure.
TEST_F(VisioModulTest, OnlyTheLastPageEqualToTheCountSucceedsAndOnlyWithAPdfThatOpens) {
  struct Case {
    const char* name;
    std::vector<int> pages;
    bool pdfOpens;
    bool success;
  };
  const Case cases[] = {
      {"stops after page 2 of 3", {1, 2}, true, false},
      {"all three pages", {1, 2, 3}, true, true},
      {"all pages, but the PDF does not open", {1, 2, 3}, false, false},
      {"no page", {}, true, false},
  };
  // good.pdf opens as a three-page PDF and junk.pdf does not, so the out path alone decides the
  // last condition.
  ASSERT_TRUE(testsupport::writePdf(q(dir / "good.pdf"), {{{"a"}}, {{"b"}}, {{"c"}}}));
  const fs::path junk = dir.write("junk.pdf", "not a pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder = std::make_shared<Recorder>();
    auto m = std::make_shared<VisioModul>();
    m->setDelegate(recorder);
    m->setImportSourcePath(q(dir / "x.vsd"));
    m->setImportOutPath(q(c.pdfOpens ? dir / "good.pdf" : junk));
    m->getVSDAllPageNum({VSD_ALL_PAGE_NOTI, nullptr, {{VSD_ALL_PAGE_NUM, 3}}});
    for (int p : c.pages) m->endVSDPage({END_VSD_PAGE_NOTI, nullptr, {{END_VSD_PAGE_NUM, p}}});
    m->endVSDFile({END_VSD_FILE_NOTI, nullptr, {}});
    EXPECT_EQ(recorder->ends, 1);
    EXPECT_EQ(recorder->success, c.success);
    if (!c.success) {
      EXPECT_EQ(recorder->error, XVErrorText::conversionFailed());
    }
  }
}

// Notifications posted with a null sender, or with the module itself as sender, do not come from
// its converter. The counts therefore stay 0 and no end comes.
TEST_F(VisioModulTest, HearsOnlyItsOwnConverter) {
  auto m = std::make_shared<VisioModul>();
  m->setDelegate(recorder);
  m->setImportSourcePath(q(dir / "x.vsd"));
  m->setImportSourcePath(q(dir / "x.vsd"));  // registering again does not hear twice
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.post(VSD_ALL_PAGE_NOTI, nullptr, {{VSD_ALL_PAGE_NUM, 2}});
  center.post(END_VSD_PAGE_NOTI, m.get(), {{END_VSD_PAGE_NUM, 1}});
  center.post(END_VSD_FILE_NOTI, nullptr);
  EXPECT_EQ(m->allpage(), 0);
  EXPECT_EQ(m->currpage(), 0);
  EXPECT_EQ(recorder->ends, 0);
  // Its own converter is heard, once per notification.
  const fs::path src = dir.write("one.vdx", testsupport::vdxDrawing({{8.5, 11.0, "solo"}}));
  m->setImportOutPath(q(dir / "one.pdf"));
  m->setImportSourcePath(q(src));
  std::thread([m] { m->startImport(); }).join();
  ASSERT_TRUE(ended());
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_EQ(recorder->progress, std::vector<double>{100.0});
}

TEST_F(VisioModulTest, AVsdxInAnyCaseIsPreProcessedAndConvertedFromTheSource) {
  // Its pages live outside the items the pre-processor packs again: only the source has them.
  auto parts = testsupport::vsdxParts({{8.5, 11.0, "packaged"}});
  // Page parts move from visio/pages/ to sheets/, where substr(12) drops the 12 characters of
  // "visio/pages/". The relationship and content-type entries are rewritten to match.
  for (auto& [name, content] : parts) {
    if (name.starts_with("visio/pages/")) name = "sheets/" + name.substr(12);
    auto replace = [&content](const std::string& from, const std::string& to) {
      // The search resumes after the inserted text, so a replacement that contains its own pattern
      // is not matched again.
      for (std::size_t at = content.find(from); at != std::string::npos; at = content.find(from, at + to.size()))
        content.replace(at, from.size(), to);
    };
    if (name == "visio/_rels/document.xml.rels") replace("Target=\"pages/pages.xml\"", "Target=\"../sheets/pages.xml\"");
    if (name == "[Content_Types].xml") replace("/visio/pages/", "/sheets/");
  }
  // The upper-case extension checks that a .VSDX name is taken whatever its case.
  const fs::path src = dir / "Plan.VSDX";
  ASSERT_TRUE(testsupport::writeZip(src, parts));
  // The pre-processor's repacked copy is looked for under $XDG_DATA_HOME/VSD2PDF. It sits in a
  // directory whose name begins with Plan.vsdx and has the lower-case file name Plan.vsdx.
  const fs::path work = fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "VSD2PDF";
  auto m = std::make_shared<VisioModul>();
  m->setDelegate(recorder);
  m->setImportSourcePath(q(src));
  m->setImportOutPath(q(dir / "out.pdf"));
  std::thread([m] { m->startImport(); }).join();
  ASSERT_TRUE(ended());
  EXPECT_TRUE(recorder->success) << recorder->error.toStdString();
  std::vector<fs::path> repacked;
  for (const auto& e : fs::recursive_directory_iterator(work))
    if (e.path().filename() == "Plan.vsdx" && e.path().parent_path().filename().string().starts_with("Plan.vsdx"))
      repacked.push_back(e.path());
  ASSERT_EQ(repacked.size(), 1u);
  EXPECT_EQ(getVSDFilePageNum(repacked.front()), 0);  // converted, it would have failed
  // A one-page PDF carrying the page's text shows the conversion read the source, not the repacked
  // copy.
  EXPECT_EQ(m->DocumentcountPage(), 1);
  EXPECT_TRUE(m->DocumentModulPDFDocument()->pageAtIndex(0)->string().contains("packaged"));
}

// The converter's end while the module is going (its observers can no longer act) still lets
// the converter and the tag go.
TEST_F(VisioModulTest, AnEndWhileTheModuleGoesStillReleasesTheConverter) {
  const fs::path src = dir.write("two.vdx", testsupport::vdxDrawing({{8.5, 11.0, "a"}, {8.5, 11.0, "b"}}));
  auto m = import(src, dir / "out.pdf");
  ASSERT_TRUE(m);
  // The converter is watched through weak_ptr so its release can be seen after the module is gone.
  const std::weak_ptr<SVG2PDF> converter = m->converter();
  ASSERT_FALSE(converter.expired());
  std::atomic<bool> endPosted{false};
  // This observer listens for the file's end under the converter's sender. The hook runs as the
  // module goes and pumps the main queue until that end is posted, so the end arrives
  // mid-destruction.
  const auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      END_VSD_FILE_NOTI, m->visioSender(), [&](const foundation::Notification&) { endPosted = true; });
  // The pages are drawn through the main queue: pumping it as the module goes ends the
  // conversion right then.
  VisioModul::setGoingHook([&](const void*) { pumpUntil([&] { return endPosted.load(); }, std::chrono::seconds(60)); });
  m.reset();
  VisioModul::setGoingHook(nullptr);
  ASSERT_TRUE(endPosted);
  // The converter must still be released, and the delegate hears no end from a module that is
  // going.
  EXPECT_TRUE(pumpUntil([&] { return converter.expired(); }, std::chrono::seconds(5)));
  EXPECT_EQ(recorder->endCount(), 0);
}

// Each end of a tag's converters lets one of its conversions go; the tag goes with the last.
TEST_F(VisioModulTest, TheKeeperLetsOneConversionGoPerEnd) {
  // Two conversions are kept under one tag, and an end matches only when its sender is the tag's
  // address. A page end, or a file end with a null sender, releases nothing. Each matching file
  // end releases one conversion, the earlier kept first, and the tag goes with the last.
  auto tag = std::make_shared<const char>('t');
  const std::weak_ptr<const char> tagAlive = tag;
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  const std::weak_ptr<int> firstAlive = first, secondAlive = second;
  const void* sender = tag.get();
  keepUntilVisioEnd(tag, std::move(first));
  keepUntilVisioEnd(std::move(tag), std::move(second));
  // Pumping briefly gives any queued release a chance to run before the checks.
  testsupport::pumpFor(std::chrono::milliseconds(10));
  EXPECT_FALSE(firstAlive.expired());
  EXPECT_FALSE(secondAlive.expired());
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.post(END_VSD_PAGE_NOTI, sender, {{END_VSD_PAGE_NUM, 1}});
  center.post(END_VSD_FILE_NOTI, nullptr);
  testsupport::pumpFor(std::chrono::milliseconds(10));
  EXPECT_FALSE(firstAlive.expired());
  center.post(END_VSD_FILE_NOTI, sender);
  EXPECT_TRUE(pumpUntil([&] { return firstAlive.expired(); }));
  EXPECT_FALSE(secondAlive.expired());
  EXPECT_FALSE(tagAlive.expired());
  center.post(END_VSD_FILE_NOTI, sender);
  EXPECT_TRUE(pumpUntil([&] { return secondAlive.expired() && tagAlive.expired(); }));
}

TEST_F(VisioModulTest, AModuleDroppedDuringTheConversionLetsItFinishAlone) {
  const fs::path src = dir.write("two.vdx", testsupport::vdxDrawing({{8.5, 11.0, "a"}, {8.5, 11.0, "b"}}));
  auto m = import(src, dir / "out.pdf");
  ASSERT_TRUE(m);
  // The module goes right after starting, yet the conversion still writes out.pdf.
  m.reset();
  // A module made now (perhaps at the same address) hears nothing of the old converter.
  auto next = std::make_shared<VisioModul>();
  auto other = std::make_shared<Recorder>();
  next->setDelegate(other);
  next->setImportSourcePath(q(dir / "y.vsd"));
  EXPECT_TRUE(pumpUntil([&] { return fs::exists(dir / "out.pdf"); }, std::chrono::seconds(60)));
  // After the file appears, 100 ms more pumping gives late notifications time to arrive. Neither
  // the old recorder nor the new module's recorder may hear anything.
  testsupport::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder->endCount(), 0);
  EXPECT_EQ(other->endCount(), 0);
  EXPECT_TRUE(other->progress.empty());
}

// Every drawing, stencil and template of the corpus, with its page count (as vsd2raw counts
// pages, and for the packages as many as their pages part lists) and its text.
TEST_F(VisioModulTest, EveryCorpusDrawingOpensWithProgressAndItsPageCount) {
  // Every file in the corpus folder must be listed in pages, and seen == listed ensures no listed
  // file is missing. Adding or removing a corpus file therefore means updating the map.
  LECTERN_NEEDS_CORPUS("visio");
  const fs::path corpus = testsupport::corpusPath("visio");
  const std::map<std::string, int> pages = {
      {"Visio11FormatLine.vsd", 1}, {"Visio11PlanWithDimensions.vsd", 1}, {"Visio5PlanWithDimensions.vsd", 1},
      {"Visio6TextFieldsWithUnits.vsd", 1}, {"bgcolor.vsdx", 1}, {"bitmaps.vsd", 1}, {"blue-box.vsdx", 1},
      {"dwg.vsdx", 1}, {"fdo86729-utf8.vsd", 1}, {"qs-box.vsdx", 1}, {"tab-short-prefix.vsdx", 1},
      {"testfile1.vsdx", 1}, {"testfile3.vsdx", 1}};
  // A word of the drawings that carry text; the others are shapes and pictures only.
  const std::map<std::string, QString> words = {
      {"Visio11FormatLine.vsd", "middle"}, {"Visio11PlanWithDimensions.vsd", "Transparency"},
      {"Visio6TextFieldsWithUnits.vsd", "units"}, {"bgcolor.vsdx", "green"}, {"fdo86729-utf8.vsd", "aaa"}};
  std::set<std::string> seen;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    seen.insert(name);
    const auto expected = pages.find(name);
    ASSERT_NE(expected, pages.end()) << "a corpus drawing without its page count here";
    recorder = std::make_shared<Recorder>();
    auto m = import(e.path(), dir / (name + ".pdf"));
    ASSERT_TRUE(m);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(recorder->success) << recorder->error.toStdString();
    EXPECT_EQ(m->DocumentcountPage(), expected->second);
    // There must be one progress call per page, the last exactly 100.
    ASSERT_EQ(static_cast<int>(recorder->progress.size()), expected->second);
    EXPECT_EQ(recorder->progress.back(), 100.0);
    // The text of all pages is joined before looking for the drawing's word.
    QString text;
    for (int i = 0; i < m->DocumentModulPDFDocument()->pageCount(); ++i)
      text += m->DocumentModulPDFDocument()->pageAtIndex(i)->string();
    if (auto w = words.find(name); w != words.end()) {
      EXPECT_TRUE(text.contains(w->second)) << text.toStdString();
    }
  }
  std::set<std::string> listed;
  for (const auto& [name, count] : pages) listed.insert(name);
  EXPECT_EQ(seen, listed);
}

// A stencil named .vsx is no XPS package: the Visio module takes it and draws its master with
// its name, not the blank page the stencil came with.
TEST_F(VisioModulTest, AVsxStencilComesToTheVisioModule) {
  // The XPS module is registered too, so the factory has it to choose for .vsx, yet import must
  // still return a VisioModul. The stencil has one blank page and one master with text and a name.
  // The single PDF page must show both, so the master is drawn in place of the blank page.
  XPSModul::registerModul();
  const fs::path src = dir.write(
      "shapes.vsx", testsupport::vdxDocument({{8.5, 11.0, "", "", false}}, {{8.5, 11.0, "Shape text", "Heron"}}));
  auto m = import(src, dir / "out.pdf");
  ASSERT_TRUE(m);
  ASSERT_TRUE(ended());
  EXPECT_TRUE(recorder->success) << recorder->error.toStdString();
  ASSERT_EQ(m->DocumentcountPage(), 1);
  const QString text = m->DocumentModulPDFDocument()->pageAtIndex(0)->string();
  EXPECT_TRUE(text.contains(QStringLiteral("Shape text")) && text.contains(QStringLiteral("Heron"))) << text.toStdString();
}
