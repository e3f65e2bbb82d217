#include "platform/revengekit/RichTextPrinter.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextTable>
#include <QThread>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QTextList>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "platform/revengekit/Pictures.h"
#include "platform/revengekit/RichTextGenerator.h"

namespace revengekit {

namespace {

// The factors by which the layout scales the lengths it takes as pixels of the screen on
// `device`: the device's resolution over the screen's (0.75 for a 72-dpi PDF on a 96-dpi
// screen). Measured, as the layout applies them: through the list indent for paragraph
// spacing, indents and padding, and through a tab stop for tabs (their factor is rounded to
// the layout's fixed-point steps).
struct ScreenPixelScale {
  double lengths = 1.0;
  double tabs = 1.0;
};

ScreenPixelScale screenPixelScale(QPaintDevice* device) {
  constexpr double probe = 1000.0;
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setIndentWidth(probe);
  document.documentLayout()->setPaintDevice(device);
  document.setPageSize(QSizeF(100.0 * probe, 100.0 * probe));
  QTextCursor cursor(&document);
  QTextBlockFormat indented;
  indented.setIndent(1);
  cursor.setBlockFormat(indented);
  cursor.insertText(QStringLiteral("x"));
  QTextBlockFormat tabbed;
  tabbed.setTabPositions({QTextOption::Tab(probe, QTextOption::LeftTab)});
  cursor.insertBlock(tabbed);
  cursor.insertText(QStringLiteral("\tx"));
  document.documentLayout()->documentSize();
  auto measured = [](const QTextBlock& block, auto where) {
    const QTextLayout* lines = block.layout();
    const double x = lines && lines->lineCount() > 0 ? where(lines->lineAt(0)) / probe : 0.0;
    return x > 0.0 ? x : 1.0;
  };
  ScreenPixelScale scale;
  scale.lengths = measured(document.firstBlock(), [](const QTextLine& line) { return line.x(); });
  scale.tabs = measured(document.lastBlock(), [](const QTextLine& line) { return line.cursorToX(1); });
  document.documentLayout()->setPaintDevice(nullptr);
  return scale;
}

// Multiplies the lengths of a document that the layout takes as pixels of the screen by
// `factor` (tab stops by `tabFactor`): paragraph spacing above and below, tab positions and the
// distance of tabs without one, the list indent, cell padding.
void rescaleLengths(QTextDocument& document, double factor, double tabFactor) {
  if (factor == 1.0 && tabFactor == 1.0) return;
  document.setIndentWidth(document.indentWidth() * factor);
  QTextOption option = document.defaultTextOption();
  option.setTabStopDistance(option.tabStopDistance() * tabFactor);
  document.setDefaultTextOption(option);
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    QList<QTextOption::Tab> tabs = format.tabPositions();
    if (format.topMargin() == 0 && format.bottomMargin() == 0 && tabs.isEmpty()) continue;
    format.setTopMargin(format.topMargin() * factor);
    format.setBottomMargin(format.bottomMargin() * factor);
    for (QTextOption::Tab& tab : tabs) tab.position *= tabFactor;
    if (!tabs.isEmpty()) format.setTabPositions(tabs);
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
  }
  std::vector<QTextFrame*> frames{document.rootFrame()};
  while (!frames.empty()) {
    QTextFrame* frame = frames.back();
    frames.pop_back();
    for (QTextFrame* child : frame->childFrames()) {
      if (auto* table = qobject_cast<QTextTable*>(child)) {
        QTextTableFormat format = table->format();
        if (format.cellPadding() != 0) {
          format.setCellPadding(format.cellPadding() * factor);
          table->setFormat(format);
        }
      }
      frames.push_back(child);
    }
  }
  cursor.endEditBlock();
}

// The lengths of a document given in points that the layout takes as pixels of the screen
// (see rescaleLengths): while it is printed each is divided by the layout's scale, so that it
// lands at its size, and multiplied back afterwards.
class ScreenPixelLengths {
 public:
  ScreenPixelLengths(QTextDocument& document, const ScreenPixelScale& scale) : document_(document), scale_(scale) {
    rescaleLengths(document_, 1.0 / scale_.lengths, 1.0 / scale_.tabs);
  }
  ~ScreenPixelLengths() { rescaleLengths(document_, scale_.lengths, scale_.tabs); }
  ScreenPixelLengths(const ScreenPixelLengths&) = delete;
  ScreenPixelLengths& operator=(const ScreenPixelLengths&) = delete;

