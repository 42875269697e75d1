// kvt::test::LockHolder: another process, of another account, that opens a file and
// holds its flock for as long as the object lives, as a local account can with
// `flock -x FILE -c 'sleep 90'` (or `flock -s` for a shared one: how, LOCK_EX by
// default). The test (root) gives the account's uid and gid; the holder opens the file
// read-only (flock needs no more) and says whether it could open it (openError) and
// then hold it (held).
//
// The accounts of the tables (tests/fixtures/accounts): one in neither product group
// (mallory), an ordinary user (bob, in kvtuser), and the web account the pages run as.
#ifndef KVT_TESTS_SUPPORT_KVT_LOCK_HOLDER_H_
#define KVT_TESTS_SUPPORT_KVT_LOCK_HOLDER_H_

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kvt::test {

struct Account {
  const char* what;
  uid_t uid;
  gid_t gid;
};

inline constexpr Account kNeitherGroup{"an account in neither product group", 2004, 2000};
inline constexpr Account kOrdinaryUser{"an ordinary user", 2002, 2000};
inline constexpr Account kWebAccount{"the web account", 990, 990};

// Who may hold a lock on a file of the web account's own (0600 or 0640, in a folder no
// other account can write): the web account, first; the others cannot even open it.
struct HolderCase {
  Account holder;
  int openError;
};
inline constexpr HolderCase kWebFileHolders[] = {
    {kWebAccount, 0}, {kNeitherGroup, EACCES}, {kOrdinaryUser, EACCES}};

class LockHolder {
 public:
  LockHolder(const std::string& path, const Account& account, int how = LOCK_EX) {
    int said[2], done[2];
    if (::pipe(said) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said[0]);
      ::close(done[1]);
      int answer = 0;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0 ||
          ::setresuid(account.uid, account.uid, account.uid) != 0) {
        answer = -1;
      } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) answer = errno;
        else if (::flock(fd, how | LOCK_NB) != 0) answer = -errno - 1000;
      }
      if (::write(said[1], &answer, sizeof answer) != sizeof answer) _exit(1);
      char c;
      while (::read(done[0], &c, 1) > 0) {
      }
      _exit(0);  // the lock goes with the process
    }
    ::close(said[1]);
    ::close(done[0]);
    release_ = done[1];
    int answer = -1;
    if (pid_ > 0 && ::read(said[0], &answer, sizeof answer) == sizeof answer) {
      openError_ = answer > 0 ? answer : 0;
      held_ = answer == 0;
      ready_ = answer >= 0 || answer <= -1000;
    }
    ::close(said[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  bool ready() const { return ready_; }      // the child took the account and tried
  int openError() const { return openError_; }  // errno of its open, 0 when it opened
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int openError_ = 0;
  bool held_ = false;
  bool ready_ = false;
};

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_LOCK_HOLDER_H_
