#pragma once
// Programs a test runs as child processes: started with an environment the test chooses, waited
// for within a limit, killed and reaped when the test is done with them.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// `set` ("NAME=value" each) over the test's own environment, without the test's XDG_ folders:
// a child sees only the folders the test gives it.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& set) {
  std::vector<std::string> env = set;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const std::string name = v.substr(0, v.find('='));
    bool replaced = name.rfind("XDG_", 0) == 0;
    for (const std::string& s : set) replaced = replaced || s.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(v);
  }
  return env;
}

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      waitFor(std::chrono::seconds(10));
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Whether it still runs (an ended child is reaped here).
  bool running() {
    if (!started() || ended_) return false;
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) != pid_) return true;
    record(wstatus);
    return false;
  }
  // Waits up to `limit` for it to end; answers whether it has.
  bool waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return started();
  }
  // Waits up to `limit`, then kills it; answers whether it ended by itself.
  bool finishWithin(std::chrono::milliseconds limit) {
    if (waitFor(limit)) return true;
    ::kill(pid_, SIGKILL);
    waitFor(std::chrono::seconds(10));
    return false;
  }

  bool exited() const { return exited_; }
  int status() const { return status_; }  // its exit status; -1 unless it exited
  int signal() const { return signal_; }  // the signal that ended it, or 0

 private:
  void record(int wstatus) {
    ended_ = true;
    exited_ = WIFEXITED(wstatus);
    status_ = exited_ ? WEXITSTATUS(wstatus) : -1;
    signal_ = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  bool exited_ = false;
  int status_ = -1;
  int signal_ = 0;
};

}  // namespace testsupport