 private:
  QTextDocument& document_;
  const ScreenPixelScale scale_;
};

// Pictures at the size their format gives, in layout units (points on the printer's device);
// Qt's own handler takes that size as pixels of the screen. A picture whose format gives no
// size takes the size its resolution gives it.
class PictureHandler : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
    const QTextImageFormat f = format.toImageFormat();
    if (f.width() > 0 && f.height() > 0) return QSizeF(f.width(), f.height());
    const QImage image = picture(document, f);
    if (image.isNull() || image.dotsPerMeterX() <= 0 || image.dotsPerMeterY() <= 0) return QSizeF();
    return QSizeF(image.width() * 72.0 / (image.dotsPerMeterX() * 0.0254),
                  image.height() * 72.0 / (image.dotsPerMeterY() * 0.0254));
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int, const QTextFormat& format) override {
    // A vector picture is drawn from its source, so it stays vector in the PDF.
    const QVariant drawing = document->resource(QTextDocument::UserResource, QUrl(format.toImageFormat().name()));
    if (const auto vector = drawing.value<std::shared_ptr<const VectorDrawing>>()) {
      vector->draw(*painter, rect);
      return;
    }
    const QImage image = picture(document, format.toImageFormat());
    if (!image.isNull()) painter->drawImage(rect, image);
  }

 private:
  static QImage picture(QTextDocument* document, const QTextImageFormat& format) {
    const QVariant resource = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
    if (resource.canConvert<QImage>()) return resource.value<QImage>();
    return QImage::fromData(resource.toByteArray());
  }
};

void drawPicturesAtTheirSize(QAbstractTextDocumentLayout& layout) {
  if (qobject_cast<PictureHandler*>(dynamic_cast<QObject*>(layout.handlerForObject(QTextFormat::ImageObject)))) return;
  layout.registerHandler(QTextFormat::ImageObject, new PictureHandler(&layout));
}

// A paragraph whose lines run over a page boundary is split there into two paragraphs. Each
// page then holds whole paragraphs only: drawing a page never touches lines of another page
// (the layout draws a line above its clip, and a PDF keeps clipped text for text extraction
// and search).
void splitParagraphsAtPageBreaks(QTextDocument& document, double pageHeight) {
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  for (int pass = 0; pass < 8; ++pass) {
    // Where lines start on a later page than their paragraph, from the finished layout.
    document.markContentsDirty(0, document.characterCount());
    layout->documentSize();
    document.pageCount();
    std::vector<int> splits;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
      if (document.frameAt(block.position()) != document.rootFrame()) continue;  // table cells stay whole
      QTextLayout* lines = block.layout();
      if (!lines || lines->lineCount() < 2) continue;
      const double top = layout->blockBoundingRect(block).top();
      const int firstPage = static_cast<int>((top + lines->lineAt(0).y() + 0.5) / pageHeight);
      for (int i = 1; i < lines->lineCount(); ++i) {
        const QTextLine line = lines->lineAt(i);
        if (static_cast<int>((top + line.y() + 0.5) / pageHeight) == firstPage) continue;
        splits.push_back(block.position() + line.textStart());
        break;  // the rest is looked at in the next pass
      }
    }
    if (splits.empty()) return;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (auto it = splits.rbegin(); it != splits.rend(); ++it) {
      cursor.setPosition(*it);
      const QTextBlock block = cursor.block();
      QTextBlockFormat rest = block.blockFormat();
      rest.setTextIndent(0);
      rest.setTopMargin(0);
      rest.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
      QTextBlockFormat head = block.blockFormat();
      head.setBottomMargin(0);
      cursor.setBlockFormat(head);
      cursor.insertBlock(rest);
      if (QTextList* list = cursor.block().textList()) list->remove(cursor.block());
    }
    cursor.endEditBlock();
  }
}

// What a table's columns need, in points at the device: the widest word and the widest line of
// each column (cells spanning several columns left out).
struct ColumnNeeds {
  std::vector<double> word, line;
};

