/*
 * Recognises a picture by its leading bytes and turns it into a Picture: a size in points plus
 * either a QImage or a VectorDrawing that can be drawn into any rectangle. pictureKind() tests the
 * formats in a fixed order, and readPicture() sends each kind to its reader. WMF goes to playWmf;
 * EMF and WPG are turned into SVG through libemf2svg and libwpg and drawn by QSvgRenderer. BMP,
 * DIB and other formats Qt knows become bitmaps, and PICT gives a size alone. pictureBitmap()
 * rasterises a drawing at a given resolution or hands back the bitmap.
 */
#include "platform/revengekit/Pictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>

#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <libwpg/libwpg.h>

extern "C" {
#include <emf2svg.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/foundation/metafile_locks.h"
#include "platform/revengekit/RichTextGenerator.h"
#include "platform/revengekit/WmfDrawing.h"

namespace revengekit {

namespace {

// Little-endian; a read past the end gives 0 instead of failing, so tests on short input simply do
// not match.
std::uint32_t u32(const QByteArray& b, qsizetype at) {
  if (at < 0 || at + 4 > b.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const QByteArray& b, qsizetype at) {
  if (at < 0 || at + 2 > b.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Big-endian, as the PICT frame is stored.
std::int16_t i16be(const QByteArray& b, qsizetype at) {
  if (at < 0 || at + 2 > b.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return static_cast<std::int16_t>((p[0] << 8) | p[1]);
}

// 72 points an inch over 25.4 millimetres an inch.
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// ---- recognising -------------------------------------------------------------------------

bool isEmf(const QByteArray& b) { return b.size() >= 88 && u32(b, 0) == 1 && u32(b, 40) == 0x464D4520; }

// The reads are bounded, so a buffer shorter than 18 bytes reads zeros and fails.
bool isPlainWmf(const QByteArray& b) {
  const std::uint16_t type = u16(b, 0), version = u16(b, 4);
  return b.size() >= 18 && (type == 1 || type == 2) && u16(b, 2) == 9 && (version == 0x100 || version == 0x300);
}

// The header of a DIB: its size, and whether what follows is plausible.
struct DibHeader {
  std::uint32_t size = 0;
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 0;
  std::uint32_t compression = 0, colours = 0;
};

std::optional<DibHeader> dibHeader(const QByteArray& b) {
  DibHeader h;
  h.size = u32(b, 0);
  // Any other header size is refused; the larger accepted sizes carry 32-bit width and height.
  if (h.size == 12) {  // the old core header: 16-bit sizes
    h.width = u16(b, 4);
    h.height = u16(b, 6);
    if (u16(b, 8) != 1) return std::nullopt;
    h.bits = u16(b, 10);
  } else if (h.size == 40 || h.size == 52 || h.size == 56 || h.size == 64 || h.size == 108 || h.size == 124) {
    h.width = static_cast<std::int32_t>(u32(b, 4));
    h.height = static_cast<std::int32_t>(u32(b, 8));
    if (u16(b, 12) != 1) return std::nullopt;
    h.bits = u16(b, 14);
    h.compression = u32(b, 16);
    h.colours = u32(b, 32);
  } else {
    return std::nullopt;
  }
  const bool bitsKnown = h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32;
  // Height may be negative (rows top down) but not zero; together these checks make stray bytes
  // unlikely to pass as a DIB.
  if (b.size() < h.size || h.width <= 0 || h.height == 0 || !bitsKnown || h.compression > 6 || h.colours > 65536)
    return std::nullopt;
  return h;
}

// Where a QuickDraw picture starts: at once, or after the 512 bytes a file puts before it. It
// opens with its size, its frame (top, left, bottom, right) and the version opcode (1: 0x1101;
// 2: 0x0011 0x02ff).
std::optional<qsizetype> pictStart(const QByteArray& b) {
  // Only offsets 0 and 512 are tried, and the frame must have bottom below top and right beyond
  // left.
  for (qsizetype at : {qsizetype(0), qsizetype(512)}) {
    if (b.size() < at + 14) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    const bool v1 = p[10] == 0x11 && p[11] == 0x01;
    const bool v2 = p[10] == 0x00 && p[11] == 0x11 && p[12] == 0x02 && p[13] == 0xff;
    if ((v1 || v2) && i16be(b, at + 6) > i16be(b, at + 2) && i16be(b, at + 8) > i16be(b, at + 4)) return at;
  }
  return std::nullopt;
}

bool isSvg(const QByteArray& b) {
  // Only the first 1024 bytes, with leading white space trimmed, are looked at.
  const QByteArray head = b.left(1024).trimmed();
  return (head.startsWith("<?xml") || head.startsWith("<svg")) && head.contains("<svg");
}

// The format Qt reads the bytes as by their content. TGA and WBMP have no signature: Qt takes
// almost anything for them, so they count only when the label says so.
QByteArray qtFormat(const QByteArray& bytes, const QString& label) {
  // The reader guesses from the bytes alone; an empty result means no format Qt knows.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format().toLower();
  // label is matched case-sensitively against the lower-case names.
  if (format == "tga" && !label.contains(QLatin1String("tga"))) return {};
  if (format == "wbmp" && !label.contains(QLatin1String("wbmp"))) return {};
  return format;
}

// ---- drawings -----------------------------------------------------------------------------

class SvgDrawing : public VectorDrawing {
 public:
  explicit SvgDrawing(QByteArray svg) : svg_(std::move(svg)) {}
  void draw(QPainter& painter, const QRectF& target) const override {
    // The SVG is parsed again at each draw; an invalid one draws nothing.
    QSvgRenderer renderer(svg_);
    if (!renderer.isValid()) return;
    // The drawing is stretched to fill target, whatever its own aspect ratio.
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    // Nothing beyond its own box: an SVG may draw outside its view box.
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    renderer.render(&painter, target);
    painter.restore();
  }

 private:
  QByteArray svg_;
};

class WmfPicture : public VectorDrawing {
 public:
  explicit WmfPicture(QByteArray wmf) : wmf_(std::move(wmf)) {}
  void draw(QPainter& painter, const QRectF& target) const override { playWmf(wmf_, painter, target); }

 private:
  QByteArray wmf_;
};

// The SVG's own size in points: its user units are pixels of 96 an inch.
QSizeF svgSize(const QByteArray& svg, bool* valid) {
  QSvgRenderer renderer(svg);
  *valid = renderer.isValid();
  // 0.75 points a pixel, 72 over 96: a 400 by 300 view box gives 300 by 225 points.
  return *valid ? QSizeF(renderer.viewBoxF().size()) * 0.75 : QSizeF();
}

// Draws a WPG picture as SVG and keeps the size of its page, in points.
class SizedSvgGenerator : public librevenge::RVNGSVGDrawingGenerator {
 public:
  using RVNGSVGDrawingGenerator::RVNGSVGDrawingGenerator;
  void startPage(const librevenge::RVNGPropertyList& propList) override {
    // Only the first page's size is kept.
    if (size.isEmpty()) size = QSizeF(lengthInPoints(propList, "svg:width", 0.0), lengthInPoints(propList, "svg:height", 0.0));
    RVNGSVGDrawingGenerator::startPage(propList);
  }
  QSizeF size;
};

Picture readWpg(const QByteArray& bytes) {
  // A failed parse gives the kind with no size and no drawing.
  Picture picture{PictureKind::Wpg, {}, {}, {}};
  librevenge::RVNGStringStream stream(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                      static_cast<unsigned>(bytes.size()));
  librevenge::RVNGStringVector pages;
  SizedSvgGenerator generator(pages, "");
  if (!libwpg::WPGraphics::parse(&stream, &generator) || pages.empty()) return picture;
  // An XML declaration is put in front of the first page; only that page is kept.
  QByteArray svg("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg += pages[0].cstr();
  bool valid = false;
  const QSizeF own = svgSize(svg, &valid);
  if (!valid) return picture;
  // The page size that libwpg reported wins over the SVG's view box.
  picture.size = generator.size.isEmpty() ? own : generator.size;
  picture.drawing = std::make_shared<SvgDrawing>(std::move(svg));
  return picture;
}

// Whether every record of an EMF lies inside it, from its header to its end record: what
// libemf2svg is given must not make it read beyond the bytes.
bool emfRecordsSound(const QByteArray& b) {
  if (!isEmf(b)) return false;
  qsizetype at = 0;
  // Walks the records by their size fields: each must be at least 8, a multiple of 4 and within
  // the bytes left. Only the first record may have type 1, and only reaching an end record
  // succeeds; running out of bytes first fails.
  while (at + 8 <= b.size()) {
    const std::uint32_t type = u32(b, at), size = u32(b, at + 4);
    if (size < 8 || size % 4 != 0 || size > static_cast<std::uint32_t>(b.size() - at)) return false;
    if ((at == 0) != (type == 1) || type == 0 || type > 122) return false;
    if (type == 14) return true;  // EMR_EOF
    at += size;
  }
  return false;
}

Picture readEmf(const QByteArray& bytes) {
  Picture picture{PictureKind::Emf, {}, {}, {}};
  // The frame in hundredths of a millimetre, or the bounds in pixels of 96 an inch.
  const auto frame = [&](qsizetype at) { return static_cast<std::int32_t>(u32(bytes, at)); };
  // Left, top, right, bottom at 24 to 36 for the frame and at 8 to 20 for the bounds. Example: a
  // frame 21000 by 29700 hundredths of a millimetre is 210 by 297 mm, about 595 by 842 points.
  const double frameW = frame(32) - frame(24), frameH = frame(36) - frame(28);
  const double boundsW = frame(16) - frame(8), boundsH = frame(20) - frame(12);
  if (frameW > 0 && frameH > 0) picture.size = QSizeF(frameW, frameH) / 100.0 * kPointsPerMillimetre;
  else if (boundsW > 0 && boundsH > 0) picture.size = QSizeF(boundsW, boundsH) * 0.75;
  // The size is kept even when the records fail the check, so such a picture has a size and
  // nothing to draw.
  if (!emfRecordsSound(bytes)) return picture;
  // Zero bytes after the last record: a record read past its own size reads nothing of use.
  QByteArray padded = bytes;
  padded.append(QByteArray(64, '\0'));
  char* out = nullptr;
  size_t length = 0;
  generatorOptions options{};
  options.nameSpace = nullptr;
  options.verbose = false;
  options.emfplus = false;  // files with EMF+ records carry plain EMF records for the same drawing
  options.svgDelimiter = true;
  int converted = 0;
  {
    std::lock_guard lock(foundation::libemf2svgMutex());
    // The length given is that of the original bytes, so the 64 zero bytes lie beyond it; the
    // shared mutex lets one call at a time into libemf2svg.
    converted = emf2svg(padded.data(), static_cast<size_t>(bytes.size()), &out, &length, &options);
  }
  QByteArray svg = out ? QByteArray(out, static_cast<qsizetype>(length)) : QByteArray();
  std::free(out);
  if (!converted || svg.isEmpty()) return picture;
  bool valid = false;
  const QSizeF own = svgSize(svg, &valid);
  if (!valid) return picture;
  // The EMF header's size wins; the SVG's own size is used only when the header gave none.
  if (picture.size.isEmpty()) picture.size = own;
  picture.drawing = std::make_shared<SvgDrawing>(std::move(svg));
  return picture;
}

Picture readWmf(const QByteArray& bytes, PictureKind kind) {
  Picture picture{kind, {}, {}, {}};
  // When wmfSize finds no size, nothing is drawn either; the whole bytes, header included, go to
  // the drawing.
  const std::optional<QSizeF> size = wmfSize(bytes);
  if (!size) return picture;
  picture.size = *size;
  picture.drawing = std::make_shared<WmfPicture>(bytes);
  return picture;
}

QSizeF bitmapSize(const QImage& image) {
  // At its resolution, or at 72 dots an inch when it gives none.
  const double dpmX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : 2835.0;
  const double dpmY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() : 2835.0;
  return QSizeF(image.width() / dpmX * 39.37 * 72.0, image.height() / dpmY * 39.37 * 72.0);
}

Picture readBitmap(const QByteArray& bytes, PictureKind kind) {
  Picture picture{kind, {}, {}, {}};
  // A DIB gets a file header made for it; the other kinds go to Qt as they are.
  QImage image = kind == PictureKind::Dib ? readDib(bytes) : QImage::fromData(bytes);
  // For BMP and DIB, an alpha channel that leaves more than half the pixels fully transparent is
  // dropped.
  if (kind == PictureKind::Bmp || kind == PictureKind::Dib) image = withoutEmptyAlpha(image);
  if (image.isNull()) return picture;
  picture.size = bitmapSize(image);
  picture.bitmap = std::move(image);
  return picture;
}

Picture readPict(const QByteArray& bytes) {
  // Not drawn; its frame gives its size, in points.
  Picture picture{PictureKind::Pict, {}, {}, {}};
  const qsizetype at = pictStart(bytes).value_or(0);
  // Width is right minus left, height bottom minus top: a frame of 0, 0, 200, 300 (top, left,
  // bottom, right) gives 300 by 200 points.
  picture.size = QSizeF(i16be(bytes, at + 8) - i16be(bytes, at + 4), i16be(bytes, at + 6) - i16be(bytes, at + 2));
  return picture;
}

}  // namespace

VectorDrawing::~VectorDrawing() = default;

PictureKind pictureKind(const QByteArray& b) {
  // The order matters: exact signatures are tested first, and the looser tests (DIB header, SVG
  // text, PICT frame) last.
  if (b.size() < 8) return PictureKind::Unknown;
  if (u32(b, 0) == 0x9AC6CDD7) return PictureKind::PlaceableWmf;
  if (isEmf(b)) return PictureKind::Emf;
  if (isPlainWmf(b)) return PictureKind::Wmf;
  if (b.startsWith("BM") && b.size() >= 26) return PictureKind::Bmp;
  if (b.startsWith("\xffWPC") && b.size() >= 16) return PictureKind::Wpg;  // libwpg reads what it knows
  if (dibHeader(b)) return PictureKind::Dib;
  if (isSvg(b)) return PictureKind::Svg;
  if (pictStart(b)) return PictureKind::Pict;
  return PictureKind::Unknown;
}

const char* pictureKindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::Bitmap: return "bitmap";
    case PictureKind::Bmp: return "BMP";
    case PictureKind::Dib: return "DIB";
    case PictureKind::PlaceableWmf: return "placeable WMF";
    case PictureKind::Wmf: return "WMF";
    case PictureKind::Emf: return "EMF";
    case PictureKind::Wpg: return "WPG";
    case PictureKind::Svg: return "SVG";
    case PictureKind::Pict: return "PICT";
    case PictureKind::Unknown: break;
  }
  return "unknown";
}

Picture readPicture(const QByteArray& bytes, const QString& label) {
  const PictureKind kind = pictureKind(bytes);
  switch (kind) {
    case PictureKind::PlaceableWmf:
    case PictureKind::Wmf: return readWmf(bytes, kind);
    case PictureKind::Emf: return readEmf(bytes);
    case PictureKind::Wpg: return readWpg(bytes);
    case PictureKind::Pict: return readPict(bytes);
    case PictureKind::Bmp:
    case PictureKind::Dib: return readBitmap(bytes, kind);
    case PictureKind::Svg: {
      Picture picture{kind, {}, {}, {}};
      bool valid = false;
      picture.size = svgSize(bytes, &valid);
      if (valid) picture.drawing = std::make_shared<SvgDrawing>(bytes);
      return picture;
    }
    case PictureKind::Bitmap:
    case PictureKind::Unknown: break;
  }
  // Anything not recognised is offered to Qt; a TGA or WBMP guess that the label does not back
  // gives an empty Picture.
  if (qtFormat(bytes, label).isEmpty()) return Picture{};
  return readBitmap(bytes, PictureKind::Bitmap);
}

QImage readDib(const QByteArray& dib) {
  const std::optional<DibHeader> h = dibHeader(dib);
  if (!h) return QImage();
  // The file header a BMP file puts before it: where the pixels start follows from the header,
  // the colour masks and the palette.
  std::uint32_t masks = 0;
  // Headers of size 40 keep their bit masks outside the header: three 4-byte masks for compression
  // 3, four for compression 6.
  if (h->size == 40 && h->compression == 3) masks = 12;
  else if (h->size == 40 && h->compression == 6) masks = 16;
  std::uint32_t colours = h->colours;
  // No colour count at 8 bits or fewer means the full 2^bits entries; core headers use 3-byte
  // entries and the others 4.
  if (colours == 0 && h->bits <= 8) colours = 1u << h->bits;
  const std::uint32_t entry = h->size == 12 ? 3 : 4;
  // Example: a 40-byte header at 8 bits with no colour count gives 14 + 40 + 0 + 256 * 4 = 1078.
  const std::uint64_t offset = 14ull + h->size + masks + static_cast<std::uint64_t>(colours) * entry;
  const std::uint64_t total = 14ull + static_cast<std::uint64_t>(dib.size());
  // The pixels must start inside the file, and the file size has to fit the header's 32-bit field.
  if (offset > total || total > 0xffffffffull) return QImage();
  QByteArray file("BM");
  // File size, the two reserved 16-bit words as one 0, then the pixel offset, each little-endian.
  for (std::uint32_t v : {static_cast<std::uint32_t>(total), 0u, static_cast<std::uint32_t>(offset)})
    for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xff);
  file += dib;
  return QImage::fromData(file, "BMP");
}

QImage withoutEmptyAlpha(const QImage& image) {
  if (image.isNull() || !image.hasAlphaChannel()) return image;
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  qsizetype empty = 0;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) empty += qAlpha(line[x]) == 0;
  }
  // Half or fewer fully transparent pixels: the alpha is taken as meant and the image returned
  // unchanged. With 100 pixels, 51 transparent ones make the whole image opaque.
  if (2 * empty <= static_cast<qsizetype>(argb.width()) * argb.height()) return image;
  // Every pixel as its colour says, opaque.
  for (int y = 0; y < argb.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
    // ARGB32 is not premultiplied, so setting the alpha byte to 255 leaves each pixel's stored
    // red, green and blue as they are.
    for (int x = 0; x < argb.width(); ++x) line[x] |= 0xff000000u;
  }
  return argb.convertToFormat(QImage::Format_RGB32);
}

QImage pictureBitmap(const Picture& picture, const QSizeF& size, double pixelsPerPoint) {
  if (!picture.drawing) return picture.bitmap;
  // Each side is rounded up and held to 1 to 4000 pixels: 100 points at 2 pixels a point is 200
  // pixels, and 3000 points at 2 is held to 4000.
  const QSize pixels(std::clamp(static_cast<int>(std::ceil(size.width() * pixelsPerPoint)), 1, 4000),
                     std::clamp(static_cast<int>(std::ceil(size.height() * pixelsPerPoint)), 1, 4000));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  // Starts transparent, so whatever the drawing leaves untouched stays see-through.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The drawing fills the whole image, so its aspect follows size, not the picture's own.
  picture.drawing->draw(painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  return image;
}

}  // namespace revengekit
