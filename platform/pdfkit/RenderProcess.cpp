/*
 * Starts a helper as a child process joined by a Unix socket pair and a small shared memory block,
 * then runs one request and one reply at a time over that socket. start() spawns the helper with
 * its socket end and the shared block on fixed descriptors. call() sends through send() and waits
 * in waitReadable() while watching the shared progress word; on timeout or cancel it writes the
 * request's id into the shared abort word and gives the helper kStopGrace to answer. take() and
 * keep() reuse idle helpers through a small locked list, and the destructor or kill() end the
 * rest.
 */
#include "platform/pdfkit/RenderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/plugin.h"

extern "C" char** environ;

namespace pdfkit {

namespace {

// A descriptor well above the ones the helper is given, so that placing them cannot overwrite
// one with the other.
int above(int fd) {
  // F_DUPFD_CLOEXEC picks the lowest free descriptor at or above 10, so the copy can never be
  // kSocketFd (3) or kAbortFd (4), and the two dup2 file actions cannot overwrite each other's
  // source. The original is closed either way, and -1 comes back on failure.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}



}  // namespace

std::unique_ptr<RenderProcess> RenderProcess::start(const std::string& program, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<RenderProcess> {
    if (why) *why = reason;
    return nullptr;
  };
  const std::string path = foundation::pluginFolder() + "/" + program;
  int pair[2];
  // Both ends are close-on-exec, so only the copy that the dup2 file action places reaches the
  // helper.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(std::strerror(errno));
  std::unique_ptr<RenderProcess> p(new RenderProcess());
  p->program_ = program;
  // From here p owns pair[0], and its destructor closes it on every failure below.
  p->socket_ = pair[0];
  const int child = above(pair[1]);
  const int memory = ::memfd_create("lectern-render-abort", MFD_CLOEXEC);
  // shared is -1 when memfd_create or ftruncate fails; the block holds exactly one render::Shared.
  const int shared = memory >= 0 && ::ftruncate(memory, sizeof(render::Shared)) == 0 ? above(memory) : -1;
  if (memory >= 0 && shared < 0) ::close(memory);
  // The child's ends are needed here only until posix_spawn has placed them; they are closed on
  // every path out, success included.
  auto closeChildEnds = [&] {
    if (child >= 0) ::close(child);
    if (shared >= 0) ::close(shared);
  };
  if (child < 0 || shared < 0) {
    closeChildEnds();
    return fail("no descriptors for the helper");
  }
  // MAP_SHARED makes the abort and progress words the same memory the helper maps from kAbortFd;
  // the mapping outlives the descriptor and is unmapped by the destructor.
  void* words = ::mmap(nullptr, sizeof(render::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
  if (words == MAP_FAILED) {
    closeChildEnds();
    return fail(std::strerror(errno));
  }
  p->shared_ = static_cast<render::Shared*>(words);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child, render::kSocketFd);
  posix_spawn_file_actions_adddup2(&actions, shared, render::kAbortFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The helper starts with no signals blocked, whatever mask the calling thread has.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  const int error = ::posix_spawn(&p->pid_, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // After this the helper holds the only other end of the socket, so its ending is seen here as
  // the socket closing.
  closeChildEnds();
  if (error != 0) {
    // Reset so that p's destructor neither waits for nor kills a process that never started.
    p->pid_ = -1;
    return fail(path + ": " + std::strerror(error));
  }
  return p;
}

namespace {
struct Kept {
  std::mutex mutex;
  std::vector<std::unique_ptr<RenderProcess>> processes;
};
// Never destroyed: kept helpers end when this process does.
Kept& kept() {
  static auto* k = new Kept();
  return *k;
}
// Two idle helpers at most, counted over all programs together.
constexpr std::size_t kKeptMost = 2;
}  // namespace

std::unique_ptr<RenderProcess> RenderProcess::take(const std::string& program, std::string* why) {
  for (;;) {
    std::unique_ptr<RenderProcess> p;
    {
      Kept& k = kept();
      std::lock_guard lock(k.mutex);
      // The first kept helper of the same program is taken out of the list under the lock; the
      // loop goes on until a live one is found or none is left.
      auto it = std::find_if(k.processes.begin(), k.processes.end(),
                             [&](const std::unique_ptr<RenderProcess>& kept) { return kept->program_ == program; });
      if (it == k.processes.end()) break;
      p = std::move(*it);
      k.processes.erase(it);
    }
    // One that ended while it was kept (killed from outside) is let go.
    int status = 0;
    // 0 means the child still runs; otherwise pid_ is cleared so that p's destructor neither waits
    // nor kills.
    if (::waitpid(p->pid_, &status, WNOHANG) == 0) return p;
    p->pid_ = -1;
  }
  return start(program, why);
}

void RenderProcess::keep(std::unique_ptr<RenderProcess> process) {
  if (!process || !process->usable()) return;
  // The document goes: an Open without one.
  render::Request close;
  close.command = render::Command::Open;
  render::Reply reply;
  constexpr auto kClose = std::chrono::seconds(1);
  // One second is both the stall limit and the deadline. The reply's data is drained so the socket
  // is empty when the helper is next taken; on any failure the helper is destroyed on return.
  if (process->call(close, std::string(), -1, kClose, Clock::now() + kClose, nullptr, &reply) != Answer::Replied ||
      !process->readData(nullptr, reply.dataLength))
    return;
  Kept& k = kept();
  std::unique_ptr<RenderProcess> extra;
  {
    std::lock_guard lock(k.mutex);
    if (k.processes.size() < kKeptMost) {
      k.processes.push_back(std::move(process));
    } else {
      // Destroying a helper can wait up to a second, so extra goes out of scope only after the
      // lock is released.
      extra = std::move(process);  // ends outside the lock
    }
  }
}

RenderProcess::~RenderProcess() {
  // The socket is closed first: that end of file is what lets an idle helper leave its loop.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (pid_ > 0) {
    // An idle helper ends as soon as its socket closes.
    const auto until = Clock::now() + std::chrono::seconds(1);
    int status = 0;
    pid_t ended = 0;
    // Checks every millisecond for up to a second; a helper still running then is killed, which
    // also reaps it.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended == 0) kill();
    pid_ = -1;
  }
  if (shared_) ::munmap(shared_, sizeof(render::Shared));
}

void RenderProcess::reap(int status) {
  if (WIFSIGNALED(status)) {
    endReason_ = "signal " + std::to_string(WTERMSIG(status));
  } else if (WIFEXITED(status)) {
    endReason_ = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  pid_ = -1;
}

// SIGKILL cannot be caught, so the blocking waitpid returns; it is retried only on EINTR, and
// reaping here leaves no zombie.
void RenderProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool RenderProcess::send(const render::Request& request, const std::string& text, int fd) {
  if (fd < 0) return render::sendAll(socket_, &request, sizeof request) && render::sendAll(socket_, text.data(), text.size());
  iovec part{const_cast<render::Request*>(&request), sizeof request};
  // Room for one int in an SCM_RIGHTS control message, aligned as cmsghdr needs.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  ssize_t n;
  // sendmsg may send only part of the request: the descriptor travels with the first bytes, and
  // sendAll sends the rest of the request and then the text. MSG_NOSIGNAL keeps a gone helper from
  // raising SIGPIPE.
  while ((n = ::sendmsg(socket_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  return render::sendAll(socket_, reinterpret_cast<const char*>(&request) + n, sizeof request - static_cast<std::size_t>(n)) &&
         render::sendAll(socket_, text.data(), text.size());
}

RenderProcess::Wait RenderProcess::waitReadable(std::chrono::milliseconds stall, Clock::time_point until,
                                                const std::atomic<bool>* cancel) const {
  // Polls in slices of at most 20 ms, so cancel and the progress word are looked at between
  // slices.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  std::atomic_ref<std::uint32_t> progress(shared_->progress);
  std::uint32_t seen = progress.load(std::memory_order_relaxed);
  Clock::time_point moved = Clock::now();
  for (;;) {
    if (cancel && cancel->load()) return Wait::Cancelled;
    const auto now = Clock::now();
    if (const std::uint32_t p = progress.load(std::memory_order_relaxed); p != seen) {
      seen = p;
      moved = now;
    }
    // Whichever comes first, until or stall after progress last moved. Example: stall 2 s, until
    // 10 s away, progress last moved 1.5 s ago: the wait ends in 0.5 s unless progress moves
    // again.
    const auto end = std::min(until, moved + stall);
    if (now >= end) return Wait::TimedOut;
    // Rounded up so that 0.3 ms left polls for 1 ms rather than 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(end - now, kSlice)).count();
    pollfd p{socket_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(ms));
    if (n < 0 && errno != EINTR) return Wait::Closed;
    // Readiness without POLLIN is a hang-up or an error, taken as a closed socket.
    if (n > 0) return (p.revents & POLLIN) ? Wait::Readable : Wait::Closed;
  }
}

bool RenderProcess::receiveReply(render::Reply* reply) {
  // A reply with the wrong magic counts as a failed read, like a short one.
  return render::receiveAll(socket_, reply, sizeof *reply) && reply->magic == render::kMagic;
}

bool RenderProcess::readData(void* buffer, std::uint64_t size) {
  bool ok = socket_ >= 0;
  char scrap[1 << 16];
  while (ok && size > 0) {
    // With a buffer, the whole remaining size is read in one go; without one, the bytes are
    // drained into scrap 64 KiB at a time and dropped.
    const std::size_t part = buffer ? static_cast<std::size_t>(size) : std::min<std::size_t>(size, sizeof scrap);
    ok = render::receiveAll(socket_, buffer ? buffer : scrap, part);
    if (buffer) buffer = static_cast<char*>(buffer) + part;
    size -= part;
  }
  // After a short read the stream is out of step with the protocol, so the helper is ended.
  if (!ok) kill();
  return ok;
}

RenderProcess::Answer RenderProcess::call(render::Request request, const std::string& text, int fd,
                                          std::chrono::milliseconds stall, Clock::time_point until,
                                          const std::atomic<bool>* cancel, render::Reply* reply) {
  if (pid_ <= 0 || socket_ < 0) return Answer::Ended;
  request.magic = render::kMagic;
  // Ids skip 0, the abort word's starting value, so 0 never names a request; after 0xffffffff the
  // counter wraps and is bumped to 1.
  request.id = ++nextId_ == 0 ? ++nextId_ : nextId_;
  request.textLength = static_cast<std::uint32_t>(text.size());
  // A child that has already exited is reaped and its end reason kept; otherwise it is killed. In
  // both cases the socket closes and the call reports Ended.
  auto ended = [&] {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reap(status);
      ::close(socket_);
      socket_ = -1;
    } else {
      kill();
    }
    return Answer::Ended;
  };
  if (!send(request, text, fd)) return ended();
  const Wait first = waitReadable(stall, until, cancel);
  if (first == Wait::Readable) return receiveReply(reply) ? Answer::Replied : ended();
  if (first == Wait::Closed) return ended();
  // Asked to stop: a helper whose drawing looks at the abort word replies at once and serves
  // on; one held elsewhere is ended. A page finished just as time ran out still counts.
  std::atomic_ref<std::uint32_t>(shared_->abort).store(request.id, std::memory_order_relaxed);
  const Answer answer = first == Wait::TimedOut ? Answer::TimedOut : Answer::Cancelled;
  // The grace wait takes no cancel, so nothing cuts it short.
  if (waitReadable(kStopGrace, Clock::now() + kStopGrace, nullptr) == Wait::Readable && receiveReply(reply)) {
    // Only on timeout does an Ok reply win: its data is left unread for the caller's readData. On
    // cancel even an Ok reply is drained and Cancelled is returned.
    if (answer == Answer::TimedOut && reply->status == render::Status::Ok) return Answer::Replied;
    if (readData(nullptr, reply->dataLength)) return answer;
  }
  // No reply within kStopGrace, or one that could not be read whole: the helper is ended.
  kill();
  return answer;
}

}  // namespace pdfkit
