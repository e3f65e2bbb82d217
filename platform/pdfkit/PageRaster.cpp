#include "platform/pdfkit/PageRaster.h"

#include <Annot.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

#include <cmath>
#include <utility>

namespace pdfkit::raster {

namespace {

bool noAnnotation(Annot*, void*) { return false; }

// The page's turn in all, in degrees: its /Rotate as the rest of the program shows it (a value
// that is not a quarter turn counts as none) plus the slice's rotation.
int shownRotation(PDFDoc& doc, const Slice& slice) {
  const int own = doc.getPageRotate(slice.page + 1);
  const int upright = own == 90 || own == 180 || own == 270 ? own : 0;
  return ((upright + slice.rotation) % 360 + 360) % 360;
}

bool quarterTurned(PDFDoc& doc, const Slice& slice) {
  const int rotate = shownRotation(doc, slice);
  return rotate == 90 || rotate == 270;
}

// Pixels per point of the slice; 0 when the page has no size.
double scaleOf(PDFDoc& doc, const Slice& slice) {
  if (slice.width <= 0) return slice.scale > 0 && std::isfinite(slice.scale) ? slice.scale : 0.0;
  const int page = slice.page + 1;
  const double w = quarterTurned(doc, slice) ? doc.getPageCropHeight(page) : doc.getPageCropWidth(page);
  return w > 0 ? slice.width / w : 0.0;
}

bool hasPage(PDFDoc& doc, int index) { return index >= 0 && index < doc.getNumPages() && doc.getPage(index + 1); }

}  // namespace

Size pageImageSize(PDFDoc& doc, const Slice& slice) {
  if (!hasPage(doc, slice.page)) return {};
  const double scale = scaleOf(doc, slice);
  const int page = slice.page + 1;
  double w = doc.getPageCropWidth(page) * scale, h = doc.getPageCropHeight(page) * scale;
  if (quarterTurned(doc, slice)) std::swap(w, h);
  if (!(w >= 0.5 && h >= 0.5) || w > 1e9 || h > 1e9) return {};
  return {static_cast<int>(w + 0.5), static_cast<int>(h + 0.5)};
}

Result drawSlice(PDFDoc& doc, const Slice& slice, AbortCheck abort, void* abortData, std::unique_ptr<SplashBitmap>* bitmap) {
  if (!hasPage(doc, slice.page)) return Result::NoPage;
  const double dpi = 72.0 * scaleOf(doc, slice);
  if (!(dpi > 0)) return Result::Failed;
  // As Poppler's Qt front end draws for an opaque image: XBGR pixels on white paper, smoothed
  // text and vectors, no hinting.
  SplashColor paper;
  paper[0] = paper[1] = paper[2] = 0xff;
  SplashOutputDev out(splashModeXBGR8, 4, false, paper, true, splashThinLineDefault, false);
  out.setFontAntialias(true);
  out.setVectorAntialias(true);
  out.setFreeTypeHinting(false, false);
  out.startDoc(&doc);
  const bool whole = slice.w <= 0 || slice.h <= 0;
  // Poppler adds the page's own /Rotate, whatever it is, and turns only by whole quarters.
  const int rotate = shownRotation(doc, slice) - doc.getPageRotate(slice.page + 1);
  doc.displayPageSlice(&out, slice.page + 1, dpi, dpi, rotate, false, true, false, whole ? -1 : slice.x,
                       whole ? -1 : slice.y, whole ? -1 : slice.w, whole ? -1 : slice.h, abort, abortData,
                       slice.annotations ? nullptr : &noAnnotation, nullptr, false);
  if (abort && abort(abortData)) return Result::Aborted;
  std::unique_ptr<SplashBitmap> drawn(out.takeBitmap());
  if (!drawn || drawn->getWidth() <= 0 || drawn->getHeight() <= 0 || !drawn->getDataPtr() ||
      !drawn->convertToXBGR(SplashBitmap::conversionOpaque))
    return Result::Failed;
  *bitmap = std::move(drawn);
  return Result::Drawn;
}

}  // namespace pdfkit::raster
