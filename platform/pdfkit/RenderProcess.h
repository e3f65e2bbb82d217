#pragma once
// One render helper process (lectern-render or lectern-print, see RenderProtocol.h) and the
// socket to it, used from one thread at a time. A helper that does not answer in time, or is
// no longer wanted in the middle of a request, is ended (SIGKILL): nothing of it runs on.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/pdfkit/RenderProtocol.h"

namespace pdfkit {

class RenderProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // The helper `program` (a file name in the folder of the project's plugins) started, or null
  // (with `why` saying why).
  static std::unique_ptr<RenderProcess> start(const std::string& program, std::string* why = nullptr);
  // A helper of `program` kept by keep(), or else a new one.
  static std::unique_ptr<RenderProcess> take(const std::string& program, std::string* why = nullptr);
  // Keeps a usable helper, its document closed, for the next take() of its program; a few are
  // kept at most, the others end. Kept helpers end with this process (their sockets close).
  static void keep(std::unique_ptr<RenderProcess> process);
  // Closes the socket and waits a moment for the helper to end; ends it when it does not.
  ~RenderProcess();
  RenderProcess(const RenderProcess&) = delete;
  RenderProcess& operator=(const RenderProcess&) = delete;

  enum class Answer {
    Replied,    // `reply` arrived; its data follows (readData)
    TimedOut,   // out of time (see call): the helper has been ended or has stopped
    Cancelled,  // `cancel` was raised first: the helper has been ended or has stopped
    Ended,      // the helper ended (or could not be reached) before it replied
  };
  // Sends `request` (with `text` and, when not -1, the descriptor `fd`) and waits for its reply:
  // while the helper's work shows progress at least every `stall` (Poppler asks its abort check
  // as it draws; a loop that does not ask never ends), and until `until` at most, or until
  // `cancel` (may be null) is raised. A helper that was asked to stop gets a moment to say so
  // before it is ended.
  Answer call(render::Request request, const std::string& text, int fd, std::chrono::milliseconds stall,
              Clock::time_point until, const std::atomic<bool>* cancel, render::Reply* reply);
  // The data of the reply just received: all of it, into `buffer` (null: dropped). No when the
  // helper ended first.
  bool readData(void* buffer, std::uint64_t size);

  // Yes while the helper runs and has not failed a call.
  bool usable() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // How the helper ended, when it did by itself: "exit status N" or "signal N".
  const std::string& endReason() const { return endReason_; }

  // How long a helper that was asked to stop may take to say so before it is ended.
  static constexpr std::chrono::milliseconds kStopGrace{100};

 private:
  RenderProcess() = default;
  enum class Wait { Readable, TimedOut, Cancelled, Closed };
  Wait waitReadable(std::chrono::milliseconds stall, Clock::time_point until, const std::atomic<bool>* cancel) const;
  bool receiveReply(render::Reply* reply);
  bool send(const render::Request& request, const std::string& text, int fd);
  void kill();
  void reap(int status);

  std::string program_;
  pid_t pid_ = -1;
  int socket_ = -1;
  render::Shared* shared_ = nullptr;
  std::uint32_t nextId_ = 0;
  std::string endReason_;
};

}  // namespace pdfkit
