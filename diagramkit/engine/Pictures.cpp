/*
 * Reads image sizes from headers, makes and finds placeholder PNGs that carry an index in their
 * pixels, and turns image files into PdfPicture data for a PDF. pdfPicture passes suitable JPEG
 * and PNG data through unchanged, and decodes anything else with gdk-pixbuf into Sub-filtered,
 * deflated RGB with an optional alpha plane. placeholderPng and readPlaceholder are a pair: each
 * placeholder pixel carries marks with its own column and row, so the reader can find the
 * placeholder inside an image whose edges were padded and then check the payload in it.
 */
#include "diagramkit/engine/Pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "diagramkit/engine/Base64.h"
#include "diagramkit/engine/PageFile.h"

namespace diagramkit {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The cast through unsigned char keeps bytes at or above 0x80 from extending their sign.
unsigned byteAt(std::string_view s, std::size_t at) { return static_cast<unsigned char>(s[at]); }
std::uint32_t bigEndian32(std::string_view s, std::size_t at) {
  return byteAt(s, at) << 24 | byteAt(s, at + 1) << 16 | byteAt(s, at + 2) << 8 | byteAt(s, at + 3);
}
unsigned bigEndian16(std::string_view s, std::size_t at) { return byteAt(s, at) << 8 | byteAt(s, at + 1); }
unsigned littleEndian16(std::string_view s, std::size_t at) { return byteAt(s, at) | byteAt(s, at + 1) << 8; }
std::int32_t littleEndian32(std::string_view s, std::size_t at) {
  return static_cast<std::int32_t>(byteAt(s, at) | byteAt(s, at + 1) << 8 | byteAt(s, at + 2) << 16 |
                                   static_cast<std::uint32_t>(byteAt(s, at + 3)) << 24);
}

std::optional<PictureSize> sized(long long width, long long height) {
  // Beyond 2^24 pixels a side no picture is real: the sizes come from a damaged header.
  if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24)) return std::nullopt;
  return PictureSize{static_cast<int>(width), static_cast<int>(height)};
}

// A JPEG's frame header: the marker that starts it (0xC0 .. 0xCF), precision, size, components.
struct JpegFrame {
  unsigned marker = 0;
  unsigned precision = 0;
  int width = 0, height = 0, components = 0;
};

