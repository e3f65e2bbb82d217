// Sheets through the Works kit and printed as the module prints them, checked against what
// libwps's own wks2csv prints of the same file: every cell whole on the page.
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <utility>
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/wpskit/QFWpsConverter.h"
#include "support/lotus_builder.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct End : QFWpsConverterDelegate {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  int32_t code = -1;
  std::shared_ptr<QFExportObject> exportObject;
  void QFWpsConverterDelegate_converterEnd(int32_t c, std::shared_ptr<QFExportObject> e, QFWpsConverter*) override {
    std::lock_guard lock(mutex);
    ended = true;
    code = c;
    exportObject = std::move(e);
    cv.notify_all();
  }
};

// Converts `sheet` with the Works kit and prints it to `pdf` on Letter paper with inch margins
// (the sheets here give those).
bool printSheet(const QString& sheet, const QString& pdf) {
  auto end = std::make_shared<End>();
  auto converter = QFWpsConverter::converterWithType(QFConverterFormat::formatWithType(1, sheet));
  converter->setDelegate(end);
  if (!converter->start()) return false;
  std::unique_lock lock(end->mutex);
  if (!end->cv.wait_for(lock, 60s, [&] { return end->ended; })) return false;
  if (end->code != QFConverterEndSucceeded || !end->exportObject) return false;
  return end->exportObject->print(pdf).ok;
}

