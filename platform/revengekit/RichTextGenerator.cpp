/*
 * Builds a QTextDocument from librevenge's text and spreadsheet callbacks (page spans, paragraphs,
 * spans, lists, notes, tables, sheets and pictures), writing everything through the single
 * cursor_. The character formats of open spans sit on spanStack_, open list levels on lists_, and
 * open tables on tables_, where the innermost is always back(). A sheet cell is not placed when it
 * opens: openSheetCell only records it as pending, and placeSheetCell moves the cursor into it,
 * adding a table column for it if needed, just before its first content. The sheet's table
 * therefore gets columns only for cells that show something, and closeTable then applies merged
 * spans and column widths. takeDocument ends the build and hands the document over.
 */
#include "platform/revengekit/RichTextGenerator.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/foundation/log.h"
#include "platform/revengekit/Pictures.h"

namespace revengekit {

namespace {

// Gives an empty string when the property is absent, otherwise its value decoded as UTF-8.
QString str(const librevenge::RVNGPropertyList& props, const char* name) {
  const librevenge::RVNGProperty* p = props[name];
  return p ? QString::fromUtf8(p->getStr().cstr()) : QString();
}

// `fallback` stands in only for an absent property; a present one is read as it is.
int integer(const librevenge::RVNGPropertyList& props, const char* name, int fallback) {
  const librevenge::RVNGProperty* p = props[name];
  return p ? p->getInt() : fallback;
}

// Only "#" forms are taken; a colour name such as "red" or an unparseable value gives an invalid
// colour, which callers treat as not set.
QColor colour(const QString& text) {
  if (!text.startsWith(QLatin1Char('#'))) return QColor();
  QColor c(text);
  return c.isValid() ? c : QColor();
}

// A line style counts as drawn when it is given and is not "none": "solid" is on, while "" and
// "none" are off.
bool isOn(const QString& lineStyle) { return !lineStyle.isEmpty() && lineStyle != QLatin1String("none"); }

// Paper sides are taken only between 72 points and this bound.
constexpr double kMaxPaper = 14400.0;  // 200 inches

}  // namespace

// Converts a length to points: 1.5 inches gives 108, 240 twips give 12, and a generic number is
// read as inches. An absent, non-finite or otherwise-united value (such as a percentage) gives
// `fallback`.
double lengthInPoints(const librevenge::RVNGPropertyList& props, const char* name, double fallback) {
  const librevenge::RVNGProperty* p = props[name];
  if (!p) return fallback;
  const double v = p->getDouble();
  if (!std::isfinite(v)) return fallback;
  switch (p->getUnit()) {
    case librevenge::RVNG_INCH: return v * 72.0;
    case librevenge::RVNG_POINT: return v;
    case librevenge::RVNG_TWIP: return v / 20.0;
    case librevenge::RVNG_GENERIC: return v * 72.0;
    default: return fallback;
  }
}

RichTextGenerator::RichTextGenerator() : document_(std::make_unique<QTextDocument>()) {
  // The document is only built by appending, so no undo history is kept for the edits.
  document_->setUndoRedoEnabled(false);
  // Design metrics make the layout use the fonts' unhinted widths, so lines break the same
  // whatever the screen.
  document_->setUseDesignMetrics(true);
  // The frame adds no margin around the text; page margins are held in page_.
  document_->setDocumentMargin(0);
  QFont font(QStringLiteral("Times New Roman"));
  font.setPointSizeF(12.0);
  font.setStyleStrategy(QFont::PreferNoShaping);  // see currentFormat()
  document_->setDefaultFont(font);
  // Lines break between words; a word wider than its line breaks where the line ends (the
  // printer keeps a sheet's columns as wide as their longest words where they fit the page).
  QTextOption option = document_->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Where a paragraph sets no tab stops, they stand every half inch, as in the word processors.
  option.setTabStopDistance(36.0);
  document_->setDefaultTextOption(option);
  document_->setIndentWidth(30.0);  // of a list level
  // The cursor starts at the start of the empty document; every later insertion goes through it.
  cursor_ = QTextCursor(document_.get());
}

RichTextGenerator::~RichTextGenerator() = default;

// Clears the cursor, the table states and the list levels first, because they hold pointers into
// the document. Afterwards document_ is null, and the callbacks that check it return early. The
// document is released from its thread only when it lives on the calling thread, since only the
// owning thread may move it; with no thread, a receiving thread can claim it.
std::unique_ptr<QTextDocument> RichTextGenerator::takeDocument() {
  cursor_ = QTextCursor();
  tables_.clear();
  lists_.clear();
  if (document_ && document_->thread() == QThread::currentThread()) document_->moveToThread(nullptr);
  return std::move(document_);
}

// ---- pages and paragraphs -----------------------------------------------------------------

void RichTextGenerator::openPageSpan(const librevenge::RVNGPropertyList& propList) {
  // Only the first page span sets the paper and margins; each later one only asks for a page break
  // before the next top-level block or table.
  if (abandoned_ || !document_) return;
  if (havePage_) {
    pageBreakPending_ = true;
    return;
  }
  havePage_ = true;
  // Absent sizes keep the current paper; a side outside 72 to 14,400 points keeps the old paper
  // whole.
  const double width = lengthInPoints(propList, "fo:page-width", page_.paper.width());
  const double height = lengthInPoints(propList, "fo:page-height", page_.paper.height());
  if (width >= 72.0 && width <= kMaxPaper && height >= 72.0 && height <= kMaxPaper) page_.paper = QSizeF(width, height);
  QMarginsF m(lengthInPoints(propList, "fo:margin-left", page_.margins.left()),
              lengthInPoints(propList, "fo:margin-top", page_.margins.top()),
              lengthInPoints(propList, "fo:margin-right", page_.margins.right()),
              lengthInPoints(propList, "fo:margin-bottom", page_.margins.bottom()));
  // Margins that leave less than an inch of text in either direction are not taken.
  const bool sane = m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0 &&
                    page_.paper.width() - 2.0 * m.left() >= 72.0 && page_.paper.height() - m.top() - m.bottom() >= 72.0;
  // Margins are taken all together or not at all: on 612 by 792 paper, top and bottom margins of
  // 400 each leave less than nothing, so the previous margins stay.
  if (sane) page_.margins = m;
}

void RichTextGenerator::beginBlock(const librevenge::RVNGPropertyList& propList) {
  // Counted even while ignoring, so the matching closeParagraph keeps the depth balanced.
  ++paragraphDepth_;
  if (ignoring()) return;
  // Inside a pending sheet cell, this moves the cursor into the cell before the paragraph is made.
  placeSheetCell();
  if (noteDepth_ > 0) {
    // A note's paragraphs run on inline.
    cursor_.insertText(QStringLiteral(" "), currentFormat());
    return;
  }
  QTextBlockFormat bf;
  // "end" is treated as right; any other or absent value gives left.
  const QString align = str(propList, "fo:text-align");
  if (align == QLatin1String("center")) bf.setAlignment(Qt::AlignHCenter);
  else if (align == QLatin1String("right") || align == QLatin1String("end")) bf.setAlignment(Qt::AlignRight);
  else if (align == QLatin1String("justify")) bf.setAlignment(Qt::AlignJustify);
  else bf.setAlignment(Qt::AlignLeft);
  // Margins below zero become zero, while the first-line indent may stay negative for a hanging
  // indent.
  bf.setLeftMargin(std::max(0.0, lengthInPoints(propList, "fo:margin-left", 0.0)));
  bf.setRightMargin(std::max(0.0, lengthInPoints(propList, "fo:margin-right", 0.0)));
  bf.setTopMargin(std::max(0.0, lengthInPoints(propList, "fo:margin-top", 0.0)));
  bf.setBottomMargin(std::max(0.0, lengthInPoints(propList, "fo:margin-bottom", 0.0)));
  bf.setTextIndent(lengthInPoints(propList, "fo:text-indent", 0.0));
  // Only a percentage line height is used, and only as a share between 0.5 and 4: 1.5 gives a
  // proportional height of 150.
  if (const librevenge::RVNGProperty* lh = propList["fo:line-height"]; lh && lh->getUnit() == librevenge::RVNG_PERCENT) {
    const double share = lh->getDouble();
    if (share >= 0.5 && share <= 4.0) bf.setLineHeight(share * 100.0, QTextBlockFormat::ProportionalHeight);
  }
  if (const librevenge::RVNGPropertyListVector* stops = propList.child("style:tab-stops")) {
    QList<QTextOption::Tab> tabs;
    for (unsigned long i = 0; i < stops->count(); ++i) {
      const librevenge::RVNGPropertyList& stop = (*stops)[i];
      // Stops without a position, or with a negative one, are skipped.
      const double position = lengthInPoints(stop, "style:position", -1.0);
      if (position < 0) continue;
      const QString type = str(stop, "style:type");
      QTextOption::TabType t = QTextOption::LeftTab;
      if (type == QLatin1String("right")) t = QTextOption::RightTab;
      else if (type == QLatin1String("center")) t = QTextOption::CenterTab;
      else if (type == QLatin1String("char")) t = QTextOption::DelimiterTab;
      const QString delimiter = str(stop, "style:char");
      // The delimiter matters only for a "char" stop; when none is given it is '.'.
      tabs.append(QTextOption::Tab(position, t, delimiter.isEmpty() ? QLatin1Char('.') : delimiter.at(0)));
    }
    bf.setTabPositions(tabs);
  }
  // Nothing has been written yet, so a page break here would leave the first page blank.
  const bool atStart = document_->isEmpty() && cursor_.position() == 0;
  // Page breaks apply only to top-level blocks; inside a table the pending break waits until the
  // table has closed.
  if (tables_.empty() && !atStart && (pageBreakPending_ || str(propList, "fo:break-before") == QLatin1String("page")))
    bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  if (tables_.empty()) pageBreakPending_ = false;
  const QTextCharFormat cf = currentFormat();
  // A fresh block is an empty one no paragraph has claimed yet (the document start, a new cell, or
  // the block after a table). It is reused, so no empty paragraph is left ahead of this one.
  if (blockFresh_) {
    cursor_.setBlockFormat(bf);
    // In a cell's first block this keeps the cell's span and background, which a plain
    // setBlockCharFormat would replace.
    cursor_.setBlockCharFormat(withCellProperties(cf));
  } else {
    cursor_.insertBlock(bf, cf);
  }
  blockFresh_ = false;
}

QTextCharFormat RichTextGenerator::withCellProperties(const QTextCharFormat& format) const {
  // The first block of a table cell holds the cell's format (its span, its background) as its
  // character format: the cell keeps those, the paragraph's letters are set over them.
  const QTextTable* table = cursor_.currentTable();
  // Outside a table, or in any block but the cell's first, the format is returned unchanged.
  if (!table) return format;
  const QTextTableCell cell = table->cellAt(cursor_);
  if (!cell.isValid() || cell.firstPosition() != cursor_.block().position()) return format;
  QTextCharFormat mark = format;
  // The paragraph's own background is dropped so that only the cell's background, if it has one,
  // is carried.
  mark.clearBackground();
  const QTextCharFormat own = cell.format();
  const auto properties = own.properties();
  for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
    const int id = it.key();
    // Copies the background and every property from the row span through the right border brush,
    // the range of cell properties in QTextFormat's numbering.
    if (id == QTextFormat::BackgroundBrush || (id >= QTextFormat::TableCellRowSpan && id <= QTextFormat::TableCellRightBorderBrush))
      mark.setProperty(id, it.value());
  }
  return mark;
}