// Walks marker segments from just after the start marker. Each is 0xFF, a marker, and a big-endian
// length that counts itself. For example, "FF C0 00 11 08 01 E0 02 80 03" gives precision 8,
// height 480, width 640 and 3 components.
std::optional<JpegFrame> jpegFrame(std::string_view b) {
  if (b.size() < 4 || byteAt(b, 0) != 0xFF || byteAt(b, 1) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  // Four bytes are needed to read a marker and its length.
  while (i + 4 <= b.size()) {
    if (byteAt(b, i) != 0xFF) return std::nullopt;
    const unsigned marker = byteAt(b, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers carry no length, so only their two bytes are skipped.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    const unsigned length = bigEndian16(b, i + 2);
    // Start-of-frame markers, except C4, C8 and CC, which share the range but are not frames.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // A length of 8 covers the precision, height, width and component count read below.
      if (length < 8 || i + 2 + length > b.size()) return std::nullopt;
      JpegFrame f;
      f.marker = marker;
      f.precision = byteAt(b, i + 4);
      f.height = static_cast<int>(bigEndian16(b, i + 5));
      f.width = static_cast<int>(bigEndian16(b, i + 7));
      f.components = static_cast<int>(byteAt(b, i + 9));
      return f;
    }
    if (length < 2) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

struct PngChunks {
  int width = 0, height = 0;
  unsigned depth = 0, colourType = 0, compression = 0, filter = 0, interlace = 0;
  std::string palette;
  bool transparency = false;
  std::string data;  // the IDAT chunks joined
};

// The signature plus a whole IHDR chunk needs 33 bytes. Each chunk is a 4-byte length, a type, a
// body, and a CRC that is not checked.
std::optional<PngChunks> pngChunks(std::string_view b) {
  if (b.size() < 33 || b.substr(0, kPngSignature.size()) != kPngSignature) return std::nullopt;
  PngChunks png;
  bool header = false;
  for (std::size_t i = kPngSignature.size(); i + 12 <= b.size();) {
    const std::uint32_t length = bigEndian32(b, i);
    // Checked against what remains, so a damaged length cannot reach past the end; i+12 <= size
    // keeps the subtraction from wrapping.
    if (length > b.size() - i - 12) return std::nullopt;
    const std::string_view type = b.substr(i + 4, 4);
    const std::string_view body = b.substr(i + 8, length);
    if (type == "IHDR" && length >= 13) {
      header = true;
      png.width = static_cast<int>(bigEndian32(body, 0));
      png.height = static_cast<int>(bigEndian32(body, 4));
      png.depth = byteAt(body, 8);
      png.colourType = byteAt(body, 9);
      png.compression = byteAt(body, 10);
      png.filter = byteAt(body, 11);
      png.interlace = byteAt(body, 12);
    } else if (type == "PLTE") {
      png.palette = std::string(body);
    } else if (type == "tRNS") {
      // Any tRNS chunk makes pdfPicture decode the picture instead of passing it through.
      png.transparency = true;
    } else if (type == "IDAT") {
      png.data.append(body);
    } else if (type == "IEND") {
      break;
    }
    i += 12 + length;
  }
  // A width or height at or above 2^31 turns negative in the cast and is rejected here.
  if (!header || png.width <= 0 || png.height <= 0) return std::nullopt;
  return png;
}

// Compresses into zlib's worst-case buffer and trims it; it returns an empty string when zlib
// fails, and callers treat that as failure.
std::string deflated(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

// Samples of `rows` rows of `rowBytes`, `pixelBytes` a pixel, as PNG rows filtered by the
// difference to the pixel on the left ("Sub"), compressed fast. Decoded pictures are stored so:
// photographs come out smaller than plainly compressed at zlib's default level and flat
// drawings as small, in a fraction of the time.
std::string subFiltered(std::string_view samples, std::size_t rowBytes, std::size_t pixelBytes) {
  std::string rows;
  // One filter byte is added per row.
  rows.resize(samples.size() + samples.size() / std::max<std::size_t>(rowBytes, 1));
  char* to = rows.data();
  // A trailing partial row is dropped.
  for (std::size_t at = 0; at + rowBytes <= samples.size(); at += rowBytes) {
    *to++ = 1;
    const auto* row = reinterpret_cast<const unsigned char*>(samples.data() + at);
    // The first pixel is copied and every later byte stores its difference to the same byte one
    // pixel to the left, modulo 256. For example, RGB 10 20 30 | 12 25 30 becomes 1, 10 20 30, 2 5
    // 0.
    for (std::size_t i = 0; i < rowBytes; ++i) *to++ = static_cast<char>(i < pixelBytes ? row[i] : row[i] - row[i - pixelBytes]);
  }
  rows.resize(static_cast<std::size_t>(to - rows.data()));
  return deflated(rows, Z_BEST_SPEED);
}

// A PNG chunk: its length, type, body and checksum.
void appendChunk(std::string& png, std::string_view type, std::string_view body) {
  auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(v >> shift & 0xff);
  };
  put32(static_cast<std::uint32_t>(body.size()));
  const std::string typed = std::string(type) + std::string(body);
  png += typed;
  put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// The bytes a placeholder carries, in its pixels' order: a mark, the index and a check.
std::array<unsigned char, kPlaceholderWidth * kPlaceholderHeight> payload(std::uint32_t index) {
  const unsigned char k2 = index >> 16 & 0xff, k1 = index >> 8 & 0xff, k0 = index & 0xff;
  return {'L', 'C', k2, k1, k0, static_cast<unsigned char>(0x5A ^ k2 ^ k1 ^ k0), 0x33, 0xCC};
}

constexpr unsigned kColumnMark = 0xA0;  // red: the mark and the pixel's column
constexpr unsigned kRowMark = 0xB0;     // green: the mark and the pixel's row

// The pixels of a picture decoded by gdk-pixbuf as RGB and alpha.
std::optional<PdfPicture> decoded(std::string_view mimeType, std::string_view bytes) {
  GError* error = nullptr;
  const std::string type(mimeType);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), &error);
  if (loader == nullptr) {
    g_clear_error(&error);
    loader = gdk_pixbuf_loader_new();
  }
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Errors are cleared after the write, so the loader is still closed and released on failure.
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    g_object_unref(loader);
    return std::nullopt;
  }
  PdfPicture out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Alpha is read only when there is a fourth channel to read it from.
  const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string rgb(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3, '\0');
  std::string alpha;
  if (hasAlpha) alpha.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  bool opaque = true;
  std::size_t to = 0, alphaTo = 0;
  for (int y = 0; y < out.height; ++y) {
    // Rows are read through the rowstride, and its padding is dropped, so rgb is packed at three
    // bytes per pixel.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < out.width; ++x, row += channels) {
      rgb[to++] = static_cast<char>(row[0]);
      rgb[to++] = static_cast<char>(row[1]);
      rgb[to++] = static_cast<char>(row[2]);
      if (hasAlpha) {
        alpha[alphaTo++] = static_cast<char>(row[3]);
        opaque = opaque && row[3] == 255;
      }
    }
  }
  g_object_unref(loader);
  const auto width = static_cast<std::size_t>(out.width);
  out.data = subFiltered(rgb, width * 3, 3);
  out.pngPredictors = 3;
  // An alpha plane is kept only when some pixel is not fully opaque.
  if (hasAlpha && !opaque) out.alpha = subFiltered(alpha, width, 1);
  // An empty result means zlib failed, and the picture is dropped.
  if (out.data.empty() || (hasAlpha && !opaque && out.alpha.empty())) return std::nullopt;
  return out;
}

}  // namespace

