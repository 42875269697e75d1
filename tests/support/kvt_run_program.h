// kvt::test::runProgram runs a program of the build as its own process, the way an
// end-to-end test drives one: with this process's environment, in which each variable
// the test gives ("NAME=value") takes the place of one of that name, and with its
// standard output caught. The caller owns nothing afterwards: the process has ended
// and its pipe is closed.
#ifndef KVT_TESTS_SUPPORT_KVT_RUN_PROGRAM_H_
#define KVT_TESTS_SUPPORT_KVT_RUN_PROGRAM_H_

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kvt::test {

struct ProgramRun {
  int exitCode = -1;  // -1 when the program did not exit by itself (a signal ended it)
  std::string out;    // all it wrote to standard output
};

// argv[0] is the program's path.
inline ProgramRun runProgram(std::vector<std::string> argv,
                             const std::vector<std::string>& extraEnv = {}) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& extra : extraEnv) replaced = replaced || nameOf(extra) == nameOf(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProgramRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe for " << argv[0];
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "cannot start " << argv[0] << ": error " << rc;
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    run.out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_RUN_PROGRAM_H_