void RichTextGenerator::openParagraph(const librevenge::RVNGPropertyList& propList) { beginBlock(propList); }

// Never goes below zero, so an unmatched close cannot unbalance later paragraphs.
void RichTextGenerator::closeParagraph() { paragraphDepth_ = std::max(0, paragraphDepth_ - 1); }

QTextCharFormat RichTextGenerator::currentFormat() const {
  // The innermost span's format already holds what the outer spans set, because openSpan starts
  // from currentFormat.
  if (!spanStack_.empty()) return spanStack_.back();
  QTextCharFormat base;
  // No ligatures: the PDF then holds "ffi" as three letters, which is what search and text
  // extraction look for.
  base.setFontStyleStrategy(QFont::PreferNoShaping);
  return base;
}

void RichTextGenerator::openSpan(const librevenge::RVNGPropertyList& propList) {
  // Starts from the enclosing format, so a property the span leaves out is inherited.
  QTextCharFormat f = currentFormat();
  const QString family = str(propList, "style:font-name");
  if (!family.isEmpty()) f.setFontFamilies({family});
  const double size = lengthInPoints(propList, "fo:font-size", -1.0);
  if (size >= 1.0 && size <= 1000.0) f.setFontPointSize(size);
  const QString weight = str(propList, "fo:font-weight");
  // "bold" or a number of at least 600 gives bold: "700" is bold, while "500" or "normal" (read as
  // 0) are normal.
  if (!weight.isEmpty()) f.setFontWeight(weight == QLatin1String("bold") || weight.toInt() >= 600 ? QFont::Bold : QFont::Normal);
  const QString style = str(propList, "fo:font-style");
  if (!style.isEmpty()) f.setFontItalic(style == QLatin1String("italic") || style == QLatin1String("oblique"));
  // Underline and strike-out change only when one of their keys is present, so a span silent about
  // them inherits the outer setting.
  if (propList["style:text-underline-type"] || propList["style:text-underline-style"])
    f.setFontUnderline(isOn(str(propList, "style:text-underline-type")) || isOn(str(propList, "style:text-underline-style")));
  if (propList["style:text-line-through-type"] || propList["style:text-line-through-style"])
    f.setFontStrikeOut(isOn(str(propList, "style:text-line-through-type")) || isOn(str(propList, "style:text-line-through-style")));
  if (QColor c = colour(str(propList, "fo:color")); c.isValid()) f.setForeground(c);
  if (QColor c = colour(str(propList, "fo:background-color")); c.isValid()) f.setBackground(c);
  const QString position = str(propList, "style:text-position");
  if (position.startsWith(QLatin1String("super"))) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  else if (position.startsWith(QLatin1String("sub"))) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  else if (!position.isEmpty()) {
    // Takes the first word as a percentage shift: "33% 58%" gives superscript, "-33% 58%"
    // subscript, and "0% 100%" leaves the alignment alone.
    const double shift = position.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char('%')).toDouble();
    if (shift > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (shift < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  }
  // Pushed in every case, so each closeSpan pops exactly the format its openSpan made.
  spanStack_.push_back(f);
}

void RichTextGenerator::closeSpan() {
  if (!spanStack_.empty()) spanStack_.pop_back();
}

void RichTextGenerator::insertText(const librevenge::RVNGString& text) {
  if (ignoring() || text.empty()) return;
  placeSheetCell();
  QString s = QString::fromUtf8(text.cstr());
  // A newline becomes a line separator, which breaks the line inside the paragraph; inserting '\n'
  // would start new blocks.
  s.replace(QLatin1Char('\n'), QChar::LineSeparator);
  cursor_.insertText(s, currentFormat());
  blockFresh_ = false;
  // Marks the cell as having its own text, so leaveCell does not add the cell's computed value as
  // well.
  if (!tables_.empty()) tables_.back().cellHasText = true;
}

// Goes through insertText, so a tab or a space also counts as text of a cell.
void RichTextGenerator::insertTab() { insertText(librevenge::RVNGString("\t")); }
void RichTextGenerator::insertSpace() { insertText(librevenge::RVNGString(" ")); }
// Unlike insertText, a line break does not mark the cell as having text, so the cell's computed
// value may still be added.
void RichTextGenerator::insertLineBreak() {
  if (ignoring()) return;
  placeSheetCell();
  cursor_.insertText(QString(QChar::LineSeparator), currentFormat());
  blockFresh_ = false;
}

void RichTextGenerator::insertField(const librevenge::RVNGPropertyList& propList) {
  // Page numbers and counts belong to the printed page; a field that carries its text shows it.
  const QString value = str(propList, "librevenge:field-content");
  // A field that carries no text inserts nothing.
  if (!value.isEmpty()) insertText(librevenge::RVNGString(value.toUtf8().constData()));
}

// ---- lists ----------------------------------------------------------------------------------

void RichTextGenerator::openOrderedListLevel(const librevenge::RVNGPropertyList& propList) {
  // The QTextList itself is made lazily, by the level's first element.
  lists_.push_back(ListLevel{true, str(propList, "style:num-format"), nullptr});
}

void RichTextGenerator::openUnorderedListLevel(const librevenge::RVNGPropertyList&) {
  lists_.push_back(ListLevel{false, QString(), nullptr});
}

void RichTextGenerator::closeListLevel() {
  if (!lists_.empty()) lists_.pop_back();
}

void RichTextGenerator::openListElement(const librevenge::RVNGPropertyList& propList) {
  // The block is made first, so the list can take the cursor's block.
  beginBlock(propList);
  if (ignoring() || noteDepth_ > 0 || lists_.empty()) return;
  ListLevel& level = lists_.back();
  if (level.list) {
    // Later elements of the level join the list made by its first element.
    level.list->add(cursor_.block());
    return;
  }
  QTextListFormat lf;
  // The indent is the nesting depth, in units of the document's indent width of 30 points.
  lf.setIndent(static_cast<int>(lists_.size()));
  if (level.ordered) {
    const QString f = level.numberFormat;
    // "a", "A", "i" and "I" choose letters or roman numerals; any other format, "1" or empty
    // included, gives decimal.
    lf.setStyle(f == QLatin1String("a")   ? QTextListFormat::ListLowerAlpha
                : f == QLatin1String("A") ? QTextListFormat::ListUpperAlpha
                : f == QLatin1String("i") ? QTextListFormat::ListLowerRoman
                : f == QLatin1String("I") ? QTextListFormat::ListUpperRoman
                                          : QTextListFormat::ListDecimal);
  } else {
    static const QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                     QTextListFormat::ListSquare};
    // Bullets cycle with depth: the third nested level gets squares and the fourth discs again.
    lf.setStyle(bullets[(lists_.size() - 1) % 3]);
  }
  level.list = cursor_.createList(lf);
}

