#pragma once
// Reads the entries of a zip file (libzip; link the test with it).

#include <zip.h>

#include <string>
#include <vector>

namespace testsupport {

// The names of the entries, in order; none for a file that is no zip.
inline std::vector<std::string> zipEntryNames(const std::string& package) {
  std::vector<std::string> names;
  int code = 0;
  zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &code);
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    if (const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
  }
  zip_discard(z);
  return names;
}

// The unpacked data of the entry `name`; empty when there is none.
inline std::string readZipEntry(const std::string& package, const std::string& name) {
  std::string data;
  int code = 0;
  zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &code);
  if (!z) return data;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_discard(z);
  return data;
}

}  // namespace testsupport
