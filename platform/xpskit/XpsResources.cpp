#include "platform/xpskit/XpsResources.h"

#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace xpskit {

namespace {

using Key = std::array<unsigned char, 16>;

uint32_t be(std::string_view d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
  return v;
}

void put16(std::string& d, size_t at, uint16_t v) {
  d[at] = static_cast<char>(v >> 8);
  d[at + 1] = static_cast<char>(v & 0xff);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key of an obfuscated font: the GUID that names its part ("5A2B...-....odttf"), or none.
std::optional<Key> guidKey(std::string_view partName) {
  std::string_view base = partName.substr(partName.rfind('/') + 1);
  base = base.substr(0, base.find('.'));
  std::string hex;
  for (char c : base) {
    if (c == '-') continue;
    if (hexValue(c) < 0 || hex.size() == 32) return std::nullopt;
    hex += c;
  }
  if (hex.size() != 32) return std::nullopt;
  Key key{};
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
  return key;
}

// Obfuscation undone, or done: the first 32 bytes XORed with the key read backwards.
void applyKey(std::string& d, const Key& key) {
  for (size_t i = 0; i < 32 && i < d.size(); ++i) d[i] = static_cast<char>(d[i] ^ key[15 - i % 16]);
}

bool isFont(std::string_view d) {
  if (d.size() < 12) return false;
  const uint32_t tag = be(d, 0, 4);
  return tag == 0x00010000 || tag == 0x74727565 /* true */ || tag == 0x4F54544F /* OTTO */ ||
         tag == 0x74746366 /* ttcf */;
}

// Where the table directories start: one, or those of a collection's fonts.
std::vector<size_t> directories(std::string_view d) {
  if (be(d, 0, 4) != 0x74746366) return {0};
  std::vector<size_t> at;
  const uint32_t count = d.size() >= 12 ? be(d, 8, 4) : 0;
  for (uint32_t i = 0; i < count && 16 + 4 * size_t(i) <= d.size(); ++i) at.push_back(be(d, 12 + 4 * size_t(i), 4));
  return at;
}

// Looks at (and, given `fix`, mends) the name tables of the font `d`; answers whether one needed it.
bool nameTables(std::string_view d, std::string* fix) {
  bool needed = false;
  for (const size_t dir : directories(d)) {
    if (dir > d.size() || d.size() - dir < 12) continue;
    const uint32_t tables = be(d, dir + 4, 2);
    for (uint32_t t = 0; t < tables; ++t) {
      const size_t entry = dir + 12 + 16 * size_t(t);
      if (entry + 16 > d.size()) break;
      if (be(d, entry, 4) != 0x6E616D65 /* name */) continue;
      const size_t offset = be(d, entry + 8, 4), length = be(d, entry + 12, 4);
      if (offset > d.size() || length > d.size() - offset) continue;  // not read at all
      if (length < 6) {
        // Too short for its own header: the table is left out.
        needed = true;
        if (fix) fix->replace(entry, 4, "xnam");
        continue;
      }
      size_t count = be(d, offset + 2, 2);
      const size_t strings = be(d, offset + 4, 2);
      if (count > (length - 6) / 12) {
        needed = true;
        count = (length - 6) / 12;
        if (fix) put16(*fix, offset + 2, static_cast<uint16_t>(count));
      }
      for (size_t r = 0; r < count; ++r) {
        const size_t record = offset + 6 + 12 * r;
        const size_t nameLength = be(d, record + 8, 2), nameOffset = be(d, record + 10, 2);
        if (strings + nameOffset + nameLength <= length) continue;
        needed = true;
        if (fix) {
          put16(*fix, record + 8, 0);
          put16(*fix, record + 10, 0);
        }
      }
    }
  }
  return needed;
}

// libjpeg takes what begins with a start marker, whatever follows it.
bool isJpeg(std::string_view d) { return d.size() >= 2 && be(d, 0, 2) == 0xFFD8; }

// Whether libjpeg reads the JPEG image `d` to its end marker without running out of data: every
// marker segment lies inside it, and so does an end marker after the last scan. libjpeg passes
// over bytes before a marker, and over fill bytes; in a scan's data it stops at the first marker
// that is no stuffed byte or restart marker.
bool jpegEndsWithin(std::string_view d) {
  size_t at = 2;  // after the start marker
  bool inScan = false;
  for (;;) {
    const size_t ff = d.find('\xFF', at);
    if (ff == std::string_view::npos) return false;
    at = ff;
    while (at < d.size() && static_cast<unsigned char>(d[at]) == 0xFF) ++at;
    if (at == d.size()) return false;
    const unsigned marker = static_cast<unsigned char>(d[at++]);
    if (inScan && (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7))) continue;
    inScan = false;
    if (marker == 0xD9) return true;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no segment
    if (d.size() - at < 2) return false;
    const size_t length = be(d, at, 2);
    if (length < 2 || length > d.size() - at) return false;
    at += length;
    inScan = marker == 0xDA;
  }
}

// At most what libgxps makes a drawing surface of (four bytes a pixel): a gigabyte.
constexpr uint64_t kMostPixels = uint64_t(1) << 28;

// Whether libjpeg reads the image's header and starts to decode it, without an error, into at
// most kMostPixels pixels.
bool jpegStarts(std::string_view d) {
  struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1); };
  failure.manager.output_message = [](j_common_ptr) {};
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(d.data()), static_cast<unsigned long>(d.size()));
  bool starts = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  if (starts) {
    info.do_fancy_upsampling = FALSE;  // as libgxps decodes
    starts = jpeg_start_decompress(&info) && uint64_t(info.output_width) * info.output_height <= kMostPixels;
  }
  jpeg_destroy_decompress(&info);
  return starts;
}

