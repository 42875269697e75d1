// Two processes saving one scope at once: while one holds the scope's files, the other
// fails cleanly with the open code, and the files stay whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_test_support.h"

namespace {

using tpgtest::show;

// Scope 1 loads the system's files; any other value loads those of terminal t1.
int load(TerminalPreferenceGroup& group, int scope, int& rc) {
  KVTString t1("t1");
  return scope == 1 ? group.loadSystemResources(rc) : group.loadTerminalResources(t1, rc);
}

int setLocale(TerminalPreferenceGroup& group, int scope, const char* value) {
  KVTString name("unit-initial-locale"), v(value);
  return scope == 1 ? group.setSystemResourceValue(name, v)
                    : group.setTerminalResourceValue(name, v);
}

TEST(Concurrency, SecondSaverFailsCleanlyWhileTheFirstHoldsTheFiles) {
  if (getenv("NSS_WRAPPER_PASSWD") == nullptr) GTEST_SKIP() << "needs the fake accounts";
  tpgtest::InstallTree tree;
  const std::string configs = tpgtest::kConfigs;
  // Both scopes start from the same OLD text in files of their own, so the first case's save
  // leaves the second case's starting file alone.
  tree.write(configs + "defaults.kvt", "#version R3M0\nset unit-initial-locale=OLD\n");
  tree.write(configs + "defaults.dft", "");
  tree.write(configs + "t1", "read standard.kvt\nread t1.tlt\nread t1.trm");
  tree.write(configs + "t1.trm", "");
  tree.write(configs + "t1.tlt", "#version R3M0\nset unit-initial-locale=OLD\n");

  const struct {
    int scope;
    int busy;  // the result of the second load
    std::string file;
  } cases[] = {{1, 20, configs + "defaults.kvt"}, {4, 30, configs + "t1.tlt"}};
  for (const auto& c : cases) {
    int loaded[2];
    int go[2];
    // One pipe tells the parent that the child has loaded, the other tells the child to go on and
    // save. This fixes the order without any waiting by time.
    ASSERT_EQ(0, pipe(loaded));
    ASSERT_EQ(0, pipe(go));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The status stays 1 unless every step succeeds, so the parent sees any failure in the
      // child.
      int status = 1;
      {
        TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
        int rc = 0;
        if (load(group, c.scope, rc) == 0 && setLocale(group, c.scope, "FIRST") == 1) {
          char b = 'L';
          // The child blocks in this read with its files still held, and saves only after the
          // parent's byte arrives.
          if (write(loaded[1], &b, 1) == 1 && read(go[0], &b, 1) == 1 &&
              group.updatePreferenceFiles(rc) == 0) {
            status = 0;
          }
        }
      }
      // _exit skips the exit handlers and the outer objects' destructors, which belong to the
      // parent; the inner block has already ended the child's group.
      _exit(status);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking forever.
    close(loaded[1]);
    close(go[0]);
    char b = 0;
    ASSERT_EQ(1, read(loaded[0], &b, 1)) << "the first saver did not load";
    {
      TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
      int rc = 0;
      EXPECT_EQ(c.busy, load(group, c.scope, rc)) << c.scope;
      EXPECT_NE(0, rc) << c.scope;
      // The child has not saved yet, so the refused load must have left the old text untouched.
      EXPECT_EQ("#version R3M0\nset unit-initial-locale=OLD\n", tree.read(c.file));
    }
    ASSERT_EQ(1, write(go[1], "G", 1));
    int status = -1;
    // Waiting for the child to exit ensures that its save is finished before the next load.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.scope;
    close(loaded[0]);
    close(go[1]);

    // Now the second saver gets through, on the first one's whole file.
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    ASSERT_EQ(0, load(group, c.scope, rc)) << rc;
    KVTString name("unit-initial-locale");
    EXPECT_EQ("FIRST", show(c.scope == 1 ? group.getSystemResourceValue(name)
                                         : group.getTerminalResourceValue(name)));
    ASSERT_EQ(1, setLocale(group, c.scope, "SECOND"));
    ASSERT_EQ(0, group.updatePreferenceFiles(rc)) << rc;
    EXPECT_EQ("#version R3M0\nset unit-initial-locale=SECOND\n", tree.read(c.file));
  }
}

}  // namespace
