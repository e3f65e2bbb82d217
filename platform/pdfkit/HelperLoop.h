#pragma once
// The serving side of a render helper process (lectern-render, lectern-print): reads the
// requests of RenderProtocol.h from its socket and answers them in turn, until the other end
// closes the socket. When the other end goes while a request is still being served (the
// program that started it ended), the process ends at once, wherever its drawing is.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pdfkit/RenderProtocol.h"

namespace pdfkit::render {

class HelperLoop {
 public:
  // Takes the descriptors kSocketFd and kAbortFd. `ok()` is no when they are not usable.
  HelperLoop();
  ~HelperLoop();
  HelperLoop(const HelperLoop&) = delete;
  HelperLoop& operator=(const HelperLoop&) = delete;

  bool ok() const { return ok_; }

  // The next request, its text and the descriptor that came with it (-1 for none; the caller
  // owns it). No at the end of the socket or for a message that is not a request.
  bool next(Request* request, std::string* text, int* fd);
  // Sends `reply`, then `size` bytes of `data`.
  bool reply(Reply reply, const void* data = nullptr, std::size_t size = 0);

  // Yes once the request being served was asked to stop.
  bool aborted() const;
  // For Poppler's abort callbacks, with the loop at `loop`: notes that the work goes on, and
  // answers aborted().
  static bool abortCheck(void* loop);

 private:
  bool ok_ = false;
  Shared* shared_ = nullptr;
  std::uint32_t current_ = 0;
};

}  // namespace pdfkit::render
