/*
 * Checks that RichTextGenerator turns librevenge text and spreadsheet callbacks into a
 * QTextDocument, and that printRichText puts that document's words and pictures on a PDF page
 * where the given properties say. The helpers at the top build property lists, paragraphs and
 * sheet rows, make PNG and WPG pictures, and read a printed PDF back in two ways: as word boxes
 * through pdfLayout, and as pixels that pdftoppm renders. Most tests follow one order: feed the
 * callbacks, take the document with takeDocument, print it on Letter paper with 72-point margins,
 * then compare positions in points within a small tolerance. A few tests read the document's
 * block, character, list and table formats directly instead of printing.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <functional>

#include "platform/revengekit/RichTextGenerator.h"
#include "platform/revengekit/RichTextPrinter.h"
#include "platform/revengekit/Pictures.h"
#include "picture_calls.h"
#include "support/pdf_text.h"
#include "support/picture_builder.h"
#include "support/temp_dir.h"

using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;
using librevenge::RVNGString;
using revengekit::RichTextGenerator;

namespace {

// Lengths go in as bare doubles, which librevenge's insert reads as inches. The generator's
// pageSetup turns them into points, so 8.5 x 11 with 1-inch margins becomes 612 x 792 with
// 72-point margins, as the first test checks.
RVNGPropertyList pageSpan(double widthIn, double heightIn, double leftIn, double topIn, double rightIn, double bottomIn) {
  RVNGPropertyList p;
  p.insert("fo:page-width", widthIn);
  p.insert("fo:page-height", heightIn);
  p.insert("fo:margin-left", leftIn);
  p.insert("fo:margin-top", topIn);
  p.insert("fo:margin-right", rightIn);
  p.insert("fo:margin-bottom", bottomIn);
  return p;
}

// Opens and closes the paragraph and the span in nested order. The span carries no properties, so
// any formatting comes only from `props`, which defaults to an empty list.
void paragraph(RichTextGenerator& g, const char* text, const RVNGPropertyList& props = {}) {
  g.openParagraph(props);
  g.openSpan({});
  g.insertText(RVNGString(text));
  g.closeSpan();
  g.closeParagraph();
}

// A row of a sheet; each cell a text, a number (`text` null) or nothing shown (`text` empty).
struct SheetCell {
  // Zero-based sheet column, written as librevenge:column.
  int column;
  const char* text;
  // Read only when `text` is null. It goes in as a unitless float value.
  double number;
  int row = -1;  // the row the cell names, if any
};
// Cells are written in vector order, not sorted, so a test can hand over columns out of order. A
// numeric cell gets value-type float and its value but no paragraph, which leaves the generator to
// render the number. A text cell gets one paragraph with one span. An empty text opens and closes
// the cell with nothing inside it.
void sheetRow(librevenge::RVNGSpreadsheetInterface& sheet, const std::vector<SheetCell>& cells) {
  sheet.openSheetRow({});
  for (const SheetCell& c : cells) {
    RVNGPropertyList props;
    props.insert("librevenge:column", c.column);
    // The default row of -1 leaves the property out, so only a row of 0 or more is sent.
    if (c.row >= 0) props.insert("librevenge:row", c.row);
    if (!c.text) {
      props.insert("librevenge:value-type", "float");
      // RVNG_GENERIC keeps the value unitless, so it is not read as a length in inches.
      props.insert("librevenge:value", c.number, librevenge::RVNG_GENERIC);
    }
    sheet.openSheetCell(props);
    if (c.text && *c.text) {
      sheet.openParagraph({});
      sheet.openSpan({});
      sheet.insertText(RVNGString(c.text));
      sheet.closeSpan();
      sheet.closeParagraph();
    }
    sheet.closeSheetCell();
  }
  sheet.closeSheetRow();
}

// Prints what the generator built on Letter paper with inch margins; the words of the PDF.
testsupport::PdfLayout printed(RichTextGenerator& g, const testsupport::TempDir& dir) {
  // The page size and margins are fixed here, not read from pageSetup, so tests that open no page
  // span still print on Letter with 72-point margins.
  auto doc = g.takeDocument();
  const QString pdf = QString::fromStdString((dir / "out.pdf").string());
  const auto result = revengekit::printRichText(*doc, QSizeF(612, 792), QMarginsF(72, 72, 72, 72), pdf);
  // ASSERT cannot be used in a function that returns a value, so a failed print is only recorded
  // and pdfLayout still reads the file.
  EXPECT_TRUE(result.ok) << result.error.toStdString();
  return testsupport::pdfLayout(pdf);
}

// Returns the first word, in pdfLayout's order, whose text matches exactly, or null. The pointer
// points into `layout` and stays valid only while `layout` lives.
const testsupport::PdfWord* findWord(const testsupport::PdfLayout& layout, const QString& text) {
  for (const auto& w : layout.words)
    if (w.text == text) return &w;
  return nullptr;
}

// `area` (points) of the first page of a PDF, drawn at `pixelsPerPoint`.
QImage drawnArea(const QString& pdf, const QRectF& area, int pixelsPerPoint) {
  // pdftoppm renders at 72 x pixelsPerPoint dots per inch, so one point becomes pixelsPerPoint
  // pixels. The crop (-x, -y, -W, -H, in pixels) is the area scaled by the same factor: a 468 x
  // 117 point area at 2 becomes 936 x 234 pixels.
  const QString base = pdf + QStringLiteral("-area");
  auto pixels = [&](double points) { return QString::number(qRound(points * pixelsPerPoint)); };
  testsupport::runTool(QStringLiteral("pdftoppm"),
                       {QStringLiteral("-r"), QString::number(72 * pixelsPerPoint), QStringLiteral("-x"), pixels(area.x()),
                        QStringLiteral("-y"), pixels(area.y()), QStringLiteral("-W"), pixels(area.width()),
                        QStringLiteral("-H"), pixels(area.height()), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                        pdf, base});
  // -singlefile writes `base` plus .png with no page number, which is the name loaded here.
  // Converting to RGB32 lets callers read every pixel as a QRgb, whatever format the PNG decodes
  // to.
  return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// Where the first page of a PDF shows pixels that `match`, in points: the page drawn at two
// pixels a point.
QRectF paintedBox(const QString& pdf, const std::function<bool(QRgb)>& match) {
  // The whole Letter page is rendered at 2 pixels a point, which gives 1224 x 1584 pixels.
  const QImage page = drawnArea(pdf, QRectF(0, 0, 612, 792), 2);
  // A default QRect is null, and uniting a null rect with another gives the other, so the first
  // matching pixel starts the box. If no pixel matches, the box stays null and the result is an
  // empty rectangle at the origin.
  QRect box;
  for (int y = 0; y < page.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    for (int x = 0; x < page.width(); ++x)
      if (match(line[x])) box |= QRect(x, y, 1, 1);
  }
  // Halving turns pixels back into points. A match from pixel 144 across 288 pixels gives left 72
  // and width 144.
  return QRectF(box.x() / 2.0, box.y() / 2.0, box.width() / 2.0, box.height() / 2.0);
}

// Where a PDF shows blue, what the test pictures are filled with.
QRectF blueBox(const QString& pdf) {
  // A blue channel above 100 with red and green under 60 accepts pure blue and darker blues. It
  // rejects white paper, black letters and the red cell background of the merge test.
  return paintedBox(pdf, [](QRgb c) { return qBlue(c) > 100 && qRed(c) < 60 && qGreen(c) < 60; });
}

// Encodes the image in memory through a QBuffer. The image's dots-per-metre values are saved along
// with it, and the own-resolution case below depends on them.
QByteArray pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// A WPG picture (version 1) of a page of `width` x `height` 1200ths of an inch, filled with
// colour 1 of the default palette (dark blue).
QByteArray wpgPicture(int width, int height) {
  // The records are appended after the fixed 16-byte header. Width and height are in 1200ths of an
  // inch, so 2400 x 1200 is 2 x 1 inch, or 144 x 72 points, which is what the own-page-size case
  // expects.
  QByteArray w("\xff" "WPC\x10\0\0\0\x01\x16\x01\0\0\0\0\0", 16);
  // Writes a 16-bit value low byte first, so 2400 becomes 0x60 then 0x09. Only values from 0 to
  // 65535 come through whole.
  auto u16 = [&w](int v) {
    w += static_cast<char>(v & 255);
    w += static_cast<char>((v >> 8) & 255);
  };
  w += QByteArray("\x0f\x06\x01\x00", 4);  // start: version 1, no flags, the page size
  u16(width);
  u16(height);
  w += QByteArray("\x01\x02\x01\x01", 4);  // fill: solid, colour 1
  w += QByteArray("\x07\x08", 2);            // a rectangle over the whole page
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  w += QByteArray("\x10\x00", 2);  // end
  return w;
}

// Builds paragraph properties holding exactly one tab stop. Its position is a bare double, read as
// inches, and the generator turns 2.0 into 144 points, as the last test reads back from the block
// format.
RVNGPropertyList tabStopAt(double inches) {
  RVNGPropertyList props;
  RVNGPropertyListVector stops;
  RVNGPropertyList stop;
  stop.insert("style:position", inches);
  stops.append(stop);
  props.insert("style:tab-stops", stops);
  return props;
}

}  // namespace

// Sixty numbered words a line and forty paragraphs are more than one Letter page holds, so the
// print must break pages. It must also keep every word inside the margins and fill the column and
// the page.
TEST(RichTextGenerator, PageSpanGivesPaperAndMarginsAndThePrintFillsThem) {
  RichTextGenerator g;
  g.startDocument({});
  g.openPageSpan(pageSpan(8.5, 11.0, 1.0, 1.0, 1.0, 1.0));
  std::string line;
  for (int i = 0; i < 60; ++i) line += "wordy" + std::to_string(i) + " ";
  for (int i = 0; i < 40; ++i) paragraph(g, line.c_str());
  g.closePageSpan();
  g.endDocument();
  // pageSetup is read after endDocument. Inches become points: 8.5 x 11 gives 612 x 792, and 1
  // inch gives 72.
  EXPECT_EQ(g.pageSetup().paper, QSizeF(612, 792));
  EXPECT_EQ(g.pageSetup().margins, QMarginsF(72, 72, 72, 72));

  auto doc = g.takeDocument();
  testsupport::TempDir dir;
  const QString pdf = QString::fromStdString((dir / "out.pdf").string());
  // Unlike the printed helper, this print uses the generator's own page setup, so the PDF page
  // size checked below comes from the page span.
  const auto printed = revengekit::printRichText(*doc, g.pageSetup().paper, g.pageSetup().margins, pdf);
  ASSERT_TRUE(printed.ok) << printed.error.toStdString();
  const auto layout = testsupport::pdfLayout(pdf);
  ASSERT_GE(layout.pages.size(), 2u);  // the text runs over several pages
  // The page count that printRichText reports must agree with the number of pages the PDF reader
  // finds.
  EXPECT_EQ(static_cast<int>(layout.pages.size()), printed.pages);
  for (const QSizeF& page : layout.pages) EXPECT_EQ(page.toSize(), QSize(612, 792));
  double right = 0, bottom = 0;
  for (const auto& w : layout.words) {
    // Word boxes must stay within 72 to 540 points across (612 - 72) and 72 to 720 down (792 -
    // 72). Half a point of slack is allowed sideways, and two points vertically for glyph boxes
    // that reach above or below the line.
    EXPECT_GE(w.box.left(), 72.0 - 0.5) << w.text.toStdString();
    EXPECT_LE(w.box.right(), 540.0 + 0.5) << w.text.toStdString();
    EXPECT_GE(w.box.top(), 72.0 - 2.0) << w.text.toStdString();
    EXPECT_LE(w.box.bottom(), 720.0 + 2.0) << w.text.toStdString();
    right = std::max(right, w.box.right());
    // The bottom is taken from page 0 only, because the last page may end partway down.
    if (w.page == 0) bottom = std::max(bottom, w.box.bottom());
  }
  // The lines fill the column and the first page fills down to its bottom margin.
  EXPECT_GT(right, 500.0);
  // Above 680 points means the first page's text ends within 40 points of the 720-point margin, so
  // pages are not broken early.
  EXPECT_GT(bottom, 680.0);
}

// Builds three blocks and reads their formats back without printing: a centred paragraph of two
// spans, a paragraph with a page break before it, and one list item.
TEST(RichTextGenerator, SpansParagraphsAndBreaksCarryTheirFormat) {
  RichTextGenerator g;
  RVNGPropertyList centred;
  centred.insert("fo:text-align", "center");
  g.openParagraph(centred);
  RVNGPropertyList bold;
  bold.insert("fo:font-weight", "bold");
  bold.insert("fo:font-size", 18.0, librevenge::RVNG_POINT);
  bold.insert("fo:color", "#ff0000");
  bold.insert("style:font-name", "DejaVu Sans");
  g.openSpan(bold);
  g.insertText(RVNGString("Big"));
  g.closeSpan();
  RVNGPropertyList italic;
  italic.insert("fo:font-style", "italic");
  italic.insert("style:text-underline-type", "single");
  g.openSpan(italic);
  // The tab and the line break fall inside the italic span, so they share its format. The line
  // break stays in the same block as QChar::LineSeparator and does not start a new block.
  g.insertTab();
  g.insertText(RVNGString("slanted"));
  g.insertLineBreak();
  g.insertText(RVNGString("next"));
  g.closeSpan();
  g.closeParagraph();
  RVNGPropertyList broken;
  broken.insert("fo:break-before", "page");
  paragraph(g, "after the break", broken);
  // The list element's text goes in with no paragraph opened around it. The checks below expect it
  // to be the third block, belonging to a disc-styled QTextList.
  g.openUnorderedListLevel({});
  g.openListElement({});
  g.insertText(RVNGString("item"));
  g.closeListElement();
  g.closeUnorderedListLevel();

  auto doc = g.takeDocument();
  QTextBlock first = doc->firstBlock();
  EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(first.text(), QStringLiteral("Big\tslanted") + QChar::LineSeparator + QStringLiteral("next"));
  std::vector<QTextCharFormat> formats;
  for (auto it = first.begin(); !it.atEnd(); ++it) formats.push_back(it.fragment().charFormat());
  // Exactly two fragments, one per span: the tab, the line break and the two italic words carry
  // one character format.
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].fontWeight(), QFont::Bold);
  EXPECT_DOUBLE_EQ(formats[0].fontPointSize(), 18.0);
  EXPECT_EQ(formats[0].foreground().color(), QColor(Qt::red));
  EXPECT_EQ(formats[0].fontFamilies().toStringList(), QStringList{QStringLiteral("DejaVu Sans")});
  EXPECT_TRUE(formats[1].fontItalic());
  EXPECT_TRUE(formats[1].fontUnderline());
  // The first span's bold weight must not carry over into the second span, which asks only for
  // italic and underline.
  EXPECT_NE(formats[1].fontWeight(), QFont::Bold);
  const QTextBlock second = first.next();
  EXPECT_EQ(second.text(), QStringLiteral("after the break"));
  EXPECT_EQ(second.blockFormat().pageBreakPolicy(), QTextFormat::PageBreak_AlwaysBefore);
  const QTextBlock third = second.next();
  EXPECT_EQ(third.text(), QStringLiteral("item"));
  ASSERT_NE(third.textList(), nullptr);
  EXPECT_EQ(third.textList()->format().style(), QTextListFormat::ListDisc);
}

// Two sheets go in. Each must become a QTextTable directly under the root frame, and the second
// must start on a new page.
TEST(RichTextGenerator, SpreadsheetBecomesATableWithItsCellText) {
  RichTextGenerator g;
  // The sheet calls go through the spreadsheet interface, which the generator also implements.
  librevenge::RVNGSpreadsheetInterface& sheet = g;
  RVNGPropertyList sheetProps;
  RVNGPropertyListVector columns;
  for (int i = 0; i < 3; ++i) {
    RVNGPropertyList c;
    c.insert("style:column-width", 1.0);
    columns.append(c);
  }
  // Three one-inch columns give the table three columns, even though the first row fills only
  // columns 0 and 2.
  sheetProps.insert("librevenge:columns", columns);
  sheet.openSheet(sheetProps);
  sheet.openSheetRow({});
  // Column 1 is skipped in the heading row. The checks below expect an empty cell there, with
  // "Total" still in column 2 rather than shifted left.
  for (int col : {0, 2}) {
    RVNGPropertyList cell;
    cell.insert("librevenge:column", col);
    sheet.openSheetCell(cell);
    sheet.openParagraph({});
    sheet.insertText(RVNGString(col == 0 ? "Name" : "Total"));
    sheet.closeParagraph();
    sheet.closeSheetCell();
  }
  sheet.closeSheetRow();
  sheet.openSheetRow({});
  RVNGPropertyList twoPlaces;
  twoPlaces.insert("librevenge:name", "Numbering0");
  twoPlaces.insert("librevenge:value-type", "number");
  twoPlaces.insert("number:decimal-places", 2);
  // Numbering styles are defined by name between rows, and a cell later picks one through
  // librevenge:numbering-name. Numbering0 asks for two decimal places, so 1234.5 shows as 1234.50.
  sheet.defineSheetNumberingStyle(twoPlaces);
  RVNGPropertyList date;
  date.insert("librevenge:name", "Numbering1");
  RVNGPropertyListVector parts;
  for (const char* part : {"month", "/", "day", "/", "year"}) {
    RVNGPropertyList p;
    if (part[0] == '/') {
      p.insert("librevenge:value-type", "text");
      p.insert("librevenge:text", part);
    } else {
      p.insert("librevenge:value-type", part);
    }
    parts.append(p);
  }
  // The date format is a list of parts: month, a literal slash, day, a slash, year. With
  // 1996-07-03 the expected text is 07/03/96, so month and day get two digits and the year its
  // last two.
  date.insert("librevenge:format", parts);
  sheet.defineSheetNumberingStyle(date);
  // One cell of the second row: its column, its value type, its value, and the numbering style it
  // names, or null for none.
  struct Value {
    int column;
    const char* type;
    double value;
    const char* numbering;
  };
  // Numbers and dates without text of their own show as the sheet shows them.
  for (const Value& v : {Value{0, "float", 0.00449152354, nullptr}, Value{1, "date", 0, "Numbering1"},
                         Value{2, "float", 1234.5, "Numbering0"}}) {
    // Column 0 names no style, and its value 0.00449152354 is expected as 0.00449152, that is, six
    // significant digits.
    RVNGPropertyList cell;
    cell.insert("librevenge:column", v.column);
    cell.insert("librevenge:value-type", v.type);
    // A date cell carries year, month and day fields instead of librevenge:value.
    if (v.type[0] == 'd') {
      cell.insert("librevenge:year", 1996);
      cell.insert("librevenge:month", 7);
      cell.insert("librevenge:day", 3);
    } else {
      cell.insert("librevenge:value", v.value, librevenge::RVNG_GENERIC);
    }
    if (v.numbering) cell.insert("librevenge:numbering-name", v.numbering);
    sheet.openSheetCell(cell);
    // No text goes into these cells, so the shown text must come from the generator rendering the
    // value.
    sheet.closeSheetCell();
  }
  sheet.closeSheetRow();
  sheet.closeSheet();
  // A second sheet with the same column list. Its one cell names no column, and its text is
  // inserted with no paragraph or span around it.
  sheet.openSheet(sheetProps);
  sheet.openSheetRow({});
  sheet.openSheetCell({});
  sheet.insertText(RVNGString("second sheet"));
  sheet.closeSheetCell();
  sheet.closeSheetRow();
  sheet.closeSheet();

  auto doc = g.takeDocument();
  std::vector<QTextTable*> tables;
  for (QTextFrame* f : doc->rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) tables.push_back(t);
  ASSERT_EQ(tables.size(), 2u);
  QTextTable* t = tables[0];
  EXPECT_EQ(t->rows(), 2);
  EXPECT_EQ(t->columns(), 3);
  // Selects from a cell's first cursor position to its last and returns the selected text, so an
  // empty cell yields an empty QString.
  auto cellText = [](QTextTable* table, int r, int c) {
    QTextCursor cur = table->cellAt(r, c).firstCursorPosition();
    cur.setPosition(table->cellAt(r, c).lastPosition(), QTextCursor::KeepAnchor);
    return cur.selectedText();
  };
  EXPECT_EQ(cellText(t, 0, 0), QStringLiteral("Name"));
  EXPECT_EQ(cellText(t, 0, 1), QString());
  EXPECT_EQ(cellText(t, 0, 2), QStringLiteral("Total"));
  EXPECT_EQ(cellText(t, 1, 0), QStringLiteral("0.00449152"));
  EXPECT_EQ(cellText(t, 1, 1), QStringLiteral("07/03/96"));
  EXPECT_EQ(cellText(t, 1, 2), QStringLiteral("1234.50"));
  EXPECT_EQ(cellText(tables[1], 0, 0), QStringLiteral("second sheet"));
  // The second sheet starts on a new page through its table's frame format.
  EXPECT_EQ(tables[1]->format().pageBreakPolicy(), QTextFormat::PageBreak_AlwaysBefore);
}

// A 400 x 100 PNG is placed in frames of two sizes. The frame, not the bitmap's pixels, sets the
// image size in points, and a frame wider than the text width is scaled down with its aspect ratio
// kept.
TEST(RichTextGenerator, OversizedImageIsScaledIntoTheColumn) {
  QImage image(400, 100, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");

  struct Case {
    double frameWidthIn, frameHeightIn;
    double expectedWidth, expectedHeight;
  };
  // Text width 612 - 2 x 72 = 468 points.
  for (const Case& c : {Case{20.0, 5.0, 468.0, 117.0}, Case{2.0, 0.5, 144.0, 36.0}}) {
    RichTextGenerator g;
    g.openPageSpan(pageSpan(8.5, 11.0, 1.0, 1.0, 1.0, 1.0));
    g.openParagraph({});
    RVNGPropertyList frame;
    frame.insert("svg:width", c.frameWidthIn);
    frame.insert("svg:height", c.frameHeightIn);
    g.openFrame(frame);
    RVNGPropertyList object;
    object.insert("librevenge:mime-type", "image/png");
    object.insert("office:binary-data", librevenge::RVNGBinaryData(reinterpret_cast<const unsigned char*>(png.constData()),
                                                                   static_cast<unsigned long>(png.size())));
    g.insertBinaryObject(object);
    g.closeFrame();
    g.closeParagraph();
    auto doc = g.takeDocument();
    QTextImageFormat found;
    // Walks the first block's fragments and keeps the last image format found. If none is found,
    // the format stays invalid and the ASSERT below stops the case.
    for (auto it = doc->firstBlock().begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) found = it.fragment().charFormat().toImageFormat();
    ASSERT_TRUE(found.isValid());
    EXPECT_NEAR(found.width(), c.expectedWidth, 0.01);
    EXPECT_NEAR(found.height(), c.expectedHeight, 0.01);
    // The image format's name must resolve to a resource stored in the document itself, which is
    // what the printer draws from.
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(found.name())).isNull());
    EXPECT_EQ(g.droppedImages(), 0);
  }
}

// Five bytes that are not a PNG. The picture is left out and counted in droppedImages, and the
// paragraph keeps only its text.
TEST(RichTextGenerator, UndecodablePictureIsLeftOutAndCounted) {
  RichTextGenerator g;
  g.openParagraph({});
  RVNGPropertyList object;
  object.insert("librevenge:mime-type", "image/png");
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  object.insert("office:binary-data", librevenge::RVNGBinaryData(junk, sizeof junk));
  g.insertBinaryObject(object);
  g.insertText(RVNGString("text stays"));
  g.closeParagraph();
  EXPECT_EQ(g.droppedImages(), 1);
  EXPECT_EQ(g.takeDocument()->toPlainText(), QStringLiteral("text stays"));
}

// Runs of letters with no space, in body text, in a sheet cell and in a table cell, must wrap
// inside the 72 to 540 point text width. None of the letters may be lost or drawn past the
// margins.
TEST(RichTextGenerator, AWordWiderThanItsLineBreaksInsideTheTextWidth) {
  struct Case {
    const char* where;
    int length;
  };
  for (const Case& c : {Case{"text", 9840}, Case{"text", 256}, Case{"sheet", 2000}, Case{"table", 1200}}) {
    SCOPED_TRACE(std::string(c.where) + " " + std::to_string(c.length));
    std::string word;
    // i % 26 cycles through the alphabet, so 256 letters are nine full runs of 26 and then 22
    // more. Any printed piece of the word is therefore a substring of it.
    for (int i = 0; i < c.length; ++i) word += static_cast<char>('a' + i % 26);
    RichTextGenerator g;
    const std::string where = c.where;
    if (where == "text") {
      paragraph(g, ("before " + word + " after").c_str());
    } else if (where == "sheet") {
      librevenge::RVNGSpreadsheetInterface& sheet = g;
      sheet.openSheet({});
      sheetRow(sheet, {{0, "before", 0}, {1, word.c_str(), 0}, {2, "after", 0}});
      sheet.closeSheet();
    } else {
      RVNGPropertyList table;
      RVNGPropertyListVector columns;
      for (int i = 0; i < 3; ++i) {
        RVNGPropertyList column;
        column.insert("style:column-width", 2.0);
        columns.append(column);
      }
      table.insert("librevenge:table-columns", columns);
      g.openTable(table);
      g.openTableRow({});
      for (const std::string& text : {std::string("before"), word, std::string("after")}) {
        g.openTableCell({});
        paragraph(g, text.c_str());
        g.closeTableCell();
      }
      g.closeTableRow();
      g.closeTable();
    }
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    // Every glyph of the word is on a page, inside the text width.
    QString letters;
    for (const auto& w : layout.words) {
      EXPECT_GE(w.box.left(), 72.0 - 0.5) << w.text.toStdString();
      EXPECT_LE(w.box.right(), 540.0 + 0.5) << w.text.toStdString();
      // The two neighbouring words are skipped. Every other printed word must be a piece of the
      // long word.
      if (w.text == QLatin1String("before") || w.text == QLatin1String("after")) continue;
      EXPECT_NE(word.find(w.text.toStdString()), std::string::npos) << w.text.toStdString() << " " << w.box.left() << " " << w.box.right();
      letters += w.text;
    }
    // Letters are counted rather than pieces, so the check holds however many lines the word
    // breaks into. An equal count means no part of the word went unprinted.
    EXPECT_EQ(letters.size(), static_cast<qsizetype>(word.size()));
  }
}

// Four rows in two columns. Text cells start at the left of their column and numbers end at its
// right, so in each column the numbers' right edges line up with the heading's right edge, and the
// texts' left edges with its left edge.
TEST(RichTextGenerator, SheetNumbersEndAtTheRightOfTheirColumnAndTextStartsAtTheLeft) {
  RichTextGenerator g;
  librevenge::RVNGSpreadsheetInterface& sheet = g;
  sheet.openSheet({});
  sheetRow(sheet, {{0, "Heading", 0}, {1, "Second", 0}});
  sheetRow(sheet, {{0, nullptr, 10}, {1, nullptr, 10}});
  sheetRow(sheet, {{0, "ab", 0}, {1, nullptr, 12345}});
  sheetRow(sheet, {{0, nullptr, 777}, {1, "x", 0}});
  sheet.closeSheet();
  testsupport::TempDir dir;
  const auto layout = printed(g, dir);
  std::vector<QRectF> boxes;  // in the order written: row by row
  for (const auto& w : layout.words) boxes.push_back(w.box);
  // Eight words, one per cell, in row order: 2 and 3 are the two 10s, 4 is ab, 5 is 12345, 6 is
  // 777 and 7 is x.
  ASSERT_EQ(boxes.size(), 8u);
  // Each column is as wide as its widest value (the headings here) and the padding on both
  // sides; the glyph boxes the PDF gives differ from the layout's by up to a point.
  const QRectF heading = boxes[0], second = boxes[1];
  // The headings are the widest values, so they fill their columns, and a right-aligned number
  // ends where its column's heading ends.
  for (int number : {2, 6}) EXPECT_NEAR(boxes[number].right(), heading.right(), 1.0) << number;
  for (int number : {3, 5}) EXPECT_NEAR(boxes[number].right(), second.right(), 1.0) << number;
  EXPECT_NEAR(boxes[4].left(), heading.left(), 0.5);  // ab
  EXPECT_NEAR(boxes[7].left(), second.left(), 0.5);   // x
  // Neighbouring values never touch: at least the cell padding lies between them.
  const double padding = 2.0;
  EXPECT_GE(second.left() - heading.right(), padding);
  EXPECT_GE(boxes[7].left() - boxes[6].right(), padding);  // 777, then x
}

// A cell's fo:text-align decides the alignment. Without one, numbers go right and text goes left.
// The text's paragraph always says left, so the "end" case shows the cell's alignment overriding
// the paragraph's.
TEST(RichTextGenerator, SheetCellsAreAlignedAsTheSheetSays) {
  struct Case {
    const char* align;
    bool number;
    Qt::Alignment expected;
  };
  for (const Case& c : {Case{nullptr, false, Qt::AlignLeft}, Case{nullptr, true, Qt::AlignRight},
                        Case{"start", true, Qt::AlignLeft}, Case{"center", true, Qt::AlignHCenter},
                        Case{"end", false, Qt::AlignRight}}) {
    SCOPED_TRACE(std::string(c.align ? c.align : "-") + (c.number ? " number" : " text"));
    RichTextGenerator g;
    librevenge::RVNGSpreadsheetInterface& sheet = g;
    sheet.openSheet({});
    sheet.openSheetRow({});
    RVNGPropertyList props;
    props.insert("librevenge:column", 0);
    if (c.align) props.insert("fo:text-align", c.align);
    if (c.number) {
      props.insert("librevenge:value-type", "float");
      props.insert("librevenge:value", 7.0, librevenge::RVNG_GENERIC);
    }
    sheet.openSheetCell(props);
    if (!c.number) {
      RVNGPropertyList left;
      left.insert("fo:text-align", "left");  // what a sheet's paragraphs say, whatever the cell says
      sheet.openParagraph(left);
      sheet.insertText(RVNGString("seven"));
      sheet.closeParagraph();
    }
    sheet.closeSheetCell();
    sheet.closeSheetRow();
    sheet.closeSheet();
    auto doc = g.takeDocument();
    QTextTable* table = nullptr;
    for (QTextFrame* f : doc->rootFrame()->childFrames())
      if (auto* t = qobject_cast<QTextTable*>(f)) table = t;
    ASSERT_NE(table, nullptr);
    // The alignment is read from the first block of cell 0,0, which holds either the paragraph or
    // the text rendered for the number.
    const QTextBlock block = table->cellAt(0, 0).firstCursorPosition().block();
    EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, c.expected);
  }
}

TEST(RichTextGenerator, SheetColumnsAreThoseThatShowSomething) {
  // Sheet columns, what each row holds (text, a number, or nothing shown), and the table's
  // columns: only those shown, in sheet order.
  struct Case {
    const char* what;
    std::vector<std::vector<SheetCell>> rows;
    int columns;
    QString text;
  };
  // An opened cell in column 200 that shows nothing, so its column must not count.
  const SheetCell emptyFar{200, "", 0};
  // A lone far cell: columns 0, 1 and 250 give three table columns, and plain text lists A, B,
  // empty, then an empty row but "far", hence A\nB\n\n\n\nfar. Column 256 and row 65536 fall
  // outside the sheet and are dropped. Number 9 before text 3 comes out as left then 2.
  const std::vector<Case> cases = {
      {"a lone far cell", {{{0, "A", 0}, {1, "B", 0}}, {{250, "far", 0}}}, 3, QStringLiteral("A\nB\n\n\n\nfar")},
      {"an empty far cell", {{{0, "A", 0}, emptyFar}}, 1, QStringLiteral("A")},
      {"beyond the widest sheet", {{{0, "A", 0}, {256, "gone", 0}, {3, "gone", 0, 65536}}}, 1, QStringLiteral("A")},
      {"cells out of order", {{{9, nullptr, 2}, {3, "left", 0}}}, 2, QStringLiteral("left\n2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    librevenge::RVNGSpreadsheetInterface& sheet = g;
    sheet.openSheet({});
    for (const auto& row : c.rows) sheetRow(sheet, row);
    sheet.closeSheet();
    auto doc = g.takeDocument();
    QTextTable* table = nullptr;
    for (QTextFrame* f : doc->rootFrame()->childFrames())
      if (auto* t = qobject_cast<QTextTable*>(f)) table = t;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), c.columns);
    EXPECT_EQ(table->rows(), static_cast<int>(c.rows.size()));
    // trimmed drops the line ends around the table, which leaves only the separators between
    // cells.
    EXPECT_EQ(doc->toPlainText().trimmed(), c.text);
  }
}

// Widths 1, 2 and 1 inch are 72, 144 and 72 points, so the columns start at 72, 144 and 288. Two
// 4-inch columns ask for 576 points, more than the 468-point text width, and are expected shrunk
// in proportion to 234 points each, so the second starts at 306.
TEST(RichTextGenerator, TextTableColumnsTakeTheWidthsTheDocumentGives) {
  // Column widths in inches, and where the text of each column starts on the page: the left
  // margin, the columns before it, the border and the padding.
  struct Case {
    std::vector<double> widths;
    std::vector<double> starts;
  };
  for (const Case& c : {Case{{1.0, 2.0, 1.0}, {72, 144, 288}}, Case{{4.0, 4.0}, {72, 72 + 234}}}) {
    RichTextGenerator g;
    RVNGPropertyList table;
    RVNGPropertyListVector columns;
    for (double w : c.widths) {
      RVNGPropertyList column;
      column.insert("style:column-width", w);
      columns.append(column);
    }
    table.insert("librevenge:table-columns", columns);
    g.openTable(table);
    g.openTableRow({});
    for (size_t i = 0; i < c.widths.size(); ++i) {
      g.openTableCell({});
      paragraph(g, ("column" + std::to_string(i)).c_str());
      g.closeTableCell();
    }
    g.closeTableRow();
    g.closeTable();
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    ASSERT_EQ(layout.words.size(), c.starts.size());
    // Each start is shifted by the 2-point cell padding, and one point of tolerance is allowed for
    // glyph side bearings.
    for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_NEAR(layout.words[i].box.left(), c.starts[i] + 2.0, 1.0) << i;
  }
}

// Each row must hold as many entries as its cells take up once spans are counted. Two columns of
// span leave the first row with two cells, and a row span leaves a covered cell under the merged
// one.
TEST(RichTextGenerator, AMergedColouredCellKeepsItsSpanAndColour) {
  // Three columns of two inches; the first cell is red and may span columns or rows. The text
  // of a cell starts 2 points into it.
  struct Case {
    const char* what;
    int columnSpan, rowSpan;
    std::vector<std::vector<const char*>> rows;  // null: a covered cell
    QRectF red;                                  // left, width; top and bottom from the words
    const char* besideRed;                       // the first word right of the red cell
  };
  const std::vector<Case> cases = {
      {"one cell", 1, 1, {{"merged", "right", "far"}, {"one", "two", "three"}}, QRectF(72, 0, 144, 0), "right"},
      {"two columns", 2, 1, {{"merged", "right"}, {"one", "two", "three"}}, QRectF(72, 0, 288, 0), "right"},
      {"two rows", 1, 2, {{"merged", "right", "far"}, {nullptr, "below", "last"}}, QRectF(72, 0, 144, 0), "right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    RVNGPropertyList table;
    RVNGPropertyListVector columns;
    for (int i = 0; i < 3; ++i) {
      RVNGPropertyList column;
      column.insert("style:column-width", 2.0);
      columns.append(column);
    }
    table.insert("librevenge:table-columns", columns);
    g.openTable(table);
    for (size_t r = 0; r < c.rows.size(); ++r) {
      g.openTableRow({});
      for (size_t i = 0; i < c.rows[r].size(); ++i) {
        if (!c.rows[r][i]) {
          // A covered cell holds the place of the merged cell above it. It is inserted in place of
          // opening a cell and takes no text.
          g.insertCoveredTableCell({});
          continue;
        }
        RVNGPropertyList cell;
        // Only the first cell gets the colour and the spans. A span of 1 behaves as no span at
        // all.
        if (r == 0 && i == 0) {
          cell.insert("fo:background-color", "#ff0000");
          cell.insert("table:number-columns-spanned", c.columnSpan);
          cell.insert("table:number-rows-spanned", c.rowSpan);
        }
        g.openTableCell(cell);
        paragraph(g, c.rows[r][i]);
        g.closeTableCell();
      }
      g.closeTableRow();
    }
    g.closeTable();
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    // Strong red with little green and blue picks out the cell background and nothing else on the
    // page.
    const QRectF red = paintedBox(QString::fromStdString((dir / "out.pdf").string()),
                                  [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; });
    const auto *merged = findWord(layout, QStringLiteral("merged")), *beside = findWord(layout, QString::fromLatin1(c.besideRed));
    ASSERT_TRUE(merged && beside);
    EXPECT_NEAR(red.left(), c.red.left(), 1.0);
    EXPECT_NEAR(red.width(), c.red.width(), 1.5);
    // The merged cell's word must sit inside the red area, however far the cell spans.
    EXPECT_TRUE(red.contains(merged->box.center()));
    // The next cell's text starts at the red cell's right edge plus the 2-point padding, so the
    // red width also tells where the neighbour begins.
    EXPECT_NEAR(beside->box.left(), red.right() + 2.0, 1.0);
    // A cell spanning rows is as tall as they are: it reaches below the second row's words.
    const auto* second = findWord(layout, QString::fromLatin1(c.rows[1].back()));
    ASSERT_NE(second, nullptr);
    if (c.rowSpan > 1) EXPECT_GT(red.bottom(), second->box.bottom());
    else EXPECT_LT(red.bottom(), second->box.top());
  }
}

// Cases: 4 x 2 inches is 288 x 144 points. 100 x 50 pixels at 144 dots per inch is 50 x 25 points.
// A 3 x 1.5 inch frame is 216 x 108. The WPG's 2400 x 1200 units are 144 x 72. A 10 x 2 inch frame
// (720 x 144) scaled to 468 is 468 x 93.6.
TEST(RichTextGenerator, PicturesPrintAtTheSizeTheDocumentGives) {
  QImage bitmap(100, 50, QImage::Format_RGB32);
  bitmap.fill(Qt::blue);
  QImage fine = bitmap;  // 144 dots per inch: half a point a pixel
  // 5669 dots per metre is the 144 dots per inch stated above, and pngOf stores it in the PNG.
  fine.setDotsPerMeterX(5669);
  fine.setDotsPerMeterY(5669);
  struct Case {
    const char* what;
    const char* mime;
    QByteArray bytes;
    double frameWidthIn, frameHeightIn;  // no frame when 0
    QSizeF size;                         // drawn, in points
  };
  const std::vector<Case> cases = {
      {"a bitmap in its frame", "image/png", pngOf(bitmap), 4.0, 2.0, QSizeF(288, 144)},
      {"a bitmap of its own resolution", "image/png", pngOf(fine), 0, 0, QSizeF(50, 25)},
      {"a WPG picture in its frame", "image/x-wpg", wpgPicture(2400, 1200), 3.0, 1.5, QSizeF(216, 108)},
      {"a WPG picture of its own page size", "image/x-wpg", wpgPicture(2400, 1200), 0, 0, QSizeF(144, 72)},
      // Text width 612 - 2 x 72 = 468 points.
      {"a picture wider than the column", "image/png", pngOf(bitmap), 10.0, 2.0, QSizeF(468, 93.6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    g.openPageSpan(pageSpan(8.5, 11.0, 1.0, 1.0, 1.0, 1.0));
    // A frame size of 0 sends no frame, so the drawn size has to come from the picture's own
    // resolution or page size.
    pictureParagraph(g, {{c.mime, c.bytes}}, c.frameWidthIn, c.frameHeightIn);
    paragraph(g, "below");
    ASSERT_EQ(g.droppedImages(), 0);
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    const QRectF drawn = blueBox(QString::fromStdString((dir / "out.pdf").string()));
    // The picture is the first thing on the page, so its top-left corner sits at the 72-point
    // margins.
    EXPECT_NEAR(drawn.left(), 72.0, 1.0);
    EXPECT_NEAR(drawn.top(), 72.0, 1.0);
    EXPECT_NEAR(drawn.width(), c.size.width(), 1.0);
    EXPECT_NEAR(drawn.height(), c.size.height(), 1.0);
    // The line holding the picture is as tall as the picture.
    const auto* below = findWord(layout, QStringLiteral("below"));
    ASSERT_NE(below, nullptr);
    // "below" must start at the picture's bottom and no more than 6 points under it, so the
    // picture's line is as tall as the picture and no taller by more than a small gap.
    EXPECT_GE(below->box.top(), drawn.bottom() - 1.0);
    EXPECT_LE(below->box.top(), drawn.bottom() + 6.0);
  }
}

// How many images a PDF holds (what pdfimages lists).
int pdfImageCount(const QString& pdf) {
  // pdfimages -list prints two heading lines and then one line per image. Empty lines are skipped,
  // and max keeps the count at 0 if the tool prints fewer lines.
  const QStringList lines =
      testsupport::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return std::max(0, static_cast<int>(lines.size()) - 2);  // two heading lines
}

// Copies the string's bytes with the length given, so bytes of value zero inside the picture data
// are kept.
QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

TEST(RichTextGenerator, PicturesAreKnownByTheirBytesAndDrawnAtTheirFrameSize) {
  // Blue pictures as libwps and libwpd hand them over: the label, the bytes, other forms of the
  // same object; the frame (inches, none when 0); where blue shows (points, at the margin), the
  // word the picture writes in black over it (a WMF's as text of the PDF, an EMF's as its
  // outlines), whether it stays vector; a picture that cannot be drawn keeps its place (`kept`,
  // points tall) or is left out.
  const QByteArray plainWmf = bytesOf(testsupport::wmfPicture(2000, 1000, 0x0000ff, "wmfword", false));
  const QByteArray placedWmf = bytesOf(testsupport::wmfPicture(1440, 720, 0x0000ff, "placed", true));
  const QByteArray emf = bytesOf(testsupport::emfPicture(5080, 2540, 200, 100, 0x0000ff, u"emfword"));
  const QByteArray junk("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
  struct Case {
    const char* what;
    std::vector<PictureForm> forms;
    double frameWidthIn, frameHeightIn;
    QSizeF blue;         // empty: no blue at all
    const char* word;    // written by the picture
    bool wordIsText;     // the word is text of the PDF (else its outlines)
    bool vector;
    double kept;         // the height of an empty place kept for a picture not drawn
  };
  // Expected blue sizes come from the frame, or with no frame from the picture itself: the
  // placeable WMF at 72 x 36 and the EMF at 144 x 72. Where a case offers two forms, the drawable
  // or vector one wins.
  const std::vector<Case> cases = {
      {"a plain WMF labelled as an OLE presentation", {{"image/pict", plainWmf}}, 3.0, 1.5, QSizeF(216, 108), "wmfword",
       true, true, 0},
      {"a plain WMF handed over as a metafile", {{"application/x-wmf", plainWmf}}, 2.0, 1.0, QSizeF(144, 72), "wmfword",
       true, true, 0},
      {"a placeable WMF at its own size", {{"image/pict", placedWmf}}, 0, 0, QSizeF(72, 36), "placed", true, true, 0},
      {"an EMF labelled as an OLE object", {{"image/pict", emf}}, 3.0, 1.5, QSizeF(216, 108), "emfword", false, true, 0},
      {"an EMF at its own frame size", {{"image/pict", emf}}, 0, 0, QSizeF(144, 72), "emfword", false, true, 0},
      {"a 32-bit BMP whose alpha is mostly zero",
       {{"image/pict", bytesOf(testsupport::bmp32(40, 20, 0x0000ff, 20, true))}}, 2.0, 1.0, QSizeF(144, 72), nullptr, false,
       false, 0},
      {"a DIB without its file header", {{"image/pict", bytesOf(testsupport::dib24(40, 20, 0x0000ff))}}, 2.0, 1.0,
       QSizeF(144, 72), nullptr, false, false, 0},
      {"an object whose own bytes no reader knows, with a WMF presentation",
       {{"image/pict", junk}, {"image/pict", plainWmf}}, 3.0, 1.5, QSizeF(216, 108), "wmfword", true, true, 0},
      {"a bitmap and an EMF of the same object: the vector form",
       {{"image/bmp", bytesOf(testsupport::dib24(4, 2, 0x00ff00))}, {"image/pict", emf}}, 3.0, 1.5, QSizeF(216, 108),
       "emfword", false, true, 0},
      {"a PICT keeps its place", {{"image/pict", bytesOf(testsupport::pictPicture(144, 72))}}, 0, 0, QSizeF(), nullptr,
       false, false, 72},
      {"bytes no reader knows keep their frame", {{"image/pict", junk}}, 2.0, 1.0, QSizeF(), nullptr, false, false, 72},
      {"an embedded spreadsheet with a picture of itself stays out",
       {{"image/wks-ods", junk}, {"image/pict", plainWmf}}, 3.0, 1.5, QSizeF(), nullptr, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    g.openPageSpan(pageSpan(8.5, 11.0, 1.0, 1.0, 1.0, 1.0));
    pictureParagraph(g, c.forms, c.frameWidthIn, c.frameHeightIn);
    paragraph(g, "below");
    // A picture counts as dropped exactly when its case keeps an empty place for it. The embedded
    // spreadsheet is left out with no count, no place and no blue.
    EXPECT_EQ(g.droppedImages(), c.kept > 0 ? 1 : 0);
    testsupport::TempDir dir;
    const QString pdf = QString::fromStdString((dir / "out.pdf").string());
    const auto layout = printed(g, dir);
    const QRectF drawn = blueBox(pdf);
    const auto* below = findWord(layout, QStringLiteral("below"));
    ASSERT_NE(below, nullptr);
    if (c.blue.isEmpty()) {
      EXPECT_TRUE(drawn.isEmpty()) << drawn.width() << " x " << drawn.height();
      // An empty place as tall as the picture, or an empty line (12-point type).
      EXPECT_NEAR(below->box.top(), 72.0 + std::max(c.kept, 14.0), 6.0);
    } else {
      EXPECT_NEAR(drawn.left(), 72.0, 1.0);
      EXPECT_NEAR(drawn.top(), 72.0, 1.0);
      EXPECT_NEAR(drawn.width(), c.blue.width(), 1.5);
      EXPECT_NEAR(drawn.height(), c.blue.height(), 1.5);
      EXPECT_GE(below->box.top(), drawn.bottom() - 1.0);
    }
    if (c.wordIsText) {
      const auto* word = findWord(layout, QString::fromLatin1(c.word));
      ASSERT_NE(word, nullptr) << "the picture's text is not text in the PDF";
      // Text that the picture writes must lie within its blue box, with one point of slack on each
      // side.
      EXPECT_TRUE(drawn.adjusted(-1, -1, 1, 1).contains(word->box)) << word->box.left() << "," << word->box.top();
    }
    if (c.word) {
      // Black letters over the blue.
      const QImage picture = drawnArea(pdf, drawn, 2);
      int black = 0;
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) black += qGray(picture.pixel(x, y)) < 60;
      EXPECT_GT(black, 40);
    }
    if (!c.blue.isEmpty()) {
      // A vector picture puts no raster image into the PDF, and a bitmap puts exactly one.
      EXPECT_EQ(pdfImageCount(pdf), c.vector ? 0 : 1);
    }
  }
}

TEST(RichTextGenerator, APictureNeverCostsTheTextAroundIt) {
  // Works documents send the pictures framed on a page before the first page span, then the
  // text; a header's picture comes with the page span. Whatever the picture, every word of the
  // text is printed, from the first page on.
  const QByteArray junk("\x01\x00\x00\x00\x6c\x00\x00\x00 broken", 16);
  const QByteArray emf = bytesOf(testsupport::emfPicture(5080, 2540, 200, 100, 0x0000ff, u"emfword"));
  struct Case {
    const char* what;
    QByteArray picture;
    bool onPage;      // framed on the page, a full page big, before the first page span
    bool inHeader;
    int dropped;
    bool textFirst;   // the text starts on the first page
  };
  // A drawn page-sized picture may fill page 0 and push the text on, so only the cases whose
  // picture is not drawn require the text to begin on page 0.
  const std::vector<Case> cases = {
      {"a page's frame whose picture cannot be drawn", junk, true, false, 1, true},
      {"a page's frame whose picture is drawn", emf, true, false, 0, false},
      {"a header's picture that cannot be drawn", junk, false, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    g.startDocument({});
    if (c.onPage) {
      RVNGPropertyList frame;
      // Anchored to the page and 8.5 x 11 inches, the frame is as big as the page, and it comes
      // before any page span is opened.
      frame.insert("text:anchor-type", "page");
      frame.insert("svg:width", 8.5);
      frame.insert("svg:height", 11.0);
      g.openFrame(frame);
      g.insertBinaryObject(binaryObject({"image/pict", c.picture}));
      g.closeFrame();
    }
    g.openPageSpan(pageSpan(8.5, 11.0, 1.0, 1.0, 1.0, 1.0));
    if (c.inHeader) {
      g.openHeader({});
      pictureParagraph(g, {{"image/pict", c.picture}}, 3.0, 1.5);
      g.closeHeader();
    }
    g.openSection({});
    for (const char* text : {"opening words", "middle words", "closing words"}) paragraph(g, text);
    g.closeSection();
    g.closePageSpan();
    g.endDocument();
    // An undrawable picture in the page frame is counted as dropped, and the header's undrawable
    // picture is not.
    EXPECT_EQ(g.droppedImages(), c.dropped);
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    for (const char* word : {"opening", "middle", "closing"}) {
      const auto* w = findWord(layout, QString::fromLatin1(word));
      ASSERT_NE(w, nullptr) << word;
      if (c.textFirst) {
        // Checked only when textFirst is set. Every case must still print all three words on some
        // page.
        EXPECT_EQ(w->page, 0) << word;
      }
    }
  }
}

// withoutEmptyAlpha drops the alpha channel when fewer than half of the 100 pixels are opaque.
// Here 49 opaque pixels come out opaque and 50 keep their alpha, so the split lies between those
// two.
TEST(Pictures, AnAlphaChannelThatIsMostlyZeroIsDroppedAndOneThatIsNotIsKept) {
  // A 10 x 10 blue bitmap of which the first `opaque` pixels have alpha 255 and the rest 0;
  // whether it comes out opaque, its last pixel then blue.
  struct Case {
    int opaque;
    bool madeOpaque;
  };
  for (const Case& c : {Case{0, true}, Case{30, true}, Case{49, true}, Case{50, false}, Case{90, false}}) {
    SCOPED_TRACE(c.opaque);
    QImage image(10, 10, QImage::Format_ARGB32);
    // Pixel i sits at column i % 10 and row i / 10, so (9, 9) is the last pixel set. It is
    // transparent in every case, since no case has more than 90 opaque pixels.
    for (int i = 0; i < 100; ++i) image.setPixel(i % 10, i / 10, qRgba(0, 0, 255, i < c.opaque ? 255 : 0));
    const QImage out = revengekit::withoutEmptyAlpha(image);
    EXPECT_EQ(out.hasAlphaChannel(), !c.madeOpaque);
    EXPECT_EQ(qAlpha(out.pixel(9, 9)), c.madeOpaque ? 255 : 0);
    if (c.madeOpaque) {
      // Once made opaque, the colour stored under the zero alpha shows: blue with full alpha.
      EXPECT_EQ(out.pixel(9, 9), qRgb(0, 0, 255));
    }
  }
}

// The image format gives no width or height, so the printer has to size the image from its dots
// per metre. 100 pixels at 144 dots per inch is 50 points across, and 50 pixels at 72 is 50 points
// down.
TEST(RichTextPrinter, APictureWithoutASizeInItsFormatPrintsAtItsResolution) {
  QImage image(100, 50, QImage::Format_RGB32);
  image.fill(Qt::blue);
  image.setDotsPerMeterX(5669);  // 144 dots per inch
  image.setDotsPerMeterY(2835);  // 72
  QTextDocument doc;
  // The resource is registered under the same name the image format uses, which is how the
  // document finds the image.
  doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("picture")), image);
  QTextImageFormat format;
  format.setName(QStringLiteral("picture"));
  QTextCursor(&doc).insertImage(format);
  testsupport::TempDir dir;
  const QString pdf = QString::fromStdString((dir / "out.pdf").string());
  ASSERT_TRUE(revengekit::printRichText(doc, QSizeF(612, 792), QMarginsF(72, 72, 72, 72), pdf).ok);
  const QRectF drawn = blueBox(pdf);
  EXPECT_NEAR(drawn.width(), 50.0, 1.0);
  EXPECT_NEAR(drawn.height(), 50.0, 1.0);
}

TEST(RichTextGenerator, ParagraphAndCellLengthsLandInThePdfInPoints) {
  // Where a word starts on the page: the left margin is 72 points.
  struct Across {
    const char* what;
    std::function<void(RichTextGenerator&)> build;
    const char* word;
    double left;
  };
  // Cases: a 3-inch stop is 216 points. With no stop, tabs fall every 36 points, so the second tab
  // ends at 72. A 1-inch margin plus a 0.5-inch indent is 108. A list level indents 30 points, and
  // a cell's padding is 2.
  const std::vector<Across> across = {
      {"a tab stop three inches in",
       [](RichTextGenerator& g) {
         g.openParagraph(tabStopAt(3.0));
         g.insertText(RVNGString("A"));
         g.insertTab();
         g.insertText(RVNGString("tabbed"));
         g.closeParagraph();
       },
       "tabbed", 72 + 216},
      {"tabs without a stop every half inch",
       [](RichTextGenerator& g) { paragraph(g, "A\tB\tstopless"); },
       "stopless", 72 + 72},
      {"a left margin and a first-line indent",
       [](RichTextGenerator& g) {
         RVNGPropertyList props;
         props.insert("fo:margin-left", 1.0);
         props.insert("fo:text-indent", 0.5);
         paragraph(g, "indented", props);
       },
       "indented", 72 + 108},
      {"a list level",
       [](RichTextGenerator& g) {
         g.openUnorderedListLevel({});
         g.openListElement({});
         g.insertText(RVNGString("listed"));
         g.closeListElement();
         g.closeUnorderedListLevel();
       },
       "listed", 72 + 30},
      {"the padding of a cell",
       [](RichTextGenerator& g) {
         g.openTable({});
         g.openTableRow({});
         g.openTableCell({});
         paragraph(g, "celled");
         g.closeTableCell();
         g.closeTableRow();
         g.closeTable();
       },
       "celled", 72 + 2},
  };
  for (const Across& c : across) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    c.build(g);
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    const auto* word = findWord(layout, QString::fromLatin1(c.word));
    ASSERT_NE(word, nullptr);
    // A quarter point of tolerance, because these lengths should come through exactly and not only
    // to within glyph edges.
    EXPECT_NEAR(word->box.left(), c.left, 0.25);
  }

  // How much further down the third line starts than the plain line pitch of the first two:
  // the spacing the second or third paragraph asks for, or the padding below and above the
  // first row of a table.
  struct Down {
    const char* what;
    RVNGPropertyList second, third;
    bool table;  // the second and third lines are the rows of a table
    double extra;
  };
  RVNGPropertyList inchBelow, inchAbove;
  inchBelow.insert("fo:margin-bottom", 1.0);
  inchAbove.insert("fo:margin-top", 1.0);
  // An inch of margin below the second paragraph or above the third adds 72 points. Between two
  // table rows lie the bottom padding of one row and the top padding of the next, 2 + 2.
  const std::vector<Down> down = {
      {"an inch below a paragraph", inchBelow, {}, false, 72},
      {"an inch above a paragraph", {}, inchAbove, false, 72},
      {"the padding of the rows of a table", {}, {}, true, 2 * 2},
  };
  for (const Down& c : down) {
    SCOPED_TRACE(c.what);
    RichTextGenerator g;
    paragraph(g, "first");
    if (c.table) {
      g.openTable({});
      for (const char* text : {"second", "third"}) {
        g.openTableRow({});
        g.openTableCell({});
        paragraph(g, text);
        g.closeTableCell();
        g.closeTableRow();
      }
      g.closeTable();
      // Two plain paragraphs after the table give the line pitch without any table edge between
      // them.
      paragraph(g, "zeroth");  // the pitch of plain lines, after the table
      paragraph(g, "last");
    } else {
      paragraph(g, "second", c.second);
      paragraph(g, "third", c.third);
    }
    testsupport::TempDir dir;
    const auto layout = printed(g, dir);
    const auto *first = findWord(layout, QStringLiteral("first")), *second = findWord(layout, QStringLiteral("second")),
               *third = findWord(layout, QStringLiteral("third"));
    ASSERT_TRUE(first && second && third);
    // With a table, the step from first to second crosses the table's top edge, so the plain pitch
    // is measured on the paragraphs after the table instead.
    double pitch = second->box.top() - first->box.top();
    if (c.table) {
      const auto *zeroth = findWord(layout, QStringLiteral("zeroth")), *last = findWord(layout, QStringLiteral("last"));
      ASSERT_TRUE(zeroth && last);
      pitch = last->box.top() - zeroth->box.top();
    }
    EXPECT_NEAR(third->box.top() - second->box.top() - pitch, c.extra, 0.25);
  }
}

// Prints one document twice and expects the same word positions both times, then reads the stored
// lengths back. Printing must leave the document's lengths as they were.
TEST(RichTextGenerator, APrintedDocumentKeepsItsLengthsAndPrintsAgainTheSame) {
  RichTextGenerator g;
  RVNGPropertyList spaced = tabStopAt(2.0);
  spaced.insert("fo:margin-top", 0.5);
  paragraph(g, "opening");
  paragraph(g, "x\tspaced", spaced);
  g.openTable({});
  g.openTableRow({});
  g.openTableCell({});
  paragraph(g, "celled");
  g.closeTableCell();
  g.closeTableRow();
  g.closeTable();
  auto doc = g.takeDocument();
  testsupport::TempDir dir;
  std::vector<testsupport::PdfLayout> prints;
  for (const char* name : {"one.pdf", "two.pdf"}) {
    const QString pdf = QString::fromStdString((dir / name).string());
    ASSERT_TRUE(revengekit::printRichText(*doc, QSizeF(612, 792), QMarginsF(72, 72, 72, 72), pdf).ok);
    prints.push_back(testsupport::pdfLayout(pdf));
  }
  ASSERT_EQ(prints[0].words.size(), prints[1].words.size());
  for (size_t i = 0; i < prints[0].words.size(); ++i) {
    EXPECT_EQ(prints[0].words[i].text, prints[1].words[i].text);
    EXPECT_NEAR(prints[0].words[i].box.left(), prints[1].words[i].box.left(), 0.01) << i;
    EXPECT_NEAR(prints[0].words[i].box.top(), prints[1].words[i].box.top(), 0.01) << i;
  }
  // What the document holds is still in points, for whoever reads it after the print.
  const QTextBlockFormat format = doc->firstBlock().next().blockFormat();
  // The 0.5-inch top margin is 36 points and the 2-inch stop is 144. The 30-point indent width and
  // the 36-point default tab distance match the distances the previous test measures on the page.
  EXPECT_NEAR(format.topMargin(), 36.0, 1e-9);
  ASSERT_EQ(format.tabPositions().size(), 1);
  EXPECT_NEAR(format.tabPositions()[0].position, 144.0, 1e-9);
  EXPECT_NEAR(doc->indentWidth(), 30.0, 1e-9);
  EXPECT_NEAR(doc->defaultTextOption().tabStopDistance(), 36.0, 1e-9);
  for (QTextFrame* f : doc->rootFrame()->childFrames()) {
    if (auto* t = qobject_cast<QTextTable*>(f)) {
      // Every table keeps the 2-point cell padding that the position checks in the earlier tests
      // add.
      EXPECT_NEAR(t->format().cellPadding(), 2.0, 1e-9);
    }
  }
}
