/*
 * Serves one end of a render helper's socket. The constructor maps the shared abort/progress block
 * from kAbortFd, checks that kSocketFd is a stream socket and starts a hang-up watcher. next()
 * then reads a fixed-size request, with any descriptor passed alongside it, followed by its text,
 * and reply() writes a header and its data. While a request is being drawn, abortCheck() bumps the
 * shared progress counter and compares the shared abort value with the current request's id.
 */
#include "platform/pdfkit/HelperLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace pdfkit::render {

namespace {

// Upper bound on a request's text; next() rejects a larger textLength before allocating anything.
constexpr std::uint32_t kMaxText = 1 << 16;



// Ends the process when the other end of the socket goes: the main thread may be held in a
// drawing that never returns.
void watchHangUp() {
  std::thread([] {
    pollfd p{kSocketFd, POLLRDHUP, 0};
    for (;;) {
      const int n = ::poll(&p, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      // _exit skips destructors and exit handlers, so nothing waits on the main thread's drawing.
      if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) ::_exit(0);
    }
  }).detach();
}

}  // namespace

HelperLoop::HelperLoop() {
  ::signal(SIGPIPE, SIG_IGN);
  void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, kAbortFd, 0);
  // ok_ stays false here, and kAbortFd stays open.
  if (shared == MAP_FAILED) return;
  shared_ = static_cast<Shared*>(shared);
  ::close(kAbortFd);
  int type = 0;
  socklen_t length = sizeof type;
  // A stream socket is required because receiveAll reads the rest of a request across further
  // reads.
  if (::getsockopt(kSocketFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return;
  watchHangUp();
  ok_ = true;
}

HelperLoop::~HelperLoop() {
  if (shared_) ::munmap(shared_, sizeof(Shared));
}

bool HelperLoop::next(Request* request, std::string* text, int* fd) {
  *fd = -1;
  // The descriptor travels with the first byte of the request.
  iovec part{request, sizeof(Request)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(kSocketFd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  // Zero means the other end closed the socket.
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(fd, CMSG_DATA(c), sizeof(int));
  }
  // recvmsg may return part of a Request; for example, with n = 4, the remaining sizeof(Request) -
  // 4 bytes are read here.
  const bool whole = receiveAll(kSocketFd, reinterpret_cast<char*>(request) + n, sizeof(Request) - static_cast<std::size_t>(n));
  if (!whole || request->magic != kMagic || request->textLength > kMaxText) return false;
  text->assign(request->textLength, '\0');
  if (!receiveAll(kSocketFd, text->data(), text->size())) return false;
  current_ = request->id;
  return true;
}

bool HelperLoop::reply(Reply reply, const void* data, std::size_t size) {
  reply.magic = kMagic;
  reply.dataLength = size;
  return sendAll(kSocketFd, &reply, sizeof reply) && (size == 0 || sendAll(kSocketFd, data, size));
}

bool HelperLoop::aborted() const {
  // The stored abort value is compared with this request's id, so a stop asked for an earlier
  // request does not stop the current one, and nothing is aborted before the first request.
  return current_ != 0 && std::atomic_ref<std::uint32_t>(shared_->abort).load(std::memory_order_relaxed) == current_;
}

bool HelperLoop::abortCheck(void* loop) {
  auto* self = static_cast<HelperLoop*>(loop);
  std::atomic_ref<std::uint32_t>(self->shared_->progress).fetch_add(1, std::memory_order_relaxed);
  return self->aborted();
}

}  // namespace pdfkit::render
