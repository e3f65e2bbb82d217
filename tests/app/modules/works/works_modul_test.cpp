/*
 * Tests that Works, Lotus and WordPerfect files go through the rich-text import modules and come
 * out as a PDF with the right text and page layout. Real files come from a corpus, generated files
 * from the test builders, and scripted converters from `ScriptedModul`. Each run follows the same
 * order of calls: pick the module with the factory, set the delegate and the source and output
 * paths, call `startImport`, then wait for the delegate's end and for the conversion threads to go
 * idle. Text is checked by splitting the PDF into words, and layout is checked through word boxes
 * in points.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextDocument>

#include <chrono>

#include "core/XVErrorTexts.h"
#include "modules/works/RichTextModuls.h"
#include "modules/works/WPDModul.h"
#include "modules/works/WPSModul.h"
#include "platform/revengekit/ConversionThreads.h"
#include "platform/revengekit/RichTextGenerator.h"
#include "support/corpus.h"
#include "support/import_recorder.h"
#include "support/lotus_builder.h"
#include "support/password_answerer.h"
#include "support/pdf_fixture.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"
#include "support/wordperfect_builder.h"

namespace {

using namespace std::chrono_literals;

using RecordingDelegate = testsupport::ImportRecorder;

// One import: the module the factory picked and the recorder that was given to it as its delegate.
// The recorder is made with the struct, so it exists even when no module was found.
struct Import {
  std::shared_ptr<ImportInterface> module;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// Returns at once with a null `module` when no module claims the path. Otherwise it waits first
// for the delegate's end and then for the conversion threads to go idle, so that output written
// after the end is on disk before the test reads it. An import that ends more than once fails the
// test.
Import importFile(const QString& source, const QString& out) {
  Import run;
  run.module = DocumentModul::documentModulFilePath(source);
  if (!run.module) return run;
  run.module->setDelegate(run.delegate);
  run.module->setImportSourcePath(source);
  run.module->setImportOutPath(out);
  run.module->startImport();
  EXPECT_TRUE(run.delegate->waitEnd());
  EXPECT_TRUE(revengekit::waitConversionThreadsIdle(10s));
  EXPECT_EQ(run.delegate->ends, 1);
  return run;
}

// What the librevenge peer tool prints for the file.
QString referenceText(const QString& path) {
  // The lowercase suffix picks the peer tool. For example, "b.WPD" gives "wpd", so `wpd2text` is
  // used. Any suffix other than wps, wpd or wp goes to `wks2csv`.
  const QString ext = QFileInfo(path).suffix().toLower();
  const QString tool = ext == QLatin1String("wps")                           ? QStringLiteral("wps2text")
                       : ext == QLatin1String("wpd") || ext == QLatin1String("wp") ? QStringLiteral("wpd2text")
                                                                                     : QStringLiteral("wks2csv");
  // -1 stays as the code if `runTool` never sets it, so a tool that did not run cannot pass the
  // zero check.
  int code = -1;
  const QString text = testsupport::runTool(tool, {path}, &code);
  EXPECT_EQ(code, 0) << tool.toStdString() << " " << path.toStdString();
  return text;
}

class RichTextModulTest : public ::testing::Test {
 protected:
  // Runs once, before any test of the suite, so the factory knows the rich-text modules before its
  // first lookup.
  static void SetUpTestSuite() { registerRichTextModuls(); }
  // Each test gets a fresh temporary folder, so `out.pdf` does not carry over from one test to the
  // next.
  testsupport::TempDir dir;
  QString out() const { return QString::fromStdString((dir / "out.pdf").string()); }
};

}  // namespace

TEST_F(RichTextModulTest, FactoryGivesTheWorksAndWordPerfectModules) {
  // The suffix here is mixed case ("Wq1"), so the factory's match must not depend on letter case.
  EXPECT_TRUE(std::dynamic_pointer_cast<WPSModul>(DocumentModul::documentModulFilePath(QStringLiteral("/a/b.Wq1"))));
  EXPECT_TRUE(std::dynamic_pointer_cast<WPSModul>(DocumentModul::documentModulFilePath(QStringLiteral("/a/b.xlr"))));
  EXPECT_TRUE(std::dynamic_pointer_cast<WPDModul>(DocumentModul::documentModulFilePath(QStringLiteral("/a/b.wp5"))));
  EXPECT_TRUE(std::dynamic_pointer_cast<WPDModul>(DocumentModul::documentModulFilePath(QStringLiteral("/a/b.wpd"))));
}

TEST_F(RichTextModulTest, EveryCorpusFileConvertsWithItsTextOrSaysItCannotBeRead) {
  LECTERN_NEEDS_CORPUS("works");
  LECTERN_NEEDS_CORPUS("wordperfect");
  QStringList files;
  for (const char* folder : {"works", "wordperfect"}) {
    QDir d(testsupport::qCorpusPath(folder));
    // Files are sorted by name within each folder, so the order of runs and of failure traces
    // stays stable.
    for (const QString& name : d.entryList(QDir::Files, QDir::Name)) files << d.filePath(name);
  }
  // Guards against a corpus that has lost files, which would otherwise pass with little to check.
  ASSERT_GE(files.size(), 8);
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // Removes the previous file's PDF, so a failed import cannot be mistaken for success, and the
    // no-output check for `.xlr` is meaningful.
    QFile::remove(out());
    Import run = importFile(file, out());
    ASSERT_TRUE(run.module);
    if (file.endsWith(QLatin1String(".xlr"))) {
      // libwps does not read this version: a clear error, and no output left behind.
      EXPECT_FALSE(run.delegate->success);
      EXPECT_EQ(run.delegate->error, XVErrorText::formatVersionNotSupported());
      EXPECT_EQ(XVErrorText::cannotBeOpened(QFileInfo(file).fileName(), run.delegate->error),
                QStringLiteral("testWORKSSpreadsheet7.0.xlr cannot be opened. This version of the file format is not supported."));
      EXPECT_FALSE(QFileInfo::exists(out()));
      continue;
    }
    ASSERT_TRUE(run.delegate->success) << run.delegate->error.toStdString();
    EXPECT_EQ(run.delegate->starts, 1);
    ASSERT_NE(run.module->DocumentModulPDFDocument(), nullptr);
    const QStringList pdfWords = testsupport::wordsOf(testsupport::pdfText(out()));
    // A set of words is enough, because only presence is checked, not order or count.
    const QSet<QString> found(pdfWords.begin(), pdfWords.end());
    const QStringList expected = testsupport::wordsOf(referenceText(file));
    ASSERT_FALSE(expected.isEmpty());
    QStringList missing;
    for (const QString& w : expected)
      // wks2csv adds a header of its own (Col1, Col2, ...) and prints a cell without a number
      // as nan, where the module shows #N/A.
      if (!found.contains(w) && !w.startsWith(QLatin1String("Col")) && w != QLatin1String("nan")) missing << w;
    // Only the first 20 missing words are printed, to keep the failure message readable.
    EXPECT_TRUE(missing.isEmpty()) << missing.mid(0, 20).join(QLatin1Char(' ')).toStdString();
  }
}

// A sheet made here takes the same road into the PDF, with every cell.
TEST_F(RichTextModulTest, AGeneratedSheetConvertsWithItsCells) {
  // The third cell has no text, only the number 1848, so that word in the PDF can only come from
  // the cell's number.
  const auto sheet = dir.write("birds.wk1", testsupport::wk1Sheet({12, 12}, {{0, 0, "Heron"}, {1, 0, "Egret"},
                                                                            {0, 1, "", 1848}, {1, 1, "Kestrel"}}));
  Import run = importFile(QString::fromStdString(sheet.string()), out());
  ASSERT_TRUE(std::dynamic_pointer_cast<WPSModul>(run.module));
  ASSERT_TRUE(run.delegate->success) << run.delegate->error.toStdString();
  EXPECT_EQ(run.delegate->starts, 1);
  ASSERT_NE(run.module->DocumentModulPDFDocument(), nullptr);
  const QStringList words = testsupport::wordsOf(testsupport::pdfText(out()));
  for (const char* cell : {"Heron", "Egret", "1848", "Kestrel"}) EXPECT_TRUE(words.contains(cell)) << cell;
}

TEST_F(RichTextModulTest, ProtectedWordPerfectAsksForItsPasswordOrEndsSayingSo) {
  // Builds a WordPerfect 5 document that is locked with the password "key".
  const auto path = dir.write("locked.wp", testsupport::wp5Document({"hidden text"}, "key"));
  struct Case {
    const char* name;
    QStringList answers;
    bool success;
    int prompts;
  };
  // `answers` holds the replies given in turn, and `prompts` is how many times the dialog must be
  // shown. Three wrong replies give three prompts and then a failure. No reply at all means the
  // first prompt is cancelled.
  const Case cases[] = {
      {"the password", {QStringLiteral("key")}, true, 1},
      {"wrong three times", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, false, 3},
      {"cancelled", {}, false, 1},
  };
  for (const Case& c : cases) {
    QFile::remove(out());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto module = DocumentModul::documentModulFilePath(QString::fromStdString(path.string()));
    ASSERT_TRUE(std::dynamic_pointer_cast<WPDModul>(module));
    module->setDelegate(delegate);
    module->setImportSourcePath(QString::fromStdString(path.string()));
    module->setImportOutPath(out());
    // The prompt runs on this (the GUI) thread: its events run while the import waits.
    testsupport::PasswordAnswerer answerer(c.answers);
    module->startImport();
    // Events are pumped while waiting, because the prompt needs this thread's event loop. `ends`
    // is read under the delegate's mutex.
    EXPECT_TRUE(testsupport::pumpUntil([&] {
      std::lock_guard lock(delegate->mutex);
      return delegate->ends > 0;
    }, 60s)) << c.name;
    EXPECT_TRUE(revengekit::waitConversionThreadsIdle(10s));
    EXPECT_EQ(answerer.prompts.load(), c.prompts) << c.name;
    EXPECT_TRUE(answerer.onGuiThread.load()) << c.name;
    EXPECT_EQ(delegate->success, c.success) << c.name;
    if (c.success) {
      EXPECT_TRUE(testsupport::pdfText(out()).contains(QStringLiteral("hidden text"))) << c.name;
    } else {
      EXPECT_EQ(delegate->error, XVErrorText::passwordProtected()) << c.name;
    }
  }
}

namespace {

// A module whose converter is played by the test.
class ScriptedModul : public RichTextModul {
 public:
  // Called from `startConverter`, so it runs on the thread that calls `startImport`. Its calls to
  // `start`, `progress` and `end` take the place of a real converter's callbacks.
  std::function<void(ScriptedModul&)> script;
  void start() { converterStarted(); }
  void progress(double p) { converterProgress(p); }
  void end(int32_t code, std::shared_ptr<QFExportObject> e) { converterEnded(code, e); }

 protected:
  void startConverter() override { script(*this); }
  // Does nothing, because the script has already finished by the time `startImport` returns.
  void cancelConverter() override {}
};

std::shared_ptr<QFExportObject> exportOf(const std::vector<std::string>& paragraphs, const revengekit::PageSetup& page) {
  revengekit::RichTextGenerator g;
  librevenge::RVNGPropertyList span;
  // Page sizes and margins are given in points and are divided by 72 to get inches. For example, a
  // width of 612 gives 8.5 and a margin of 72 gives 1.0.
  span.insert("fo:page-width", page.paper.width() / 72.0);
  span.insert("fo:page-height", page.paper.height() / 72.0);
  span.insert("fo:margin-left", page.margins.left() / 72.0);
  span.insert("fo:margin-top", page.margins.top() / 72.0);
  span.insert("fo:margin-right", page.margins.right() / 72.0);
  span.insert("fo:margin-bottom", page.margins.bottom() / 72.0);
  g.openPageSpan(span);
  for (const std::string& p : paragraphs) {
    // Each string becomes one paragraph with an empty property list, so it takes the generator's
    // default style.
    g.openParagraph({});
    g.insertText(librevenge::RVNGString(p.c_str()));
    g.closeParagraph();
  }
  // The page setup is read before `takeDocument` and then passed next to the document into the
  // export object.
  const auto setup = g.pageSetup();
  return std::make_shared<QFExportObject>(g.takeDocument(), setup);
}

}  // namespace

TEST_F(RichTextModulTest, EndCodeExportObjectAndPrintDecideTheEnd) {
  struct Case {
    const char* what;
    int32_t code;
    bool withExport;
    bool writableOut;
    bool success;
    QString error;
  };
  // Every failure except an unsupported version ends with this same generic text.
  const QString unknown = XVErrorText::conversionFailed();
  // A run succeeds only when three things hold: the end code is `QFConverterEndSucceeded`, an
  // export object is present, and the output can be written. Each of the other rows breaks exactly
  // one of these, except the failed and cancelled rows, which also leave out the export object.
  const std::vector<Case> cases = {
      {"success", QFConverterEndSucceeded, true, true, true, QString()},
      {"success without an export object", QFConverterEndSucceeded, false, true, false, unknown},
      {"a print that fails", QFConverterEndSucceeded, true, false, false, unknown},
      {"a failed conversion", QFConverterEndFailed, false, true, false, unknown},
      {"a cancelled conversion", QFConverterEndCancelled, false, true, false, unknown},
      {"an unread version", QFConverterEndUnsupported, false, true, false, XVErrorText::formatVersionNotSupported()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto module = std::make_shared<ScriptedModul>();
    auto delegate = std::make_shared<RecordingDelegate>();
    // Captures `c` by reference. This works because the script runs inside `startImport`, before
    // the loop moves on to the next case.
    module->script = [&](ScriptedModul& m) {
      m.start();
      m.progress(37.5);
      m.end(c.code, c.withExport ? exportOf({"scripted text"}, {}) : nullptr);
    };
    // The folder "no-such-folder" is never created, so printing to this path fails.
    const QString target = c.writableOut ? out() : QString::fromStdString((dir / "no-such-folder" / "out.pdf").string());
    QFile::remove(target);
    module->setDelegate(delegate);
    module->setImportSourcePath(QStringLiteral("/docs/doc.wps"));
    module->setImportOutPath(target);
    module->startImport();
    // `ASSERT` with no wait, because the scripted converter ends before `startImport` returns.
    ASSERT_EQ(delegate->ends, 1);
    EXPECT_EQ(delegate->starts, 1);
    EXPECT_EQ(delegate->progress, std::vector<double>{37.5});
    EXPECT_EQ(delegate->success, c.success);
    EXPECT_EQ(delegate->error, c.error);
    EXPECT_EQ(module->type(), 1);
    ASSERT_TRUE(module->format());
    EXPECT_EQ(module->format()->filePath(), QStringLiteral("/docs/doc.wps"));
    EXPECT_EQ(module->DocumentModulPDFDocument() != nullptr, c.success);
    if (c.success) {
      EXPECT_TRUE(testsupport::pdfText(target).contains(QStringLiteral("scripted text")));
    }
  }
}

TEST_F(RichTextModulTest, LetterPageWithInchMarginsKeepsTheTextInsideThem) {
  // The right margin the document asks for is narrower: the left one stands on both sides.
  revengekit::PageSetup page;
  // US Letter in points, 8.5 by 11 inches. Its margins are 1 inch everywhere except the right one,
  // which is 20 points.
  page.paper = QSizeF(612, 792);
  page.margins = QMarginsF(72, 72, 20, 72);
  std::vector<std::string> paragraphs;
  std::string long_line;
  for (int i = 0; i < 80; ++i) long_line += "margin" + std::to_string(i) + " ";
  // 30 paragraphs, each of 80 words, force the text to run onto at least two pages.
  for (int i = 0; i < 30; ++i) paragraphs.push_back(long_line);
  auto module = std::make_shared<ScriptedModul>();
  auto delegate = std::make_shared<RecordingDelegate>();
  module->script = [&](ScriptedModul& m) { m.end(QFConverterEndSucceeded, exportOf(paragraphs, page)); };
  module->setDelegate(delegate);
  module->setImportOutPath(out());
  module->startImport();
  ASSERT_TRUE(delegate->success);
  const auto layout = testsupport::pdfLayout(out());
  ASSERT_GE(layout.pages.size(), 2u);
  for (const QSizeF& p : layout.pages) EXPECT_EQ(p.toSize(), QSize(612, 792));
  // The starting values lie outside any page, so the first word's box sets all four bounds.
  double left = 1e9, right = 0, top = 1e9, bottom = 0;
  for (const auto& w : layout.words) {
    left = std::min(left, w.box.left());
    right = std::max(right, w.box.right());
    top = std::min(top, w.box.top());
    bottom = std::max(bottom, w.box.bottom());
  }
  EXPECT_NEAR(left, 72.0, 1.0);
  // 540 is 612 minus 72: the right edge keeps the left margin of 72 and not the 20 that was asked
  // for. The extra half point allows for rounding.
  EXPECT_LE(right, 540.5);
  // The text must reach close to the margin, so a layout that wraps far too early does not pass.
  EXPECT_GT(right, 500.0);
  EXPECT_GE(top, 70.0);
  // 720 is 792 minus the 72-point bottom margin, with 2 points of room. The next check requires
  // the page to be nearly full.
  EXPECT_LE(bottom, 722.0);
  EXPECT_GT(bottom, 680.0);
}
