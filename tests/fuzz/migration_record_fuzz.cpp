// The migration's record of what the runs wrote, read as a run opens it, whatever it
// holds: the record is only ever appended to (what was there stays, byte for byte), and
// what it says of a user's file is the same whichever users were asked about before.
// Input: the record's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "migration/write_record.h"

namespace {

namespace record = migration_record;

const std::string& folder() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvt_record_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    for (const char* user : {"a", "b"}) {
      const std::string users = pattern + "/userbase/users/" + user;
      ::mkdir((pattern + "/userbase").c_str(), 0700);
      ::mkdir((pattern + "/userbase/users").c_str(), 0700);
      ::mkdir(users.c_str(), 0700);
      const int fd = ::open((users + "/prefs.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, user, 1) != 1) std::abort();
      ::close(fd);
    }
    return pattern;
  }();
  return path;
}

std::string contentOf(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string loc = folder(), at = loc + "/MigrationRecord";
  const std::string before(reinterpret_cast<const char*>(data), size);
  const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const bool written = ::write(fd, before.data(), before.size()) == static_cast<ssize_t>(before.size());
  ::close(fd);
  if (!written || ::geteuid() != 0) return 0;  // a record not root's is not read: replaced
  if (!record::open(loc, false)) return 0;
  const std::string a = loc + "/userbase/users/a/prefs.txt", b = loc + "/userbase/users/b/prefs.txt";
  // a, then b (whose entry this run appends), then a again and b again.
  const bool firstA = record::wroteAt(a);
  if (!record::willWrite(b, record::digestOf("new"), 3)) std::abort();
  if (record::wroteAt(a) != firstA || !record::wroteAt(b)) std::abort();
  const int held = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (held >= 0) {
    (void)record::verdictFor(a, held, record::digestOf("x"), 1);
    (void)record::heldAsWritten(a, held);
    ::close(held);
  }
  if (!record::noteEnd(true)) std::abort();
  record::close();
  if (contentOf(at).compare(0, before.size(), before) != 0) std::abort();
  return 0;
}