ColumnNeeds measureColumns(const QTextTable& table, QPaintDevice* device) {
  const size_t columns = static_cast<size_t>(table.columns());
  ColumnNeeds needs{std::vector<double>(columns, 0.0), std::vector<double>(columns, 0.0)};
  for (int r = 0; r < table.rows(); ++r) {
    for (int c = 0; c < table.columns(); ++c) {
      const QTextTableCell cell = table.cellAt(r, c);
      if (cell.row() != r || cell.column() != c || cell.columnSpan() > 1) continue;
      double& word = needs.word[static_cast<size_t>(c)];
      double& line = needs.line[static_cast<size_t>(c)];
      for (auto it = cell.begin(); !it.atEnd(); ++it) {
        double run = 0;  // the line so far
        for (auto f = it.currentBlock().begin(); !f.atEnd(); ++f) {
          const QTextFragment fragment = f.fragment();
          const QFontMetricsF metrics(fragment.charFormat().font(), device);
          const QStringList pieces = fragment.text().split(QChar::LineSeparator);
          for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) run = 0;
            QString piece = pieces[i];
            piece.replace(QLatin1Char('\t'), QLatin1Char(' '));
            run += metrics.horizontalAdvance(piece);
            line = std::max(line, run);
            for (const QString& w : piece.split(QLatin1Char(' '), Qt::SkipEmptyParts))
              word = std::max(word, metrics.horizontalAdvance(w));
          }
        }
      }
    }
  }
  return needs;
}

// Scales the letters of `table` by `factor`.
void scaleLetters(QTextDocument& document, const QTextTable& table, double factor) {
  const double defaultSize = document.defaultFont().pointSizeF() > 0 ? document.defaultFont().pointSizeF() : 12.0;
  QTextCursor cursor = table.firstCursorPosition();
  cursor.beginEditBlock();
  QTextBlock block = cursor.block();
  const int end = table.lastPosition();
  while (block.isValid() && block.position() <= end) {
    for (auto f = block.begin(); !f.atEnd(); ++f) {
      const QTextFragment fragment = f.fragment();
      QTextCursor part(&document);
      part.setPosition(fragment.position());
      part.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      QTextCharFormat cf;
      const double size = fragment.charFormat().fontPointSize() > 0 ? fragment.charFormat().fontPointSize() : defaultSize;
      cf.setFontPointSize(size * factor);
      part.mergeCharFormat(cf);
    }
    block = block.next();
  }
  cursor.endEditBlock();
}

// A table of a text document that does not fit the text width. Where its longest words do not
// fit side by side, its letters are scaled down until they do (to a quarter at most). A table
// whose columns take the width of their content and whose lines do not fit then gets column
// widths of its own: each column at least as wide as its longest word, the rest shared by what
// the lines need. So no word is broken across lines but one that cannot fit at all.
void fitTextTable(QTextDocument& document, QTextTable& table, double width, QPaintDevice* device) {
  const QTextTableFormat tf = table.format();
  const int columns = table.columns();
  // Padding, borders, and a point for the rounding of measured widths.
  const double perColumn = 2.0 * tf.cellPadding() + 2.0 * tf.border() + 2.0;
  const ColumnNeeds needs = measureColumns(table, device);
  double words = 0, lines = 0;
  for (int c = 0; c < columns; ++c) {
    words += needs.word[static_cast<size_t>(c)];
    lines += needs.line[static_cast<size_t>(c)];
  }
  const double room = width - perColumn * columns - 2.0 * tf.border() - 1.0;
  double factor = 1.0;
  QTextTableFormat fitted = tf;
  if (words + perColumn * columns > width) {
    factor = std::max(0.25, room / std::max(1.0, words) * 0.97);
    fitted.clearColumnWidthConstraints();
    fitted.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    scaleLetters(document, table, factor);
  }
  if (fitted.columnWidthConstraints().isEmpty() && lines * factor > room && room > 0) {
    QList<QTextLength> constraints;
    const double scaledWords = words * factor;
    // Where even the longest words do not fit, the widest columns are narrowed to one cap:
    // only the words wider than it break.
    double cap = room;
    if (scaledWords > room) {
      std::vector<double> sorted = needs.word;
      std::sort(sorted.begin(), sorted.end());
      double used = 0;
      for (size_t i = 0; i < sorted.size(); ++i) {
        const double share = (room - used) / static_cast<double>(sorted.size() - i);
        if (sorted[i] * factor > share) {
          cap = share;
          break;
        }
        used += sorted[i] * factor;
      }
    }
    double spare = 0;
    for (int c = 0; c < columns; ++c)
      spare += std::max(0.0, needs.line[static_cast<size_t>(c)] - needs.word[static_cast<size_t>(c)]) * factor;
    for (int c = 0; c < columns; ++c) {
      const double word = needs.word[static_cast<size_t>(c)] * factor;
      const double line = needs.line[static_cast<size_t>(c)] * factor;
      double w = 0;
      if (scaledWords > room) w = std::min(word, cap);
      else w = word + (spare > 0 ? std::max(0.0, line - word) * (room - scaledWords) / spare : 0.0);
      // Shares of the text width: fixed lengths are taken as pixels of the screen.
      constraints.append(QTextLength(QTextLength::PercentageLength, 100.0 * (w + perColumn) / width));
    }
    fitted.setColumnWidthConstraints(constraints);
    fitted.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  }
  if (fitted != tf) table.setFormat(fitted);
}

