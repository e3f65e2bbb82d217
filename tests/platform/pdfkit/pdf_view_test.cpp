/*
 * Drives a shown PDFView over a generated seven-page document in an offscreen application, and
 * checks its layout in each display mode, its zoom clamping and fit-width, the true size of an
 * inch on screen, page turning by keys and wheel, navigation signals, rotation mapping, background
 * tile rendering and printing. The fixture writes the document, then sizes and shows the view
 * before handing it the document, and it counts pageChanged emissions in changes. The print tests
 * go through printTo, which prints with scale-to-fit and reopens the output. They compare pages by
 * their first line as pdftotext reads it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>

#include "platform/pdfkit/PDFView.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

using namespace pdfkit;
using testsupport::pumpUntil;

namespace {

class PDFViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString path = QString::fromStdString((dir / "doc.pdf").string());
    std::vector<testsupport::PdfPageContent> pages;
    // Seven pages, each holding one line from "Page 1" to "Page 7", so index i carries page i+1
    // and the last index is 6; the zoom checks below take them to be 595 points wide.
    for (int i = 0; i < 7; ++i) pages.push_back({{QStringLiteral("Page %1").arg(i + 1)}, false});
    ASSERT_TRUE(testsupport::writePdf(path, pages));
    doc = PDFDocument::initWithURL(path);
    ASSERT_TRUE(doc);
    view.resize(700, 500);
    view.show();
    view.setDocument(doc.get());
    // Connected after setDocument, so any signal the document change sends is left out of the
    // count that the navigation test expects to be exactly five.
    QObject::connect(&view, &PDFView::pageChanged, [this] { ++changes; });
  }
  // Answers -1 when the view has no current page.
  int current() const { return view.currentPage() ? view.currentPage()->index() : -1; }

  testsupport::TempDir dir;
  std::unique_ptr<PDFDocument> doc;
  PDFView view;
  int changes = 0;
};

}  // namespace

TEST_F(PDFViewTest, LayoutsPlacePagesByMode) {
  struct Case {
    PDFView::DisplayMode mode;
    std::vector<int> laidOut;  // pages with a place while page 2 is current
    bool pairs;
  };
  // Two-up pairs begin at even indices, so with page 2 current the non-continuous layout places
  // only pages 2 and 3; the continuous layouts place all seven.
  const Case cases[] = {
      {PDFView::kPDFDisplaySinglePage, {2}, false},
      {PDFView::kPDFDisplaySinglePageContinuous, {0, 1, 2, 3, 4, 5, 6}, false},
      {PDFView::kPDFDisplayTwoUp, {2, 3}, true},
      {PDFView::kPDFDisplayTwoUpContinuous, {0, 1, 2, 3, 4, 5, 6}, true},
  };
  for (const Case& c : cases) {
    view.setDisplayMode(c.mode);
    view.goToPage(doc->pageAtIndex(2));
    EXPECT_EQ(current(), 2) << c.mode;
    for (int i = 0; i < doc->pageCount(); ++i) {
      const bool expected = std::find(c.laidOut.begin(), c.laidOut.end(), i) != c.laidOut.end();
      // A page with no place in the current layout has a null pageRect.
      EXPECT_EQ(!view.pageRect(i).isNull(), expected) << "mode " << c.mode << " page " << i;
    }
    // Paired pages share a top edge and sit left to right; a single column stacks page 3 below
    // page 2 on the same left edge.
    if (c.pairs) {
      EXPECT_EQ(view.pageRect(2).top(), view.pageRect(3).top());
      EXPECT_GT(view.pageRect(3).left(), view.pageRect(2).right());
    } else if (c.laidOut.size() > 1) {
      EXPECT_GT(view.pageRect(3).top(), view.pageRect(2).bottom());
      EXPECT_EQ(view.pageRect(2).left(), view.pageRect(3).left());
    }
  }
}

TEST_F(PDFViewTest, ZoomIsClampedAndFitWidthFollowsTheView) {
  view.setScaleFactor(2.0);
  EXPECT_DOUBLE_EQ(view.scaleFactor(), 2.0);
  // The page's width in points times the zoom times pixelsPerPoint: at 96 dpi that is 595 * 2 * 96
  // / 72 ≈ 1587 pixels.
  EXPECT_NEAR(view.pageRect(0).width(), 595 * 2 * view.pixelsPerPoint(), 2);
  view.setScaleFactor(1000);
  EXPECT_DOUBLE_EQ(view.scaleFactor(), PDFView::kMaxScale);
  view.setScaleFactor(0.0001);
  EXPECT_DOUBLE_EQ(view.scaleFactor(), PDFView::kMinScale);
  // NaN is expected to leave the scale at the minimum that the previous call set.
  view.setScaleFactor(std::nan(""));
  EXPECT_DOUBLE_EQ(view.scaleFactor(), PDFView::kMinScale);

  // Fit-width sizes page 0 to within 60 pixels of the viewport width without ever exceeding it.
  view.setAutoScales(true);
  const int vw = view.viewport()->width();
  EXPECT_LE(view.pageRect(0).width(), vw);
  EXPECT_GT(view.pageRect(0).width(), vw - 60);
  view.resize(1000, 500);
  // The resize is processed as an event, and only then does fit-width follow the wider viewport.
  QApplication::processEvents();
  EXPECT_GT(view.pageRect(0).width(), 900 - 60);
  EXPECT_LE(view.pageRect(0).width(), view.viewport()->width());

  // Two pages side by side share the width.
  view.setDisplayMode(PDFView::kPDFDisplayTwoUpContinuous);
  // In two-up fit-width the pair shares the width, so the right page still ends inside the
  // viewport.
  EXPECT_LE(view.pageRect(1).right(), view.viewport()->width());
  // Setting an explicit zoom turns fit-width off.
  view.setScaleFactor(1.0);
  EXPECT_FALSE(view.autoScales());
}

namespace {
// The widest run of dark pixels in a row of `image`.
int widestDarkRun(const QImage& image) {
  // Pixels with a gray level below 64 count as dark, and a lighter pixel resets the run; an image
  // with no dark pixel gives 0.
  int widest = 0;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      run = qGray(image.pixel(x, y)) < 64 ? run + 1 : 0;
      widest = std::max(widest, run);
    }
  }
  return widest;
}
}  // namespace

TEST_F(PDFViewTest, ActualSizeShowsAnInchAsAnInchOfTheScreen) {
  // A black square one inch (72 points) wide.
  const QString path = QString::fromStdString((dir / "inch.pdf").string());
  {
    // At 72 dpi one painter unit is one point, so the 72-unit square is one inch; the inner block
    // closes the painter and writer so the file is finished before it is read.
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.fillRect(QRectF(100, 100, 72, 72), Qt::black);
  }
  auto inch = PDFDocument::initWithURL(path);
  ASSERT_TRUE(inch);
  view.resize(1200, 900);
  view.setDocument(inch.get());
  // At scale 1 an inch should span one logical inch of pixels, dpi of them.
  const int dpi = view.logicalDpiX();
  auto shownWidth = [&] {
    // Scrolled to the top-left corner so that the square, 100 points in, is inside the grabbed
    // viewport.
    view.verticalScrollBar()->setValue(0);
    view.horizontalScrollBar()->setValue(0);
    // Repaints until the page has been rendered; on a timeout -1 is returned, which fails the
    // comparison below.
    if (!pumpUntil([&] {
          view.viewport()->repaint();
          return view.isPageRendered(0);
        }))
      return -1;
    return widestDarkRun(view.viewport()->grab().toImage());
  };
  for (const double scale : {1.0, 1.5}) {
    view.setScaleFactor(scale);
    EXPECT_NEAR(shownWidth(), dpi * scale, 2) << "scale " << scale;
    // For example, at 96 dpi and scale 1.5 the page is 595 * 1.5 * 96 / 72 ≈ 1190 pixels wide.
    EXPECT_NEAR(view.pageRect(0).width(), 595 * scale * dpi / 72, 2) << "scale " << scale;
  }
  // A fitted scale, set again as a zoom (as a stored zoom is), keeps the page's size.
  view.setAutoScales(true);
  const double fitted = view.scaleFactor();
  const QRectF fittedPage = view.pageRect(0);
  // The fitted page is the viewport width less a 20-pixel margin and the vertical scroll bar's
  // width.
  EXPECT_NEAR(fittedPage.width(), view.viewport()->width() - 20 - view.verticalScrollBar()->sizeHint().width(), 2);
  // Passing the fitted scale back in as an explicit zoom must reproduce the same page rectangle
  // exactly.
  view.setScaleFactor(fitted);
  EXPECT_EQ(view.pageRect(0), fittedPage);
  EXPECT_NEAR(shownWidth(), dpi * fitted, 2);
}

TEST_F(PDFViewTest, PagesTurnAtTheirEndOutsideContinuousLayouts) {
  view.setScaleFactor(1.0);  // a page is taller than the view
  QScrollBar* bar = view.verticalScrollBar();
  // Space and the half-notch wheel are tested only in single-page mode, and the continuous layout
  // is checked for Space at the end.
  enum Input { PageKeys, SpaceKeys, Wheel, HalfWheel };
  auto send = [&](Input input, bool forward) {
    switch (input) {
      case PageKeys: QTest::keyClick(&view, forward ? Qt::Key_PageDown : Qt::Key_PageUp); break;
      case SpaceKeys: QTest::keyClick(&view, Qt::Key_Space, forward ? Qt::NoModifier : Qt::ShiftModifier); break;
      case Wheel:
      case HalfWheel: {
        // A full notch is 120; negative y scrolls down, the forward direction; HalfWheel sends 60.
        const QPoint delta(0, (forward ? -120 : 120) / (input == HalfWheel ? 2 : 1));
        QWheelEvent e(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &e);
        break;
      }
    }
  };
  struct Case {
    PDFView::DisplayMode mode;
    Input input;
    int next;  // the page after page 2
  };
  // In two-up, forward from the pair holding page 2 lands on the pair starting at 4.
  const Case cases[] = {
      {PDFView::kPDFDisplaySinglePage, PageKeys, 3}, {PDFView::kPDFDisplaySinglePage, SpaceKeys, 3},
      {PDFView::kPDFDisplaySinglePage, Wheel, 3},    {PDFView::kPDFDisplaySinglePage, HalfWheel, 3},
      {PDFView::kPDFDisplayTwoUp, PageKeys, 4},      {PDFView::kPDFDisplayTwoUp, Wheel, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " input " << c.input);
    view.setDisplayMode(c.mode);
    view.goToPage(doc->pageAtIndex(2));
    // goToPage puts the page at its top, and because the page is taller than the view there is
    // room to scroll.
    ASSERT_EQ(bar->value(), 0);
    ASSERT_GT(bar->maximum(), 0);
    // Down the page first, then on to the next one at its top.
    int steps = 0;
    // Capped at 50 inputs so that a view that never turns the page ends the loop; each input on
    // page 2 must scroll further unless already at the bottom.
    for (; current() == 2 && steps < 50; ++steps) {
      const int before = bar->value();
      send(c.input, true);
      if (current() == 2) {
        EXPECT_TRUE(bar->value() > before || before == bar->maximum());
      }
    }
    EXPECT_EQ(current(), c.next);
    // More than one step shows that the first input scrolled rather than turned.
    EXPECT_GT(steps, 1);
    EXPECT_EQ(bar->value(), 0);
    // Back at the top: the page before, at its bottom.
    for (int i = 0; i < 2 && current() == c.next; ++i) send(c.input, false);
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(bar->value(), bar->maximum());
  }

  // The last page's end and the first page's top go nowhere.
  view.setDisplayMode(PDFView::kPDFDisplaySinglePage);
  // At the last page's bottom, forward inputs leave it current, just as backward inputs at the
  // first page's top leave it at 0 with the bar unmoved.
  view.goToLastPage();
  bar->setValue(bar->maximum());
  for (Input input : {PageKeys, Wheel}) send(input, true);
  EXPECT_EQ(current(), 6);
  view.goToFirstPage();
  for (Input input : {SpaceKeys, Wheel}) send(input, false);
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(bar->value(), 0);

  // In a continuous layout Space scrolls on through the pages as Page Down does.
  view.setDisplayMode(PDFView::kPDFDisplaySinglePageContinuous);
  // In a continuous layout each Space moves exactly one page step, so six presses give six steps
  // and pass beyond page 1.
  view.goToFirstPage();
  for (int i = 0; i < 6; ++i) send(SpaceKeys, true);
  EXPECT_EQ(bar->value(), 6 * bar->pageStep());
  EXPECT_GT(current(), 1);
}

TEST_F(PDFViewTest, NavigationMovesTheCurrentPageAndSignalsEachChange) {
  EXPECT_EQ(current(), 0);
  view.goToNextPage();
  view.goToNextPage();
  EXPECT_EQ(current(), 2);
  view.goToLastPage();
  EXPECT_EQ(current(), 6);  // stays the last page although the view cannot scroll that far
  view.goToNextPage();
  EXPECT_EQ(current(), 6);
  view.goToPreviousPage();
  EXPECT_EQ(current(), 5);
  view.goToFirstPage();
  view.goToPreviousPage();
  EXPECT_EQ(current(), 0);
  // Five changes come from next, next, last, previous and first; next at the last page and
  // previous at the first send nothing.
  EXPECT_EQ(changes, 5);

  // Two-up moves by pairs: 0 to 2, 4, 6, then stays at 6; previous from 6 goes to 4.
  view.setDisplayMode(PDFView::kPDFDisplayTwoUp);
  view.goToNextPage();
  EXPECT_EQ(current(), 2);
  view.goToNextPage();
  view.goToNextPage();
  view.goToNextPage();
  EXPECT_EQ(current(), 6);  // last pair holds page 6 alone
  view.goToPreviousPage();
  EXPECT_EQ(current(), 4);
}

TEST_F(PDFViewTest, ScrollingChangesTheCurrentPage) {
  view.setScaleFactor(0.5);
  const int before = changes;
  // At half zoom, scrolling to page 4's top makes it current with exactly one signal.
  view.verticalScrollBar()->setValue(static_cast<int>(view.pageRect(4).top()));
  EXPECT_EQ(current(), 4);
  EXPECT_EQ(changes, before + 1);
}

TEST_F(PDFViewTest, SelectionsMapThroughTheUserRotation) {
  const QRectF bounds(10, 20, 30, 40);
  const QSizeF size = doc->pageAtIndex(0)->size();
  const double k = view.pixelsPerPoint();
  const QRectF plain = view.rectForPageBounds(0, bounds);
  // Unrotated, page bounds map by pixelsPerPoint from the page's top-left: (10, 20) points land
  // 10k and 20k pixels in.
  EXPECT_NEAR(plain.left() - view.pageRect(0).left(), 10 * k, 1);
  EXPECT_NEAR(plain.top() - view.pageRect(0).top(), 20 * k, 1);

  doc->pageAtIndex(0)->setRotation(90);
  // The layout is redone after the rotation so that pageRect reflects the turned page.
  view.layoutDocumentView();
  const QRectF turned = view.rectForPageBounds(0, bounds);
  EXPECT_NEAR(view.pageRect(0).width(), size.height() * k, 1);
  // Turned a quarter, the page's width becomes its height, and the rectangle spanning y 20 to 60
  // starts (height - 60) points in from the left, while x 10 becomes its top offset; width and
  // height swap to 40 and 30.
  EXPECT_NEAR(turned.left() - view.pageRect(0).left(), (size.height() - 60) * k, 1);
  EXPECT_NEAR(turned.top() - view.pageRect(0).top(), 10 * k, 1);
  EXPECT_NEAR(turned.width(), 40 * k, 1);
  EXPECT_NEAR(turned.height(), 30 * k, 1);

  const PDFSelection sel(doc->pageAtIndex(5), bounds, "x");
  // Going to a selection makes its page current, and setting it as the current selection stores an
  // equal value.
  view.goToSelection(sel);
  EXPECT_EQ(current(), 5);
  view.setCurrentSelection(sel, true);
  EXPECT_EQ(view.currentSelection(), sel);
}

TEST_F(PDFViewTest, VisiblePagesAreRenderedInTheBackground) {
  // Nothing is rendered before the first paint; rendering completes in the background while
  // repaints are pumped.
  EXPECT_FALSE(view.isPageRendered(0));
  view.viewport()->repaint();
  ASSERT_TRUE(pumpUntil([&] {
    view.viewport()->repaint();
    return view.isPageRendered(0);
  }));
  // Only visible pages render; page 6 lies far below the view.
  EXPECT_FALSE(view.isPageRendered(6));  // far below the view
  // A hidden view (a tab in the background) holds no tiles; shown again, it renders again.
  ASSERT_GT(view.renderCacheCost(), 0);
  // Hiding drops the cached tiles once events have run for 100 ms; showing the view again and
  // repainting renders afresh.
  view.hide();
  testsupport::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(view.renderCacheCost(), 0);
  view.show();
  ASSERT_TRUE(pumpUntil([&] {
    view.viewport()->repaint();
    return view.isPageRendered(0);
  }));
  // A rotation needs a new render.
  doc->pageAtIndex(0)->setRotation(180);
  // A rotation invalidates the page's render.
  EXPECT_FALSE(view.isPageRendered(0));
}

TEST_F(PDFViewTest, AtHighZoomOnlyTheVisibleTilesAreRendered) {
  view.setScaleFactor(PDFView::kMaxScale);
  // At maximum zoom, scrolled to the horizontal middle of page 1's centre, only a small part of
  // the page is visible.
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
  view.verticalScrollBar()->setValue(static_cast<int>(view.pageRect(1).center().y()));
  ASSERT_TRUE(pumpUntil([&] {
    view.viewport()->repaint();
    return view.isPageRendered(1);
  }));
  // The page's full pixel area at 4 bytes a pixel, in KiB; the cache must stay below a third of
  // that, showing that only visible tiles were rendered.
  const double pageKiB = view.pageRect(1).width() * view.pageRect(1).height() * 4 / 1024;
  EXPECT_LT(view.renderCacheCost(), pageKiB / 3);
}

namespace {
// The first line of page `page` (from 1) of a PDF, as pdftotext reads it.
QString firstLine(const QString& pdf, int page) {
  // Runs pdftotext on a single page with output to stdout ("-"); a 20-second timeout or a nonzero
  // exit returns a marker text that fails any comparison, and a page with no non-blank line gives
  // an empty string.
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), pdf, QStringLiteral("-")});
  if (!p.waitForFinished(20000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (!line.trimmed().isEmpty()) return line.trimmed();
  return QString();
}

// doc is null when printing failed, and otherwise holds the printed file reopened.
struct Printed {
  QString path;
  std::unique_ptr<PDFDocument> doc;
};

// setUp runs after the output file is set, so each case may pick its range, copies and collation.
Printed printTo(PDFView& view, const QString& path, const std::function<void(QPrinter&)>& setUp) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  setUp(printer);
  if (!view.printWithInfo(&printer, false, PDFView::kPDFPrintPageScaleToFit)) return {path, nullptr};
  return {path, PDFDocument::initWithURL(path)};
}
}  // namespace

TEST_F(PDFViewTest, PrintsTheChosenPagesOfARealFileAsText) {
  const QString source = QStringLiteral(LECTERN_CORPUS_DIR "/pdf/pdflatex-4-pages.pdf");
  // The corpus file is optional, and without it the test is skipped rather than failed.
  if (!QFile::exists(source)) GTEST_SKIP() << "corpus not present";
  auto real = PDFDocument::initWithURL(source);
  ASSERT_TRUE(real);
  view.setDocument(real.get());
  QStringList lines;
  // The source's first lines are the references; pages 1 and 2 must differ so that a wrong page
  // cannot match.
  for (int i = 1; i <= 4; ++i) lines << firstLine(source, i);
  ASSERT_EQ(lines.size(), 4);
  ASSERT_NE(lines[0], lines[1]);

  struct Case {
    const char* name;
    std::function<void(QPrinter&)> setUp;
    std::vector<int> pages;  // source pages, from 1, sheet by sheet
  };
  // Collated copies repeat the range as a whole (3, 4, 3, 4), uncollated ones repeat each page (3,
  // 3, 4, 4), and a range past the end is cut to the pages that exist.
  const Case cases[] = {
      {"range", [](QPrinter& p) { p.setPrintRange(QPrinter::PageRange); p.setFromTo(2, 3); }, {2, 3}},
      {"all", [](QPrinter& p) { p.setPrintRange(QPrinter::AllPages); }, {1, 2, 3, 4}},
      {"collated copies", [](QPrinter& p) { p.setPrintRange(QPrinter::PageRange); p.setFromTo(3, 4); p.setCopyCount(2); p.setCollateCopies(true); }, {3, 4, 3, 4}},
      {"uncollated copies", [](QPrinter& p) { p.setPrintRange(QPrinter::PageRange); p.setFromTo(3, 4); p.setCopyCount(2); p.setCollateCopies(false); }, {3, 3, 4, 4}},
      {"range past the end", [](QPrinter& p) { p.setPrintRange(QPrinter::PageRange); p.setFromTo(4, 9); }, {4}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same out.pdf.
    const Printed out = printTo(view, QString::fromStdString((dir / "out.pdf").string()), c.setUp);
    ASSERT_TRUE(out.doc) << c.name;
    ASSERT_EQ(out.doc->pageCount(), static_cast<int>(c.pages.size())) << c.name;
    for (size_t k = 0; k < c.pages.size(); ++k)
      EXPECT_EQ(firstLine(out.path, static_cast<int>(k) + 1), lines[c.pages[k] - 1]) << c.name << " sheet " << k;
    // Readable as any new file (the temporary file it is written through is private).
    EXPECT_TRUE(QFileInfo(out.path).permissions() & QFileDevice::ReadGroup) << c.name;
    // Vectors and fonts, not page-sized images: of the order of the source's size.
    EXPECT_LT(QFileInfo(out.path).size(), 3 * QFileInfo(source).size() * static_cast<qint64>(c.pages.size()) / 4 + 60000)
        << c.name;
  }

  // The current page alone, as the user turned it: scale to fit, not turned back.
  view.goToPage(real->pageAtIndex(2));
  // Page 2 is made current and then turned; printing the current page must draw the turn into the
  // content, leaving the printed sheet's own rotation at 0 and setting the word's line down the
  // sheet.
  real->pageAtIndex(2)->setRotation(90);
  view.layoutDocumentView();
  const Printed current = printTo(view, QString::fromStdString((dir / "current.pdf").string()),
                                  [](QPrinter& p) { p.setPrintRange(QPrinter::CurrentPage); });
  ASSERT_TRUE(current.doc);
  ASSERT_EQ(current.doc->pageCount(), 1);
  EXPECT_EQ(current.doc->pageAtIndex(0)->rotation(), 0);
  const QList<PDFSelection> word = current.doc->findString(QStringLiteral("Huardest"));
  ASSERT_FALSE(word.isEmpty());
  EXPECT_GT(word[0].bounds().height(), word[0].bounds().width());  // the line runs down the sheet
  EXPECT_TRUE(current.doc->pageAtIndex(0)->string().contains(QStringLiteral("Huardest")));
}

TEST_F(PDFViewTest, PrintedPageIsScaledToFitAndCentred) {
  // A landscape page on a portrait sheet: its width fills the printable width.
  const QString path = QString::fromStdString((dir / "wide.pdf").string());
  // The true flag gives an 842-point-wide page that holds "WIDE left" 60 points from its left
  // edge.
  ASSERT_TRUE(testsupport::writePdf(path, {{{QStringLiteral("WIDE left"), QStringLiteral("x")}, true}}));
  auto wide = PDFDocument::initWithURL(path);
  view.setDocument(wide.get());
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString((dir / "sheet.pdf").string()));
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  ASSERT_TRUE(view.printWithInfo(&printer, false, PDFView::kPDFPrintPageScaleToFit));
  auto sheet = PDFDocument::initWithURL(QString::fromStdString((dir / "sheet.pdf").string()));
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->pageCount(), 1);
  EXPECT_LT(sheet->pageAtIndex(0)->size().width(), sheet->pageAtIndex(0)->size().height());
  const QList<PDFSelection> found = sheet->findString(QStringLiteral("WIDE"));
  ASSERT_EQ(found.size(), 1);
  // On the source the word sits 60 pt from the left of an 842 pt wide page.
  const QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
  // k scales the source's 842 points to the printable width; with k = 0.6 the page takes 357
  // points of height, centred, so the word lies below the top of that band.
  const double k = paint.width() / 842.0;
  EXPECT_NEAR(found[0].bounds().left(), paint.left() + 60 * k, 3);
  EXPECT_GT(found[0].bounds().top(), paint.top() + (paint.height() - 595 * k) / 2);

  // A view with no document refuses to print.
  PDFView empty;
  EXPECT_FALSE(empty.printWithInfo(&printer, false, PDFView::kPDFPrintPageScaleToFit));
}

int main(int argc, char** argv) {
  // Set before the application is constructed, so the tests run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
