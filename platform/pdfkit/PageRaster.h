#pragma once
// One page, or part of one, drawn by Poppler's Splash renderer as 32-bit 0xffRRGGBB pixels on
// white: what the helper process lectern-render runs for a PageRenderer. The drawing stops when
// `abort` answers yes; the page's annotations are left out on request.
//
// Needs Poppler's process-wide settings (globalParams) in place.

#include <cstdint>
#include <memory>

class PDFDoc;
class SplashBitmap;

namespace pdfkit::raster {

struct Slice {
  int page = 0;          // from 0
  double scale = 1.0;    // pixels per point
  int width = 0;         // > 0: the whole page's image width, which sets the scale
  int rotation = 0;      // degrees on top of the page's /Rotate
  int x = 0, y = 0, w = 0, h = 0;  // the part of the whole image; w <= 0: all of it
  bool annotations = true;
};

using AbortCheck = bool (*)(void* data);

enum class Result { Drawn, Aborted, NoPage, Failed };

// The size in pixels of the whole page's image for `slice` (its part ignored); empty for a
// page the document does not have.
struct Size {
  int width = 0;
  int height = 0;
};
Size pageImageSize(PDFDoc& doc, const Slice& slice);

// Draws the slice; `bitmap` gets the image (rows top down, 4 bytes a pixel) when Drawn.
Result drawSlice(PDFDoc& doc, const Slice& slice, AbortCheck abort, void* abortData, std::unique_ptr<SplashBitmap>* bitmap);

}  // namespace pdfkit::raster
