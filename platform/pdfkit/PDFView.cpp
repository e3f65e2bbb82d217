/*
 * Shows a PDFDocument's pages in a scroll area and keeps them painted. relayout() gives each
 * laid-out page a rectangle in content pixels (all rows when continuous, only the current row
 * otherwise), and the scroll bars span that content. paintEvent() draws each visible page from
 * cached image tiles and asks the PageRenderQueue for the missing ones; results come back through
 * a queued call and go into cache_. Whenever earlier results must be dropped (new document, hidden
 * view), documentGeneration_ is bumped. Printing either writes the pages as a PDF through
 * writePrintToFile() or draws them onto the printer with a PDFPagePainter.
 */
#include "platform/pdfkit/PDFView.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPointer>
#include <QPageRanges>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "platform/pdfkit/PageRenderQueue.h"

namespace pdfkit {

namespace {
// The cache's capacity in cost units; requestRender() charges each image its size in KiB, so this
// allows about 192 MiB of tiles.
constexpr int kCacheKiB = 192 * 1024;
// Pixels of empty space around the laid-out content on every side.
constexpr int kMargin = 10;

// Maps a rectangle in page points (the page's own orientation, size `s`) into the page as
// shown after a further clockwise rotation `r`.
QRectF rotateRect(const QRectF& b, const QSizeF& s, int r) {
  // Turns clockwise, with `s` the unturned size. For example, s = 600×800, b = (10, 20, 100×30)
  // and r = 90 give (800 − 50, 10, 30×100) on a page shown 800 wide and 600 high.
  switch (r) {
    case 90: return QRectF(s.height() - b.bottom(), b.left(), b.height(), b.width());
    case 180: return QRectF(s.width() - b.right(), s.height() - b.bottom(), b.width(), b.height());
    case 270: return QRectF(b.top(), s.width() - b.right(), b.height(), b.width());
    default: return b;
  }
}
}  // namespace

PDFView::PDFView(QWidget* parent) : QAbstractScrollArea(parent), cache_(kCacheKiB) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
}

// The queue is released in the body, so it is gone before any other member is destroyed.
PDFView::~PDFView() { queue_.reset(); }

bool PDFView::continuous() const { return mode_ == kPDFDisplaySinglePageContinuous || mode_ == kPDFDisplayTwoUpContinuous; }
bool PDFView::twoUp() const { return mode_ == kPDFDisplayTwoUp || mode_ == kPDFDisplayTwoUpContinuous; }
int PDFView::step() const { return twoUp() ? 2 : 1; }

void PDFView::setDocument(PDFDocument* document) {
  // Tile cache keys do not name the document. The cache, pending requests and selections must
  // therefore go, and the generation bump makes renders still in flight for the old document drop
  // their results.
  if (document != document_) {
    queue_.reset();
    ++documentGeneration_;
    cache_.clear();
    pending_.clear();
    highlights_.clear();
    currentSelection_ = PDFSelection();
    document_ = document;
    // A document without a path gets no queue, so requestRender() does nothing and its pages stay
    // white.
    if (document_ && !document_->documentPath().isEmpty())
      queue_ = std::make_unique<PageRenderQueue>(document_->contentPath());
    // current_ is reset before relayout() so that a paged layout starts at row 0, and so that
    // setCurrentIndex(0) sees a change and emits pageChanged.
    current_ = -1;
    relayout();
    setCurrentIndex(document_ && document_->pageCount() > 0 ? 0 : -1);
    scrollToPage(current_);
  } else {
    // The same document again re-lays out its pages (sizes or rotations may have changed) and
    // keeps the current page.
    layoutDocumentView();
  }
  viewport()->update();
}

void PDFView::setDisplayMode(DisplayMode mode) {
  if (mode == mode_) return;
  const int keep = current_;
  mode_ = mode;
  relayout();
  scrollToPage(keep);
  viewport()->update();
}

void PDFView::setScaleFactor(double scale) {
  // A NaN or infinite scale is ignored. Any other value turns off automatic scaling, even one that
  // clamps to the current scale.
  if (!std::isfinite(scale)) return;
  autoScales_ = false;
  const double s = std::clamp(scale, kMinScale, kMaxScale);
  if (s == scale_) return;
  const int keep = current_;
  scale_ = s;
  relayout();
  scrollToPage(keep);
  viewport()->update();
  emit scaleChanged();
}