// Column widths (of their text, points) as the layout takes them: shares of the text width, as
// it takes fixed lengths as pixels of the screen.
QList<QTextLength> columnConstraints(const std::vector<double>& widths, double perColumn, double width) {
  QList<QTextLength> constraints;
  for (double w : widths) constraints.append(QTextLength(QTextLength::PercentageLength, 100.0 * (w + perColumn) / width));
  return constraints;
}

void setColumnWidths(QTextTable& table, const QList<QTextLength>& constraints) {
  QTextTableFormat tf = table.format();
  tf.setColumnWidthConstraints(constraints);
  tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  table.setFormat(tf);
}

// A part of a table, printed as a table of its own on a page of its own: rows [firstRow,
// lastRow) and columns [firstColumn, lastColumn), with its columns' widths (none: the table's).
struct TablePart {
  int firstRow, lastRow, firstColumn, lastColumn;
  QList<QTextLength> widths;
};
using TableCuts = std::map<const QTextTable*, std::vector<TablePart>>;

// Copies a part of `from` into a new table made where `at` stands: the cells' text and formats,
// their spans clipped to the part. A part not `inFlow` starts its document: no page break.
void copyPart(const QTextTable& from, const TablePart& part, bool inFlow, QTextCursor& at) {
  QTextTableFormat tf = from.format();
  if (!inFlow) tf.setPageBreakPolicy(QTextFormat::PageBreak_Auto);  // it starts its document
  if (!part.widths.isEmpty()) {
    tf.setColumnWidthConstraints(part.widths);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  }
  QTextTable* to = at.insertTable(part.lastRow - part.firstRow, part.lastColumn - part.firstColumn, tf);
  struct Span {
    int row, column, rows, columns;
  };
  std::vector<Span> spans;
  for (int r = part.firstRow; r < part.lastRow; ++r) {
    for (int c = part.firstColumn; c < part.lastColumn; ++c) {
      const QTextTableCell source = from.cellAt(r, c);
      if (source.row() != r || source.column() != c) continue;  // covered by a span
      const int columns = std::min(c + source.columnSpan(), part.lastColumn) - c;
      const int rows = std::min(r + source.rowSpan(), part.lastRow) - r;
      if (columns > 1 || rows > 1) spans.push_back(Span{r - part.firstRow, c - part.firstColumn, rows, columns});
      QTextCursor cell = to->cellAt(r - part.firstRow, c - part.firstColumn).firstCursorPosition();
      const QTextBlock first = source.firstCursorPosition().block(), last = source.lastCursorPosition().block();
      for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block == first) {
          // The first block's letters hold the cell's own format; its spans are the table's.
          QTextCharFormat mark = block.charFormat();
          mark.clearProperty(QTextFormat::TableCellRowSpan);
          mark.clearProperty(QTextFormat::TableCellColumnSpan);
          cell.setBlockFormat(block.blockFormat());
          cell.setBlockCharFormat(mark);
        } else {
          cell.insertBlock(block.blockFormat(), block.charFormat());
        }
        for (auto f = block.begin(); !f.atEnd(); ++f) cell.insertText(f.fragment().text(), f.fragment().charFormat());
        if (block == last) break;
      }
    }
  }
  for (const Span& s : spans) to->mergeCells(s.row, s.column, s.rows, s.columns);
}

