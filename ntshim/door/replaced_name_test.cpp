// The door's open of a stored file while a writer replaces it beside the reader: the
// open looks at the name again when it was replaced between its look and its open, so a
// reader gets the old file or the new one, whole, and never a failure; what stands
// there at the last look is refused or opened as it always is.
//
// This program takes over fstatat (one file of one test program may): when a case arms
// it, each look the door makes at the name is followed at once by what a writer does
// there, exactly between the door's look and its open.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ntshim/door/tree_access.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/rewrite/pending_file.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

// What a writer does right after each of the next `looks` looks at `name`.
struct BetweenLookAndOpen {
  std::string name;
  std::atomic<int> looks{0};
  std::function<void()> act;
};

BetweenLookAndOpen& between() {
  static BetweenLookAndOpen armed;
  return armed;
}

}  // namespace

namespace {

// Follows a look at the armed name with what the writer does there.
void afterLook(const char* path) {
  BetweenLookAndOpen& armed = between();
  if (armed.looks.load() > 0 && armed.name == path) {
    const int error = errno;
    --armed.looks;
    armed.act();
    errno = error;
  }
}

template <typename Stat>
int lookThenAct(const char* symbol, int folder, const char* path, Stat* st, int flags) {
  using Call = int (*)(int, const char*, Stat*, int);
  const auto real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, symbol));
  const int rc = real(folder, path, st, flags);
  afterLook(path);
  return rc;
}

}  // namespace

// The door looks with fstatat; the header may name it fstatat64.
extern "C" int fstatat(int folder, const char* path, struct stat* st, int flags) {
  return lookThenAct("fstatat", folder, path, st, flags);
}
extern "C" int fstatat64(int folder, const char* path, struct stat64* st, int flags) {
  return lookThenAct("fstatat64", folder, path, st, flags);
}

namespace tree_access {
namespace {

std::string readAll(int fd) {
  std::string text;
  if (ntshim::readToEnd(fd, text) != 0) ADD_FAILURE() << "read failed";
  return text;
}

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(std::fclose(f), 0);
}

class ReplacedName : public ::testing::Test {
 public:
  void TearDown() override { between().looks = 0; }

  // A writer's save: a whole new file, renamed over the name.
  void save(const std::string& text) {
    const std::string pending = dir_ + "/pending";
    writeFile(pending, text);
    ASSERT_EQ(::rename(pending.c_str(), path_.c_str()), 0);
  }

