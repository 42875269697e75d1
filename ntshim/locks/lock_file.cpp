#include "ntshim/locks/lock_file.h"
#include "ntshim/bypath/within_folder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lock_file {

using tree_access::Fd;

std::string unsafeBecause(const struct ::stat& file, const struct ::stat& folder) {
  char text[160];
  if (!S_ISREG(file.st_mode)) return "it is no plain file";
  if (file.st_nlink != 1) return "it is a second name of another file (a hard link)";
  if ((file.st_mode & 077) != 0) {
    std::snprintf(text, sizeof text, "its mode %04o lets other accounts open it",
                  static_cast<unsigned>(file.st_mode & 07777));
    return text;
  }
  const bool sticky = (folder.st_mode & S_ISVTX) != 0;
  if ((folder.st_mode & 022) != 0 && !sticky) {
    std::snprintf(text, sizeof text, "its folder (mode %04o) can be written by other accounts",
                  static_cast<unsigned>(folder.st_mode & 07777));
    return text;
  }
  const uid_t me = ::geteuid();
  if (folder.st_uid != 0 && folder.st_uid != me && folder.st_uid != file.st_uid) {
    std::snprintf(text, sizeof text, "its folder belongs to another account (uid %u)",
                  static_cast<unsigned>(folder.st_uid));
    return text;
  }
  // In a folder only root and its owner write, the file's owner is the one they gave
  // it (root gives the web account its lock). In a folder others may add to (sticky),
  // only this account's or root's file is one that no one else put there.
  const bool shared = (folder.st_mode & 022) != 0;
  const bool ownerOk = !shared || file.st_uid == 0 || file.st_uid == me;
  if (!ownerOk) {
    std::snprintf(text, sizeof text, "it belongs to another account (uid %u)",
                  static_cast<unsigned>(file.st_uid));
    return text;
  }
  return "";
}

Fd open(int folder, const std::string& shownFolder, const std::string& name, uid_t owner, gid_t group,
        Outcome& outcome) {
  outcome = Outcome{};
  outcome.path = shownFolder.empty() || shownFolder == "." ? name
                 : shownFolder.back() == '/'             ? shownFolder + name
                                                         : shownFolder + "/" + name;
  struct ::stat dir {};
  if (::fstat(folder, &dir) != 0) {
    outcome.error = errno;
    outcome.why = std::strerror(outcome.error);
    return Fd();
  }
  tree_access::Refusal refusal;
  Fd fd;
  for (int attempt = 0; attempt < 2 && !fd.valid(); ++attempt) {
    refusal = tree_access::Refusal{};
    fd = tree_access::openSingleLinkFile(folder, name, O_RDONLY, refusal);
    if (fd.valid() || refusal.error != ENOENT) break;
    fd = tree_access::createFile(folder, name, O_RDONLY, 0600, refusal);
    if (fd.valid()) {
      if (::geteuid() == 0 && owner != static_cast<uid_t>(-1) &&
          ::fchown(fd.get(), owner, group) != 0) {
        outcome.error = errno;
        outcome.why = std::string("it could not be given its owner: ") + std::strerror(outcome.error);
        (void)bypath::removeIn(folder, name.c_str(), 0);  // left behind, a root's 0600 file holds no one up
        return Fd();
      }
      break;
    }
    if (refusal.error != EEXIST) break;
  }
  if (!fd.valid()) {
    outcome.error = refusal.error != 0 ? refusal.error : EACCES;
    outcome.why = tree_access::isRefused(outcome.error)
                      ? "it is " + tree_access::refusedWhat(outcome.error) + ", not a lock file"
                      : std::strerror(outcome.error);
    if (tree_access::isRefused(outcome.error)) outcome.error = EPERM;
    return Fd();
  }
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    outcome.error = errno;
    outcome.why = std::strerror(outcome.error);
    return Fd();
  }
  if (std::string why = unsafeBecause(st, dir); !why.empty()) {
    outcome.error = EPERM;
    outcome.why = why + ": no lock is taken through it (the install step makes it anew)";
    return Fd();
  }
  return fd;
}

Fd open(const std::string& path, Outcome& outcome) {
  outcome = Outcome{};
  outcome.path = path;
  tree_access::Refusal refusal;
  std::string name;
  const Fd folder = tree_access::openParent(path, name, refusal);
  if (!folder.valid() || name.empty()) {
    outcome.error = folder.valid() ? EINVAL : (refusal.error != 0 ? refusal.error : ENOENT);
    outcome.why = tree_access::isRefused(outcome.error)
                      ? refusal.at + " is " + tree_access::refusedWhat(outcome.error)
                      : std::strerror(outcome.error);
    return Fd();
  }
  const auto slash = path.rfind('/');
  const std::string shown = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  Fd fd = open(folder.get(), shown, name, static_cast<uid_t>(-1), static_cast<gid_t>(-1), outcome);
  outcome.path = path;
  return fd;
}

