// Fuzz target: a fixed page of an XPS package, converted to PDF as the XPS module does.
//
// The first byte chooses the package's shape (bit 0: deflated entries with data descriptors, so
// the package is re-packed first; bit 1: a good page follows; bit 2: the fixed document gives no
// size for the page); the rest is the page's markup. The package also holds a font and a JPEG
// image from the sample packages at the names the seeds use.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/xpskit/XpsKit.h"
#include "support/corpus.h"
#include "support/fuzz_input.h"
#include "support/xps_builder.h"
#include "support/xps_convert.h"
#include "support/zip_read.h"

namespace {

constexpr const char* kFontName = "48230029-18BE-6784-E14A-6C3DD62CAE72.odttf";

struct Resources {
  std::string font;
  std::string jpeg;
};

const Resources& resources() {
  static const Resources r = [] {
    // Without the sample folder the pages go without them, and the run shows as skipped.
    if (!testsupport::corpusPresent("xps")) return Resources{};
    const std::string sample = testsupport::corpusPath("xps/testPPT.xps").string();
    const std::string font = std::string("Resources/") + kFontName;
    // Unobfuscated, so that every run finds it in libgxps's font cache instead of loading it anew.
    return Resources{testsupport::odttfObfuscated(testsupport::readZipEntry(sample, font), font),
                     testsupport::readZipEntry(sample, "docProps/thumbnail.jpeg")};
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (foundation::setLogSink([](const foundation::LogRecord&) {}), true);
  (void)quiet;
  const unsigned flags = size > 0 ? data[0] : 0;
  const std::string markup = size > 1 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
  const bool streamed = flags & 1, goodPage = flags & 2, unsized = flags & 4;

  testsupport::ZipWriter zip(testsupport::ZipWriter::Options{.deflated = streamed, .dataDescriptors = streamed});
  const Resources& res = resources();
  if (!res.font.empty()) zip.add(std::string("Resources/") + kFontName, res.font);
  if (!res.jpeg.empty()) zip.add("Resources/image.jpg", res.jpeg);
  std::vector<testsupport::XpsPage> pages{{unsized ? 0 : 816, unsized ? 0 : 1056, markup.empty() ? " " : markup}};
  if (goodPage) pages.push_back({});
  testsupport::addXpsPackage(zip, pages);
  const std::string bytes = zip.bytes();
  const auto source = testsupport::writeFuzzInput("input.xps", reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                  bytes.size());
  const bool complete = testsupport::convertXpsKeepingPromises(source, testsupport::fuzzScratch() / "out.pdf");
  if (goodPage && !complete) std::abort();  // a good page always makes a document
  return 0;
}
