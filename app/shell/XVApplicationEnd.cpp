/*
 * Ends the application in bounded time: a detached watchdog thread can end the process at a
 * deadline, and the orderly path stops loads, waits for workers, releases singletons and syncs
 * settings, each wait bounded by the time left before the shared deadline.
 */
#include "shell/XVApplicationEnd.h"

#include <QSettings>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/XVBaseFunction.h"
#include "platform/foundation/log.h"
#include "platform/foundation/worker_threads.h"
#include "shell/XVDocumentLoadManager.h"

namespace {

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  // A deadline already passed gives 0 ms rather than a negative wait.
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

}  // namespace

void XVEndProcessAtDeadline(int status, std::chrono::steady_clock::time_point deadline) {
  try {
    // The thread is detached so nothing waits for it; _exit skips destructors and exit handlers,
    // and the message goes out with a raw write.
    std::thread([status, deadline] {
      ::pthread_setname_np(::pthread_self(), "quit deadline");
      std::this_thread::sleep_until(deadline);
      // No lock is taken here: the thread that is stuck may hold any of them.
      static constexpr char kLine[] = "[warning] quit: the quit wait is over; the process ends now\n";
      [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
      ::_exit(status);
    }).detach();
  } catch (const std::system_error& e) {
    // When no thread can be made, the quit only logs and has no deadline bound.
    foundation::log(foundation::LogLevel::Error, "quit", std::string("no thread to bound the quit: ") + e.what());
  }
}

void XVEndWorkers(int status, std::chrono::steady_clock::time_point deadline) {
  XVDocumentLoadManager::StopSharedDocumentLoadManager(until(deadline));
  // Each step gets only what is left of the deadline, so the two waits together never exceed it.
  if (foundation::WorkerThreads::shutdown(until(deadline))) return;
  // With a worker still running, nothing it may use is destroyed.
  XVBaseFunction::userDefaults()->sync();
  foundation::WorkerThreads::endProcess(status, std::chrono::milliseconds(0));
}

int XVEndApplication(int status, std::chrono::steady_clock::time_point deadline) {
  XVEndWorkers(status, deadline);
  XVBaseFunction::releaseAppEndObjects();
  XVBaseFunction::userDefaults()->sync();
  return status;
}