// An empty document with the fonts and lengths of `source`, and no layout yet.
std::unique_ptr<QTextDocument> emptyLike(const QTextDocument& source) {
  auto out = std::make_unique<QTextDocument>();
  out->setUndoRedoEnabled(false);
  out->setUseDesignMetrics(source.useDesignMetrics());
  out->setDocumentMargin(source.documentMargin());
  out->setDefaultFont(source.defaultFont());
  out->setDefaultTextOption(source.defaultTextOption());
  out->setIndentWidth(source.indentWidth());
  return out;
}

// What `source` holds as documents printed one after the other, each from a new page: its
// tables in `cuts` cut into their parts, each part after a table's first starting a document.
// With `scale`, the source's lengths are points, and the documents' are divided by it (see
// ScreenPixelLengths); else they are as the source's.
// Nothing is taken out of `source` (taking a large table out of a document costs the square of
// its size), and no page break is asked of the layout, which does not place a table after a
// page break where it belongs. The pictures the text shows come along.
std::vector<std::unique_ptr<QTextDocument>> cutTables(const QTextDocument& source, const TableCuts& cuts,
                                                     const ScreenPixelScale* scale) {
  std::vector<std::unique_ptr<QTextDocument>> out;
  QTextCursor at;  // set by position: moving a cursor lays its document out
  auto start = [&] {
    if (!at.isNull()) at.endEditBlock();
    out.push_back(emptyLike(source));
    at = QTextCursor(out.back().get());
    at.beginEditBlock();
  };
  auto end = [&] { at.setPosition(out.back()->characterCount() - 1); };
  auto copyRange = [&](int from, int to) {
    if (to <= from) return;
    QTextCursor range(const_cast<QTextDocument*>(&source));
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    end();
    at.insertFragment(QTextDocumentFragment(range));
  };
  start();
  int copied = 0;
  for (QTextFrame* frame : source.rootFrame()->childFrames()) {
    const auto* table = qobject_cast<const QTextTable*>(frame);
    const auto cut = table ? cuts.find(table) : cuts.end();
    if (cut == cuts.end()) continue;
    copyRange(copied, table->firstPosition() - 1);
    for (size_t i = 0; i < cut->second.size(); ++i) {
      if (i > 0) start();
      end();
      copyPart(*table, cut->second[i], i == 0, at);
    }
    copied = table->lastPosition() + 1;
  }
  copyRange(copied, source.characterCount() - 1);
  at.endEditBlock();
  for (const auto& document : out) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
      for (auto f = block.begin(); !f.atEnd(); ++f) {
        if (!f.fragment().charFormat().isImageFormat()) continue;
        const QUrl name(f.fragment().charFormat().toImageFormat().name());
        for (int type : {int(QTextDocument::ImageResource), int(QTextDocument::UserResource)})
          if (QVariant picture = source.resource(type, name); picture.isValid()) document->addResource(type, name, picture);
      }
    // Its lengths as the layout takes them, before it has a layout to redo.
    if (scale) rescaleLengths(*document, 1.0 / scale->lengths, 1.0 / scale->tabs);
    document->documentLayout()->setPaintDevice(source.documentLayout()->paintDevice());
    drawPicturesAtTheirSize(*document->documentLayout());
    document->setPageSize(source.pageSize());
  }
  return out;
}

// Shares `spare` width among the columns [first, last) whose lines are wider than they are,
// each up to its widest line, in proportion to what it lacks: text keeps to as few lines as the
// room allows.
void widenToLines(std::vector<double>& widths, const std::vector<double>& lines, int first, int last, double spare) {
  double lacking = 0;
  for (int c = first; c < last; ++c) lacking += std::max(0.0, lines[static_cast<size_t>(c)] - widths[static_cast<size_t>(c)]);
  if (spare <= 0 || lacking <= 0) return;
  const double share = std::min(1.0, spare / lacking);
  for (int c = first; c < last; ++c) {
    const auto i = static_cast<size_t>(c);
    widths[i] += std::max(0.0, lines[i] - widths[i]) * share;
  }
}

