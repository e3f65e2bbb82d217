/*
 * Tests the RTFD export: a package folder that holds TXT.rtf plus imageN.png pictures, written by
 * `RTFDConverter::saveRtfdFile` or by the exporter behind `ProductInfo::converterInterface`. Most
 * checks read a package back with `reload` and compare it with the document that was written,
 * using `richtext::difference`. The documents come from the `formatCases` builders or from Works
 * and WordPerfect corpus files turned into rich text through `KitDocument`. The same documents are
 * also checked against what soffice reads from the RTF. Further tests cover parsing RTF from other
 * writers, file modes under different umasks, and the rename path that must never replace an
 * existing package.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>
#include <QThread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "core/ProductInfo.h"
#include "core/XVErrorTexts.h"
#include "export_test_util.h"
#include "modules/export/RTFDConverter.h"
#include "modules/rtf/RTFReader.h"
#include "modules/rtf/RTFTextDocument.h"
#include "modules/rtf/RTFWriter.h"
#include "platform/wpdkit/QFWpdConverter.h"
#include "platform/wpskit/QFWpsConverter.h"
#include "support/flat_odt.h"
#include "support/rich_text_compare.h"
#include "support/sanitizer.h"

using namespace exporttest;

namespace {

// Creates one offscreen `QGuiApplication` the first time it is called. Later calls find the
// instance and return.
void ensureApp() {
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // These are static because Qt keeps references to argc and argv for the whole life of the
  // application object.
  static int argc = 1;
  static char name[] = "rtfd-test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);  // lives for the rest of the process
}

// Gives an empty array when the file cannot be opened, so a missing file shows up as a mismatch
// and not as a crash.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A package read back: its TXT.rtf through our reader, its pictures from its folder.
std::unique_ptr<QTextDocument> reload(const QString& package) {
  // The loader looks up each picture name relative to the package folder, as the writer stores
  // "image1.png" next to TXT.rtf.
  return rtf::RTFTextDocument::fromData(readAll(package + "/TXT.rtf"),
                                        [package](const QString& name) { return QImage(package + "/" + name); });
}

// The rich text a kit makes of a corpus document, as the exporters get it.
struct KitDocument : QFWpsConverterDelegate, QFWpdConverterDelegate {
  // Guards `ended`, `code` and `exportObject`, which the kit's thread sets in `end` while
  // `convert` waits on `cv`.
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  int32_t code = -1;
  std::shared_ptr<QFExportObject> exportObject;
  // Both delegate callbacks land here: it records the result and wakes the waiter.
  void end(int32_t c, std::shared_ptr<QFExportObject> e) {
    std::lock_guard lock(mutex);
    code = c;
    exportObject = std::move(e);
    ended = true;
    cv.notify_all();
  }
  void QFWpsConverterDelegate_converterEnd(int32_t c, std::shared_ptr<QFExportObject> e, QFWpsConverter*) override { end(c, e); }
  void QFWpdConverterDelegate_converterEnd(int32_t c, std::shared_ptr<QFExportObject> e, QFWpdConverter*) override { end(c, e); }

  // Null when the conversion fails.
  static std::shared_ptr<QFExportObject> convert(const QString& path) {
    // A new delegate for each call, so results from earlier conversions never mix with this one.
    auto kit = std::make_shared<KitDocument>();
    auto format = QFConverterFormat::formatWithType(1, path);
    std::shared_ptr<QFConverterRun> run;
    // The file extension picks the kit: WordPerfect extensions, compared in lower case, go to the
    // WPD kit, and everything else goes to the Works kit.
    if (QStringList{"wpd", "wp", "wp5", "wp6"}.contains(QFileInfo(path).suffix().toLower())) {
      auto c = QFWpdConverter::converterWithType(format);
      c->setDelegate(kit);
      run = c;
    } else {
      auto c = QFWpsConverter::converterWithType(format);
      c->setDelegate(kit);
      run = c;
    }
    // A start that fails means no end callback will come, so the function returns before waiting.
    if (!run->start()) return nullptr;
    std::unique_lock lock(kit->mutex);
    // The wait is limited to 60 seconds. A kit that never ends gives null, not a test that hangs.
    if (!kit->cv.wait_for(lock, std::chrono::seconds(60), [&] { return kit->ended; })) return nullptr;
    // Success needs both the succeeded code and an export object. Either one missing counts as a
    // failed conversion.
    if (kit->code != QFConverterEndSucceeded || !kit->exportObject) return nullptr;
    // Hands the converted document to the test's thread, where the comparisons then use it.
    kit->exportObject->storage()->moveToThread(QThread::currentThread());
    return kit->exportObject;
  }
};

// Each test gets a fresh out folder, created in `SetUp`, and a recorder that tests may replace
// before each export.
class RtfdTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::shared_ptr<ConverterRecorder> recorder = std::make_shared<ConverterRecorder>();
  QString out() const { return q(dir / "out"); }
  void SetUp() override {
    ensureApp();
    QDir().mkpath(out());
  }
  // Builds the exporter the product would pick for an RTFD target and this source's extension,
  // writing to out/<name>.rtfd.
  std::shared_ptr<ConverterInterface> exporter(const QString& source, const QString& name) {
    auto c = ProductInfo::converterInterface(Format::formatNamed("RTFD"), QFileInfo(source).suffix());
    c->setOutFilePath(source);
    c->setDelegate(recorder);
    c->setOutDirector(out());
    c->setOutFileName(name);
    // Start and end page are both 0.
    c->setConvertStartPage(0, 0);
    return c;
  }
  // Waits for both the end report and the thread's end. It returns false when the run failed or
  // never reported an end.
  bool run(const std::shared_ptr<ConverterInterface>& c) {
    c->startConvert();
    EXPECT_TRUE(recorder->reports.waitEnd());
    EXPECT_TRUE(c->waitUntilEnded(std::chrono::seconds(30)));
    return recorder->reports.end.value_or(false);
  }
};

// The factory chooses a kit-backed exporter by the source's extension in any letter case. A format
// named "rtfd" in lower case does not select the RTFD exporter.
TEST(RTFDFactory, PicksTheKitByTheSourceExtension) {
  const Format rtfd = Format::formatNamed("RTFD");
  EXPECT_TRUE(std::dynamic_pointer_cast<WVConverter>(ProductInfo::converterInterface(rtfd, "wp5")));
  EXPECT_TRUE(std::dynamic_pointer_cast<WVConverter>(ProductInfo::converterInterface(rtfd, "WPD")));
  EXPECT_TRUE(std::dynamic_pointer_cast<WPVConverter>(ProductInfo::converterInterface(rtfd, "wps")));
  EXPECT_TRUE(std::dynamic_pointer_cast<WPVConverter>(ProductInfo::converterInterface(rtfd, "wk1")));
  Format rtfdLower = rtfd;
  rtfdLower.setFormatName("rtfd");
  EXPECT_FALSE(std::dynamic_pointer_cast<RTFDConverter>(ProductInfo::converterInterface(rtfdLower, "wps")));
}

// Round trip of `saveRtfdFile` on one document, then how an existing package is handled with and
// without permission to replace it.
TEST_F(RtfdTest, APackageReloadsWithItsTextFormatsAndPictures) {
  QTextDocument text;
  QTextCursor cursor(&text);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  // Braces and backslashes, which have a special meaning in RTF, plus accented and CJK characters,
  // must all come back unchanged.
  cursor.insertText("Dear {reader}, ");
  cursor.insertText("caf\u00e9 \u4e2d\\", bold);
  cursor.insertBlock();
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  text.addResource(QTextDocument::ImageResource, QUrl("pic"), picture);
  QTextImageFormat image;
  image.setName("pic");
  cursor.insertImage(image);
  cursor.insertText("after");
  const QString path = out() + "/letter.rtfd";
  QString why;
  ASSERT_TRUE(RTFDConverter::saveRtfdFile(text, path, false, &why)) << why.toStdString();
  // The only picture is stored as image1.png, whatever name the document's resource uses.
  EXPECT_EQ(QDir(path).entryList(QDir::Files, QDir::Name), (QStringList{"TXT.rtf", "image1.png"}));
  EXPECT_EQ(QImage(path + "/image1.png").pixelColor(0, 0), QColor(Qt::red));
  const QByteArray rtf = readAll(path + "/TXT.rtf");
  // The 4×3 picture is given as 80 by 60: 20 units for each pixel, in RTF's twentieths of a point
  // with one point per pixel.
  EXPECT_TRUE(rtf.contains("\\NeXTGraphic image1.png \\width80 \\height60"));
  const auto content = rtf::RTFReader::read(rtf);
  ASSERT_TRUE(content);
  // The block break between the two paragraphs reads back as a single "\n".
  EXPECT_EQ(content->plainText(), QString("Dear {reader}, caf\u00e9 \u4e2d\\\nafter"));
  ASSERT_GE(content->paragraphs.size(), 1);
  // The plain and bold text must stay separate runs, so the bold flag shows up on the second run
  // only.
  ASSERT_GE(content->paragraphs[0].runs.size(), 2);
  EXPECT_FALSE(content->paragraphs[0].runs[0].format.bold);
  EXPECT_TRUE(content->paragraphs[0].runs[1].format.bold);

  // Replaced only when told to; a refusal leaves the old package as it was.
  QTextDocument other;
  other.setPlainText("second");
  // Replace is false and the package exists, so the save fails and TXT.rtf still starts with the
  // first letter.
  EXPECT_FALSE(RTFDConverter::saveRtfdFile(other, path, false, &why));
  EXPECT_TRUE(rtf::RTFReader::read(readAll(path + "/TXT.rtf"))->plainText().startsWith("Dear"));
  // Replacing swaps the whole package: the old image1.png is gone, because "second" has no
  // pictures.
  ASSERT_TRUE(RTFDConverter::saveRtfdFile(other, path, true, &why)) << why.toStdString();
  EXPECT_EQ(rtf::RTFReader::read(readAll(path + "/TXT.rtf"))->plainText(), "second");
  EXPECT_EQ(QDir(path).entryList(QDir::Files), QStringList{"TXT.rtf"});
  // No temporary or backup entry is left next to the replaced package, hidden files included.
  EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"letter.rtfd"});
}

TEST_F(RtfdTest, WorksAndWordPerfectFilesBecomePackagesOfTheirText) {
  struct Case {
    const char* file;
    const char* name;
  };
  // One Works and one WordPerfect corpus file, each exported under its own name through the
  // matching kit.
  for (const Case& c : {Case{"works/testWORKS.wps", "letter"}, Case{"wordperfect/testWordPerfect.wpd", "memo"}}) {
    recorder = std::make_shared<ConverterRecorder>();
    auto e = exporter(QStringLiteral(LECTERN_CORPUS_DIR "/") + c.file, c.name);
    ASSERT_TRUE(run(e)) << c.file << ": " << e->errorInfo().toStdString();
    const QString package = out() + "/" + c.name + ".rtfd";
    EXPECT_EQ(recorder->reports.urls, QList<QUrl>{QUrl::fromLocalFile(package)});
    // These exporters send no progress reports, so none may reach the delegate.
    EXPECT_TRUE(recorder->reports.progress.empty()) << "no progress is forwarded";
    const auto content = rtf::RTFReader::read(readAll(package + "/TXT.rtf"));
    ASSERT_TRUE(content) << c.file;
    // More than 20 characters of trimmed text shows that the document's content, not just an empty
    // package, was written.
    EXPECT_GT(content->plainText().trimmed().size(), 20) << c.file;
  }
}

// Two ways to fail: a source the kit cannot read, and a package name that is already taken. Each
// ends once, with no, and with a reason.
TEST_F(RtfdTest, AFailedConversionOrWriteEndsWithNo) {
  // Text saved with a .wps name, so the Works kit is chosen and then rejects it.
  const QString junk = q(dir.write("junk.wps", "this is not a Works document at all"));
  auto e = exporter(junk, "junk");
  EXPECT_FALSE(run(e));
  EXPECT_FALSE(e->errorInfo().isEmpty());
  EXPECT_TRUE(recorder->reports.urls.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(out() + "/junk.rtfd"));

  // An empty folder alone is enough to take the package name.
  ASSERT_TRUE(QDir().mkpath(out() + "/letter.rtfd"));
  recorder = std::make_shared<ConverterRecorder>();
  e = exporter(QStringLiteral(LECTERN_CORPUS_DIR "/works/testWORKS.wps"), "letter");
  // The exporter reports the existing package before it starts, so a caller can ask the user
  // first.
  EXPECT_EQ(e->existingOutputFiles(), QStringList{out() + "/letter.rtfd"});
  EXPECT_FALSE(run(e));
  EXPECT_EQ(e->errorInfo(), XVErrorText::exportFileExists("letter.rtfd"));
  EXPECT_EQ(recorder->reports.ends, 1);
}

}  // namespace

namespace {

// Every run starts from Times New Roman at 12 points, the default font of the documents the cases
// are built into. Only the changes made by `set` differ from the default.
QTextCharFormat chars(const std::function<void(QTextCharFormat&)>& set) {
  QTextCharFormat f;
  f.setFontFamilies({QStringLiteral("Times New Roman")});
  f.setFontPointSize(12);
  set(f);
  return f;
}

// Block format counterpart of `chars`, starting from an empty format.
QTextBlockFormat paragraph(const std::function<void(QTextBlockFormat&)>& set) {
  QTextBlockFormat f;
  set(f);
  return f;
}

// A checkerboard of 2×2 blocks: transparent where (x/2 + y/2) is even, coloured where it is odd.
// For example, (0,0) is transparent and (2,0) is coloured, so pictures have an alpha channel and
// differing pixels.
QImage squares(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x / 2 + y / 2) % 2) image.setPixelColor(x, y, QColor(20 * x % 256, 40 * y % 256, 200));
  return image;
}

// Registers the image under `name` and inserts it with a display size that may differ from its
// pixel size. For example, 8×6 pixels are shown at 40×30.
void addPicture(QTextDocument& d, QTextCursor& c, const QString& name, const QImage& image, double w, double h) {
  d.addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat f;
  f.setName(name);
  f.setWidth(w);
  f.setHeight(h);
  c.insertImage(f);
}

// The shared table style: thin grey collapsed borders, padding 2, no spacing, aligned left. Cases
// start from it and change what they test.
QTextTableFormat gridFormat() {
  QTextTableFormat tf;
  tf.setBorder(0.5);
  tf.setBorderBrush(QColor(0x80, 0x80, 0x80));
  tf.setBorderCollapse(true);
  tf.setCellPadding(2);
  tf.setCellSpacing(0);
  tf.setAlignment(Qt::AlignLeft);
  return tf;
}

// Writes into the cell's first block with default run formatting. Merged-over cells are not
// written, as their text would go to the cell they belong to.
void cellText(QTextTable* t, int r, int c, const QString& text, const QTextBlockFormat& bf = {}) {
  QTextCursor cursor = t->cellAt(r, c).firstCursorPosition();
  cursor.setBlockFormat(bf);
  cursor.insertText(text, chars([](QTextCharFormat&) {}));
}

struct FormatCase {
  const char* name;
  std::function<void(QTextDocument&, QTextCursor&)> build;
};

// Built once and shared. Each entry fills a fresh document through its cursor, and the round-trip
// test and the soffice test both use the list.
const std::vector<FormatCase>& formatCases() {
  static const std::vector<FormatCase> cases = {
      {"fonts and sizes",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("serif ", chars([](QTextCharFormat&) {}));
         // A size of 20.5 checks that half points survive.
         c.insertText("mono small ", chars([](QTextCharFormat& f) {
                        f.setFontFamilies({QStringLiteral("Courier New")});
                        f.setFontPointSize(9);
                      }));
         c.insertText("sans large", chars([](QTextCharFormat& f) {
                        f.setFontFamilies({QStringLiteral("Arial")});
                        f.setFontPointSize(20.5);
                      }));
       }},
      {"bold, italic, underline and strike",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("bold ", chars([](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); }));
         c.insertText("italic ", chars([](QTextCharFormat& f) { f.setFontItalic(true); }));
         c.insertText("under ", chars([](QTextCharFormat& f) { f.setFontUnderline(true); }));
         c.insertText("struck ", chars([](QTextCharFormat& f) { f.setFontStrikeOut(true); }));
         c.insertText("all", chars([](QTextCharFormat& f) {
                        f.setFontWeight(QFont::Bold);
                        f.setFontItalic(true);
                        f.setFontUnderline(true);
                        f.setFontStrikeOut(true);
                      }));
       }},
      {"colours",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("black ", chars([](QTextCharFormat& f) { f.setForeground(QColor(0, 0, 0)); }));
         c.insertText("red ", chars([](QTextCharFormat& f) { f.setForeground(QColor(0xC0, 0x10, 0x20)); }));
         c.insertText("marked ", chars([](QTextCharFormat& f) { f.setBackground(QColor(0xFF, 0xFF, 0x00)); }));
         c.insertText("blue on red", chars([](QTextCharFormat& f) {
                        f.setForeground(QColor(0, 0, 0xFF));
                        f.setBackground(QColor(0xC0, 0x10, 0x20));
                      }));
       }},
      {"super- and subscript",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("E=mc", chars([](QTextCharFormat&) {}));
         c.insertText("2", chars([](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSuperScript); }));
         c.insertText(" H", chars([](QTextCharFormat&) {}));
         c.insertText("2", chars([](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSubScript); }));
         c.insertText("O", chars([](QTextCharFormat&) {}));
       }},
      {"alignment",
       [](QTextDocument&, QTextCursor& c) {
         // The first block gets its format in place; each later one comes from `insertBlock` with
         // its own alignment.
         c.setBlockFormat(paragraph([](QTextBlockFormat& f) { f.setAlignment(Qt::AlignLeft); }));
         c.insertText("left", chars([](QTextCharFormat&) {}));
         for (Qt::Alignment a : {Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify}) {
           c.insertBlock(paragraph([a](QTextBlockFormat& f) { f.setAlignment(a); }));
           c.insertText("aligned text that runs on for a while", chars([](QTextCharFormat&) {}));
         }
       }},
      {"indents and spacing",
       [](QTextDocument&, QTextCursor& c) {
         c.setBlockFormat(paragraph([](QTextBlockFormat& f) {
           f.setLeftMargin(36);
           f.setRightMargin(18);
           f.setTextIndent(-18);
           f.setTopMargin(6);
           f.setBottomMargin(12.5);
         }));
         c.insertText("hanging", chars([](QTextCharFormat&) {}));
         c.insertBlock(paragraph([](QTextBlockFormat& f) { f.setTextIndent(24); }));
         c.insertText("first line", chars([](QTextCharFormat&) {}));
       }},
      {"line heights",
       [](QTextDocument&, QTextCursor& c) {
         // One of each kind of line height: proportional 150 and 100, fixed 20, and minimum 14.
         c.setBlockFormat(paragraph([](QTextBlockFormat& f) { f.setLineHeight(150, QTextBlockFormat::ProportionalHeight); }));
         c.insertText("one and a half", chars([](QTextCharFormat&) {}));
         c.insertBlock(paragraph([](QTextBlockFormat& f) { f.setLineHeight(100, QTextBlockFormat::ProportionalHeight); }));
         c.insertText("single, said so", chars([](QTextCharFormat&) {}));
         c.insertBlock(paragraph([](QTextBlockFormat& f) { f.setLineHeight(20, QTextBlockFormat::FixedHeight); }));
         c.insertText("exactly 20", chars([](QTextCharFormat&) {}));
         c.insertBlock(paragraph([](QTextBlockFormat& f) { f.setLineHeight(14, QTextBlockFormat::MinimumHeight); }));
         c.insertText("at least 14", chars([](QTextCharFormat&) {}));
       }},
      {"tab stops",
       [](QTextDocument&, QTextCursor& c) {
         c.setBlockFormat(paragraph([](QTextBlockFormat& f) {
           // Left, centre, right, and a delimiter tab that aligns on '.', so "1.5" lines up on its
           // point.
           f.setTabPositions({QTextOption::Tab(36, QTextOption::LeftTab), QTextOption::Tab(144, QTextOption::CenterTab),
                              QTextOption::Tab(288, QTextOption::RightTab),
                              QTextOption::Tab(360, QTextOption::DelimiterTab, QLatin1Char('.'))});
         }));
         c.insertText("a\tb\tc\t1.5", chars([](QTextCharFormat&) {}));
       }},
      {"page breaks",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("page one", chars([](QTextCharFormat&) {}));
         c.insertBlock(paragraph([](QTextBlockFormat& f) { f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore); }));
         c.insertText("page two", chars([](QTextCharFormat&) {}));
       }},
      {"bullets and numbers",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("lists follow", chars([](QTextCharFormat&) {}));
         // Starts a new paragraph, turns it into a list with the style and indent given, and adds
         // one paragraph per item.
         auto list = [&c](QTextListFormat::Style style, int indent, const QStringList& items) {
           c.insertBlock(QTextBlockFormat(), chars([](QTextCharFormat&) {}));
           QTextListFormat lf;
           lf.setStyle(style);
           lf.setIndent(indent);
           QTextList* l = c.createList(lf);
           for (qsizetype i = 0; i < items.size(); ++i) {
             if (i > 0) {
               // A later item's block is inserted with a plain block format, so it joins the list
               // only through `add`.
               c.insertBlock(QTextBlockFormat(), chars([](QTextCharFormat&) {}));
               l->add(c.block());
             }
             c.insertText(items[i], chars([](QTextCharFormat&) {}));
           }
           return l;
         };
         list(QTextListFormat::ListDisc, 1, {"disc one", "disc two"});
         list(QTextListFormat::ListCircle, 2, {"circle"});
         list(QTextListFormat::ListSquare, 3, {"square"});
         list(QTextListFormat::ListDecimal, 1, {"first", "second", "third"});
         // The plain paragraph between two decimal lists keeps them as separate lists instead of
         // one continuing list.
         c.insertBlock(QTextBlockFormat(), chars([](QTextCharFormat&) {}));
         c.insertText("between", chars([](QTextCharFormat&) {}));
         list(QTextListFormat::ListDecimal, 1, {"again first", "again second"});
         list(QTextListFormat::ListUpperAlpha, 1, {"A", "B"});
         list(QTextListFormat::ListLowerAlpha, 2, {"a"});
         list(QTextListFormat::ListUpperRoman, 1, {"I", "II"});
         list(QTextListFormat::ListLowerRoman, 2, {"i"});
         // A list item that also has its own left margin of 18, so margin and list indent must
         // both survive.
         QTextListFormat indented;
         indented.setStyle(QTextListFormat::ListDecimal);
         indented.setIndent(1);
         c.insertBlock(paragraph([](QTextBlockFormat& f) { f.setLeftMargin(18); }), chars([](QTextCharFormat&) {}));
         c.createList(indented);
         c.insertText("indented further", chars([](QTextCharFormat&) {}));
       }},
      {"a grid with widths, colours, merged cells, borders and a page break",
       [](QTextDocument&, QTextCursor& c) {
         c.insertText("before", chars([](QTextCharFormat&) {}));
         QTextTableFormat tf = gridFormat();
         tf.setAlignment(Qt::AlignHCenter);
         tf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
         tf.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 72), QTextLength(QTextLength::FixedLength, 108),
                                       QTextLength(QTextLength::FixedLength, 36)});
         // The cells (0,0) and (0,1) merge into one wide cell. (1,2) merges downward over (2,2),
         // leaving five cells to write into.
         QTextTable* t = c.insertTable(3, 3, tf);
         t->mergeCells(0, 0, 1, 2);
         t->mergeCells(1, 2, 2, 1);
         cellText(t, 0, 0, "wide");
         cellText(t, 0, 2, "x");
         cellText(t, 1, 0, "10", paragraph([](QTextBlockFormat& f) { f.setAlignment(Qt::AlignRight); }));
         cellText(t, 1, 1, "text");
         cellText(t, 1, 2, "tall");
         cellText(t, 2, 1, "last");
         // Background and vertical centring are set on the cell's own format, not on its text.
         QTextTableCell coloured = t->cellAt(2, 0);
         QTextCharFormat cf = coloured.format();
         cf.setBackground(QColor(0xDD, 0xEE, 0xFF));
         cf.setVerticalAlignment(QTextCharFormat::AlignMiddle);
         coloured.setFormat(cf);
         // A second, italic paragraph inside a single cell.
         QTextCursor inCell = t->cellAt(1, 1).lastCursorPosition();
         inCell.insertBlock();
         inCell.insertText("second paragraph", chars([](QTextCharFormat& f) { f.setFontItalic(true); }));
       }},
      {"tables that share the width",
       [](QTextDocument&, QTextCursor& c) {
         QTextTableFormat shares = gridFormat();
         // The first table takes the full width, split 25/75. The second has no width constraints
         // at all.
         shares.setWidth(QTextLength(QTextLength::PercentageLength, 100));
         shares.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 25), QTextLength(QTextLength::PercentageLength, 75)});
         QTextTable* t = c.insertTable(1, 2, shares);
         cellText(t, 0, 0, "quarter");
         cellText(t, 0, 1, "rest");
         // The block right after a table: this is where the next table or text goes, outside the
         // first table.
         c = t->lastCursorPosition();
         c.movePosition(QTextCursor::NextBlock);
         QTextTableFormat sheet = gridFormat();  // columns as wide as their content
         t = c.insertTable(2, 2, sheet);
         cellText(t, 0, 0, "A1");
         cellText(t, 1, 1, "B2");
         c = t->lastCursorPosition();
         c.movePosition(QTextCursor::NextBlock);
         c.insertText("after", chars([](QTextCharFormat&) {}));
       }},
      {"a table in a table",
       [](QTextDocument&, QTextCursor& c) {
         QTextTable* outer = c.insertTable(1, 2, gridFormat());
         cellText(outer, 0, 0, "outer");
         QTextCursor in = outer->cellAt(0, 1).firstCursorPosition();
         in.insertText("above", chars([](QTextCharFormat&) {}));
         QTextTableFormat inner = gridFormat();
         // An invalid colour clears the background.
         inner.setBackground(QColor());
         QTextTable* t = in.insertTable(2, 1, inner);
         cellText(t, 0, 0, "inner 1");
         cellText(t, 1, 0, "inner 2");
         in = t->lastCursorPosition();
         in.movePosition(QTextCursor::NextBlock);
         in.insertText("below", chars([](QTextCharFormat&) {}));
       }},
      {"pictures",
       [](QTextDocument& d, QTextCursor& c) {
         c.insertText("see ", chars([](QTextCharFormat&) {}));
         // The picture has 8×6 pixels shown at 40×30; the second is inside a table cell and shown
         // at a fractional 12.5.
         addPicture(d, c, "lectern-picture:1", squares(8, 6), 40, 30);
         c.insertText(" and", chars([](QTextCharFormat&) {}));
         QTextTable* t = c.insertTable(1, 1, gridFormat());
         QTextCursor in = t->cellAt(0, 0).firstCursorPosition();
         addPicture(d, in, "lectern-picture:2", squares(5, 5), 12.5, 12.5);
       }},
      {"empty paragraphs keep their size",
       [](QTextDocument&, QTextCursor& c) {
         // The first paragraph stays empty at 20 points and the last stays empty in Arial. Both
         // sizes must survive with no text to carry them.
         c.setBlockCharFormat(chars([](QTextCharFormat& f) { f.setFontPointSize(20); }));
         c.insertBlock(QTextBlockFormat(), chars([](QTextCharFormat& f) { f.setFontPointSize(6); }));
         c.insertText("between", chars([](QTextCharFormat&) {}));
         c.insertBlock(QTextBlockFormat(), chars([](QTextCharFormat& f) { f.setFontFamilies({QStringLiteral("Arial")}); }));
       }},
      {"text that needs escaping",
       [](QTextDocument&, QTextCursor& c) {
         // A character beyond the Basic Multilingual Plane, a tab and a line separator inside a
         // paragraph go along with the braces and backslashes.
         c.insertText(QString::fromUtf8("{braces} \\back\\ caf\u00e9 \u4e2d\u6587 \U0001F600 tab\there line") + QChar::LineSeparator + "next",
                      chars([](QTextCharFormat&) {}));
       }},
  };
  return cases;
}

// Each case is saved over the same package, with replace set to true, and read back; the reloaded
// document must not differ from the one built.
TEST_F(RtfdTest, EveryFormatOfTheRichTextReadsBackRunByRun) {
  for (const FormatCase& c : formatCases()) {
    QTextDocument original;
    // Matches `chars`, so runs that only use the default do not differ when compared.
    original.setDefaultFont(QFont(QStringLiteral("Times New Roman"), 12));
    QTextCursor cursor(&original);
    c.build(original, cursor);
    const QString package = out() + "/case.rtfd";
    QString why;
    ASSERT_TRUE(RTFDConverter::saveRtfdFile(original, package, true, &why)) << c.name << ": " << why.toStdString();
    const auto back = reload(package);
    ASSERT_TRUE(back) << c.name;
    // On a mismatch the raw TXT.rtf is printed next to the differences.
    EXPECT_EQ(richtext::difference(original, *back), "") << c.name << "\n" << readAll(package + "/TXT.rtf").toStdString();
  }
}

// The corpus documents a kit converts, text and sheets.
std::vector<const char*> corpusDocuments() {
  // Word processing files plus Lotus and Quattro spreadsheets, all of them read by one of the two
  // kits.
  return {"works/testWORKS.wps",  "works/testWORKSWordProcessor3.0.wps", "works/testLotus123.wks",
          "works/testLotus123.wk1", "works/testQuattro.wq1",             "wordperfect/testWordPerfect.wpd",
          "wordperfect/testWordPerfect_5_1.wp"};
}

// The export must keep everything the kit produced. It is compared with a direct kit conversion of
// the same file.
TEST_F(RtfdTest, CorpusDocumentsReadBackAsTheKitMadeThem) {
  for (const char* file : corpusDocuments()) {
    const QString source = QStringLiteral(LECTERN_CORPUS_DIR "/") + file;
    const auto kit = KitDocument::convert(source);
    ASSERT_TRUE(kit) << file;
    recorder = std::make_shared<ConverterRecorder>();
    auto e = exporter(source, "corpus");
    // Every file is exported under the name "corpus", so each run after the first must replace the
    // last package.
    e->setReplaceExisting(true);
    ASSERT_TRUE(run(e)) << file << ": " << e->errorInfo().toStdString();
    const auto back = reload(out() + "/corpus.rtfd");
    ASSERT_TRUE(back) << file;
    EXPECT_EQ(richtext::difference(*kit->storage(), *back), "") << file;
  }
}

}  // namespace

namespace {

// A word processor reads the same formats from the package's RTF. Pictures are left out: it
// does not read a package's picture files.
TEST_F(RtfdTest, AWordProcessorReadsTheSameFormats) {
  // The RTF written for the format cases and the corpus documents is opened in soffice, saved as
  // flat ODT, read back and compared with the source documents.
  if (testsupport::underThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot follow QProcess's start of a program";
  const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (office.isEmpty()) GTEST_SKIP() << "soffice is not installed";
  // Plain .rtf files are used, not packages, and soffice writes its results into a separate
  // folder.
  const QString rtfs = out() + "/rtf", converted = out() + "/fodt";
  QDir().mkpath(rtfs);
  std::vector<std::unique_ptr<QTextDocument>> originals;
  std::vector<std::shared_ptr<QFExportObject>> kits;
  QStringList names;
  for (const FormatCase& c : formatCases()) {
    // Pictures are left out: soffice does not read the picture files of a package.
    if (QString(c.name) == QLatin1String("pictures")) continue;
    auto original = std::make_unique<QTextDocument>();
    original->setDefaultFont(QFont(QStringLiteral("Times New Roman"), 12));
    QTextCursor cursor(original.get());
    c.build(*original, cursor);
    names << c.name;
    originals.push_back(std::move(original));
  }
  std::vector<const QTextDocument*> documents;
  for (const auto& d : originals) documents.push_back(d.get());
  for (const char* file : corpusDocuments()) {
    auto kit = KitDocument::convert(QStringLiteral(LECTERN_CORPUS_DIR "/") + file);
    ASSERT_TRUE(kit) << file;
    names << file;
    documents.push_back(kit->storage());
    kits.push_back(std::move(kit));
  }
  QStringList files;
  // File names hold each document's position, so case<i>.fodt lines up with `names[i]` and
  // `documents[i]`.
  for (size_t i = 0; i < documents.size(); ++i) {
    const QString file = QStringLiteral("%1/case%2.rtf").arg(rtfs).arg(i);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(rtf::RTFWriter::write(*documents[i], {}));
    f.close();
    files << file;
  }
  QProcess soffice;
  // One soffice run converts every file. The profile lives in the test's folder, so no existing
  // profile is used or changed.
  soffice.start(office, QStringList{QStringLiteral("-env:UserInstallation=file://") + out() + "/profile", "--headless",
                                    "--convert-to", "fodt", "--outdir", converted} + files);
  // Waits up to 180 seconds for the one conversion run.
  ASSERT_TRUE(soffice.waitForFinished(180000)) << "soffice did not finish";
  for (size_t i = 0; i < documents.size(); ++i) {
    const QString name = names[i];
    const QByteArray xml = readAll(QStringLiteral("%1/case%2.fodt").arg(converted).arg(i));
    ASSERT_FALSE(xml.isEmpty()) << name.toStdString() << ": not converted";
    const auto peer = flatodt::read(xml);
    richtext::Options options;
    options.pictures = false;
    options.tableWidths = false;  // it keeps column widths in its own units
    options.lastEmptyParagraph = false;  // it gives the last paragraph its style's format
    EXPECT_EQ(richtext::difference(*documents[i], *peer, options), "") << name.toStdString();
  }
}

}  // namespace

namespace {

// RTF from other writers as rich text: what a reader shows of it.
TEST(RTFTextDocument, RtfFromOtherWritersBecomesRichText) {
  // Each case is RTF of the kind other programs write, together with a check on the document the
  // reader builds from it.
  struct Case {
    const char* name;
    QByteArray rtf;
    std::function<void(QTextDocument&)> check;
  } cases[] = {
      {"a list the document does not define shows its marker as text",
       "{\\rtf1\\pard\\ls5{\\listtext 3.\\tab}third\\par}",
       [](QTextDocument& d) {
         // List number 5 has no list table entry, so the paragraph is not a list and its marker is
         // kept as plain text, "3." followed by a tab.
         EXPECT_EQ(d.begin().text(), "3.\tthird");
         EXPECT_FALSE(d.begin().textList());
       }},
      {"a list level with no number is plain text",
       "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc255{\\leveltext\\'00;}}\\listid1}}"
       "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\\pard\\ls1\\li720 text\\par}",
       [](QTextDocument& d) {
         EXPECT_FALSE(d.begin().textList());
         // \li720 is 720 twentieths of a point, which is 36 points. It stays a plain margin
         // because level 255 has no number.
         EXPECT_EQ(d.begin().blockFormat().leftMargin(), 36);
       }},
      {"a list paragraph's indent holds its level's step and its marker's hang",
       "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}{\\listlevel\\levelnfc0{\\leveltext\\'02\\'01);}}\\listid1}}"
       "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\\pard\\ls1\\ilvl1\\li1800\\fi-360 item\\par}",
       [](QTextDocument& d) {
         const QTextBlock b = d.begin();
         ASSERT_TRUE(b.textList());
         EXPECT_EQ(b.textList()->format().indent(), 2);
         EXPECT_EQ(b.textList()->format().numberSuffix(), ")");
         // \li1800 is 90 points. The list indent of 2 adds 2 × indentWidth, so the margin keeps
         // only the rest, and the -360 hang is dropped.
         EXPECT_EQ(b.blockFormat().leftMargin(), 90 - 2 * d.indentWidth());
         EXPECT_EQ(b.blockFormat().textIndent(), 0);
       }},
      {"text in a merged-over cell joins the cell it is merged into",
       "{\\rtf1\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\pard\\intbl a\\cell\\pard\\intbl b\\cell\\row}",
       [](QTextDocument& d) {
         auto* t = qobject_cast<QTextTable*>(d.rootFrame()->childFrames().value(0));
         ASSERT_TRUE(t);
         // The cell marked \clmgf spans two columns, and the "b" from the cell merged into it
         // becomes its second paragraph.
         EXPECT_EQ(t->cellAt(0, 0).columnSpan(), 2);
         QStringList texts;
         for (auto it = t->cellAt(0, 0).begin(); !it.atEnd(); ++it) texts << it.currentBlock().text();
         EXPECT_EQ(texts, (QStringList{"a", "b"}));
       }},
      {"a table keeps its page break after an empty cell merged into another",
       "{\\rtf1\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\pard\\intbl a\\cell\\pard\\intbl\\cell\\row\\pard\\par"
       "\\trowd\\cellx1000\\pard\\intbl\\pagebb b\\cell\\row}",
       [](QTextDocument& d) {
         const QList<QTextFrame*> tables = d.rootFrame()->childFrames();
         ASSERT_EQ(tables.size(), 2);
         auto* second = qobject_cast<QTextTable*>(tables[1]);
         // The \pagebb in the second table's cell becomes a page break before the table itself and
         // is removed from the cell's paragraph.
         EXPECT_TRUE(second->format().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
         EXPECT_FALSE(second->cellAt(0, 0).firstCursorPosition().blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
       }},
      {"widths beyond any page stay within 200 inches and the whole width",
       "{\\rtf1\\trowd\\trftsWidth2\\trwWidth999999\\clftsWidth3\\clwWidth2147483647\\cellx1000\\clftsWidth2\\clwWidth7000"
       "\\cellx2000\\cellx2147483647\\pard\\intbl a\\cell b\\cell c\\cell\\row}",
       [](QTextDocument& d) {
         auto* t = qobject_cast<QTextTable*>(d.rootFrame()->childFrames().value(0));
         ASSERT_TRUE(t);
         // However large the widths in the RTF, the table is limited to the whole width.
         EXPECT_EQ(t->format().width(), QTextLength(QTextLength::PercentageLength, 100));
         // 14400 points are 200 inches, the cap for fixed widths. The column given as a share of
         // the width is limited to 100%.
         EXPECT_EQ(t->format().columnWidthConstraints(),
                   (QList<QTextLength>{QTextLength(QTextLength::FixedLength, 14400), QTextLength(QTextLength::PercentageLength, 100),
                                       QTextLength(QTextLength::FixedLength, 14400)}));
       }},
      {"rows far wider than the cells they bring are not padded out",
       "{\\rtf1\\trowd" + QByteArray("\\cellx1").repeated(1000) + QByteArray("\\pard\\intbl x\\cell\\row").repeated(400) + "}",
       [](QTextDocument& d) {
         auto* t = qobject_cast<QTextTable*>(d.rootFrame()->childFrames().value(0));
         ASSERT_TRUE(t);
         EXPECT_EQ(t->rows(), 400);
         // The row defines 1000 cell borders but brings one cell per row. The table stays within a
         // bound of 4 × 800 + 4096 cells instead of 400 × 1000.
         EXPECT_LE(qsizetype(t->rows()) * t->columns(), 4 * 800 + 4096);
         EXPECT_EQ(t->cellAt(399, 0).firstCursorPosition().block().text(), "x");
       }},
  };
  // `SCOPED_TRACE` puts the case's name on any failure inside its check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = rtf::RTFTextDocument::fromData(c.rtf);
    ASSERT_TRUE(d);
    c.check(*d);
  }
}

}  // namespace

namespace {

// Permission and special bits only (07777). A path that cannot be stat-ed gives 0, which fails
// every expected mode.
mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every entry, hidden ones included, in name order; used to show that nothing is left next to the
// package.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The package folder gets 0777 and its files 0666, both minus the umask in force. For example,
// umask 022 gives 0755 and 0644, and 077 gives 0700 and 0600.
TEST_F(RtfdTest, APackageHasTheModesTheUmaskGivesNewFiles) {
  QTextDocument text;
  QTextCursor cursor(&text);
  cursor.insertText("words ");
  addPicture(text, cursor, "pic", squares(4, 4), 4, 4);
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
    SCOPED_TRACE("umask " + QString::number(mask, 8).toStdString());
    const QString package = out() + "/modes.rtfd";
    // The umask is changed for the save alone and put back before any ASSERT, which could leave
    // the test early.
    const mode_t before = ::umask(mask);
    QString why;
    const bool written = RTFDConverter::saveRtfdFile(text, package, true, &why);
    ::umask(before);
    ASSERT_TRUE(written) << why.toStdString();
    EXPECT_EQ(modeOf(package), 0777 & ~mask);
    EXPECT_EQ(modeOf(package + "/TXT.rtf"), 0666 & ~mask);
    EXPECT_EQ(modeOf(package + "/image1.png"), 0666 & ~mask);
  }
}

// A file system without RENAME_NOREPLACE (NFS): renameat2 with it fails with EINVAL. `before`
// runs first, as another program would between the check and the rename.
struct NoNoReplace {
  // Static, so the plain function pointer handed to the converter can reach them. The constructor
  // resets them for each case.
  static inline std::function<void(const char* to)> before;
  static inline int refused = 0;
  // A no-replace rename runs `before` and then fails with EINVAL. Any other rename goes through to
  // the real `renameat2`.
  static int rename(const char* from, const char* to, unsigned int flags) {
    if (flags & RENAME_NOREPLACE) {
      ++refused;
      // `to` is the package name being claimed, so the race can put a folder there.
      if (before) before(to);
      errno = EINVAL;
      return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
  }
  // Resets the shared state and installs the hook. The destructor takes it away again, so later
  // saves use the real rename.
  NoNoReplace() {
    before = nullptr;
    refused = 0;
    RTFDConverter::setRenameForTesting(&NoNoReplace::rename);
  }
  ~NoNoReplace() { RTFDConverter::setRenameForTesting(nullptr); }
};

// The converter must see that the no-replace rename is unsupported, use another way, and still
// refuse any name that is taken, including one taken during the save.
TEST_F(RtfdTest, WithoutNoReplaceRenamesAPackageStillNeverReplacesAnother) {
  QTextDocument text;
  text.setPlainText("new words");
  const QString package = out() + "/letter.rtfd";
  struct Case {
    const char* name;
    std::function<void()> existing;         // what stands under the name before the save
    std::function<void(const char*)> race;  // what takes the name during the save
    bool replace;
    bool written;
  } cases[] = {
      {"a new name", [] {}, nullptr, false, true},
      {"a package already there", [&] { ASSERT_TRUE(RTFDConverter::saveRtfdFile(QTextDocument("old"), package, false, nullptr)); },
       nullptr, false, false},
      {"an empty folder already there", [&] { ASSERT_TRUE(QDir().mkdir(package)); }, nullptr, false, false},
      {"a package made while this one is written", [] {},
       [](const char* to) {
         QDir().mkdir(QFile::decodeName(to));
         QFile f(QFile::decodeName(to) + "/TXT.rtf");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("{\\rtf1 theirs}");
       },
       false, false},
      {"a package already there, replaced when told", [&] { ASSERT_TRUE(RTFDConverter::saveRtfdFile(QTextDocument("old"), package, false, nullptr)); },
       nullptr, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the name first, so each case starts from only what `existing` puts there.
    QDir(package).removeRecursively();
    c.existing();
    // Empty when no package is there. It is compared below to show that a refused save did not
    // touch the old one.
    const QByteArray before = readAll(package + "/TXT.rtf");
    // Made after `existing`, so setting up the old package uses the real rename and is not counted
    // in `refused`.
    NoNoReplace fs;
    NoNoReplace::before = c.race;
    QString why;
    EXPECT_EQ(RTFDConverter::saveRtfdFile(text, package, c.replace, &why), c.written) << why.toStdString();
    // Exactly one refusal in every case: the no-replace rename is tried once before anything else.
    EXPECT_EQ(NoNoReplace::refused, 1) << "the no-replace rename is tried first";
    const auto content = rtf::RTFReader::read(readAll(package + "/TXT.rtf"));
    if (c.written) {
      ASSERT_TRUE(content);
      EXPECT_EQ(content->plainText(), "new words");
    } else {
      EXPECT_EQ(why, "it already exists");
      // After a race the other program's TXT.rtf must still be there; otherwise the package from
      // before the save is unchanged.
      EXPECT_EQ(readAll(package + "/TXT.rtf"), c.race ? QByteArray("{\\rtf1 theirs}") : before);
    }
    // Whether the save worked or was refused, no temporary folder is left beside the package.
    EXPECT_EQ(entries(out()), QStringList{"letter.rtfd"}) << "nothing is left beside the package";
  }
}

}  // namespace