// Reads only fixed header fields. A PNG must start with IHDR, so its width and height sit at bytes
// 16 and 20. A GIF gives its logical screen size. Any other MIME type gives nothing.
std::optional<PictureSize> pictureSize(std::string_view mimeType, std::string_view b) {
  if (mimeType == "image/png") {
    if (b.size() < 24 || b.substr(0, kPngSignature.size()) != kPngSignature || b.substr(12, 4) != "IHDR")
      return std::nullopt;
    return sized(bigEndian32(b, 16), bigEndian32(b, 20));
  }
  if (mimeType == "image/jpeg") {
    const auto frame = jpegFrame(b);
    if (!frame) return std::nullopt;
    return sized(frame->width, frame->height);
  }
  if (mimeType == "image/bmp") {
    if (b.size() < 26 || b.substr(0, 2) != "BM") return std::nullopt;
    const std::int32_t header = littleEndian32(b, 14);
    // A 12-byte header stores 16-bit dimensions.
    if (header == 12) return sized(littleEndian16(b, 18), littleEndian16(b, 20));
    if (header < 40) return std::nullopt;
    const std::int32_t height = littleEndian32(b, 22);
    // Larger headers store a signed height, where a negative height means rows run top-down, so
    // its magnitude is used.
    return sized(littleEndian32(b, 18), height < 0 ? -static_cast<long long>(height) : height);
  }
  if (mimeType == "image/gif") {
    if (b.size() < 10 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return std::nullopt;
    return sized(littleEndian16(b, 6), littleEndian16(b, 8));
  }
  return std::nullopt;
}

// Makes an 8-bit RGB image with filter 0 on every row. Pixel (x, y) has red equal to the column
// mark OR x, green equal to the row mark OR y, and blue equal to payload byte y*width+x. For
// example, pixel (3, 1) has red 0xA3 and green 0xB1. The same index always gives the same bytes.
std::string placeholderPng(std::uint32_t index) {
  const auto bytes = payload(index);
  std::string rows;
  for (int y = 0; y < kPlaceholderHeight; ++y) {
    rows += '\0';  // no row filter
    for (int x = 0; x < kPlaceholderWidth; ++x) {
      rows += static_cast<char>(kColumnMark | static_cast<unsigned>(x));
      rows += static_cast<char>(kRowMark | static_cast<unsigned>(y));
      rows += static_cast<char>(bytes[static_cast<std::size_t>(y * kPlaceholderWidth + x)]);
    }
  }
  std::string png(kPngSignature);
  std::string header;
  for (const std::uint32_t v : {static_cast<std::uint32_t>(kPlaceholderWidth), static_cast<std::uint32_t>(kPlaceholderHeight)}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(v >> shift & 0xff);
  }
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, not interlaced
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", deflated(rows));
  appendChunk(png, "IEND", "");
  return png;
}

// A data URI, ready to use as an image reference.
std::string placeholderUri(std::uint32_t index) { return "data:image/png;base64," + base64(placeholderPng(index)); }

// Expects packed RGB at three bytes per pixel. The size bounds allow up to kMostPadding extra
// columns and rows in all.
std::optional<PlaceholderFound> readPlaceholder(std::string_view rgb, int width, int height) {
  // Padding adds a few copies of the edges on each side, never more.
  constexpr int kMostPadding = 8;
  if (width < kPlaceholderWidth || height < kPlaceholderHeight || width > kPlaceholderWidth + kMostPadding ||
      height > kPlaceholderHeight + kMostPadding || rgb.size() != static_cast<std::size_t>(width * height * 3))
    return std::nullopt;
  auto pixel = [&](int x, int y, int c) { return byteAt(rgb, static_cast<std::size_t>((y * width + x) * 3 + c)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Padding copies edge pixels, so every pixel, padding included, must carry both marks in its
      // high four bits.
      if ((pixel(x, y, 0) & 0xF0) != kColumnMark || (pixel(x, y, 1) & 0xF0) != kRowMark) return std::nullopt;
    }
  }
  // The placeholder's own first column is the last that says column 0, and so for rows.
  int left = -1, top = -1;
  for (int x = 0; x < width; ++x) {
    // With two padded columns on the left copying column 0, columns 0, 1 and 2 all say 0, so left
    // becomes 2.
    if ((pixel(x, 0, 0) & 0x0F) == 0) left = x;
  }
  for (int y = 0; y < height; ++y) {
    if ((pixel(0, y, 1) & 0x0F) == 0) top = y;
  }
  if (left < 0 || top < 0 || left + kPlaceholderWidth > width || top + kPlaceholderHeight > height) return std::nullopt;
  std::array<unsigned char, kPlaceholderWidth * kPlaceholderHeight> found{};
  for (int y = 0; y < kPlaceholderHeight; ++y) {
    for (int x = 0; x < kPlaceholderWidth; ++x) {
      if ((pixel(left + x, top + y, 0) & 0x0F) != static_cast<unsigned>(x) ||
          (pixel(left + x, top + y, 1) & 0x0F) != static_cast<unsigned>(y))
        return std::nullopt;
      found[static_cast<std::size_t>(y * kPlaceholderWidth + x)] = static_cast<unsigned char>(pixel(left + x, top + y, 2));
    }
  }
  const std::uint32_t index = static_cast<std::uint32_t>(found[2]) << 16 | static_cast<std::uint32_t>(found[3]) << 8 | found[4];
  // Rebuilding the payload from the index checks the fixed bytes and the check byte together, so
  // any changed blue value rejects the match.
  if (found != payload(index)) return std::nullopt;
  return PlaceholderFound{index, left, top};
}

// An unreadable file gives nothing. Any other MIME type, and any JPEG or PNG that fails the checks
// below, goes to gdk-pixbuf.
std::optional<PdfPicture> pdfPicture(std::string_view mimeType, const std::filesystem::path& file) {
  const auto bytes = readWholeFile(file);
  if (!bytes) return std::nullopt;
  if (mimeType == "image/jpeg") {
    // Huffman-coded 8-bit JPEG in gray or RGB goes into PDF as it is.
    const auto frame = jpegFrame(*bytes);
    // Markers up to C2 are the baseline, extended and progressive Huffman frames. Four-component
    // or 12-bit JPEGs are decoded instead.
    if (frame && frame->marker <= 0xC2 && frame->precision == 8 && (frame->components == 1 || frame->components == 3) &&
        frame->width > 0 && frame->height > 0) {
      PdfPicture out;
      out.width = frame->width;
      out.height = frame->height;
      out.components = frame->components;
      out.dct = true;
      out.data = *bytes;
      return out;
    }
  } else if (mimeType == "image/png") {
    // PNG rows are PDF's Flate data with PNG predictors, in gray, RGB or a palette.
    auto png = pngChunks(*bytes);
    const bool gray = png && png->colourType == 0 && png->depth == 8;
    const bool rgb = png && png->colourType == 2 && png->depth == 8;
    // Palette images may be 1, 2, 4 or 8 bits and must have whole RGB triples, at most 2^depth of
    // them; 8-bit gray or 8-bit RGB qualifies too.
    const bool indexed = png && png->colourType == 3 && (png->depth == 1 || png->depth == 2 || png->depth == 4 || png->depth == 8) &&
                         !png->palette.empty() && png->palette.size() % 3 == 0 && png->palette.size() / 3 <= (1u << png->depth);
    // Interlacing, a tRNS chunk, 16-bit depth and colour types with alpha all fall through to
    // decoding.
    if (png && (gray || rgb || indexed) && png->compression == 0 && png->filter == 0 && png->interlace == 0 &&
        !png->transparency && !png->data.empty()) {
      PdfPicture out;
      out.width = png->width;
      out.height = png->height;
      out.bitsPerComponent = static_cast<int>(png->depth);
      out.components = rgb ? 3 : 1;
      out.pngPredictors = rgb ? 3 : 1;
      if (indexed) out.palette = png->palette;
      // The joined IDAT chunks keep their PNG row filters and zlib stream as they are.
      out.data = std::move(png->data);
      return out;
    }
  }
  return decoded(mimeType, *bytes);
}

}  // namespace diagramkit