// A sheet: each column as wide as its widest line, but no wider than the sheet has it where its
// text would need more, never narrower than its widest word, number or date, and no wider than
// the page. A sheet that does not fit the text width is scaled down to fit when it need not be
// scaled below 70 %; otherwise it is printed across pages as a spreadsheet prints: the
// columns that fit one page width, down all the rows, then the next columns. Answers those
// bands, or nothing when the sheet fits.
std::vector<TablePart> fitSheet(QTextDocument& document, QTextTable& table, double width, QPaintDevice* device) {
  const QTextTableFormat tf = table.format();
  const int columns = table.columns();
  const double perColumn = 2.0 * tf.cellPadding() + 2.0 * tf.border() + 2.0;
  const double room = width - 2.0 * tf.border() - 1.0;
  const QList<qreal> sheet = tf.property(kSheetColumnWidthsProperty).value<QList<qreal>>();
  std::vector<double> widths(static_cast<size_t>(columns)), lines(static_cast<size_t>(columns));
  double total = 0;
  // The columns' widths for the letters as they are set, the sheet's widths at `scale`.
  auto measure = [&](double scale) {
    const ColumnNeeds needs = measureColumns(table, device);
    total = 0;
    for (int c = 0; c < columns; ++c) {
      const auto i = static_cast<size_t>(c);
      const double own = c < sheet.size() && sheet[c] > 0 ? sheet[c] * scale : room;
      lines[i] = std::min(needs.line[i], room - perColumn);
      widths[i] = std::min(std::max(needs.word[i], std::min(needs.line[i], own)), room - perColumn);
      total += widths[i] + perColumn;
    }
  };
  measure(1.0);
  // The share of the text that scales with the letters (padding and borders do not).
  const double fixed = perColumn * columns;
  auto fitting = [&] { return (room - fixed) / std::max(1.0, total - fixed) * 0.99; };
  constexpr double kLeastScale = 0.7;
  if (total > room && fitting() >= kLeastScale) {
    // Scaled, and measured again as the letters are set: their sizes are rounded.
    double scale = 1.0;
    for (int round = 0; round < 2 && total > room; ++round) {
      const double factor = fitting();
      scaleLetters(document, table, factor);
      scale *= factor;
      measure(scale);
    }
  }
  if (total <= room) {
    widenToLines(widths, lines, 0, columns, room - total);
    bool natural = true;  // every column as wide as its widest line: the layout sizes them so
    for (int c = 0; c < columns; ++c) natural = natural && widths[static_cast<size_t>(c)] >= lines[static_cast<size_t>(c)] - 0.01;
    if (!natural) setColumnWidths(table, columnConstraints(widths, perColumn, width));
    return {};
  }
  // The bands of columns that fit a page each, their columns widened where text wraps.
  std::vector<int> starts{0};
  double used = 0;
  for (int c = 0; c < columns; ++c) {
    const double w = widths[static_cast<size_t>(c)] + perColumn;
    if (used > 0 && used + w > room) {
      starts.push_back(c);
      used = 0;
    }
    used += w;
  }
  starts.push_back(columns);
  std::vector<TablePart> bands;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    double band = 0;
    for (int c = starts[b]; c < starts[b + 1]; ++c) band += widths[static_cast<size_t>(c)] + perColumn;
    widenToLines(widths, lines, starts[b], starts[b + 1], room - band);
    bands.push_back(TablePart{0, table.rows(), starts[b], starts[b + 1],
                              columnConstraints(std::vector<double>(widths.begin() + starts[b], widths.begin() + starts[b + 1]),
                                                perColumn, width)});
  }
  return bands;
}

