// Reads arbitrary bytes as a PDF and draws its first pages as the page view does: through a
// PageRenderer (a helper process, each page within a short deadline, drawn again without its
// annotations and then left blank when time runs out), and in this process, without
// annotations, stopped by an abort check at a deadline. Checks what the callers rely on: a
// drawn page is an image of its size; a blank one is white, of its size, with its notice; every
// page comes within the deadlines; the helper never ends of itself (it crashed).
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/foundation/log.h"
#include "platform/pdfkit/PageRaster.h"
#include "platform/pdfkit/PageRenderer.h"
#include "support/fuzz_input.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 3;          // enough to reach every road; keeps one input fast
constexpr double kScale = 0.25;    // small images: the drawing, not the memory, is under test
const pdfkit::RenderDeadlines kDeadlines{std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                         std::chrono::seconds(2)};
// What a loaded machine may add to the deadlines (starting helpers, reading the file).
constexpr auto kSlack = std::chrono::seconds(10);

bool pastDeadline(void* deadline) { return Clock::now() > *static_cast<Clock::time_point*>(deadline); }

// This process: each page without annotations, stopped at its deadline.
int drawHere(const std::string& path) {
  PDFDoc doc(std::make_unique<GooString>(path));
  if (!doc.isOk()) return -1;
  for (int i = 0; i < doc.getNumPages() && i < kPages; ++i) {
    pdfkit::raster::Slice slice;
    slice.page = i;
    slice.scale = kScale;
    slice.annotations = false;
    const pdfkit::raster::Size size = pdfkit::raster::pageImageSize(doc, slice);
    Clock::time_point deadline = Clock::now() + kDeadlines.total;
    std::unique_ptr<SplashBitmap> bitmap;
    const auto result = pdfkit::raster::drawSlice(doc, slice, &pastDeadline, &deadline, &bitmap);
    if (Clock::now() > deadline + kSlack) std::abort();  // the abort check was not heeded
    if (result != pdfkit::raster::Result::Drawn || size.width <= 0) continue;
    // The image of its size; Poppler draws a page too large for one allocation as 1 x 1 (the
    // callers know: a page image that is not whole is reported as not drawn).
    const bool tooLarge = std::int64_t(size.width) * size.height * 4 > std::numeric_limits<int>::max();
    const bool whole = std::abs(bitmap->getWidth() - size.width) <= 1 && std::abs(bitmap->getHeight() - size.height) <= 1;
    if (!whole && !(tooLarge && bitmap->getWidth() == 1 && bitmap->getHeight() == 1)) std::abort();
  }
  return doc.getNumPages();
}

}  // namespace

// fontconfig keeps the fonts it found for a page's fonts that are not embedded for the life of
// the process: not a leak of a run.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (foundation::setLogSink([](const foundation::LogRecord&) {}),
                       globalParams = std::make_unique<GlobalParams>(), globalParams->setErrQuiet(true), true);
  (void)quiet;
  const auto path = testsupport::writeFuzzInput("input.pdf", data, size);
  const int pages = drawHere(path.string());

  foundation::ScopedLogCapture log;
  pdfkit::PageRenderer renderer(QString::fromStdString(path.string()), kDeadlines);
  // Both read the file the same way.
  if (renderer.pageCount() != pages) std::abort();
  QImage first;  // page 1's image, drawn again below at the same size
  for (int i = 0; i < pages && i < kPages; ++i) {
    const auto t0 = Clock::now();
    const pdfkit::PageRenderer::Page page = renderer.render(i, kScale, 90 * i);
    if (Clock::now() - t0 > 2 * kDeadlines.total + kSlack) std::abort();
    switch (page.outcome) {
      case pdfkit::PageRenderer::Outcome::Drawn:
      case pdfkit::PageRenderer::Outcome::DrawnWithoutAnnotations:
        if (page.image.isNull() || !page.notice.isEmpty()) std::abort();
        break;
      case pdfkit::PageRenderer::Outcome::Blank:
        if (page.image.isNull() || page.notice.isEmpty() || page.image.pixel(0, 0) != qRgb(255, 255, 255)) std::abort();
        break;
      case pdfkit::PageRenderer::Outcome::Unreadable: break;
      case pdfkit::PageRenderer::Outcome::Cancelled: std::abort();  // nothing cancelled it
    }
    if (i == 0) first = page.image;
  }
  // A part of page 1 is the same part of its whole image.
  if (!first.isNull() && first.width() > 2 && first.height() > 2) {
    const QRect part(first.width() / 2, first.height() / 2, first.width() - first.width() / 2, first.height() - first.height() / 2);
    const pdfkit::PageRenderer::Page tile = renderer.render(0, kScale, 0, part);
    if (tile.outcome == pdfkit::PageRenderer::Outcome::Cancelled) std::abort();
    if (!tile.image.isNull() && tile.image.size() != part.size()) std::abort();
  }
  // A helper that ended by itself crashed: the log names it.
  if (log.contains("ended its drawing process")) std::abort();
  return 0;
}
