// Runs an outside command and captures what it prints, for the diagnostics report.
//
// CommandRunner is the interface the report calls, so tests can answer in place of the
// system. ProcessRunner starts the program directly (posix_spawn, no shell) with a fixed
// argument vector and reads its standard output and standard error through a pipe; no
// temporary file is made and no text reaches a command interpreter. The program is
// looked up in a fixed search path, not in the caller's PATH, and runs with a minimal
// environment, so nothing a web request set reaches it. Output beyond kMaxOutput bytes
// is read and dropped. No command is waited for without end: one that has not finished
// within kMaxWaitMs is stopped (with what it started), and the result says so.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kvttools {

struct CommandResult {
  bool started = false;   // false: the program was not found or could not be started
  int startError = 0;     // errno behind a failed start
  int exitStatus = -1;    // the wait status decoded: exit code, or -1 after a signal
  std::string output;     // standard output and standard error, in the order written
  bool truncated = false; // output was cut at kMaxOutput
  bool timedOut = false;  // stopped after kMaxWaitMs without finishing (a stuck mount, say)
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is the program name.
  virtual CommandResult run(const std::vector<std::string>& argv) = 0;
};

class ProcessRunner : public CommandRunner {
 public:
  static constexpr std::size_t kMaxOutput = 1 << 20;
  static constexpr int kMaxWaitMs = 20000;
  static constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

  explicit ProcessRunner(std::string searchPath = kSystemPath, int maxWaitMs = kMaxWaitMs);
  CommandResult run(const std::vector<std::string>& argv) override;

 private:
  std::string findProgram(const std::string& name) const;
  std::string searchPath_;
  int maxWaitMs_;
};

}  // namespace kvttools
