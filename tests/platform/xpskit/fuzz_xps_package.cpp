// Fuzz target: a file as an XPS package: the zip scan, the re-pack, the markup check (and the safe
// copy), the open and its page count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/log.h"
#include "platform/xpskit/XpsKit.h"
#include "platform/xpskit/XpsPackage.h"
#include "support/fuzz_input.h"

// libgxps keeps only the last fixed representation that a package's _rels/.rels names and never
// frees the name of an earlier one (a real conformance file names two): not a leak of ours. glib,
// which copies the name, has no frame pointers, so this target unwinds allocations slowly, just
// deep enough to reach libgxps; a glib allocation of ours (an error's message) stays reported.
// Run a finding again with ASAN_OPTIONS=malloc_context_size=30 for whole stacks.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libgxps.so\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0:malloc_context_size=6";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (foundation::setLogSink([](const foundation::LogRecord&) {}), true);
  (void)quiet;
  const auto path = testsupport::writeFuzzInput("input.xps", data, size);
  (void)xpskit::zipHasDataDescriptors(path.string());
  std::string error;
  if (auto doc = xpskit::QFXpsDocument::documentWithPath(path.string(), &error)) {
    if (doc->pageCount() < 0) std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