// ---- notes ----------------------------------------------------------------------------------

void RichTextGenerator::openNote(const librevenge::RVNGPropertyList& propList) {
  // Counted even while ignoring, so closeNote keeps the depth balanced.
  if (ignoring()) {
    ++noteDepth_;
    return;
  }
  placeSheetCell();
  const QString number = str(propList, "librevenge:number");
  QTextCharFormat f = currentFormat();
  // A note numbered 3 opens as " [3: ", and closeNote adds "]"; its paragraphs run inline between
  // them.
  cursor_.insertText(number.isEmpty() ? QStringLiteral(" [") : QStringLiteral(" [%1: ").arg(number), f);
  blockFresh_ = false;
  ++noteDepth_;
}

void RichTextGenerator::closeNote() {
  // The depth drops first, so the bracket is written when the note itself was not ignored.
  noteDepth_ = std::max(0, noteDepth_ - 1);
  if (ignoring()) return;
  cursor_.insertText(QStringLiteral("]"), currentFormat());
}

// ---- tables and sheets ----------------------------------------------------------------------

void RichTextGenerator::openAnyTable(const librevenge::RVNGPropertyList& propList, const char* columnsKey, bool sized) {
  // An empty state is still pushed, so the matching close pops it; with a null table, every row
  // and cell call for it does nothing.
  if (ignoring() || noteDepth_ > 0) {
    tables_.push_back(TableState{});
    return;
  }
  placeSheetCell();
  std::vector<double> widths;
  if (const librevenge::RVNGPropertyListVector* columns = propList.child(columnsKey)) {
    // Repeated columns are expanded, up to 1,024 widths in all: a column repeated 3 times at 1
    // inch gives three widths of 72.
    for (unsigned long i = 0; i < columns->count() && widths.size() < 1024; ++i) {
      const librevenge::RVNGPropertyList& column = (*columns)[i];
      const int repeat = std::clamp(integer(column, "table:number-columns-repeated", 1), 1, 1024);
      const double w = lengthInPoints(column, "style:column-width", 0.0);
      for (int r = 0; r < repeat && widths.size() < 1024; ++r) widths.push_back(w);
    }
  }
  // A sheet's table starts with one column and gains those its cells show something in.
  const int columns = sized ? std::clamp<int>(static_cast<int>(widths.size()), 1, kMaxSheetColumns) : 1;
  QTextTableFormat tf;
  tf.setBorder(0.5);
  tf.setBorderBrush(QColor(0x80, 0x80, 0x80));
  tf.setBorderCollapse(true);
  tf.setCellPadding(2);
  tf.setCellSpacing(0);
  tf.setAlignment(Qt::AlignLeft);
  double total = 0;
  for (double w : widths) total += std::max(0.0, w);
  // The room for the table is the text width shared among the columns of the tables it sits in.
  const double available = columnWidth();
  if (!sized) {
    // A sheet's columns are laid out by the printer, from their content and the sheet's widths.
  } else if (total > 0 && static_cast<int>(widths.size()) == columns) {
    // Shares, not fixed lengths: the layout takes a fixed length as pixels of the screen, not
    // as points of the page. A table wider than its room is narrowed to it.
    QList<QTextLength> constraints;
    // Widths of 72 and 144 in a 468-point column give shares of 33.3% and 66.7%, and a table width
    // of 100 × 216 / 468, about 46%.
    for (double w : widths) constraints.append(QTextLength(QTextLength::PercentageLength, 100.0 * std::max(0.0, w) / total));
    tf.setColumnWidthConstraints(constraints);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100.0 * std::min(1.0, total / available)));
  } else {
    // Without a width for every column, as when none were given or when they exceed the column
    // limit, the table takes the full width.
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  }
  // A pending page break goes before a top-level table, unless nothing has been written yet.
  if (pageBreakPending_ && tables_.empty() && !(document_->isEmpty() && cursor_.position() == 0))
    tf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  if (tables_.empty()) pageBreakPending_ = false;
  if (!sized) tf.setProperty(kSheetTableProperty, true);
  TableState state;
  state.table = cursor_.insertTable(1, columns, tf);
  state.sheet = !sized;
  // A sheet's widths are kept by sheet column, for closeTable to pick out the columns it shows.
  if (state.sheet) state.sheetWidths = std::move(widths);
  tables_.push_back(std::move(state));
}

