#pragma once
// Binary Visio files (version 6 and later) for tests, made from a real drawing: its document
// stream with the list of its pages taken out, so that what remains is its masters, as a
// stencil holds them. Link the test with librevenge-stream.

#include <librevenge-stream/librevenge-stream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/compound_file.h"

namespace testsupport {

namespace detail {
inline std::uint32_t readLE32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
}  // namespace detail

// The stream "VisioDocument" of a compound file, or nothing.
inline std::optional<std::string> visioDocumentStream(const std::filesystem::path& file) {
  librevenge::RVNGFileStream in(file.c_str());
  if (!in.isStructured()) return std::nullopt;
  std::unique_ptr<librevenge::RVNGInputStream> s(in.getSubStreamByName("VisioDocument"));
  if (!s) return std::nullopt;
  std::string out;
  while (!s->isEnd()) {
    unsigned long n = 0;
    const unsigned char* p = s->read(65536, n);
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(p), n);
  }
  return out;
}

// Visio's compression: groups of eight items after a flag byte, each a literal byte (its flag
// bit set) or two bytes naming a run of 3 to 18 bytes in a 4096-byte window.
inline std::string visioDecompress(std::string_view in) {
  std::string out;
  unsigned char window[4096] = {};
  unsigned pos = 0;
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    const unsigned flags = static_cast<unsigned char>(in[i++]);
    for (int bit = 0; bit < 8 && i < in.size(); ++bit) {
      if (flags & (1u << bit)) {
        window[pos++ & 4095] = static_cast<unsigned char>(in[i]);
        out += in[i++];
        continue;
      }
      if (i + 2 > in.size()) return out;
      const unsigned low = static_cast<unsigned char>(in[i]);
      const unsigned high = static_cast<unsigned char>(in[i + 1]);
      i += 2;
      const unsigned length = (high & 15) + 3;
      unsigned from = ((high & 0xF0) << 4) | low;
      from = from > 4078 ? from - 4078 : from + 18;
      for (unsigned k = 0; k < length; ++k) {
        const unsigned char c = window[(from + k) & 4095];
        window[(pos + k) & 4095] = c;
        out += static_cast<char>(c);
      }
      pos += length;
    }
  }
  return out;
}

// The document stream with the pointer to its page list made empty (type 0, which readers
// skip): its trailer, decompressed, is appended uncompressed and the header points there.
// Nothing when the stream has no trailer with a page list.
inline std::optional<std::string> withoutPageList(std::string stream) {
  constexpr std::size_t kTrailerPointer = 0x24, kPointerSize = 18;
  constexpr std::uint32_t kPageList = 0x27;
  if (stream.size() < kTrailerPointer + kPointerSize) return std::nullopt;
  const std::uint32_t offset = detail::readLE32(stream, kTrailerPointer + 8);
  const std::uint32_t length = detail::readLE32(stream, kTrailerPointer + 12);
  const unsigned format = static_cast<unsigned char>(stream[kTrailerPointer + 16]);
  if (offset > stream.size() || length > stream.size() - offset) return std::nullopt;
  const bool compressed = (format & 2) != 0;
  std::string trailer = stream.substr(offset, length);
  if (compressed) {
    // Offsets inside a compressed stream count from its fifth byte.
    trailer = visioDecompress(trailer);
    if (trailer.size() < 4) return std::nullopt;
    trailer.erase(0, 4);
  }
  if (trailer.size() < 4) return std::nullopt;
  const std::size_t list = detail::readLE32(trailer, 0);
  if (list < 4 || list + 8 > trailer.size()) return std::nullopt;
  const std::uint32_t count = detail::readLE32(trailer, list);
  bool found = false;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = list + 8 + k * kPointerSize;
    if (at + kPointerSize > trailer.size()) break;
    if (detail::readLE32(trailer, at) == kPageList) {
      detail::putLE(trailer, at, 0, 4);
      found = true;
    }
  }
  if (!found) return std::nullopt;
  detail::putLE(stream, kTrailerPointer + 8, stream.size(), 4);
  detail::putLE(stream, kTrailerPointer + 12, trailer.size(), 4);
  stream[kTrailerPointer + 16] = static_cast<char>(format & ~2u);
  stream += trailer;
  detail::putLE(stream, 0x1C, stream.size(), 4);  // the document's length
  return stream;
}

// Writes `drawing`'s masters, without its pages, as a binary stencil at `out`.
inline bool writeStencilFromDrawing(const std::filesystem::path& drawing, const std::filesystem::path& out) {
  const auto stream = visioDocumentStream(drawing);
  if (!stream) return false;
  const auto masters = withoutPageList(*stream);
  return masters && writeCompoundFile(out, {{"VisioDocument", *masters}});
}

}  // namespace testsupport