// glibc before 2.37 names the thread of SIGEV_THREAD_ID only by its inner field.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// The signal that ends a thread's wait for a lock. Its handler does nothing: the signal
// is there to interrupt flock, and installing the handler without SA_RESTART is what
// makes flock return.
int waitEndSignal() {
  static const int signal = [] {
    const int chosen = SIGRTMIN + 2;
    struct sigaction action {};
    action.sa_handler = +[](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)::sigaction(chosen, &action, nullptr);  // cannot fail for a real-time signal
    return chosen;
  }();
  return signal;
}

bool tryLock(int fd, int how, int& error) {
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return true;
    if (errno != EINTR) break;
  }
  error = errno;
  return false;
}

}  // namespace

Deadline Deadline::after(int ms) {
  Deadline d;
  d.totalMs_ = ms > 0 ? ms : 0;
  (void)::clock_gettime(CLOCK_MONOTONIC, &d.end_);  // the monotonic clock is always there
  d.end_.tv_sec += d.totalMs_ / 1000;
  d.end_.tv_nsec += static_cast<long>(d.totalMs_ % 1000) * 1000000L;
  if (d.end_.tv_nsec >= 1000000000L) {
    d.end_.tv_nsec -= 1000000000L;
    ++d.end_.tv_sec;
  }
  return d;
}

Deadline Deadline::usual(int defaultMs) { return after(waitMs(defaultMs)); }

int Deadline::leftMs() const {
  struct ::timespec now {};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);  // the monotonic clock is always there
  const long long left = (static_cast<long long>(end_.tv_sec) - now.tv_sec) * 1000000000LL +
                         (end_.tv_nsec - now.tv_nsec);
  if (left <= 0) return 0;
  // A part of a millisecond left counts as one: the wait is not over before its end.
  const long long ms = (left + 999999) / 1000000;
  return ms > totalMs_ ? totalMs_ : static_cast<int>(ms);
}

int waitForLock(int fd, int how, const Deadline& deadline) {
  int error = 0;
  if (tryLock(fd, how, error)) return 0;
  if (error != EWOULDBLOCK || deadline.passed()) return error;
  error = 0;

  const int signal = waitEndSignal();
  sigset_t only, previous;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Held back outside the flock, so it can neither end another call of this thread nor
  // reach a thread that is not waiting.
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &only, &previous); rc != 0) return rc;
  sigset_t waiting = previous;
  sigdelset(&waiting, signal);

  struct sigevent event {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event.sigev_notify_thread_id = ::gettid();
  timer_t timer {};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    error = errno;
    (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // restores what was: cannot fail
    return error;
  }
  // First at the deadline, then every 10 ms: a signal that came between the unblocking
  // and the flock is followed by another, so the flock never sleeps for good.
  struct itimerspec when {};
  when.it_value = deadline.end();
  when.it_interval.tv_nsec = 10000000L;
  if (::timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) error = errno;

  while (error == 0) {
    (void)::pthread_sigmask(SIG_SETMASK, &waiting, nullptr);  // a valid set: cannot fail
    const bool locked = ::flock(fd, how) == 0;
    const int why = errno;
    (void)::pthread_sigmask(SIG_BLOCK, &only, nullptr);  // a valid set: cannot fail
    if (locked) break;
    if (why != EINTR) error = why;
    // Another signal may have ended the flock too: only the clock says the wait is over.
    else if (deadline.passed()) error = EWOULDBLOCK;
  }

  (void)::timer_delete(timer);  // the timer this call made: cannot fail
  // A signal the timer sent and no flock took goes with the timer.
  const struct timespec none {};
  while (::sigtimedwait(&only, nullptr, &none) == signal) {
  }
  (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // restores what was: cannot fail
  return error;
}

int lockWithin(int fd, const Deadline& deadline, Outcome& outcome) {
  const int error = waitForLock(fd, LOCK_EX, deadline);
  if (error == 0) return 0;
  outcome.error = error;
  if (error != EWOULDBLOCK) {
    outcome.why = std::strerror(error);
    return error;
  }
  char text[96];
  std::snprintf(text, sizeof text, "another process held it for the whole wait of %g seconds",
                deadline.totalMs() / 1000.0);
  outcome.why = text;
  return EWOULDBLOCK;
}

int waitMs(int defaultMs) {
  const char* env = std::getenv("KVT_LOCK_WAIT_MS");
  if (env == nullptr || *env == '\0') return defaultMs;
  char* end = nullptr;
  const long asked = std::strtol(env, &end, 10);
  if (*end != '\0' || asked < 0 || asked >= defaultMs) return defaultMs;
  return static_cast<int>(asked);
}

std::string describe(const Outcome& outcome) { return outcome.path + ": " + outcome.why; }

}  // namespace lock_file
