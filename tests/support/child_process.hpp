#pragma once
// Runs the built executable as a child process for the process tests: its standard
// output and error are collected, its exit awaited with a bound.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::testing {

struct ChildOptions {
  std::vector<std::string> args;                         // after argv[0]
  std::map<std::string, std::optional<std::string>> env;  // set, or unset when nullopt
};

class ChildProcess {
 public:
  static ChildProcess start(const std::string& binary, const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard error until it holds `needle` or the time is up; true when found.
  bool waitForStderr(const std::string& needle, std::chrono::milliseconds limit);
  // The exit status once the process has ended within `limit` (128+signal when killed).
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  void kill(int signal);

  const std::string& stdoutText() const { return out_; }
  const std::string& stderrText() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}
  void drain(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// The text after "<field>:" on that line of /proc/<pid>/status, or "" when there is none.
std::string procStatusField(pid_t pid, const std::string& field);

}  // namespace tavlo::testing