// The cells wks2csv prints, row by row, its heading line left out.
std::vector<std::vector<QString>> csvCells(const QString& sheet) {
  std::vector<std::vector<QString>> rows;
  const QStringList lines = testsupport::runTool(QStringLiteral("wks2csv"), {sheet}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    std::vector<QString> cells;
    QString cell;
    bool quoted = false;
    for (QChar ch : lines[i]) {
      if (ch == QLatin1Char('"')) quoted = !quoted;
      else if (ch == QLatin1Char(',') && !quoted) cells.push_back(std::exchange(cell, QString()));
      else cell += ch;
    }
    cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Whether a printed figure shows the value wks2csv prints, as far as its digits go.
bool sameValue(const QString& printed, const QString& csv) {
  if (printed == csv) return true;
  // A formula without a value: the sheet shows NA.
  if (csv == QLatin1String("nan")) return printed == QLatin1String("#N/A");
  bool a = false, b = false;
  const double p = printed.toDouble(&a), c = csv.toDouble(&b);
  if (!a || !b) return false;
  const qsizetype e = printed.indexOf(QLatin1Char('e'));
  const QString mantissa = e < 0 ? printed : printed.left(e);
  const qsizetype dot = mantissa.indexOf(QLatin1Char('.'));
  const double decimals = dot < 0 ? 0.0 : static_cast<double>(mantissa.size() - dot - 1);
  const double exponent = e < 0 ? 0.0 : printed.mid(e + 1).toDouble();
  return std::fabs(p - c) <= 0.5 * std::pow(10.0, exponent - decimals) + 1e-12;
}

// The word boxes of a cell's text starting at word `first`: its words in order on one page, line
// after line, the lines it wraps to starting where its first does; empty when they are not.
std::vector<size_t> cellWords(const std::vector<testsupport::PdfWord>& words, size_t first, const QStringList& parts,
                              const std::vector<bool>& used) {
  std::vector<size_t> at{first};
  for (qsizetype k = 1; k < parts.size(); ++k) {
    const auto& before = words[at.back()];
    for (size_t j = at.back() + 1; j < words.size() && words[j].page == before.page; ++j) {
      const auto& w = words[j];
      const bool sameLine = std::fabs(w.box.top() - before.box.top()) < 1.0 && w.box.left() > before.box.left();
      const bool nextLine = w.box.top() > before.box.top() + 1.0 && std::fabs(w.box.left() - words[first].box.left()) < 1.0;
      if (!used[j] && w.text == parts[k] && (sameLine || nextLine)) {
        at.push_back(j);
        break;
      }
    }
    if (at.size() != static_cast<size_t>(k) + 1) return {};
  }
  return at;
}

// Finds every cell in the PDF, each word box serving one cell: a value (one word) as one word
// box, a text as cellWords() finds it. Answers what was not found.
std::vector<std::string> cellsNotFound(const testsupport::PdfLayout& layout, const std::vector<std::vector<QString>>& rows) {
  const auto& words = layout.words;
  std::vector<bool> used(words.size(), false);
  std::vector<QString> cells;
  for (const auto& row : rows)
    for (const QString& cell : row)
      if (!cell.trimmed().isEmpty()) cells.push_back(cell);
  // Cells printed as wks2csv prints them first, then values printed to fewer digits.
  for (bool exact : {true, false}) {
    std::vector<QString> left;
    for (const QString& cell : cells) {
      const QStringList parts = cell.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      std::vector<size_t> found;
      for (size_t i = 0; i < words.size() && found.empty(); ++i)
        if (!used[i] && (exact ? words[i].text == parts[0] : sameValue(words[i].text, parts[0])))
          found = cellWords(words, i, parts, used);
      for (size_t k : found) used[k] = true;
      if (found.empty()) left.push_back(cell);
    }
    cells = std::move(left);
  }
  std::vector<std::string> missing;
  for (const QString& cell : cells) missing.push_back(cell.toStdString());
  return missing;
}

// Word boxes outside the text area of a Letter page with inch margins.
std::vector<std::string> wordsOffThePage(const testsupport::PdfLayout& layout) {
  std::vector<std::string> off;
  for (const auto& w : layout.words)
    if (w.box.left() < 72.0 - 0.5 || w.box.right() > 540.0 + 0.5 || w.box.top() < 72.0 - 2.0 || w.box.bottom() > 720.0 + 2.0)
      off.push_back(w.text.toStdString());
  return off;
}

const testsupport::PdfWord* wordNamed(const testsupport::PdfLayout& layout, const QString& text) {
  for (const auto& w : layout.words)
    if (w.text == text) return &w;
  return nullptr;
}


// A sheet as the one seen in the field: columns of nine characters holding an identifier, a
// date, numbers of all lengths and, in column `text` if any, comments; a heading row ("H0",
// "H1", ...) over `rows` rows.
std::string fieldSheet(int columns, int rows, int text) {
  std::vector<testsupport::LotusCell> cells;
  for (int c = 0; c < columns; ++c) cells.push_back({c, 0, "H" + std::to_string(c)});
  for (int r = 1; r <= rows; ++r) {
    cells.push_back({0, r, {}, 4000.0 + r});
    cells.push_back({1, r, {}, 35219.0 + r % 20, 0xF9});  // June 1996
    for (int c = 2; c < columns; ++c) {
      if (c == text) {
        cells.push_back({c, r, "sandy loam over clay, wet " + std::to_string(r)});
        continue;
      }
      const double values[] = {3135.6 + r, -9999.5, 0.00449152, 683.38, 123456.0 / r};
      cells.push_back({c, r, {}, values[(c + r) % 5]});
    }
  }
  return testsupport::wk1Sheet(std::vector<int>(static_cast<size_t>(columns), 9), cells);
}

double medianHeight(const testsupport::PdfLayout& layout) {
  std::vector<double> heights;
  for (const auto& w : layout.words) heights.push_back(w.box.height());
  std::sort(heights.begin(), heights.end());
  return heights.empty() ? 0.0 : heights[heights.size() / 2];
}

}  // namespace

TEST(SheetPrint, ASheetWiderThanThePageIsScaledWhenItCanBe) {
  // Columns, and how the sheet prints: the letters' height (12-point type is 13.3 points tall
  // in the PDF's boxes) and on how many pages its headings stand.
  struct Case {
    int columns;
    double smallest, largest;  // the letters' height
    int headingPages;
  };
  for (const Case& c : {Case{7, 13.2, 13.4, 1}, Case{9, 0.7 * 13.3 - 0.3, 13.0, 1}, Case{14, 13.2, 13.4, 2}}) {
    SCOPED_TRACE(c.columns);
    testsupport::TempDir dir;
    const QString sheet = QString::fromStdString((dir / "sheet.wk1").string());
    std::ofstream(sheet.toStdString(), std::ios::binary) << fieldSheet(c.columns, 10, -1);
    const QString pdf = QString::fromStdString((dir / "sheet.pdf").string());
    ASSERT_TRUE(printSheet(sheet, pdf));
    const auto layout = testsupport::pdfLayout(pdf);
    EXPECT_EQ(cellsNotFound(layout, csvCells(sheet)), std::vector<std::string>{});
    EXPECT_EQ(wordsOffThePage(layout), std::vector<std::string>{});
    EXPECT_GE(medianHeight(layout), c.smallest);
    EXPECT_LE(medianHeight(layout), c.largest);
    std::set<int> headingPages;
    for (const auto& w : layout.words)
      if (w.text.startsWith(QLatin1Char('H'))) headingPages.insert(w.page);
    EXPECT_EQ(static_cast<int>(headingPages.size()), c.headingPages);
  }
}

TEST(SheetPrint, AWideSheetIsPrintedAcrossPagesWithEveryCellWhole) {
  // 36 columns of nine characters, as the sheet in the field, with a text column of comments,
  // 80 rows under a heading row.
  constexpr int kColumns = 36, kRows = 80, kText = 30;
  testsupport::TempDir dir;
  const QString sheet = QString::fromStdString((dir / "wide.wk1").string());
  std::ofstream(sheet.toStdString(), std::ios::binary) << fieldSheet(kColumns, kRows, kText);
  const QString pdf = QString::fromStdString((dir / "wide.pdf").string());
  ASSERT_TRUE(printSheet(sheet, pdf));
  const auto layout = testsupport::pdfLayout(pdf);
  const auto rows = csvCells(sheet);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows + 1));

  // Every cell whole, every word on the page, at the letters' own size.
  EXPECT_EQ(cellsNotFound(layout, rows), std::vector<std::string>{});
  EXPECT_EQ(wordsOffThePage(layout), std::vector<std::string>{});
  const auto* first = wordNamed(layout, QStringLiteral("H0"));
  ASSERT_NE(first, nullptr);
  EXPECT_GT(first->box.height(), 10.0);

  // No page left empty.
  std::vector<int> perPage(layout.pages.size(), 0);
  for (const auto& w : layout.words) ++perPage[static_cast<size_t>(w.page)];
  EXPECT_EQ(std::count(perPage.begin(), perPage.end(), 0), 0);

  // Down, then across: all the rows of the first columns before any page of the last ones;
  // no heading printed twice.
  const auto* lastOfFirst = wordNamed(layout, QString::number(4000 + kRows));
  const auto* lastHeading = wordNamed(layout, QStringLiteral("H%1").arg(kColumns - 1));
  ASSERT_TRUE(lastOfFirst && lastHeading);
  EXPECT_GT(lastOfFirst->page, first->page);
  EXPECT_GT(lastHeading->page, lastOfFirst->page);
  for (int c = 0; c < kColumns; ++c) {
    const QString heading = QStringLiteral("H%1").arg(c);
    EXPECT_EQ(std::count_if(layout.words.begin(), layout.words.end(), [&](const auto& w) { return w.text == heading; }), 1)
        << heading.toStdString();
  }

  // The comments of the narrow text column wrap between words, each line but the last
  // holding more than one: as few lines as the column's width allows.
  const std::vector<bool> none(layout.words.size(), false);
  for (int r : {1, kRows}) {
    SCOPED_TRACE(r);
    const QStringList parts = QStringLiteral("sandy loam over clay, wet %1").arg(r).split(QLatin1Char(' '));
    std::vector<size_t> comment;
    for (size_t i = 0; i < layout.words.size() && comment.empty(); ++i)
      if (layout.words[i].text == parts[0]) comment = cellWords(layout.words, i, parts, none);
    ASSERT_FALSE(comment.empty());
    std::vector<int> perLine{1};
    for (size_t k = 1; k < comment.size(); ++k) {
      if (layout.words[comment[k]].box.top() > layout.words[comment[k - 1]].box.top() + 1.0) perLine.push_back(0);
      ++perLine.back();
    }
    for (size_t l = 0; l + 1 < perLine.size(); ++l) EXPECT_GE(perLine[l], 2) << "line " << l;
  }
}

TEST(SheetPrint, RealSheetsPrintEveryCellThatWks2csvPrints) {
  const QString folder = QStringLiteral(LECTERN_CORPUS_DIR "/works");
  if (!QFile::exists(folder)) GTEST_SKIP() << "no corpus at " << folder.toStdString();
  for (const char* name : {"testLotus123.wk1", "testLotus123.wks", "testQuattro.wq1"}) {
    SCOPED_TRACE(name);
    const QString sheet = folder + QLatin1Char('/') + QLatin1String(name);
    testsupport::TempDir dir;
    const QString pdf = QString::fromStdString((dir / "sheet.pdf").string());
    ASSERT_TRUE(printSheet(sheet, pdf));
    const auto layout = testsupport::pdfLayout(pdf);
    const auto rows = csvCells(sheet);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(cellsNotFound(layout, rows), std::vector<std::string>{});
    EXPECT_EQ(wordsOffThePage(layout), std::vector<std::string>{});
  }
}
