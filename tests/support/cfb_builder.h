#pragma once
// Builds a compound file (OLE / CFB, version 3, 512-byte sectors) holding streams in its root
// storage, as an encrypted Office or XPS package is stored. Every stream is padded to the
// mini-stream cutoff (4096 bytes), so all of them lie in ordinary sectors and no mini stream is
// needed.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace cfb {

constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kNoStream = 0xFFFFFFFF;
constexpr std::size_t kSector = 512;

inline void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// One 128-byte directory entry.
inline std::string entry(const std::string& name, std::uint8_t type, std::uint32_t left, std::uint32_t right,
                         std::uint32_t child, std::uint32_t start, std::uint32_t size) {
  std::string e(128, '\0');
  for (std::size_t i = 0; i < name.size(); ++i) e[2 * i] = name[i];  // ASCII names as UTF-16LE
  put16(e, 0x40, static_cast<std::uint16_t>(2 * (name.size() + 1)));
  e[0x42] = char(type);
  e[0x43] = 1;  // black
  put32(e, 0x44, left);
  put32(e, 0x48, right);
  put32(e, 0x4C, child);
  put32(e, 0x74, start);
  put32(e, 0x78, size);
  return e;
}

}  // namespace cfb

// A compound file whose root storage holds `streams` (name, data), at most three of them. The
// directory is a chain in name order (by length, then by name), which readers accept as a tree.
inline std::string compoundFile(std::vector<std::pair<std::string, std::string>> streams) {
  using namespace cfb;
  std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  // Sector 0: the FAT; sector 1: the directory; then each stream's sectors.
  std::vector<std::uint32_t> fat = {kFatSector, kEnd};
  std::string data;
  std::string directory;
  const std::uint32_t count = static_cast<std::uint32_t>(streams.size());
  directory += entry("Root Entry", 5, kNoStream, kNoStream, count > 0 ? 1 : kNoStream, kEnd, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string bytes = streams[i].second;
    if (bytes.size() < 4096) bytes.resize(4096, '\0');
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t sectors = static_cast<std::uint32_t>((bytes.size() + kSector - 1) / kSector);
    const std::uint32_t start = static_cast<std::uint32_t>(fat.size());
    for (std::uint32_t k = 0; k < sectors; ++k) fat.push_back(k + 1 < sectors ? start + k + 1 : kEnd);
    bytes.resize(std::size_t(sectors) * kSector, '\0');
    data += bytes;
    directory += entry(streams[i].first, 2, kNoStream, i + 1 < count ? i + 2 : kNoStream, kNoStream, start, size);
  }
  while (directory.size() < kSector) directory += entry("", 0, kNoStream, kNoStream, kNoStream, 0, 0);
  std::string fatSector(kSector, '\xFF');
  for (std::size_t i = 0; i < fat.size() && i < kSector / 4; ++i) put32(fatSector, 4 * i, fat[i]);

  std::string header(kSector, '\0');
  const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 8; ++i) header[i] = char(signature[i]);
  put16(header, 0x18, 0x003E);  // minor version
  put16(header, 0x1A, 0x0003);  // major version
  put16(header, 0x1C, 0xFFFE);  // byte order
  put16(header, 0x1E, 9);       // 512-byte sectors
  put16(header, 0x20, 6);       // 64-byte mini sectors
  put32(header, 0x2C, 1);       // FAT sectors
  put32(header, 0x30, 1);       // first directory sector
  put32(header, 0x38, 4096);    // mini-stream cutoff
  put32(header, 0x3C, kEnd);    // no mini FAT
  put32(header, 0x44, kEnd);    // no DIFAT sectors
  put32(header, 0x4C, 0);       // the FAT is sector 0
  for (std::size_t i = 1; i < 109; ++i) put32(header, 0x4C + 4 * i, kFree);
  return header + fatSector + directory + data;
}

}  // namespace testsupport