// End markers for libjpeg to meet, whatever segment it is in when the image's own data end.
void appendEndMarkers(std::string& d) {
  constexpr size_t kLongestSegment = 0xFFFF;
  d.reserve(d.size() + kLongestSegment + 3);
  for (size_t i = 0; i <= kLongestSegment / 2 + 1; ++i) d += "\xFF\xD9";
}

bool isPng(std::string_view d) { return d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8); }

// Whether libpng reads the PNG image `d` to its end chunk inside its data (libgxps hands libpng
// whatever its buffer held before for the bytes past the end, a chunk as long as it says), from
// a header of at most kMostPixels pixels.
bool pngWhole(std::string_view d) {
  size_t at = 8;  // after the signature
  for (bool first = true; d.size() - at >= 12; first = false) {
    const size_t length = be(d, at, 4);
    const uint32_t type = be(d, at + 4, 4);
    if (length > d.size() - at - 12) return false;
    if (first && (type != 0x49484452 /* IHDR */ || length < 13 ||
                  uint64_t(be(d, at + 8, 4)) * be(d, at + 12, 4) > kMostPixels))
      return false;
    at += 12 + length;
    if (type == 0x49454E44 /* IEND */) return true;
  }
  return false;
}

bool isTiff(std::string_view d) {
  return d.substr(0, 4) == std::string_view("II*\0", 4) || d.substr(0, 4) == std::string_view("MM\0*", 4);
}

// Whether the first image of the TIFF image `d` states more than kMostPixels pixels (its width
// and length, where they can be read; libtiff reads no further than the data).
bool tiffTooLarge(std::string_view d) {
  const bool big = d[0] == 'M';
  const auto read = [&](size_t at, int bytes) -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t b = static_cast<unsigned char>(d[at + static_cast<size_t>(big ? i : bytes - 1 - i)]);
      v = (v << 8) | b;
    }
    return v;
  };
  if (d.size() < 8) return false;
  const size_t ifd = read(4, 4);
  if (ifd > d.size() || d.size() - ifd < 2) return false;
  const size_t entries = read(ifd, 2);
  uint64_t width = 0, length = 0;
  for (size_t i = 0; i < entries && d.size() - ifd - 2 >= 12 * (i + 1); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    const uint32_t tag = read(entry, 2), type = read(entry + 2, 2);
    const uint32_t value = type == 3 ? read(entry + 8, 2) : type == 4 ? read(entry + 8, 4) : 0;
    if (tag == 256) width = value;
    if (tag == 257) length = value;
  }
  return width * length > kMostPixels;
}

bool fontNeedsRepair(std::string_view data, std::string_view partName) {
  if (isFont(data) && nameTables(data, nullptr)) return true;
  const std::optional<Key> key = guidKey(partName);
  if (!key) return false;
  std::string plain(data);
  applyKey(plain, *key);
  return isFont(plain) && nameTables(plain, nullptr);
}

}  // namespace

bool mayNeedRepair(std::string_view head, std::string_view partName) {
  if (isFont(head) || isJpeg(head) || isPng(head) || isTiff(head)) return true;
  const std::optional<Key> key = guidKey(partName);
  if (!key) return false;
  std::string plain(head.substr(0, 32));
  applyKey(plain, *key);
  return isFont(plain);
}

ResourceRepair resourceRepair(std::string_view data, std::string_view partName) {
  if (isPng(data)) return pngWhole(data) ? ResourceRepair::None : ResourceRepair::LeaveOut;
  if (isTiff(data)) return tiffTooLarge(data) ? ResourceRepair::LeaveOut : ResourceRepair::None;
  if (isJpeg(data)) {
    if (!jpegStarts(data)) return ResourceRepair::LeaveOut;
    return jpegEndsWithin(data) ? ResourceRepair::None : ResourceRepair::Mend;
  }
  return fontNeedsRepair(data, partName) ? ResourceRepair::Mend : ResourceRepair::None;
}

std::string safeResource(std::string data, std::string_view partName) {
  if (isJpeg(data)) {
    if (!jpegEndsWithin(data)) appendEndMarkers(data);
    return data;
  }
  // libgxps reads a font as it is and, when that is no font, with its obfuscation undone.
  if (isFont(data)) nameTables(data, &data);
  if (const std::optional<Key> key = guidKey(partName)) {
    applyKey(data, *key);
    if (isFont(data)) nameTables(data, &data);
    applyKey(data, *key);
  }
  return data;
}

}  // namespace xpskit
