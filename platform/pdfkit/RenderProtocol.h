#pragma once
// What a page renderer (PageRenderer) and its helper process (lectern-render, lectern-print)
// say to each other over their socket: one request, then one reply, in turn.
//
// The helper reads the request, then `textLength` bytes of text (a file prefix). An Open
// request carries the document's file descriptor (SCM_RIGHTS); a later Open replaces the
// document. The reply is followed by `dataLength` bytes: the image rows of a Render
// (`height` rows of `stride` bytes, 32-bit 0xffRRGGBB pixels), the skipped images of an Extract
// (`SkippedImage` records), the recorded picture of a Paint.
//
// The memory given as the helper's descriptor kAbortFd holds two words (`Shared`). The helper
// stops a Render or an Extract (the reply's status then is Aborted) when the request's id
// appears in `abort`; it counts up `progress` whenever its drawing asks whether to stop, so
// that a page still being drawn can be told from one held in a loop that never asks.

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace pdfkit::render {

constexpr std::uint32_t kMagic = 0x4C524E44;  // "LRND"
// The descriptors a helper finds open: its end of the socket and the shared abort word.
constexpr int kSocketFd = 3;
constexpr int kAbortFd = 4;

struct Shared {
  std::uint32_t abort = 0;
  std::uint32_t progress = 0;
};

enum class Command : std::uint32_t {
  Open = 1,     // the document (its descriptor comes with the request); without one: none
  Render = 2,   // a page, or part of one, as an image
  Extract = 3,  // the images embedded in a page, as numbered PNG files "<text>-NNN.png"
  Paint = 4,    // a page as vector drawing (lectern-print only)
  Size = 5,     // the size of a Render's whole image, without drawing
};

enum class Status : std::int32_t {
  Ok = 0,
  Aborted = 1,      // the abort word named the request
  NoDocument = 2,   // nothing opened, or the file is not a PDF that can be read
  NoPage = 3,       // no page of that number
  Failed = 4,       // the page could not be drawn (no memory for the image, ...)
  BadRequest = 5,
};

struct Request {
  std::uint32_t magic = kMagic;
  Command command = Command::Render;
  std::uint32_t id = 0;
  std::int32_t page = 0;          // from 0
  double scale = 1.0;             // pixels per point
  std::int32_t width = 0;         // > 0: the whole page's image width, which sets the scale
  std::int32_t rotation = 0;      // degrees on top of the page's /Rotate
  std::int32_t x = 0, y = 0, w = 0, h = 0;  // the part of the whole image; w <= 0: all of it
  std::uint32_t annotations = 1;  // 0: leave the page's annotations out
  std::uint32_t textLength = 0;
};

struct Reply {
  std::uint32_t magic = kMagic;
  Status status = Status::Ok;
  std::int32_t pageCount = 0;  // Open
  std::int32_t width = 0, height = 0, stride = 0;  // Render, Size
  std::int32_t result = 0;     // Extract: its markupkit::ExtractResult
  std::uint64_t dataLength = 0;
};

// One image an Extract left out, as markupkit reports it.
struct SkippedImage {
  std::int32_t page = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t tooLarge = 0;
};

// All of `size` bytes sent or received on a socket; no when the other end went first. A write
// to a closed socket raises no SIGPIPE.
inline bool sendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool receiveAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace pdfkit::render