void RichTextGenerator::nextRow() {
  // The table starts with one row, so the first call only moves to row 0; later calls append rows
  // unless a row span has already made them.
  TableState& st = tables_.back();
  if (!st.table) return;
  ++st.row;
  st.column = 0;
  if (st.row >= st.table->rows()) st.table->appendRows(st.row - st.table->rows() + 1);
}

void RichTextGenerator::enterCell(int column, int columnSpan, int rowSpan) {
  TableState& st = tables_.back();
  if (!st.table) return;
  // A refused cell still open is closed first, so its hidden_ count is given back.
  if (st.cellRefused) leaveCell();  // the last one was not closed
  if (st.row < 0) nextRow();
  if (column < 0 || column >= kMaxSheetColumns) {
    // Beyond the widest table: what the cell holds is left out.
    st.cellRefused = true;
    ++hidden_;
    return;
  }
  // Clamps the spans to the table's limits; a cell at column 2 spanning 3 in a 3-column table
  // makes the table grow to 5 columns before the merge.
  columnSpan = std::clamp(columnSpan, 1, kMaxSheetColumns - column);
  rowSpan = std::clamp(rowSpan, 1, 256);
  if (column + columnSpan > st.table->columns()) st.table->appendColumns(column + columnSpan - st.table->columns());
  if (st.row + rowSpan > st.table->rows()) st.table->appendRows(st.row + rowSpan - st.table->rows());
  if (columnSpan > 1 || rowSpan > 1) st.table->mergeCells(st.row, column, rowSpan, columnSpan);
  cursor_ = st.table->cellAt(st.row, column).firstCursorPosition();
  blockFresh_ = true;
  // The next cell, given no column of its own, starts after this one's span.
  st.column = column + columnSpan;
  st.cellHasText = false;
  st.cellValue.clear();
}

