#pragma once
// The pictures of Works and WordPerfect documents. A picture is known by its bytes, whatever
// label the library gave it: WMF (placeable or plain), EMF, WPG and SVG are drawn as vector
// drawings (WMF through libwmf's player, EMF through libemf2svg, WPG through libwpg), bitmaps as
// Qt reads them, a BMP or DIB whose alpha channel is all or mostly zero as opaque (the programs
// that wrote such files never meant it as transparency). PICT is known but not drawn.
//
// Everything here may run on any thread; the libraries' process-wide state is taken under the
// locks of platform/foundation/metafile_locks.h.

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QSizeF>
#include <QString>

#include <memory>

class QPainter;
class QRectF;

namespace revengekit {

enum class PictureKind { Unknown, Bitmap, Bmp, Dib, PlaceableWmf, Wmf, Emf, Wpg, Svg, Pict };

// What the bytes are, from their own signature or structure.
PictureKind pictureKind(const QByteArray& bytes);
const char* pictureKindName(PictureKind kind);

// A picture drawn from its source each time, so it stays vector on a vector device.
class VectorDrawing {
 public:
  virtual ~VectorDrawing();
  // Draws the whole picture stretched over `target`, in the painter's coordinates.
  virtual void draw(QPainter& painter, const QRectF& target) const = 0;
};

struct Picture {
  PictureKind kind = PictureKind::Unknown;
  QSizeF size;                                  // its own size in points; empty when it gives none
  QImage bitmap;                                // a bitmap picture
  std::shared_ptr<const VectorDrawing> drawing;  // a vector picture
  bool drawable() const { return !bitmap.isNull() || drawing != nullptr; }
};

// Reads a picture. `label` (a MIME type) is looked at only where bytes say nothing (TGA).
// A picture that cannot be drawn comes back with its kind, and its size where it gives one.
Picture readPicture(const QByteArray& bytes, const QString& label = {});

// A vector picture drawn at `size` points, `pixelsPerPoint` pixels a point (at most 4,000
// pixels a side), transparent where it draws nothing; a bitmap picture as it is.
QImage pictureBitmap(const Picture& picture, const QSizeF& size, double pixelsPerPoint);

// A device-independent bitmap (a BMP file without its file header, as metafiles and OLE
// presentations hold them); null when it is not one.
QImage readDib(const QByteArray& dib);

// A bitmap with an alpha channel that is zero for most of its pixels, made opaque; any other
// image unchanged.
QImage withoutEmptyAlpha(const QImage& image);

}  // namespace revengekit

Q_DECLARE_METATYPE(std::shared_ptr<const revengekit::VectorDrawing>)