  kvt::test::TempDir temp_{"kvt_replaced_"};
  std::string dir_ = temp_.path();
  std::string path_ = dir_ + "/stored";
};

// Whatever happens between the look and the open, the open gives the file that stands
// at the name at its last look, or says what stands there; only a name replaced at
// every look fails, and says so (EBUSY).
TEST_F(ReplacedName, AnOpenLooksAgainAtANameReplacedSinceItsLook) {
  const struct {
    const char* what;
    int looks;  // how many looks the writer follows
    std::function<void(ReplacedName&, int)> act;
    int error;        // of an open to read; 0: opened
    std::string text;  // what it reads
  } cases[] = {
      {"saved once", 1, [](ReplacedName& t, int n) { t.save("saved " + std::to_string(n)); }, 0, "saved 0"},
      {"saved at every look but the last", kLooksAtAReplacedName - 1,
       [](ReplacedName& t, int n) { t.save("saved " + std::to_string(n)); }, 0,
       "saved " + std::to_string(kLooksAtAReplacedName - 2)},
      {"saved at every look", kLooksAtAReplacedName,
       [](ReplacedName& t, int n) { t.save("saved " + std::to_string(n)); }, EBUSY, ""},
      {"replaced by a symbolic link", 1,
       [](ReplacedName& t, int) {
         ASSERT_EQ(::symlink("elsewhere", (t.dir_ + "/link").c_str()), 0);
         ASSERT_EQ(::rename((t.dir_ + "/link").c_str(), t.path_.c_str()), 0);
       },
       ELOOP, ""},
      {"replaced by a FIFO", 1,
       [](ReplacedName& t, int) {
         ASSERT_EQ(::mkfifo((t.dir_ + "/fifo").c_str(), 0600), 0);
         ASSERT_EQ(::rename((t.dir_ + "/fifo").c_str(), t.path_.c_str()), 0);
       },
       ENXIO, ""},
      {"removed", 1, [](ReplacedName& t, int) { ASSERT_EQ(::unlink(t.path_.c_str()), 0); }, ENOENT, ""},
      {"given a second name", 1,
       [](ReplacedName& t, int) { ASSERT_EQ(::link(t.path_.c_str(), (t.dir_ + "/second").c_str()), 0); },
       EMLINK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* left : {"stored", "second", "pending"}) (void)::unlink((dir_ + "/" + left).c_str());
    writeFile(path_, "the first text");
    Refusal refusal;
    const Fd folder = openFolder(dir_, refusal);
    ASSERT_TRUE(folder.valid());
    int n = 0;
    between().name = "stored";
    between().act = [&] { c.act(*this, n++); };
    between().looks = c.looks;
    struct ::stat st {};
    const Fd file = openSingleLinkFile(folder.get(), "stored", O_RDONLY, refusal, &st);
    between().looks = 0;
    EXPECT_EQ(n, c.looks);
    EXPECT_EQ(refusal.error, c.error);
    ASSERT_EQ(file.valid(), c.error == 0);
    if (file.valid()) {
      EXPECT_EQ(readAll(file.get()), c.text);
      struct ::stat atName {};
      ASSERT_EQ(::lstat(path_.c_str(), &atName), 0);
      EXPECT_EQ(st.st_ino, atName.st_ino);  // the status given is the file's opened
    }
  }
}

// A save carries the mode of the file it replaces from the file it opened, through the
// door: a file put at the name between the look and the open gives its own mode, never
// the one looked at before it.
TEST_F(ReplacedName, ASaveTakesItsModeFromTheFileItReplaces) {
  writeFile(path_, "looked at");
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  between().name = "stored";
  between().act = [this] {
    save("put there meanwhile");
    ASSERT_EQ(::chmod(path_.c_str(), 0604), 0);
  };
  between().looks = 1;
  ntshim::PendingFile pending(path_);
  bool carried = false;
  ASSERT_EQ(pending.createReplacing(0600, true, &carried), 0);
  EXPECT_EQ(between().looks.load(), 0);
  EXPECT_TRUE(carried);
  ASSERT_EQ(pending.writeAll("saved"), 0);
  ASSERT_EQ(pending.commit(), 0);
  struct ::stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// A reader in a loop while a writer puts 40 new files in the name's place, one after
// the other: every open succeeds and every read is one whole file.
TEST_F(ReplacedName, AReaderRacing40ReplacementsNeverFails) {
  constexpr int kReplacements = 40;
  const std::size_t size = 4096;
  writeFile(path_, std::string(size, 'A'));
  for (int i = 0; i < kReplacements; ++i)
    writeFile(dir_ + "/new" + std::to_string(i), std::string(size, static_cast<char>('a' + i % 26)));
  Refusal refusal;
  const Fd folder = openFolder(dir_, refusal);
  ASSERT_TRUE(folder.valid());
  std::atomic<bool> done{false};
  std::atomic<int> opens{0};
  std::thread writer([&] {
    for (int i = 0; i < kReplacements; ++i) {
      // Each replacement while the reader is at work: after one more of its opens.
      const int before = opens.load();
      while (opens.load() == before) std::this_thread::yield();
      if (::rename((dir_ + "/new" + std::to_string(i)).c_str(), path_.c_str()) != 0) ADD_FAILURE() << errno;
    }
    done = true;
  });
  int reads = 0, failures = 0, broken = 0;
  int lastError = 0;
  while (!done.load()) {
    Refusal seen;
    ++opens;
    const Fd file = openSingleLinkFile(folder.get(), "stored", O_RDONLY, seen);
    ++reads;
    if (!file.valid()) {
      ++failures;
      lastError = seen.error;
      continue;
    }
    const std::string text = readAll(file.get());
    if (text.size() != size || text.find_first_not_of(text[0]) != std::string::npos) ++broken;
  }
  writer.join();
  EXPECT_EQ(failures, 0) << "of " << reads << " opens; the last said " << lastError;
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace tree_access