void RichTextGenerator::leaveCell() {
  if (tables_.empty()) return;
  TableState& st = tables_.back();
  // A refused cell wrote nothing, and leaving it gives back the hidden_ count it took.
  if (st.cellRefused) {
    st.cellRefused = false;
    hidden_ = std::max(0, hidden_ - 1);
    return;
  }
  if (!st.table || ignoring()) {
    st.cellPending = st.cellPlaced = false;
    return;
  }
  // The computed value, such as a number or date, is written only when the cell wrote no text of
  // its own.
  const bool showsValue = !st.cellHasText && !st.cellValue.isEmpty();
  if (showsValue) {
    placeSheetCell();
    cursor_.insertText(st.cellValue, currentFormat());
    blockFresh_ = false;
  }
  if (st.sheet && st.cellPlaced) {
    // Text starts at the left, numbers end at the right, unless the sheet says otherwise.
    const QString& a = st.cell.align;
    // With no alignment given, a shown value ends at the right and text starts at the left;
    // "start" or any other value gives left.
    Qt::Alignment align = showsValue ? Qt::AlignRight : Qt::AlignLeft;
    if (a == QLatin1String("center")) align = Qt::AlignHCenter;
    else if (a == QLatin1String("end") || a == QLatin1String("right")) align = Qt::AlignRight;
    else if (!a.isEmpty()) align = Qt::AlignLeft;
    const QTextTableCell cell = st.table->cellAt(cursor_);
    QTextBlockFormat bf;
    bf.setAlignment(align);
    QTextCursor c = cell.firstCursorPosition();
    // Selects every block of the cell, so the alignment applies to all its paragraphs.
    c.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
    c.mergeBlockFormat(bf);
    // Spans are kept in sheet columns and merged in closeTable, once every column the table shows
    // is known.
    if (st.cell.columnSpan > 1 || st.cell.rowSpan > 1)
      st.merges.push_back(Merge{st.row, st.cell.column, st.cell.rowSpan, st.cell.columnSpan});
  }
  st.cellPending = st.cellPlaced = false;
  st.cellHasText = false;
  st.cellValue.clear();
}

int RichTextGenerator::tableColumn(TableState& st, int sheetColumn, bool make) {
  // sheetColumns holds, sorted, the sheet column each table column shows, so an index is a table
  // column. With {0, 4}, sheet column 2 gets index 1 and a column inserted there, giving {0, 2,
  // 4}.
  auto it = std::lower_bound(st.sheetColumns.begin(), st.sheetColumns.end(), sheetColumn);
  const int index = static_cast<int>(it - st.sheetColumns.begin());
  if (it != st.sheetColumns.end() && *it == sheetColumn) return index;
  // With `make` false, a sheet column the table does not show gives -1.
  if (!make) return -1;
  // The table is made with one column, which the first column shown takes.
  if (!st.sheetColumns.empty()) st.table->insertColumns(index, 1);
  st.sheetColumns.insert(it, sheetColumn);
  return index;
}