// Keeps every row of a sheet on one page: the layout would break a row whose text has several
// lines where the page ends, and draw the lines of the one page in the other's margin (a row of
// one line it moves whole to the next page). Sheets start at the top of a page; their rows are
// measured once on a page too tall to end, and a sheet where a row of several lines would
// meet the end of a page is cut into the rows that fit a page. A row taller than a page is left
// to break. Answers the cuts.
TableCuts sheetPages(QTextDocument& document, double pageHeight) {
  std::vector<QTextTable*> sheets;
  for (QTextFrame* frame : document.rootFrame()->childFrames())
    if (auto* table = qobject_cast<QTextTable*>(frame); table && table->rows() > 1 && table->format().boolProperty(kSheetTableProperty))
      sheets.push_back(table);
  TableCuts cuts;
  if (sheets.empty()) return cuts;
  // Where each row's text starts below its table's top (-1: every cell of the row belongs to
  // a cell above), and where the table ends.
  const QSizeF page = document.pageSize();
  document.setPageSize(QSizeF(page.width(), 1e9));
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  layout->documentSize();
  std::vector<std::vector<double>> tops(sheets.size());
  std::vector<std::vector<bool>> lined(sheets.size());  // the row has a cell of several lines
  for (size_t t = 0; t < sheets.size(); ++t) {
    QTextTable* table = sheets[t];
    const QRectF frame = layout->frameBoundingRect(table);
    for (int r = 0; r < table->rows(); ++r) {
      double top = -1;
      bool several = false;
      for (int c = 0; c < table->columns(); ++c) {
        const QTextTableCell cell = table->cellAt(r, c);
        if (cell.row() != r || cell.column() != c) continue;
        const QTextBlock first = cell.firstCursorPosition().block();
        if (top < 0) top = layout->blockBoundingRect(first).top() - frame.top();
        several = several || first != cell.lastCursorPosition().block() || (first.layout() && first.layout()->lineCount() > 1);
      }
      tops[t].push_back(top);
      lined[t].push_back(several);
    }
    tops[t].push_back(frame.height());
  }
  document.setPageSize(page);
  for (size_t t = 0; t < sheets.size(); ++t) {
    const QTextTable* table = sheets[t];
    const std::vector<double>& top = tops[t];
    const double above = top[0], room = pageHeight - 2.0;  // where rows start in a table; a little to spare
    // The first row of each page: the rows before it end within the page; a row that starts a
    // page stays there, however tall.
    std::vector<int> starts{0};
    bool needed = false;
    for (int r = 1; r < table->rows(); ++r) {
      if (top[static_cast<size_t>(r)] < 0) continue;
      size_t next = static_cast<size_t>(r) + 1;
      while (top[next] < 0) ++next;
      if (top[next] - (top[static_cast<size_t>(starts.back())] - above) <= room) continue;
      starts.push_back(r);
      needed = needed || lined[t][static_cast<size_t>(r)];
    }
    if (!needed) continue;
    starts.push_back(table->rows());
    std::vector<TablePart>& parts = cuts[table];
    for (size_t p = 0; p + 1 < starts.size(); ++p) parts.push_back(TablePart{starts[p], starts[p + 1], 0, table->columns(), {}});
  }
  return cuts;
}

// Tables that do not fit the text width, sheets and the tables of text documents; answers the
// bands wide sheets are cut into.
TableCuts fitWideTables(QTextDocument& document, double width, QPaintDevice* device) {
  TableCuts cuts;
  for (QTextFrame* frame : document.rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table || table->columns() == 0) continue;
    if (!table->format().boolProperty(kSheetTableProperty)) {
      fitTextTable(document, *table, width, device);
    } else if (std::vector<TablePart> bands = fitSheet(document, *table, width, device); !bands.empty()) {
      cuts[table] = std::move(bands);
    }
  }
  return cuts;
}

// A document printed: the caller's, or one made from it (owned); the lengths it holds in
// pixels of the screen while it is printed, given back when done.
struct Printed {
  std::unique_ptr<QTextDocument> owned;
  QTextDocument* document = nullptr;
  std::unique_ptr<ScreenPixelLengths> lengths;  // goes before the document it changes
  static Printed own(std::unique_ptr<QTextDocument> made) {
    QTextDocument* d = made.get();
    return Printed{std::move(made), d, nullptr};
  }
  void drop() {
    lengths.reset();
    owned.reset();
    document = nullptr;
  }
};

}  // namespace

