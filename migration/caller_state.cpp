// The calling process's state, taken at the start of a run and given back at its end
// (caller_state.h).
#include "migration/caller_state.h"
#include "ntshim/bypath/given_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

CallerState::CallerState() {
  std::fflush(stdout);
  caller_ = stdout;
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  own_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (own_ != nullptr) stdout = own_;
  else if (fd >= 0) ::close(fd);
  folder_ = bypath::openGivenFolder(".", O_PATH);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, nullptr, &handlers_[sig]);
}

CallerState::~CallerState() {
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &handlers_[sig], nullptr);
  if (folder_ >= 0) {
    (void)!::fchdir(folder_);  // refused, the caller's folder has gone: nothing to return to
    ::close(folder_);
  }
  if (own_ != nullptr) {
    // What the run wrote reaches the descriptor before the caller's stream goes on;
    // a failed write here has no one left to tell (standard output is gone).
    (void)std::fclose(own_);
    stdout = caller_;
  }
}
