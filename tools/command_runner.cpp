#include "tools/command_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

ProcessRunner::ProcessRunner(std::string searchPath) : searchPath_(std::move(searchPath)) {}

std::string ProcessRunner::findProgram(const std::string& name) const {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  while (start <= searchPath_.size()) {
    std::size_t end = searchPath_.find(':', start);
    if (end == std::string::npos) end = searchPath_.size();
    const std::string dir = searchPath_.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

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

  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(searchPath_);
  auto argp = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    result.startError = rc;
    return result;
  }
  result.started = true;

  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = kMaxOutput - result.output.size();
    if (static_cast<std::size_t>(n) > room) result.truncated = true;
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace kvttools