// Screen pixels per PDF point; at 96 logical dpi this is about 1.333.
double PDFView::pixelsPerPoint() const { return logicalDpiX() / 72.0; }

void PDFView::setAutoScales(bool on) {
  autoScales_ = on;
  // Turning automatic scaling off keeps the fitted scale; turning it on refits at once.
  if (!on) return;
  const int keep = current_;
  relayout();
  scrollToPage(keep);
  viewport()->update();
}

void PDFView::layoutDocumentView() {
  const int keep = current_;
  relayout();
  scrollToPage(keep);
  viewport()->update();
}

PDFPage* PDFView::currentPage() const { return document_ ? document_->pageAtIndex(current_) : nullptr; }

void PDFView::setCurrentIndex(int index, bool emitChange) {
  if (index == current_) return;
  current_ = index;
  if (emitChange) emit pageChanged();
}

void PDFView::goToPage(PDFPage* page) {
  if (!document_ || !page || document_->indexForPage(page) < 0) return;
  const int index = page->index();
  // In paged modes only the current row has rectangles, so a page in another row needs a fresh
  // layout. In two-up mode, going from page 3 (row 1) to page 4 (row 2) relays out. current_ must
  // be set first, because relayout() reads it.
  const bool rowChanged = !continuous() && (current_ < 0 || index / step() != current_ / step());
  setCurrentIndex(index);
  if (rowChanged) relayout();
  scrollToPage(index);
  viewport()->update();
}

void PDFView::goToFirstPage() { if (document_) goToPage(document_->pageAtIndex(0)); }
void PDFView::goToLastPage() { if (document_) goToPage(document_->pageAtIndex(document_->pageCount() - 1)); }

void PDFView::goToPreviousPage() {
  if (!document_ || current_ <= 0) return;
  // Goes to the first page of the row before. In two-up mode, from page 5 this is (5 / 2) × 2 − 2
  // = 2.
  goToPage(document_->pageAtIndex(std::max(0, (current_ / step()) * step() - step())));
}

void PDFView::goToNextPage() {
  if (!document_) return;
  // The first page of the next row. In two-up mode, from page 5 this is 4 + 2 = 6.
  const int next = (current_ / step()) * step() + step();
  if (next < document_->pageCount()) goToPage(document_->pageAtIndex(next));
}

void PDFView::goToSelection(const PDFSelection& selection) {
  if (!document_ || selection.isNull() || selection.page()->document() != document_) return;
  goToPage(selection.page());
  const QRectF r = rectForPageBounds(selection.page()->index(), selection.bounds());
  if (r.isEmpty()) return;
  // The flag keeps scrollContentsBy() from recomputing current_ from the scroll position, which
  // could pick a page other than the selection's. Each axis is centred on the match only when the
  // match lies outside the view on that axis.
  scrollingByCode_ = true;
  const QRect vp = viewport()->rect();
  if (r.bottom() > verticalScrollBar()->value() + vp.height() || r.top() < verticalScrollBar()->value())
    verticalScrollBar()->setValue(static_cast<int>(r.center().y() - vp.height() / 2.0));
  if (r.right() > horizontalScrollBar()->value() + vp.width() || r.left() < horizontalScrollBar()->value())
    horizontalScrollBar()->setValue(static_cast<int>(r.center().x() - vp.width() / 2.0));
  scrollingByCode_ = false;
  viewport()->update();
}

void PDFView::setCurrentSelection(const PDFSelection& selection, bool) {
  currentSelection_ = selection;
  viewport()->update();
}

void PDFView::setHighlightedSelections(const QList<PDFSelection>& selections) {
  highlights_ = selections;
  viewport()->update();
}

QRectF PDFView::pageRect(int index) const {
  // Pages outside the laid-out row (paged modes) hold a null rectangle, as do out-of-range
  // indices.
  return index >= 0 && index < rects_.size() ? rects_[index] : QRectF();
}