void RichTextGenerator::placeSheetCell() {
  if (tables_.empty()) return;
  TableState& st = tables_.back();
  // Only a pending cell is placed, once; plain table cells are never pending, so for them this
  // does nothing.
  if (!st.cellPending || !st.table) return;
  st.cellPending = false;
  st.cellPlaced = true;
  if (st.row < 0) nextRow();
  // The row comes from the sheet's row callbacks, and the column is the table column made or found
  // for the cell's sheet column.
  cursor_ = st.table->cellAt(st.row, tableColumn(st, st.cell.column, true)).firstCursorPosition();
  blockFresh_ = true;
}

void RichTextGenerator::openTable(const librevenge::RVNGPropertyList& propList) {
  openAnyTable(propList, "librevenge:table-columns", true);
}

void RichTextGenerator::openTableRow(const librevenge::RVNGPropertyList&) {
  if (!tables_.empty()) nextRow();
}

void RichTextGenerator::openTableCell(const librevenge::RVNGPropertyList& propList) {
  // The cell's column is the one after the last cell's span.
  if (tables_.empty() || !tables_.back().table) return;
  enterCell(tables_.back().column, integer(propList, "table:number-columns-spanned", 1),
            integer(propList, "table:number-rows-spanned", 1));
  if (tables_.back().cellRefused) return;
  // Sets the background on the cell's format; withCellProperties keeps it when the cell's first
  // paragraph sets its own format.
  if (QColor c = colour(str(propList, "fo:background-color")); c.isValid()) {
    TableState& st = tables_.back();
    QTextTableCell cell = st.table->cellAt(cursor_);
    QTextCharFormat cf = cell.format();
    cf.setBackground(c);
    cell.setFormat(cf);
  }
}

void RichTextGenerator::closeTableCell() { leaveCell(); }

void RichTextGenerator::insertCoveredTableCell(const librevenge::RVNGPropertyList&) {
  // A covered cell only advances the column, so the next cell lands after the span that covers it.
  if (!tables_.empty()) ++tables_.back().column;
}

void RichTextGenerator::closeTable() {
  if (tables_.empty()) return;
  TableState st = std::move(tables_.back());
  tables_.pop_back();
  // A refused cell left open at the close gives back its hidden_ count.
  if (st.cellRefused) hidden_ = std::max(0, hidden_ - 1);
  if (!st.table || !document_) return;
  for (const Merge& m : st.merges) {
    // Over the columns shown within the span, and the rows the sheet has.
    const int first = tableColumn(st, m.column, false);
    const auto end = std::lower_bound(st.sheetColumns.begin(), st.sheetColumns.end(), m.column + m.columnSpan);
    // Counts the shown columns inside the span: with sheetColumns {0, 1, 3, 5}, a merge from
    // column 1 spanning 3 covers table columns 1 and 2.
    const int columns = static_cast<int>(end - st.sheetColumns.begin()) - first;
    // Rows are limited to those the table actually has.
    const int rows = std::min(m.rowSpan, st.table->rows() - m.row);
    if (first >= 0 && (columns > 1 || rows > 1)) st.table->mergeCells(m.row, first, rows, columns);
  }
  if (st.sheet) {
    // The sheet's widths of the columns the table shows.
    QList<qreal> widths;
    for (int column : st.sheetColumns)
      widths.append(column < static_cast<int>(st.sheetWidths.size()) ? std::max(0.0, st.sheetWidths[static_cast<size_t>(column)]) : 0.0);
    QTextTableFormat tf = st.table->format();
    tf.setProperty(kSheetColumnWidthsProperty, QVariant::fromValue(widths));
    st.table->setFormat(tf);
  }
  cursor_ = st.table->lastCursorPosition();
  // lastCursorPosition lies in the last cell; NextBlock moves to the block that follows the table.
  cursor_.movePosition(QTextCursor::NextBlock);
  // That block counts as fresh when it holds only its separator, so the next paragraph reuses it.
  blockFresh_ = cursor_.block().length() <= 1;
}

void RichTextGenerator::openSheet(const librevenge::RVNGPropertyList& propList) {
  // A top-level sheet after any content starts on a new page.
  if (!ignoring() && tables_.empty() && (cursor_.position() > 0 || !document_->isEmpty())) pageBreakPending_ = true;
  openAnyTable(propList, "librevenge:columns", false);
}

void RichTextGenerator::closeSheet() { closeTable(); }

void RichTextGenerator::openSheetRow(const librevenge::RVNGPropertyList&) {
  if (!tables_.empty()) nextRow();
}

void RichTextGenerator::openSheetCell(const librevenge::RVNGPropertyList& propList) {
  if (tables_.empty() || !tables_.back().table) return;
  TableState& st = tables_.back();
  // A cell still open, whether pending, placed or refused, is closed first.
  if (st.cellPending || st.cellPlaced || st.cellRefused) leaveCell();  // the last one was not closed
  // Without a column, the cell follows the previous one's span; without a row, row 0 is assumed
  // for the bounds check.
  const int column = integer(propList, "librevenge:column", st.column);
  const int row = integer(propList, "librevenge:row", 0);
  st.cellHasText = false;
  st.cellValue.clear();
  if (column < 0 || column >= kMaxSheetColumns || row < 0 || row >= kMaxSheetRows) {
    // No sheet holds it: what the cell holds is left out.
    st.cellRefused = true;
    ++hidden_;
    return;
  }
  st.cell.column = column;
  // Spans are clamped to stay within the sheet limits from the cell's column and row.
  st.cell.columnSpan = std::clamp(integer(propList, "table:number-columns-spanned", 1), 1, kMaxSheetColumns - column);
  st.cell.rowSpan = std::clamp(integer(propList, "table:number-rows-spanned", 1), 1, kMaxSheetRows - row);
  st.cell.align = str(propList, "fo:text-align");
  st.column = column + st.cell.columnSpan;
  st.cellPending = true;
  // The value is computed now, though leaveCell shows it only if the cell writes nothing.
  st.cellValue = cellValueText(propList);
}

