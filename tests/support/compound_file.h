#pragma once
// Writes an OLE compound file (version 3, 512-byte sectors) holding named streams in its root
// storage. Every stream is kept in regular sectors, so each must be at least 4096 bytes (the
// size below which readers look for it in the mini stream).

#include <cstdint>
#include <fstream>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace detail {
inline void putLE(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
}  // namespace detail

// The file's bytes, or "" when a stream is too small for regular sectors or the file would need
// more FAT sectors than the header lists.
inline std::string compoundFile(const std::vector<std::pair<std::string, std::string>>& streams) {
  constexpr std::size_t kSector = 512;
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD;
  auto sectorsFor = [](std::size_t bytes) { return (bytes + kSector - 1) / kSector; };
  std::size_t dataSectors = 0;
  for (const auto& [name, bytes] : streams) {
    if (bytes.size() < 4096 || name.size() > 31) return {};
    dataSectors += sectorsFor(bytes.size());
  }
  const std::size_t dirSectors = sectorsFor((streams.size() + 1) * 128);
  std::size_t fatSectors = 1;
  while ((dataSectors + dirSectors + fatSectors) > fatSectors * (kSector / 4)) ++fatSectors;
  if (fatSectors > 109) return {};

  std::vector<std::uint32_t> fat(fatSectors * (kSector / 4), kFree);
  std::string body;
  std::vector<std::uint32_t> starts;
  std::uint32_t next = 0;
  auto chain = [&](std::size_t count) {
    const std::uint32_t first = next;
    for (std::size_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 == count ? kEnd : next + 1;
    return first;
  };
  for (const auto& [name, bytes] : streams) {
    starts.push_back(chain(sectorsFor(bytes.size())));
    body += bytes;
    body.resize(next * kSector, '\0');
  }
  const std::uint32_t dirStart = chain(dirSectors);
  std::string dir(dirSectors * kSector, '\0');
  auto entry = [&](std::size_t index, const std::string& name, int type, std::uint32_t right, std::uint32_t child,
                   std::uint32_t start, std::uint64_t size) {
    const std::size_t at = index * 128;
    for (std::size_t i = 0; i < name.size(); ++i) dir[at + 2 * i] = name[i];
    detail::putLE(dir, at + 64, (name.size() + 1) * 2, 2);
    dir[at + 66] = static_cast<char>(type);
    dir[at + 67] = 1;  // black
    detail::putLE(dir, at + 68, kFree, 4);
    detail::putLE(dir, at + 72, right, 4);
    detail::putLE(dir, at + 76, child, 4);
    detail::putLE(dir, at + 116, start, 4);
    detail::putLE(dir, at + 120, size, 8);
  };
  // The streams hang from the root as a chain of right siblings.
  entry(0, "Root Entry", 5, kFree, streams.empty() ? kFree : 1, kEnd, 0);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::uint32_t right = i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree;
    entry(i + 1, streams[i].first, 2, right, kFree, starts[i], streams[i].second.size());
  }
  for (std::size_t i = dirSectors * kSector / 128; i-- > streams.size() + 1;) {
    detail::putLE(dir, i * 128 + 68, kFree, 4);
    detail::putLE(dir, i * 128 + 72, kFree, 4);
    detail::putLE(dir, i * 128 + 76, kFree, 4);
  }
  body += dir;
  const std::uint32_t fatStart = next;
  for (std::size_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSector;
  std::string fatBytes(fatSectors * kSector, '\0');
  for (std::size_t i = 0; i < fat.size(); ++i) detail::putLE(fatBytes, i * 4, fat[i], 4);
  body += fatBytes;

  std::string header(kSector, '\0');
  const std::string magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  header.replace(0, magic.size(), magic);
  detail::putLE(header, 24, 0x003E, 2);  // minor version
  detail::putLE(header, 26, 3, 2);       // major version
  detail::putLE(header, 28, 0xFFFE, 2);  // little-endian
  detail::putLE(header, 30, 9, 2);       // 512-byte sectors
  detail::putLE(header, 32, 6, 2);       // 64-byte mini sectors
  detail::putLE(header, 44, fatSectors, 4);
  detail::putLE(header, 48, dirStart, 4);
  detail::putLE(header, 56, 4096, 4);  // mini stream cutoff
  detail::putLE(header, 60, kEnd, 4);  // no mini FAT
  detail::putLE(header, 68, kEnd, 4);  // no further FAT list
  for (std::size_t i = 0; i < 109; ++i) detail::putLE(header, 76 + 4 * i, i < fatSectors ? fatStart + i : kFree, 4);
  return header + body;
}

inline bool writeCompoundFile(const std::filesystem::path& path,
                              const std::vector<std::pair<std::string, std::string>>& streams) {
  const std::string bytes = compoundFile(streams);
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace testsupport