QRectF PDFView::rectForPageBounds(int index, const QRectF& bounds) const {
  const QRectF pr = pageRect(index);
  PDFPage* page = document_ ? document_->pageAtIndex(index) : nullptr;
  if (pr.isEmpty() || !page) return QRectF();
  // Selection bounds already carry the file's /Rotate, so only the user's rotation is applied. The
  // result is then scaled from display points to the page's pixel rectangle.
  const QRectF shown = rotateRect(bounds, page->size(), document_->userRotation(index));
  const QSizeF ds = page->displaySize();
  if (ds.width() <= 0 || ds.height() <= 0) return QRectF();
  // Pixels per display point of this page. For example, a page 600 points wide laid out 800 pixels
  // wide gives k ≈ 1.333.
  const double k = pr.width() / ds.width();
  return QRectF(pr.left() + shown.left() * k, pr.top() + shown.top() * k, shown.width() * k, shown.height() * k);
}

void PDFView::relayout() {
  const int n = document_ ? document_->pageCount() : 0;
  rects_.fill(QRectF(), n);
  if (n == 0) {
    contentSize_ = QSizeF();
    updateScrollBars();
    return;
  }
  const int per = step();
  int firstRow = 0;
  int lastRow = (n - 1) / per;
  // Paged modes lay out only the row holding current_; every other rectangle stays null.
  if (!continuous()) firstRow = lastRow = std::max(0, current_) / per;

  // Rows in points first; the scale follows for fit-to-width.
  double widest = 0;
  for (int row = firstRow; row <= lastRow; ++row) {
    double w = 0;
    for (int i = row * per; i < std::min(n, row * per + per); ++i) w += document_->pageAtIndex(i)->displaySize().width();
    widest = std::max(widest, w);
  }
  const double ppp = pixelsPerPoint();
  if (autoScales_ && widest > 0) {
    // The vertical scroll bar's width is always reserved, so a fitted page does not need a
    // horizontal bar once the vertical one appears. For example, a 1000-pixel viewport in one-up
    // mode with a 15-pixel bar has 965 pixels; a 612-point page at 1.333 pixels per point then
    // gets scale 965 / 816 ≈ 1.18.
    const double avail = viewport()->width() - 2 * kMargin - (per - 1) * kPageSpacing - verticalScrollBar()->sizeHint().width();
    const double s = std::clamp(avail / (widest * ppp), kMinScale, kMaxScale);
    if (s != scale_) {
      scale_ = s;
      emit scaleChanged();
    }
  }
  const double k = scale_ * ppp;  // pixels per point
  // Content is at least as wide as the viewport, so narrow rows are centred in it.
  const double contentWidth = std::max<double>(widest * k + (per - 1) * kPageSpacing + 2 * kMargin, viewport()->width());
  double y = kMargin;
  for (int row = firstRow; row <= lastRow; ++row) {
    double rowW = 0, rowH = 0;
    const int first = row * per, last = std::min(n, first + per);
    for (int i = first; i < last; ++i) {
      const QSizeF s = document_->pageAtIndex(i)->displaySize() * k;
      rowW += s.width();
      rowH = std::max(rowH, s.height());
    }
    rowW += (last - first - 1) * kPageSpacing;
    double x = (contentWidth - rowW) / 2.0;
    for (int i = first; i < last; ++i) {
      const QSizeF s = document_->pageAtIndex(i)->displaySize() * k;
      // Pages shorter than their row are centred vertically in it. Positions and sizes are rounded
      // to whole pixels.
      rects_[i] = QRectF(QPointF(std::round(x), std::round(y + (rowH - s.height()) / 2.0)),
                         QSizeF(std::round(s.width()), std::round(s.height())));
      x += s.width() + kPageSpacing;
    }
    y += rowH + kPageSpacing;
  }
  // The loop added one page spacing after the last row; it is replaced by the bottom margin.
  contentSize_ = QSizeF(contentWidth, y - kPageSpacing + kMargin);
  updateScrollBars();
}

