#pragma once
// A drawing's pictures kept out of its pages' SVG. The page draws a small placeholder image
// where a picture goes; the PDF the page is rendered to is then given the picture itself in
// the placeholder's place, written as it is stored where PDF can hold it so (JPEG, most PNG)
// and decoded once otherwise. The pictures so cost neither a Base64 round trip through the
// page nor a decoding, resampling and compressing by the renderer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace diagramkit {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The size in pixels of a picture of the given type, read from its header: PNG, JPEG, BMP and
// GIF. Nothing for any other type (which stays in the page) or a header that does not read.
std::optional<PictureSize> pictureSize(std::string_view mimeType, std::string_view bytes);

// The placeholder of picture `index` (below 2^24): a PNG of kPlaceholderWidth x
// kPlaceholderHeight pixels, each holding a mark, its own position and a byte of the index.
inline constexpr int kPlaceholderWidth = 4;
inline constexpr int kPlaceholderHeight = 2;
std::string placeholderPng(std::uint32_t index);
// The data URI of that PNG, as the page carries it.
std::string placeholderUri(std::uint32_t index);

// What an image found in a rendered page holds when it is a placeholder: the picture's index
// and where the placeholder's own pixels start in it (the renderer may have padded it with
// copies of its edge pixels). `rgb` holds width x height pixels of 3 bytes, rows from the top.
struct PlaceholderFound {
  std::uint32_t index = 0;
  int left = 0;
  int top = 0;
};
std::optional<PlaceholderFound> readPlaceholder(std::string_view rgb, int width, int height);

// A picture as the parts of a PDF image.
struct PdfPicture {
  int width = 0;
  int height = 0;
  int bitsPerComponent = 8;
  int components = 3;       // of the colour space: 1 gray, 3 RGB; 1 for an indexed picture
  std::string palette;      // RGB triples of an indexed picture, else empty
  bool dct = false;         // data is JPEG (DCTDecode), else zlib (FlateDecode)
  int pngPredictors = 0;    // with FlateDecode: the colours per pixel of PNG row filters, 0 for none
  std::string data;
  std::string alpha;        // zlib data of an 8-bit soft mask in PNG rows (filtered like the
                            // picture's), empty when the picture is opaque
};

// The picture in the file as a PDF image: JPEG with 1 or 3 components and PNG without
// transparency, interlacing or 16-bit samples as stored; every other picture decoded by
// gdk-pixbuf (as the SVG renderer decodes them). Nothing when it does not decode.
std::optional<PdfPicture> pdfPicture(std::string_view mimeType, const std::filesystem::path& file);

}  // namespace diagramkit
