// kvt::test::runKilledWriter runs a store's write in a forked child and ends the child
// at a chosen point, as a crash or `kill -9` would, so a test can then check what the
// store left behind:
//   - KillAt::kBeforeWrite: SIGKILL as soon as the pending file is made;
//   - KillAt::kMidWrite: the child may grow no file past `fileSizeLimit` bytes, so the
//     write that crosses it stores part of its bytes and the kernel then ends the child
//     with SIGXFSZ (a write torn by the kernel, no cooperation from the store needed);
//   - KillAt::kBeforeReplace: SIGKILL once the new content is synced and named, just
//     before it would replace the stored file;
//   - KillAt::kNever: the work runs to its end and the child exits with status 0.
// The result is the child's wait status. The parent's state is untouched: the hook
// and the limit are set in the child only.
#ifndef KVT_TESTS_SUPPORT_KVT_KILLED_WRITER_H_
#define KVT_TESTS_SUPPORT_KVT_KILLED_WRITER_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "ntshim/rewrite/pending_file.h"

namespace kvt::test {

enum class KillAt { kBeforeWrite, kMidWrite, kBeforeReplace, kNever };

inline const char* killAtName(KillAt at) {
  switch (at) {
    case KillAt::kBeforeWrite: return "before the write";
    case KillAt::kMidWrite: return "in the middle of the write";
    case KillAt::kBeforeReplace: return "before the replacing rename";
    case KillAt::kNever: return "not killed";
  }
  return "?";
}

inline int runKilledWriter(const std::function<void()>& work, KillAt at,
                           rlim_t fileSizeLimit = RLIM_INFINITY) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (at == KillAt::kMidWrite) {
      struct rlimit size {fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      ::signal(SIGXFSZ, SIG_DFL);
    } else if (at == KillAt::kBeforeWrite) {
      ntshim::setPendingFileHook([](ntshim::PendingPoint p, const std::string&) {
        if (p == ntshim::PendingPoint::kCreated) ::raise(SIGKILL);
      });
    } else if (at == KillAt::kBeforeReplace) {
      ntshim::setPendingFileHook([](ntshim::PendingPoint p, const std::string&) {
        if (p == ntshim::PendingPoint::kBeforeReplace) ::raise(SIGKILL);
      });
    }
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs `work` in a forked child that is killed (SIGKILL) the `occurrence`-th time any
// store or folder maker of the child reaches `point` (ntshim::PendingPoint): the second
// kFolderMade, say, stops the making of the second folder of a path. The result is the
// child's wait status; a child that never gets there exits with status 0.
inline int runKilledAtPoint(const std::function<void()>& work, ntshim::PendingPoint point,
                            int occurrence = 1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    static ntshim::PendingPoint stopAt;
    static int left;
    stopAt = point;
    left = occurrence;
    ntshim::setPendingFileHook([](ntshim::PendingPoint p, const std::string&) {
      if (p == stopAt && --left == 0) ::raise(SIGKILL);
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

inline bool killedBySignal(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// True when the status says the child was ended where runKilledWriter meant it to be.
inline bool killedAsPlanned(int status, KillAt at) {
  switch (at) {
    case KillAt::kMidWrite: return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
    case KillAt::kNever: return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    default: return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
}

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_KILLED_WRITER_H_