void PDFView::updateScrollBars() {
  // setRange() can clamp the current value and so scroll the content. The flag stops that scroll
  // from changing current_.
  scrollingByCode_ = true;
  const QSize vp = viewport()->size();
  verticalScrollBar()->setPageStep(vp.height());
  verticalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(contentSize_.height())) - vp.height()));
  horizontalScrollBar()->setPageStep(vp.width());
  horizontalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(contentSize_.width())) - vp.width()));
  scrollingByCode_ = false;
}

void PDFView::scrollToPage(int index) {
  const QRectF r = pageRect(index);
  if (r.isNull()) return;
  scrollingByCode_ = true;
  // Puts the page's top kMargin below the viewport's top edge. Only the vertical position changes.
  verticalScrollBar()->setValue(static_cast<int>(r.top()) - kMargin);
  scrollingByCode_ = false;
}

void PDFView::updateCurrentFromScroll() {
  if (!continuous() || rects_.isEmpty()) return;
  // The current page is the last one whose top lies above a line a quarter of the way down the
  // viewport. The loop stops at the first page below that line, since continuous rows run top to
  // bottom.
  const double probe = verticalScrollBar()->value() + viewport()->height() * 0.25;
  int best = -1;
  for (int i = 0; i < rects_.size(); ++i) {
    if (rects_[i].isNull()) continue;
    if (rects_[i].top() <= probe) best = i;
    else break;
  }
  if (best < 0) best = 0;
  // The result is rounded to its row's first page. It is only taken when the row changes, so a
  // page picked inside the same row by goToPage() stays current.
  best = (best / step()) * step();
  if (current_ < 0 || best / step() != current_ / step()) setCurrentIndex(best);
}

void PDFView::scrollContentsBy(int, int) {
  // Only user scrolling updates the current page; code that scrolls sets scrollingByCode_.
  if (!scrollingByCode_) updateCurrentFromScroll();
  viewport()->update();
}

void PDFView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const int keep = current_;
  // Centring and automatic scaling depend on the viewport's width. Only a rescale moves pages far
  // enough to need scrolling back to the current one.
  relayout();
  if (autoScales_) scrollToPage(keep);
}

void PDFView::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // A hidden view keeps no tile images and asks for no renders; paintEvent() requests them again
  // when it is shown.
  if (queue_) queue_->clear();
  ++documentGeneration_;  // renders still in flight are dropped too
  pending_.clear();
  cache_.clear();
}

void PDFView::scrollPageDown() {
  QScrollBar* v = verticalScrollBar();
  // In paged modes, a page-down at the bottom of the row turns to the next row.
  if (!continuous() && v->value() >= v->maximum()) goToNextPage();
  else v->triggerAction(QAbstractSlider::SliderPageStepAdd);
}

void PDFView::scrollPageUp() {
  QScrollBar* v = verticalScrollBar();
  if (!continuous() && v->value() <= v->minimum()) turnToPreviousPageEnd();
  else v->triggerAction(QAbstractSlider::SliderPageStepSub);
}

void PDFView::turnToPreviousPageEnd() {
  const int before = current_;
  goToPreviousPage();
  // Nothing is done on the first row. Otherwise the view lands on the bottom of the previous row,
  // so paging upward reads backwards.
  if (current_ == before) return;
  scrollingByCode_ = true;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  scrollingByCode_ = false;
}

