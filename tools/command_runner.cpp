#include "tools/command_runner.h"
#include "ntshim/bypath/commands.h"
#include "ntshim/reading/descriptor_read.h"

#include <fcntl.h>
#include <spawn.h>
// glibc 2.36's header declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kvttools {
namespace {

// The child's environment: the search path and the language settings only.
std::vector<std::string> childEnvironment(const std::string& searchPath) {
  std::vector<std::string> env{"PATH=" + searchPath};
  for (const char* name : {"LANG", "LC_ALL"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessRunner::ProcessRunner(std::string searchPath, int maxWaitMs)
    : searchPath_(std::move(searchPath)), maxWaitMs_(maxWaitMs) {}

std::string ProcessRunner::findProgram(const std::string& name) const {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  while (start <= searchPath_.size()) {
    std::size_t end = searchPath_.find(':', start);
    if (end == std::string::npos) end = searchPath_.size();
    const std::string dir = searchPath_.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (bypath::isRunnable(candidate.c_str())) return candidate;
    }
    start = end + 1;
  }
  return {};
}

namespace {

// Whether the child `pid` has ended (not yet reaped) by `end`: its pidfd waited on with
// poll, or, where the system has none, asked every 10 ms.
bool endsBy(pid_t pid, std::chrono::steady_clock::time_point end) {
  using Clock = std::chrono::steady_clock;
  const int pidfd = ::pidfd_open(pid, 0);
  for (;;) {
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      struct pollfd ended {pidfd, POLLIN, 0};
      (void)::poll(&ended, 1, static_cast<int>(left));  // the look above says what the wake-up means
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return false;
}

}  // namespace

CommandResult ProcessRunner::run(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) {
    result.startError = EINVAL;
    return result;
  }
  const std::string program = findProgram(argv[0]);
  if (program.empty()) {
    result.startError = ENOENT;
    return result;
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.startError = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // A group of its own, so that what it starts is stopped with it when it overstays.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(searchPath_);
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  const int rc = bypath::spawnSystemCommand(&pid, program.c_str(), &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    result.startError = rc;
    return result;
  }
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(maxWaitMs_);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    struct pollfd ready {fds[0], POLLIN, 0};
    const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      result.timedOut = true;
      break;
    }
    std::size_t n = 0;
    if (ntshim::readSome(fds[0], buffer, sizeof buffer, n) != 0 || n == 0) break;
    const std::size_t room = kMaxOutput - result.output.size();
    if (n > room) result.truncated = true;
    result.output.append(buffer, std::min(room, n));
  }
  ::close(fds[0]);
  // The output's end is not the program's: one that closed its output and goes on is
  // waited for until the same deadline, not beyond.
  if (!result.timedOut && !endsBy(pid, end)) result.timedOut = true;
  if (result.timedOut) ::kill(-pid, SIGKILL);

  int status = 0;
  // A program stopped in the kernel (a stuck mount) may not go at once: it is asked for
  // a moment, then left to the system.
  for (int tries = 0;; ++tries) {
    const pid_t got = ::waitpid(pid, &status, result.timedOut ? WNOHANG : 0);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (got == 0) {
      if (tries >= 100) {
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (result.timedOut) {
    result.exitStatus = -1;
    return result;
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace kvttools
