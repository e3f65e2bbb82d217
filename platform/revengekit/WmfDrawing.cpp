#include "platform/revengekit/WmfDrawing.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QStringDecoder>

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>
#include <libwmf/macro.h>

#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <new>

#include "platform/foundation/metafile_locks.h"
#include "platform/revengekit/Pictures.h"

namespace revengekit {

namespace {

// What a play draws onto, and the clip it may never leave; hung on the API's user data.
// `squeeze`: how much narrower than their height letters are in the player's space, which
// need not be square to the metafile's own (an anisotropic metafile is played onto 1024 x 1024
// units); found by a first play, so that a scan measures text as it is drawn.
struct Canvas {
  QPainter* painter = nullptr;
  QPainterPath clip;
  double squeeze = 1.0;
  bool squeezeKnown = false;
};

QPainter* painterOf(wmfAPI* api) {
  auto* canvas = static_cast<Canvas*>(api->user_data);
  return canvas ? canvas->painter : nullptr;
}

QPointF point(const wmfD_Coord& c) { return QPointF(c.x, c.y); }
QColor colour(const wmfRGB* rgb) { return QColor(rgb->r, rgb->g, rgb->b); }

QRectF rect(const wmfD_Coord& tl, const wmfD_Coord& br) { return QRectF(point(tl), point(br)).normalized(); }

// ---- text ---------------------------------------------------------------------------------

QString decodeText(const char* bytes, unsigned charset) {
  const char* name = "windows-1252";
  switch (charset) {
    case 128: name = "Shift_JIS"; break;
    case 129: name = "windows-949"; break;
    case 134: name = "GBK"; break;
    case 136: name = "Big5"; break;
    case 161: name = "windows-1253"; break;
    case 162: name = "windows-1254"; break;
    case 177: name = "windows-1255"; break;
    case 178: name = "windows-1256"; break;
    case 186: name = "windows-1257"; break;
    case 204: name = "windows-1251"; break;
    case 238: name = "windows-1250"; break;
    default: break;
  }
  QStringDecoder decoder(name);
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(QByteArrayView(bytes));
}

// The font a metafile font names, 100 pixels tall.
QFont qtFont(const wmfFont* f) {
  QFont font(QString::fromLatin1(f->lfFaceName ? f->lfFaceName : ""));
  font.setPixelSize(100);
  if (f->lfWeight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(f->lfWeight, 100, 900)));
  font.setItalic(f->lfItalic != 0);
  font.setUnderline(f->lfUnderline != 0);
  font.setStrikeOut(f->lfStrikeOut != 0);
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

// How much wider than its own letters a font is set: the player makes a font without a width
// as wide as it is tall.
double widthStretch(const wmfFont* f) {
  if (f->lfWidth == 0 || f->lfHeight == 0 || f->lfWidth == f->lfHeight) return 1.0;
  const double average = QFontMetricsF(qtFont(f)).averageCharWidth() / 100.0;
  if (average <= 0) return 1.0;
  return std::clamp(static_cast<double>(f->lfWidth) / f->lfHeight / average, 0.1, 10.0);
}

// The player asks for a string's width at a size of one, and multiplies it by the font's
// height and by its width over its height.
float stringWidth(wmfAPI* api, wmfFont* f, char* text) {
  if (!f || !text) return 0.0f;
  const auto* canvas = static_cast<const Canvas*>(api->user_data);
  const double advance = QFontMetricsF(qtFont(f)).horizontalAdvance(decodeText(text, f->lfCharSet)) / 100.0 *
                         (canvas ? canvas->squeeze : 1.0);
  const double ratio = f->lfHeight ? static_cast<double>(f->lfWidth) / f->lfHeight : 1.0;
  return static_cast<float>(ratio > 0 ? advance * widthStretch(f) / ratio : advance);
}

void mapFont(wmfAPI*, wmfFont*) {}  // fonts are found by Qt when drawn

void drawText(wmfAPI* api, wmfDrawText_t* t) {
  auto* canvas = static_cast<Canvas*>(api->user_data);
  if (canvas && !canvas->squeezeKnown && t->dc->pixel_width != 0 && t->dc->pixel_height != 0) {
    canvas->squeeze = std::clamp(std::fabs(t->dc->pixel_width / t->dc->pixel_height), 0.01, 100.0);
    canvas->squeezeKnown = true;
  }
  QPainter* p = painterOf(api);
  if (!p || !t->str || t->font_height <= 0) return;
  const wmfFont* f = WMF_DC_FONT(t->dc);
  p->save();
  if (t->flags & ETO_OPAQUE) p->fillRect(rect(t->TL, t->BR), colour(WMF_DC_BACKGROUND(t->dc)));
  if (t->flags & ETO_CLIPPED) p->setClipRect(rect(t->TL, t->BR), Qt::IntersectClip);
  if (WMF_DC_OPAQUE(t->dc)) {
    QPainterPath box;
    box.addPolygon(QPolygonF({point(t->bbox.TL), point(t->bbox.TR), point(t->bbox.BR), point(t->bbox.BL)}));
    p->fillPath(box, colour(WMF_DC_BACKGROUND(t->dc)));
  }
  QFont font = qtFont(f);
  // A point size that comes out at the height asked for on this device.
  const int dpi = p->device() ? p->device()->logicalDpiY() : 72;
  font.setPointSizeF(t->font_height * 72.0 / (dpi > 0 ? dpi : 72));
  p->setFont(font);
  p->setPen(colour(WMF_DC_TEXTCOLOR(t->dc)));
  // The player's space need not be square to the page (an anisotropic metafile is played onto
  // 1024 x 1024 units): letters keep their own shape on the page, as on a device.
  const QTransform world = p->worldTransform();
  const double across = std::hypot(world.m11(), world.m12()), down = std::hypot(world.m21(), world.m22());
  p->translate(point(t->pt));
  p->rotate(-static_cast<double>(f->lfEscapement) / 10.0);
  p->scale(widthStretch(f) * (across > 0 ? down / across : 1.0), 1.0);
  p->drawText(QPointF(0, 0), decodeText(t->str, f->lfCharSet));
  p->restore();
}

// ---- pens and brushes ---------------------------------------------------------------------

QPen qtPen(const wmfDC* dc) {
  const wmfPen* pen = WMF_DC_PEN(dc);
  if (WMF_PEN_STYLE(pen) == PS_NULL) return QPen(Qt::NoPen);
  QPen q(colour(WMF_PEN_COLOR(pen)));
  const double width = std::max(WMF_PEN_WIDTH(pen), WMF_PEN_HEIGHT(pen));
  q.setWidthF(width > 0 ? width : 0.0);
  switch (WMF_PEN_STYLE(pen)) {
    case PS_DASH: q.setStyle(Qt::DashLine); break;
    case PS_DOT:
    case PS_ALTERNATE: q.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: q.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: q.setStyle(Qt::DashDotDotLine); break;
    default: q.setStyle(Qt::SolidLine); break;
  }
  switch (WMF_PEN_ENDCAP(pen)) {
    case PS_ENDCAP_SQUARE: q.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: q.setCapStyle(Qt::FlatCap); break;
    default: q.setCapStyle(Qt::RoundCap); break;
  }
  switch (WMF_PEN_JOIN(pen)) {
    case PS_JOIN_BEVEL: q.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER: q.setJoinStyle(Qt::MiterJoin); break;
    default: q.setJoinStyle(Qt::RoundJoin); break;
  }
  return q;
}

// The average colour of a pattern bitmap: pattern brushes are small dithers, and a texture
// brush would go through a pixmap, which only the GUI thread may make.
QColor patternColour(const wmfBMP& bmp, const QColor& fallback) {
  const auto* image = static_cast<const QImage*>(bmp.data);
  if (!image || image->isNull()) return fallback;
  const QImage small = image->convertToFormat(QImage::Format_RGB32).scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return small.isNull() ? fallback : QColor(small.pixel(0, 0));
}

// Fills `path` with the DC's brush (and, under a hatch, its background where it is opaque).
void fill(QPainter& p, const wmfDC* dc, const QPainterPath& path) {
  const wmfBrush* brush = WMF_DC_BRUSH(dc);
  const QColor c = colour(WMF_BRUSH_COLOR(brush));
  switch (WMF_BRUSH_STYLE(brush)) {
    case BS_NULL: return;
    case BS_HATCHED: {
      if (WMF_DC_OPAQUE(dc)) p.fillPath(path, colour(WMF_DC_BACKGROUND(dc)));
      static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      const unsigned hatch = WMF_BRUSH_HATCH(brush);
      p.fillPath(path, QBrush(c, hatch < 6 ? hatches[hatch] : Qt::SolidPattern));
      return;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
    case BS_PATTERN8X8:
    case BS_DIBPATTERN8X8: p.fillPath(path, patternColour(brush->bmp, c)); return;
    default: p.fillPath(path, c); return;
  }
}

void fillAndStroke(wmfAPI* api, const wmfDC* dc, QPainterPath path, bool closed) {
  QPainter* p = painterOf(api);
  if (!p) return;
  path.setFillRule(WMF_DC_POLYFILL(dc) == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  if (closed) fill(*p, dc, path);
  const QPen pen = qtPen(dc);
  if (pen.style() != Qt::NoPen) p->strokePath(path, pen);
}

// ---- shapes -------------------------------------------------------------------------------

enum class ArcShape { Open, Pie, Chord, Ellipse };

void arc(wmfAPI* api, const wmfDrawArc_t* a, ArcShape shape) {
  const QRectF box = rect(a->TL, a->BR);
  if (box.isEmpty()) return;
  QPainterPath path;
  if (shape == ArcShape::Ellipse) {
    path.addEllipse(box);
  } else {
    // The end points are given from the centre; the arc runs anticlockwise from start to end.
    const double ratio = box.width() / box.height();
    auto angle = [ratio](const wmfD_Coord& c) { return std::atan2(-c.y * ratio, c.x) * 180.0 / M_PI; };
    const double start = angle(a->start);
    double sweep = angle(a->end) - start;
    if (sweep <= 0) sweep += 360.0;
    if (shape == ArcShape::Pie) {
      path.moveTo(box.center());
      path.arcTo(box, start, sweep);
      path.closeSubpath();
    } else {
      path.arcMoveTo(box, start);
      path.arcTo(box, start, sweep);
      if (shape == ArcShape::Chord) path.closeSubpath();
    }
  }
  fillAndStroke(api, a->dc, path, shape != ArcShape::Open);
}

void drawPie(wmfAPI* api, wmfDrawArc_t* a) { arc(api, a, ArcShape::Pie); }
void drawChord(wmfAPI* api, wmfDrawArc_t* a) { arc(api, a, ArcShape::Chord); }
void drawArc(wmfAPI* api, wmfDrawArc_t* a) { arc(api, a, ArcShape::Open); }
void drawEllipse(wmfAPI* api, wmfDrawArc_t* a) { arc(api, a, ArcShape::Ellipse); }

void drawLine(wmfAPI* api, wmfDrawLine_t* l) {
  QPainterPath path(point(l->from));
  path.lineTo(point(l->to));
  fillAndStroke(api, l->dc, path, false);
}

QPolygonF polygon(const wmfD_Coord* pts, unsigned count) {
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(count));
  for (unsigned i = 0; i < count; ++i) poly.append(point(pts[i]));
  return poly;
}

void polyLine(wmfAPI* api, wmfPolyLine_t* l) {
  if (!l->pt || l->count < 2) return;
  QPainterPath path;
  path.addPolygon(polygon(l->pt, l->count));
  fillAndStroke(api, l->dc, path, false);
}

void drawPolygon(wmfAPI* api, wmfPolyLine_t* l) {
  if (!l->pt || l->count < 2) return;
  QPainterPath path;
  path.addPolygon(polygon(l->pt, l->count));
  path.closeSubpath();
  fillAndStroke(api, l->dc, path, true);
}

void drawPolyPolygon(wmfAPI* api, wmfPolyPoly_t* pp) {
  if (!pp->pt || !pp->count) return;
  QPainterPath path;
  for (unsigned i = 0; i < pp->npoly; ++i) {
    if (!pp->pt[i] || pp->count[i] < 2) continue;
    path.addPolygon(polygon(pp->pt[i], pp->count[i]));
    path.closeSubpath();
  }
  fillAndStroke(api, pp->dc, path, true);
}

void drawRectangle(wmfAPI* api, wmfDrawRectangle_t* r) {
  QPainterPath path;
  const QRectF box = rect(r->TL, r->BR);
  if (r->width > 0 || r->height > 0) path.addRoundedRect(box, r->width / 2.0, r->height / 2.0);
  else path.addRect(box);
  fillAndStroke(api, r->dc, path, true);
}

void drawPixel(wmfAPI* api, wmfDrawPixel_t* px) {
  if (QPainter* p = painterOf(api))
    p->fillRect(QRectF(point(px->pt), QSizeF(std::fabs(px->pixel_width), std::fabs(px->pixel_height))), colour(&px->color));
}

void ropDraw(wmfAPI* api, wmfROP_Draw_t* r) {
  QPainter* p = painterOf(api);
  if (!p) return;
  const QRectF box = rect(r->TL, r->BR);
  switch (r->ROP) {
    case PATCOPY: {
      QPainterPath path;
      path.addRect(box);
      fill(*p, r->dc, path);
      break;
    }
    case BLACKNESS: p->fillRect(box, Qt::black); break;
    case WHITENESS: p->fillRect(box, Qt::white); break;
    default: break;  // inversions and the like: nothing a page can show
  }
}

void regionPaint(wmfAPI* api, wmfPolyRectangle_t* r) {
  QPainter* p = painterOf(api);
  if (!p || !r->TL || !r->BR) return;
  QPainterPath path;
  for (unsigned i = 0; i < r->count; ++i) path.addRect(rect(r->TL[i], r->BR[i]));
  fill(*p, r->dc, path);
}

void regionFrame(wmfAPI* api, wmfPolyRectangle_t* r) {
  QPainter* p = painterOf(api);
  if (!p || !r->TL || !r->BR) return;
  QPainterPath path;
  for (unsigned i = 0; i < r->count; ++i) {
    const QRectF outer = rect(r->TL[i], r->BR[i]);
    const QRectF inner = outer.adjusted(r->width, r->height, -r->width, -r->height);
    path.addRect(outer);
    if (inner.isValid()) path.addRect(inner);
  }
  path.setFillRule(Qt::OddEvenFill);
  fill(*p, r->dc, path);
}

void regionClip(wmfAPI* api, wmfPolyRectangle_t* r) {
  auto* canvas = static_cast<Canvas*>(api->user_data);
  if (!canvas || !canvas->painter) return;
  if (r->count == 0 || !r->TL || !r->BR) {
    canvas->painter->setClipPath(canvas->clip);
    return;
  }
  QPainterPath path;
  for (unsigned i = 0; i < r->count; ++i) path.addRect(rect(r->TL[i], r->BR[i]));
  canvas->painter->setClipPath(canvas->clip.intersected(path));
}

// ---- bitmaps ------------------------------------------------------------------------------

void bmpRead(wmfAPI*, wmfBMP_Read_t* r) {
  r->bmp.data = nullptr;
  if (!r->buffer || r->length <= 0) return;
  QImage image = readDib(QByteArray::fromRawData(reinterpret_cast<const char*>(r->buffer), static_cast<qsizetype>(r->length)));
  if (image.isNull() || image.width() > 0xffff || image.height() > 0xffff) return;
  r->bmp.width = static_cast<U16>(image.width());
  r->bmp.height = static_cast<U16>(image.height());
  r->bmp.data = new (std::nothrow) QImage(image.copy());  // the buffer is the player's
}

void bmpFree(wmfAPI*, wmfBMP* bmp) {
  delete static_cast<QImage*>(bmp->data);
  bmp->data = nullptr;
}

void bmpDraw(wmfAPI* api, wmfBMP_Draw_t* b) {
  QPainter* p = painterOf(api);
  const auto* image = static_cast<const QImage*>(b->bmp.data);
  if (!p || !image) return;
  // The crop counts rows from the bottom, as the bitmap stores them.
  const QRectF source(b->crop.x, image->height() - b->crop.y - b->crop.h, b->crop.w, b->crop.h);
  const QRectF target(point(b->pt), QSizeF(std::fabs(b->pixel_width) * b->crop.w, std::fabs(b->pixel_height) * b->crop.h));
  p->drawImage(target, *image, source);
}

void noDevice(wmfAPI*) {}
void noFlood(wmfAPI*, wmfFlood_t*) {}  // flood fills need the pixels under them
void noUserData(wmfAPI*, wmfUserData_t*) {}

void painterDevice(wmfAPI* api) {
  auto* fr = static_cast<wmfFunctionReference*>(api->function_reference);
  fr->device_open = noDevice;
  fr->device_close = noDevice;
  fr->device_begin = noDevice;
  fr->device_end = noDevice;
  fr->flood_interior = noFlood;
  fr->flood_exterior = noFlood;
  fr->draw_pixel = drawPixel;
  fr->draw_pie = drawPie;
  fr->draw_chord = drawChord;
  fr->draw_arc = drawArc;
  fr->draw_ellipse = drawEllipse;
  fr->draw_line = drawLine;
  fr->poly_line = polyLine;
  fr->draw_polygon = drawPolygon;
  fr->draw_polypolygon = drawPolyPolygon;
  fr->draw_rectangle = drawRectangle;
  fr->rop_draw = ropDraw;
  fr->bmp_draw = bmpDraw;
  fr->bmp_read = bmpRead;
  fr->bmp_free = bmpFree;
  fr->draw_text = drawText;
  fr->udata_init = noUserData;
  fr->udata_copy = noUserData;
  fr->udata_set = noUserData;
  fr->udata_free = noUserData;
  fr->region_frame = regionFrame;
  fr->region_paint = regionPaint;
  fr->region_clip = regionClip;
  // The lite library has no font engine: the player only needs these two.
  auto* fonts = static_cast<wmfFontData*>(wmf_malloc(api, sizeof(wmfFontData)));
  if (!fonts) return;
  fonts->map = mapFont;
  fonts->stringwidth = stringWidth;
  fonts->user_data = nullptr;
  api->font_data = fonts;
}

// One metafile opened in the player and scanned for its bounds, under the libwmf lock.
class Player {
 public:
  explicit Player(const QByteArray& wmf) : bytes_(wmf), lock_(foundation::libwmfMutex()) {
    bytes_.detach();  // the player reads from the buffer as long as it is open
    if (!open()) return;
    // Text measured as drawn: a first play finds how letters are squeezed, then a second scan.
    if (wmf_play(api_, 0, &bbox_) == wmf_E_None && canvas_.squeeze != 1.0) open();
  }
  ~Player() { close(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool ok() const { return ok_; }
  QRectF bounds() const { return rect(bbox_.TL, bbox_.BR); }
  std::optional<QSizeF> points() {
    unsigned int w = 0, h = 0;
    if (wmf_display_size(api_, &w, &h, 72.0, 72.0) != wmf_E_None) return std::nullopt;
    return QSizeF(w, h);
  }
  bool play(QPainter& painter) {
    canvas_.painter = &painter;
    canvas_.clip = painter.clipPath();
    const bool played = wmf_play(api_, 0, &bbox_) == wmf_E_None;
    canvas_.painter = nullptr;
    return played;
  }

 private:
  bool open() {
    close();
    wmfAPI_Options options{};
    options.function = painterDevice;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_lite_create(&api_, flags, &options) != wmf_E_None || !api_ || !api_->font_data) {
      if (api_) wmf_lite_destroy(api_);
      api_ = nullptr;
      return false;
    }
    api_->user_data = &canvas_;
    if (wmf_mem_open(api_, reinterpret_cast<unsigned char*>(bytes_.data()), bytes_.size()) != wmf_E_None) return false;
    ok_ = wmf_scan(api_, 0, &bbox_) == wmf_E_None && bbox_.BR.x > bbox_.TL.x && bbox_.BR.y > bbox_.TL.y;
    return ok_;
  }
  void close() {
    if (api_) wmf_lite_destroy(api_);  // closes the input too
    api_ = nullptr;
    ok_ = false;
  }

  QByteArray bytes_;
  std::lock_guard<std::mutex> lock_;
  wmfAPI* api_ = nullptr;
  Canvas canvas_;
  wmfD_Rect bbox_{};
  bool ok_ = false;
};

}  // namespace

std::optional<QSizeF> wmfSize(const QByteArray& wmf) {
  Player player(wmf);
  if (!player.ok()) return std::nullopt;
  // A plain metafile gives no size of its own: the window it draws in, taken in twips, keeps
  // its shape (the player's own guess is a square).
  if (static_cast<unsigned char>(wmf[0]) != 0xd7) {
    const auto u16 = [&wmf](qsizetype at) {
      return static_cast<int>(static_cast<unsigned char>(wmf[at]) | static_cast<unsigned char>(wmf[at + 1]) << 8);
    };
    for (qsizetype at = 18; at + 10 <= wmf.size();) {
      const qsizetype words = u16(at) | static_cast<qsizetype>(u16(at + 2)) << 16;
      const int function = u16(at + 4);
      if (function == 0 || words < 3) break;
      if (function == 0x020C) {  // SETWINDOWEXT: y, x
        const auto y = static_cast<std::int16_t>(u16(at + 6)), x = static_cast<std::int16_t>(u16(at + 8));
        if (x != 0 && y != 0) return QSizeF(std::abs(x), std::abs(y)) / 20.0;
        break;
      }
      at += 2 * words;
    }
  }
  return player.points();
}

bool playWmf(const QByteArray& wmf, QPainter& painter, const QRectF& target) {
  Player player(wmf);
  if (!player.ok() || target.isEmpty()) return false;
  const QRectF box = player.bounds();
  painter.save();
  painter.setClipRect(target, Qt::IntersectClip);
  painter.translate(target.topLeft());
  painter.scale(target.width() / box.width(), target.height() / box.height());
  painter.translate(-box.topLeft());
  const bool played = player.play(painter);
  painter.restore();
  return played;
}

}  // namespace revengekit