void PDFView::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is dropped, so the keypad's Home, End and page keys act as the main ones.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_Home: goToFirstPage(); return;
    case Qt::Key_End: goToLastPage(); return;
    case Qt::Key_PageDown:
      // Page and space keys with any other modifier fall through to the scroll area's own
      // handling.
      if (mods == Qt::NoModifier) { scrollPageDown(); return; }
      break;
    case Qt::Key_PageUp:
      if (mods == Qt::NoModifier) { scrollPageUp(); return; }
      break;
    case Qt::Key_Space:
      if (mods == Qt::NoModifier) { scrollPageDown(); return; }
      if (mods == Qt::ShiftModifier) { scrollPageUp(); return; }
      break;
    default: break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void PDFView::wheelEvent(QWheelEvent* event) {
  const int dy = event->angleDelta().y();
  QScrollBar* v = verticalScrollBar();
  const bool atEnd = dy < 0 ? v->value() >= v->maximum() : v->value() <= v->minimum();
  // Wheel steps turn pages only in paged modes, without modifiers, and only once the scroll bar
  // already sits at the end in the wheel's direction. Any other event resets the accumulated
  // amount.
  if (continuous() || !document_ || dy == 0 || event->modifiers() != Qt::NoModifier || !atEnd) {
    wheelPastEnd_ = 0;
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  event->accept();
  // A whole notch past the end turns the page; finer wheels add up to one.
  if ((wheelPastEnd_ < 0) != (dy < 0)) wheelPastEnd_ = 0;
  wheelPastEnd_ += dy;
  if (std::abs(wheelPastEnd_) < 120) return;
  wheelPastEnd_ = 0;
  // A negative delta is a downward scroll and goes to the next row.
  if (dy < 0) goToNextPage();
  else turnToPreviousPageEnd();
}

bool PDFView::event(QEvent* event) {
  // On a screen of another resolution a point takes another number of pixels.
  if (event->type() == QEvent::ScreenChangeInternal) layoutDocumentView();
  return QAbstractScrollArea::event(event);
}

QRectF PDFView::visibleContent() const {
  // The viewport's rectangle in content coordinates.
  return QRectF(viewport()->rect()).translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QList<PDFView::Tile> PDFView::visibleTiles(int index, const QRectF& visible) const {
  QList<Tile> tiles;
  const QRectF r = pageRect(index);
  PDFPage* page = document_ ? document_->pageAtIndex(index) : nullptr;
  if (r.isNull() || !page) return tiles;
  const QRectF shown = r.intersected(visible);
  if (shown.isEmpty()) return tiles;
  // Tiles cut the page's full image at pixelScale(), in device pixels, which may be finer than the
  // layout's logical pixels.
  const double ps = pixelScale();
  const QSizeF full = page->displaySize() * ps;
  const int w = std::max(1, static_cast<int>(std::ceil(full.width())));
  const int h = std::max(1, static_cast<int>(std::ceil(full.height())));
  // The shown part in page pixels, then the tiles over it.
  const double k = full.width() / std::max(1.0, r.width());
  const int x0 = std::clamp(static_cast<int>((shown.left() - r.left()) * k), 0, w - 1) / kTileSize;
  // The minus one keeps a visible edge that lands exactly on a tile boundary from adding the next
  // tile.
  const int x1 = std::clamp(static_cast<int>(std::ceil((shown.right() - r.left()) * k)) - 1, 0, w - 1) / kTileSize;
  const int y0 = std::clamp(static_cast<int>((shown.top() - r.top()) * k), 0, h - 1) / kTileSize;
  const int y1 = std::clamp(static_cast<int>(std::ceil((shown.bottom() - r.top()) * k)) - 1, 0, h - 1) / kTileSize;
  for (int ty = y0; ty <= y1; ++ty) {
    for (int tx = x0; tx <= x1; ++tx) {
      // Tiles on the right and bottom edges are cut short to the image's size. target maps each
      // one back into content coordinates.
      const QRect px(tx * kTileSize, ty * kTileSize, std::min(kTileSize, w - tx * kTileSize), std::min(kTileSize, h - ty * kTileSize));
      const QRectF target(r.left() + px.x() / k, r.top() + px.y() / k, px.width() / k, px.height() / k);
      tiles.append(Tile{index, tx, ty, px, target});
    }
  }
  return tiles;
}

double PDFView::pixelScale() const { return scale_ * pixelsPerPoint() * devicePixelRatioF(); }

quint64 PDFView::cacheKey(const Tile& t) const {
  // The key packs the pixel scale in thousandths (24 bits), the tile's row and column (8 bits
  // each), the quarter-turns of user rotation (2 bits) and the page index (22 bits). Scale 2.0
  // becomes 2000. Rotating or zooming therefore misses earlier tiles rather than reusing them.
  const quint64 milli = static_cast<quint64>(std::llround(pixelScale() * 1000.0)) & 0xFFFFFF;
  const quint64 rot = static_cast<quint64>(document_->userRotation(t.index) / 90);
  return (milli << 40) | (static_cast<quint64>(t.ty & 0xFF) << 32) | (static_cast<quint64>(t.tx & 0xFF) << 24) |
         (rot << 22) | static_cast<quint64>(t.index & 0x3FFFFF);
}

bool PDFView::isPageRendered(int index) const {
  const QList<Tile> tiles = visibleTiles(index, visibleContent());
  if (tiles.isEmpty()) return false;
  for (const Tile& t : tiles)
    if (!cache_.contains(cacheKey(t))) return false;
  return true;
}

void PDFView::requestRender(const Tile& tile) {
  if (!queue_) return;
  const quint64 key = cacheKey(tile);
  // pending_ keeps a tile from being queued twice while its render is in flight.
  if (pending_.contains(key)) return;
  pending_.insert(key);
  const quint64 generation = documentGeneration_;
  PDFView* view = this;
  queue_->request(tile.index, pixelScale(), document_->userRotation(tile.index), [view, key, generation](QImage image) {
    // The result comes back to the view's thread through a queued call before any member is
    // touched. A bumped generation means the document changed or the view was hidden since, and
    // the image is dropped.
    QMetaObject::invokeMethod(view, [view, key, generation, image = std::move(image)]() mutable {
      if (generation != view->documentGeneration_) return;
      view->pending_.remove(key);
      if (image.isNull()) return;
      image.setDevicePixelRatio(view->devicePixelRatioF());
      // The cache cost is the image's size in KiB (at least 1), matching kCacheKiB.
      const int cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
      view->cache_.insert(key, new QImage(std::move(image)), cost);
      view->viewport()->update();
    }, Qt::QueuedConnection);
  }, 0, tile.pixels);
}

void PDFView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  if (!document_) return;
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const QRectF visible = visibleContent();
  QList<Tile> missing;
  for (int i = 0; i < rects_.size(); ++i) {
    const QRectF r = rects_[i];
    if (r.isNull() || !r.intersects(visible)) continue;
    const QRectF target = r.translated(offset);
    // Pages are filled white first, so the page shows while its tiles are still rendering.
    p.fillRect(target, Qt::white);
    QString notice;  // of a page left blank
    for (const Tile& t : visibleTiles(i, visible)) {
      if (QImage* img = cache_.object(cacheKey(t))) {
        p.drawImage(t.target.translated(offset), *img);
        // A tile image carrying a notice (a page left blank) has that notice drawn over the page
        // once.
        if (notice.isEmpty()) notice = PageRenderQueue::noticeOf(*img);
      } else {
        missing.append(t);
      }
    }
    if (!notice.isEmpty()) {
      p.setPen(QColor(90, 90, 90));  // on the white page, whatever the theme
      p.drawText(target.intersected(QRectF(viewport()->rect())), Qt::AlignCenter | Qt::TextWordWrap, notice);
    }
    p.setPen(QColor(0, 0, 0, 60));
    p.drawRect(target.adjusted(-0.5, -0.5, 0.5, 0.5));
  }
  auto drawSelection = [&](const PDFSelection& s, const QColor& color) {
    if (s.isNull() || s.page()->document() != document_) return;
    const QRectF r = rectForPageBounds(s.page()->index(), s.bounds());
    if (!r.isEmpty() && r.intersects(visible)) p.fillRect(r.translated(offset), color);
  };
  // Find highlights go under the current selection, which is painted last in a stronger colour.
  for (const PDFSelection& s : highlights_) drawSelection(s, QColor(255, 220, 0, 90));
  drawSelection(currentSelection_, QColor(40, 120, 255, 110));
  if (!missing.isEmpty() && queue_) {
    // Only what is on screen now is worth rendering; the queue serves the last request first.
    queue_->clear();
    pending_.clear();
    // Requests go in reverse, so the queue serves the first visible tile (top-left) first.
    // Clearing pending_ with the queue lets tiles whose renders were just dropped be asked for
    // again.
    for (int i = static_cast<int>(missing.size()) - 1; i >= 0; --i) requestRender(missing[i]);
  }
}

QList<int> PDFView::printedPages(const QPrinter& printer, int pageCount, int currentIndex) {
  QList<int> pages;
  if (pageCount <= 0) return pages;
  const QPageRanges ranges = printer.pageRanges();
  if (printer.printRange() == QPrinter::CurrentPage) {
    if (currentIndex >= 0 && currentIndex < pageCount) pages.append(currentIndex);
  } else if (printer.printRange() == QPrinter::PageRange && !ranges.isEmpty()) {
    for (const QPageRanges::Range& r : ranges.toRangeList())
      for (int p = std::max(r.from, 1); p <= std::min(r.to, pageCount); ++p) pages.append(p - 1);
  } else {
    for (int i = 0; i < pageCount; ++i) pages.append(i);
  }
  // A PDF file, or a queue that cannot make copies, gets them written out.
  const bool system = printer.outputFormat() == QPrinter::NativeFormat && printer.supportsMultipleCopies();
  // When the system queue makes copies itself, each page is listed once here.
  const int copies = system ? 1 : std::max(1, printer.copyCount());
  if (copies == 1) return pages;
  QList<int> out;
  // For example, two copies of pages {0, 1} give 0, 1, 0, 1 collated, or 0, 0, 1, 1 otherwise.
  if (printer.collateCopies()) {
    for (int c = 0; c < copies; ++c) out += pages;
  } else {
    for (const int p : std::as_const(pages))
      for (int c = 0; c < copies; ++c) out.append(p);
  }
  return out;
}

bool PDFView::printWithInfo(QPrinter* printer, bool autoRotate, PageScaling scaling) {
  if (!document_ || !printer) return false;
  const QList<int> pages = printedPages(*printer, document_->pageCount(), current_);
  if (pages.isEmpty()) return false;
  const bool fit = scaling == kPDFPrintPageScaleToFit;
  if (printer->outputFormat() == QPrinter::PdfFormat) {
    // A PDF file gets the pages themselves, text and all.
    const QPageLayout layout = printer->pageLayout();
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const QRectF area = layout.paintRect(QPageLayout::Point);
    QList<int> turned;
    if (autoRotate) {
      for (const int p : pages) {
        const QSizeF s = document_->pageAtIndex(p)->displaySize();
        // A page goes on the turned list when its shown orientation (landscape or portrait)
        // differs from the printable area's.
        if ((s.width() > s.height()) != (area.width() > area.height())) turned.append(p);
      }
    }
    return document_->writePrintToFile(printer->outputFileName(), pages, paper.size(), area, fit, turned);
  }
  PDFPagePainter source(*document_);
  if (!source.isValid()) return false;
  QPainter painter;
  if (!painter.begin(printer)) return false;
  // Everything else works in printer device pixels. Page sizes convert from points at the
  // printer's resolution.
  const QRectF area = printer->pageLayout().paintRectPixels(printer->resolution());
  const double pointToDevice = printer->resolution() / 72.0;
  bool ok = true;
  for (qsizetype n = 0; n < pages.size() && ok; ++n) {
    // A new sheet is started before every page after the first. Failure to start one, or a page
    // that cannot be drawn, stops the print.
    if (n > 0 && !printer->newPage()) {
      ok = false;
      break;
    }
    const int index = pages[n];
    QSizeF size = document_->pageAtIndex(index)->displaySize() * pointToDevice;
    const bool turn = autoRotate && (size.width() > size.height()) != (area.width() > area.height());
    // A turned page is measured on its side, so fitting and centring use the space it takes once
    // rotated.
    if (turn) size.transpose();
    double k = 1.0;
    if (fit && size.width() > 0 && size.height() > 0)
      k = std::min(area.width() / size.width(), area.height() / size.height());
    const QSizeF out = size * k;
    painter.save();
    painter.translate((area.width() - out.width()) / 2.0, (area.height() - out.height()) / 2.0);
    QRectF target(QPointF(0, 0), out);
    if (turn) {
      // Shifting by the output's width and rotating 90° clockwise makes the target's height run
      // along the sheet's width. For example, a 1100×850 landscape page sits upright in an
      // 850×1100 box. The target keeps the page's proportions, since drawPage() stretches to it.
      painter.translate(out.width(), 0);
      painter.rotate(90);
      target = QRectF(QPointF(0, 0), out.transposed());
    }
    ok = source.drawPage(index, painter, target);
    painter.restore();
  }
  painter.end();
  return ok;
}

}  // namespace pdfkit