void RichTextGenerator::defineSheetNumberingStyle(const librevenge::RVNGPropertyList& propList) {
  const QString name = str(propList, "librevenge:name");
  // An unnamed style is dropped; a later style with the same name replaces the earlier one.
  if (name.isEmpty()) return;
  NumberingStyle style;
  // Decimal places are clamped to 0 to 15; when they are absent the style keeps its default.
  if (propList["number:decimal-places"]) style.decimals = std::clamp(integer(propList, "number:decimal-places", 0), 0, 15);
  if (const librevenge::RVNGPropertyListVector* parts = propList.child("librevenge:format")) {
    for (unsigned long i = 0; i < parts->count(); ++i) {
      const librevenge::RVNGPropertyList& part = (*parts)[i];
      const QString type = str(part, "librevenge:value-type");
      // Each part is kept as its type paired with its literal text, for "text" parts, or with its
      // number style, such as "long".
      style.dateParts.emplace_back(type, type == QLatin1String("text") ? str(part, "librevenge:text") : str(part, "number:style"));
    }
  }
  numbering_[name] = style;
}

QString RichTextGenerator::cellValueText(const librevenge::RVNGPropertyList& props) const {
  const QString type = str(props, "librevenge:value-type");
  // String and text cells give nothing, so their own text is what shows.
  if (type.isEmpty() || type == QLatin1String("string") || type == QLatin1String("text")) return QString();
  NumberingStyle style;
  if (auto it = numbering_.find(str(props, "librevenge:numbering-name")); it != numbering_.end()) style = it->second;
  auto number = [&](double v, int fallbackDecimals) {
    const int decimals = style.decimals >= 0 ? style.decimals : fallbackDecimals;
    // Style decimals win, then the caller's, then six significant digits: 0.125 gives "0.125", and
    // 1234567 gives "1.23457e+06".
    return decimals >= 0 ? QString::number(v, 'f', decimals) : QString::number(v, 'g', 6);
  };
  const librevenge::RVNGProperty* value = props["librevenge:value"];
  if (!value) value = props["office:value"];
  if (type == QLatin1String("date")) {
    const int year = integer(props, "librevenge:year", 0), month = integer(props, "librevenge:month", 0),
              day = integer(props, "librevenge:day", 0);
    // All-zero date parts give no text.
    if (year == 0 && month == 0 && day == 0) return QString();
    if (style.dateParts.empty())
      return QStringLiteral("%1-%2-%3").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
    QString out;
    for (const auto& [part, extra] : style.dateParts) {
      const bool isLong = extra == QLatin1String("long");
      if (part == QLatin1String("text")) out += extra;
      else if (part == QLatin1String("day")) out += QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'));
      else if (part == QLatin1String("month")) out += QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'));
      else if (part == QLatin1String("year")) out += isLong ? QString::number(year) : QStringLiteral("%1").arg(year % 100, 2, 10, QLatin1Char('0'));
    }
    return out;
  }
  if (type == QLatin1String("time")) {
    // Hours, minutes and seconds are padded to two digits each: 9, 5 and 0 give "09:05:00".
    return QStringLiteral("%1:%2:%3")
        .arg(integer(props, "librevenge:hours", 0), 2, 10, QLatin1Char('0'))
        .arg(integer(props, "librevenge:minutes", 0), 2, 10, QLatin1Char('0'))
        .arg(integer(props, "librevenge:seconds", 0), 2, 10, QLatin1Char('0'));
  }
  if (!value) return QString();
  const double v = value->getDouble();
  if (!std::isfinite(v)) return QStringLiteral("#N/A");  // a formula without a number
  // A share is shown multiplied by 100: 0.256 gives "25.6%".
  if (type == QLatin1String("percentage") || type == QLatin1String("percent")) return number(v * 100.0, -1) + QLatin1Char('%');
  // Currency gets two decimals unless the style sets its own, so 3.5 gives "3.50".
  if (type == QLatin1String("currency")) return number(v, 2);
  if (type == QLatin1String("boolean") || type == QLatin1String("bool")) return v != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  return number(v, -1);
}

void RichTextGenerator::closeSheetCell() { leaveCell(); }

// ---- pictures -------------------------------------------------------------------------------

double RichTextGenerator::columnWidth() const {
  // The text width is divided by the column count of each table the cursor sits in: 468 points in
  // a 3-column table inside a 2-column one gives 78. The result never falls below 8.
  double width = page_.textWidth();
  for (const TableState& st : tables_)
    if (st.table && st.table->columns() > 0) width /= st.table->columns();
  return std::max(8.0, width);
}

void RichTextGenerator::openFrame(const librevenge::RVNGPropertyList& propList) {
  // Absent sizes are 0, which lets insertPicture fall back on the picture's own size.
  frameSize_ = QSizeF(lengthInPoints(propList, "svg:width", 0.0), lengthInPoints(propList, "svg:height", 0.0));
  frameOnPage_ = str(propList, "text:anchor-type") == QLatin1String("page");
}

