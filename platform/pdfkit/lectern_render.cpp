// lectern-render: draws the pages of one PDF at a time, and writes the images embedded in
// them, for a PageRenderer, in a process of its own: some pages keep Poppler busy without end
// in loops that look at no abort callback, and a process can always be ended.
//
// Started by PageRenderer with the descriptors of RenderProtocol.h; not meant to be run by hand.

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/markupkit/markupkit.h"
#include "platform/pdfkit/HelperLoop.h"
#include "platform/pdfkit/PageRaster.h"

namespace {

using namespace pdfkit::render;

// Poppler reads the file through the /proc/self/fd path of fd, so fd stays open for as long as doc
// lives.
struct Document {
  int fd = -1;
  std::unique_ptr<PDFDoc> doc;

  ~Document() { close(); }
  // The document goes before its descriptor, since it reads through it.
  void close() {
    doc.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// Copies the request's page and part fields one for one; any non-zero annotations value keeps
// them.
pdfkit::raster::Slice sliceOf(const Request& r) {
  pdfkit::raster::Slice s;
  s.page = r.page;
  s.scale = r.scale;
  s.width = r.width;
  s.rotation = r.rotation;
  s.x = r.x;
  s.y = r.y;
  s.w = r.w;
  s.h = r.h;
  s.annotations = r.annotations != 0;
  return s;
}

// Any earlier document is closed first, so a failed Open leaves none open; a given fd is owned
// from here whether or not the PDF loads.
bool open(HelperLoop& loop, Document& document, int fd) {
  document.close();
  Reply reply;
  if (fd < 0) {
    reply.status = Status::NoDocument;
    return loop.reply(reply);
  }
  document.fd = fd;
  document.doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(document.path()));
  if (!document.doc->isOk()) {
    document.doc.reset();
    reply.status = Status::NoDocument;
  } else {
    reply.pageCount = document.doc->getNumPages();
  }
  return loop.reply(reply);
}

bool render(HelperLoop& loop, Document& document, const Request& request) {
  Reply reply;
  std::unique_ptr<SplashBitmap> bitmap;
  // drawSlice gets the loop's abort check, so drawing stops once the abort word names this
  // request; only Drawn leaves a bitmap to send.
  switch (pdfkit::raster::drawSlice(*document.doc, sliceOf(request), &HelperLoop::abortCheck, &loop, &bitmap)) {
    case pdfkit::raster::Result::Drawn: break;
    case pdfkit::raster::Result::Aborted: reply.status = Status::Aborted; return loop.reply(reply);
    case pdfkit::raster::Result::NoPage: reply.status = Status::NoPage; return loop.reply(reply);
    case pdfkit::raster::Result::Failed: reply.status = Status::Failed; return loop.reply(reply);
  }
  reply.width = bitmap->getWidth();
  reply.height = bitmap->getHeight();
  reply.stride = bitmap->getRowSize();
  // stride times height bytes, the row layout RenderProtocol.h describes.
  return loop.reply(reply, bitmap->getDataPtr(), static_cast<std::size_t>(reply.stride) * static_cast<std::size_t>(reply.height));
}

bool size(HelperLoop& loop, Document& document, const Request& request) {
  Reply reply;
  const pdfkit::raster::Size s = pdfkit::raster::pageImageSize(*document.doc, sliceOf(request));
  // A width of 0 or less means no such page; the sizes are sent as they came.
  if (s.width <= 0) reply.status = Status::NoPage;
  reply.width = s.width;
  reply.height = s.height;
  return loop.reply(reply);
}

bool extract(HelperLoop& loop, Document& document, const Request& request, const std::string& prefix) {
  const std::string path = document.path();
  // The extractor counts pages from 1 and requests from 0: request.page 0 becomes "1".
  const std::string page = std::to_string(request.page + 1);
  // The arguments are given as a command line would give them, with an empty argv[0], then the
  // document path, the prefix and the page options.
  std::vector<const char*> argv = {"", path.c_str(), prefix.c_str(), "-R", page.c_str(), "IMAGE"};
  if (!request.annotations) argv.push_back("-hide-annotations");
  // The abort check points at loop only while this extraction runs and is cleared right after.
  markupkit::setAbortCheck(&HelperLoop::abortCheck, &loop);
  Reply reply;
  reply.result = extractHtml(static_cast<int>(argv.size()), argv.data());
  markupkit::setAbortCheck(nullptr, nullptr);
  if (reply.result == markupkit::ExtractAborted) reply.status = Status::Aborted;
  std::vector<SkippedImage> skipped;
  // Each skipped image becomes a fixed-size protocol record; tooLarge is 1 only for the TooLarge
  // reason.
  for (const markupkit::SkippedImage& s : markupkit::lastSkippedImages())
    skipped.push_back(SkippedImage{s.page, s.width, s.height, s.reason == markupkit::SkipReason::TooLarge ? 1 : 0});
  return loop.reply(reply, skipped.data(), skipped.size() * sizeof(SkippedImage));
}

}  // namespace

int main() {
  HelperLoop loop;
  if (!loop.ok()) return 2;
  // Poppler's global parameters must exist before any PDFDoc is made.
  globalParams = std::make_unique<GlobalParams>();
  globalParams->setErrQuiet(true);
  Document document;
  Request request;
  std::string text;
  int fd = -1;
  while (loop.next(&request, &text, &fd)) {
    bool sent;
    if (request.command == Command::Open) {
      sent = open(loop, document, fd);
    } else {
      // A descriptor sent with any command other than Open is not used and is closed at once.
      if (fd >= 0) ::close(fd);
      Reply refused;
      // Without a document every non-Open command gets NoDocument; with one, an unknown command
      // gets BadRequest.
      refused.status = document.doc ? Status::BadRequest : Status::NoDocument;
      if (!document.doc) {
        sent = loop.reply(refused);
      } else if (request.command == Command::Render) {
        sent = render(loop, document, request);
      } else if (request.command == Command::Size) {
        sent = size(loop, document, request);
      } else if (request.command == Command::Extract) {
        sent = extract(loop, document, request, text);
      } else {
        sent = loop.reply(refused);
      }
    }
    // A reply that cannot be sent means the other end went, so the helper ends.
    if (!sent) break;
  }
  // What the process holds goes with it; Poppler's and fontconfig's caches need no tearing down.
  ::_exit(0);
}
