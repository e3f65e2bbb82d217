#pragma once
// The real sample files beside the project, in LECTERN_CORPUS_DIR (../shared/corpus unless the
// build is configured with another). A clone may lack them, so a test that reads them begins with
//
//   LECTERN_NEEDS_CORPUS("xps");
//
// which skips it, naming the absent folder, and then finds its files with corpusPath("xps/a.xps")
// (qCorpusPath for a QString).
// A test that mixes them with fixtures of its own leaves them out while corpusPresent("xps") is
// false, and ends with LECTERN_NEEDS_CORPUS so that it shows as skipped after its own part ran.
// Only folders count as absent (the corpus itself, or a folder of it): a missing file in a
// present folder is a fault of the test or of the corpus and fails the test.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#ifdef QT_CORE_LIB
#include <QString>
#endif

namespace testsupport {

// The exit status of a run that skipped (ctest's SKIP_RETURN_CODE shows it as "Skipped").
inline constexpr int kSkippedExit = 77;

inline std::filesystem::path corpusPath(std::string_view relative = {}) {
  const std::filesystem::path root(LECTERN_CORPUS_DIR);
  return relative.empty() ? root : root / relative;
}

#ifdef QT_CORE_LIB
// The same, as Qt takes paths.
inline QString qCorpusPath(std::string_view relative = {}) { return QString::fromStdString(corpusPath(relative).string()); }
#endif

namespace corpus_detail {
struct Absent {
  std::mutex mutex;
  std::set<std::filesystem::path> folders;
};
inline Absent& absent() {
  static Absent a;
  return a;
}
}  // namespace corpus_detail

// The absent folder that `relative` lies in: the corpus, or its folder named by the first part of
// `relative`; nothing when both are there. Each one found is kept for absentCorpusFolders().
inline std::optional<std::filesystem::path> absentCorpusFolder(std::string_view relative) {
  std::optional<std::filesystem::path> missing;
  const std::filesystem::path root = corpusPath();
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    missing = root;
  } else if (const std::filesystem::path rel(relative); !rel.empty()) {
    const std::filesystem::path folder = root / *rel.begin();
    if (!std::filesystem::is_directory(folder, ec)) missing = folder;
  }
  if (missing) {
    auto& a = corpus_detail::absent();
    std::lock_guard lock(a.mutex);
    a.folders.insert(*missing);
  }
  return missing;
}

inline bool corpusPresent(std::string_view relative) { return !absentCorpusFolder(relative); }

// Every absent folder asked about so far in this process.
inline std::set<std::filesystem::path> absentCorpusFolders() {
  auto& a = corpus_detail::absent();
  std::lock_guard lock(a.mutex);
  return a.folders;
}

inline std::string corpusAbsentMessage(const std::filesystem::path& folder) {
  return "the sample folder " + folder.string() + " is absent";
}

}  // namespace testsupport

// Skips the current GoogleTest test when the folder of `relative` is absent, naming it.
#define LECTERN_NEEDS_CORPUS(relative)                                                    \
  do {                                                                                    \
    if (const auto lectern_absent_ = ::testsupport::absentCorpusFolder(relative))         \
      GTEST_SKIP() << ::testsupport::corpusAbsentMessage(*lectern_absent_);               \
  } while (false)