PrintResult printRichText(QTextDocument& document, const QSizeF& paper, const QMarginsF& margins, const QString& path,
                          const std::function<bool()>& cancelled) {
  PrintResult result;
  const double side = std::max(0.0, margins.left());
  const double top = std::max(0.0, margins.top());
  const double bottom = std::max(0.0, margins.bottom());
  const QSizeF body(paper.width() - 2.0 * side, paper.height() - top - bottom);
  if (!paper.isValid() || body.width() < 1.0 || body.height() < 1.0) {
    result.error = QStringLiteral("the page leaves no room for text");
    return result;
  }
  // A converted document belongs to no thread: the printing thread takes it over.
  if (!document.thread()) document.moveToThread(QThread::currentThread());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    result.error = file.errorString();
    return result;
  }
  {
    QPdfWriter writer(&file);
    writer.setResolution(72);  // one device unit is one point
    writer.setPageLayout(QPageLayout(QPageSize(paper, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer.setCreator(QStringLiteral("Lectern"));

    document.documentLayout()->setPaintDevice(&writer);
    // The document outlives the writer: it lets go of it on every way out.
    struct LetGo {
      QTextDocument& document;
      ~LetGo() { document.documentLayout()->setPaintDevice(nullptr); }
    } letGo{document};
    drawPicturesAtTheirSize(*document.documentLayout());
    document.setDocumentMargin(0);
    document.setPageSize(body);
    // What is printed: the document, or documents made from it with its wide sheets cut into
    // bands and sheets cut into the rows each page holds, each from a new page.
    const ScreenPixelScale scale = screenPixelScale(&writer);
    std::vector<Printed> printed;
    if (const TableCuts bands = fitWideTables(document, body.width(), &writer); !bands.empty()) {
      for (auto& part : cutTables(document, bands, &scale)) printed.push_back(Printed::own(std::move(part)));
    } else {
      printed.push_back(Printed{nullptr, &document, std::make_unique<ScreenPixelLengths>(document, scale)});
    }
    std::vector<Printed> paged;
    for (Printed& p : printed) {
      const TableCuts pages = sheetPages(*p.document, body.height());
      if (pages.empty()) {
        paged.push_back(std::move(p));
        continue;
      }
      // Copied with the lengths as the layout takes them, as in their source.
      for (auto& part : cutTables(*p.document, pages, nullptr)) paged.push_back(Printed::own(std::move(part)));
      if (p.owned) p.drop();  // one copy of each part at a time
      else paged.push_back(Printed{nullptr, nullptr, std::move(p.lengths)});  // keeps the caller's lengths to restore
    }
    printed = std::move(paged);
    int pages = 0;
    for (Printed& p : printed) {
      if (!p.document) continue;
      splitParagraphsAtPageBreaks(*p.document, body.height());
      p.document->markContentsDirty(0, p.document->characterCount());
      pages += std::max(1, p.document->pageCount());
    }

    QPainter painter;
    if (!painter.begin(&writer)) {
      result.error = QStringLiteral("the PDF cannot be started");
      file.cancelWriting();
      return result;
    }
    bool stopped = false;
    int page = 0;
    for (const Printed& p : printed) {
      if (!p.document) continue;
      QAbstractTextDocumentLayout* layout = p.document->documentLayout();
      for (int own = 0, count = std::max(1, p.document->pageCount()); own < count && !stopped; ++own, ++page) {
        if (cancelled && cancelled()) {
          stopped = true;
          break;
        }
        if (page > 0 && !writer.newPage()) {
          result.error = QStringLiteral("a page cannot be added");
          stopped = true;
          break;
        }
        const QRectF slice(0, own * body.height(), body.width(), body.height());
        painter.save();
        painter.translate(side, top - slice.top());
        painter.setClipRect(slice);
        QAbstractTextDocumentLayout::PaintContext context;
        // Lines touching the slice's edges belong to the neighbouring pages: leave them out, so
        // that no clipped text of theirs is written to this page.
        context.clip = slice.adjusted(0, 0.5, 0, -0.5);
        layout->draw(&painter, context);
        painter.restore();
      }
      if (stopped) break;
    }
    painter.end();
    if (stopped) {
      if (result.error.isEmpty()) result.error = QStringLiteral("cancelled");
      file.cancelWriting();
      return result;
    }
    result.pages = pages;
  }
  if (!file.commit()) {
    result.error = file.errorString();
    result.pages = 0;
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace revengekit

#include "RichTextPrinter.moc"
