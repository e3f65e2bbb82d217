// Runs a libFuzzer entry point over files and folders given on the command line, so the
// fuzz targets double as regression tests over the real sample files. Arguments in the sample
// folders (support/corpus.h) that are absent are left out, named, and the run then ends as
// skipped (after the other inputs ran) instead of passed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/worker_threads.h"
#include "support/corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int runFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

// Whether `arg` lies in a sample folder that is absent.
bool inAbsentCorpus(const std::filesystem::path& arg) {
  const std::filesystem::path relative =
      arg.lexically_normal().lexically_relative(testsupport::corpusPath().lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return false;
  return testsupport::absentCorpusFolder(relative.string()).has_value();
}
}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  size_t count = 0;
  // The empty input is always worth a run.
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (inAbsentCorpus(arg)) continue;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg, ec)) {
        if (e.is_regular_file()) {
          failures += runFile(e.path());
          ++count;
        }
      }
    } else {
      failures += runFile(arg);
      ++count;
    }
  }
  const auto absent = testsupport::absentCorpusFolders();
  if (count == 0 && absent.empty()) {
    std::fprintf(stderr, "no input files found\n");
    return 1;
  }
  std::printf("%zu inputs run, %d unreadable\n", count, failures);
  int status = failures == 0 ? 0 : 1;
  if (status == 0 && !absent.empty()) {
    for (const auto& folder : absent) std::printf("skipped: %s\n", testsupport::corpusAbsentMessage(folder).c_str());
    status = testsupport::kSkippedExit;
  }
  // The inputs' threads end before the statics go.
  return foundation::WorkerThreads::endProcess(status);
}