void RichTextGenerator::closeFrame() {
  frameSize_ = QSizeF();
  frameOnPage_ = false;
}

void RichTextGenerator::insertBinaryObject(const librevenge::RVNGPropertyList& propList) {
  if (ignoring()) return;
  // A picture never costs the text around it: whatever fails here leaves the text as it was.
  try {
    insertPicture(propList);
  } catch (const std::exception& e) {
    ++droppedImages_;
    foundation::log(foundation::LogLevel::Warning, "revengekit", std::string("a picture was left out: ") + e.what());
  }
}

void RichTextGenerator::insertPicture(const librevenge::RVNGPropertyList& propList) {
  // The picture as the document gives it, and the other forms the document keeps of it.
  struct Form {
    QString label;
    QByteArray bytes;
    PictureKind kind;
  };
  std::vector<Form> forms;
  // Each form's bytes are decoded from base64 and classified by their content; a form without data
  // is skipped.
  auto add = [&forms](const librevenge::RVNGPropertyList& props) {
    const librevenge::RVNGProperty* data = props["office:binary-data"];
    if (!data) return;
    QByteArray bytes = QByteArray::fromBase64(QByteArray(data->getStr().cstr()));
    const PictureKind kind = pictureKind(bytes);
    forms.push_back(Form{str(props, "librevenge:mime-type"), std::move(bytes), kind});
  };
  add(propList);
  if (const librevenge::RVNGPropertyListVector* others = propList.child("librevenge:replacement-objects"))
    for (unsigned long i = 0; i < others->count(); ++i) add((*others)[i]);
  if (forms.empty()) return;
  for (const Form& form : forms) {
    // If any form is labelled as an embedded spreadsheet, the whole object is skipped.
    if (form.label == QLatin1String("image/wks-ods")) {
      foundation::log(foundation::LogLevel::Info, "revengekit", "an embedded spreadsheet was left out");
      return;
    }
  }
  // Vector forms first; the first that draws is taken.
  auto rank = [](PictureKind kind) {
    switch (kind) {
      case PictureKind::Emf: return 0;
      case PictureKind::PlaceableWmf:
      case PictureKind::Wmf: return 1;
      case PictureKind::Wpg: return 2;
      case PictureKind::Svg: return 3;
      case PictureKind::Pict: return 5;
      case PictureKind::Unknown: return 6;
      default: return 4;
    }
  };
  // Lower ranks come first: EMF, then WMF, WPG, SVG, bitmaps, PICT, then unknown. The stable sort
  // keeps the document's order within a rank.
  std::stable_sort(forms.begin(), forms.end(), [&](const Form& a, const Form& b) { return rank(a.kind) < rank(b.kind); });
  Picture picture;
  Picture undrawn;  // the first form that is not drawn but gives a size
  for (const Form& form : forms) {
    picture = readPicture(form.bytes, form.label);
    if (picture.drawable()) break;
    // When nothing draws, picture ends holding the last form read, so the size comes from undrawn.
    if (undrawn.size.isEmpty()) undrawn = picture;
  }
  QSizeF size = frameSize_;
  // The frame's size wins when both its sides are positive; otherwise the picture's own size is
  // used, or, failing that, the size of the first undrawn form.
  if (size.width() <= 0 || size.height() <= 0) size = picture.drawable() ? picture.size : undrawn.size;
  const bool drawn = picture.drawable() && !size.isEmpty();
  if (!drawn) {
    // Its place is kept in the text; a frame that has its place on the page stands in the text
    // here only to be seen, and an empty one would only push the text down.
    ++droppedImages_;
    // A frame placed on the page, with nothing to show, is dropped entirely.
    if (frameOnPage_) size = QSizeF();
    const Form& first = forms.front();
    foundation::log(foundation::LogLevel::Info, "revengekit",
                    std::string("a picture (") + pictureKindName(first.kind) + ", labelled " + first.label.toStdString() +
                        ") cannot be drawn" + (size.isEmpty() ? ": it is left out" : ": its place is kept"));
    // A picture not drawn but with a size still takes an image with no resource behind it, keeping
    // its place in the text.
    if (size.isEmpty()) return;
  }
  // Pictures wider than their column, or taller than a page, are scaled down to fit.
  const double maxWidth = columnWidth();
  const double maxHeight = std::max(8.0, page_.paper.height() - page_.margins.top() - page_.margins.bottom());
  // One factor scales both sides: 600 by 300 points in a 468-point column gives 0.78, so 468 by
  // 234.
  size *= std::min({1.0, maxWidth / size.width(), maxHeight / size.height()});
  // The counter makes each picture's resource name unique within the document.
  const QUrl name(QStringLiteral("lectern-picture:%1").arg(++imageCount_));
  if (drawn) {
    // The bitmap for whoever reads the document (an RTFD export); the printer draws a vector
    // picture from its drawing.
    document_->addResource(QTextDocument::ImageResource, name, pictureBitmap(picture, size, 2.0));
    if (picture.drawing) document_->addResource(QTextDocument::UserResource, name, QVariant::fromValue(picture.drawing));
  }
  QTextImageFormat f;
  f.setName(name.toString());
  f.setWidth(size.width());
  f.setHeight(size.height());
  // Placing the cell first lets a picture alone in a sheet cell show; the cell is then marked as
  // having content, so its value is not added.
  placeSheetCell();
  cursor_.insertImage(f);
  blockFresh_ = false;
  if (!tables_.empty()) tables_.back().cellHasText = true;
}

}  // namespace revengekit
