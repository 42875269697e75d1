#include "tools/command_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

namespace kvttools {
namespace {

TEST(CommandRunner, PassesArgumentsLiterallyWithoutAShell) {
  ProcessRunner runner;
  const CommandResult result = runner.run({"echo", "a;b", "$(id)", "*", "|", "c"});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "a;b $(id) * | c\n");
}

TEST(CommandRunner, CapturesErrorOutputAndTheExitStatus) {
  ProcessRunner runner;
  const CommandResult result = runner.run({"ls", "/nonexistent/kvt-tools-test"});
  ASSERT_TRUE(result.started);
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.output.find("kvt-tools-test"), std::string::npos);
}

// A command that does not finish (a stuck mount, a program waiting on its input) is
// stopped with what it started, and the result says so: the report never hangs.
TEST(CommandRunner, ACommandThatDoesNotFinishIsStoppedAndSaidSo) {
  ProcessRunner runner(ProcessRunner::kSystemPath, 200);
  const CommandResult result = runner.run({"sh", "-c", "echo begun; sleep 300 & sleep 300"});
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitStatus, -1);
  EXPECT_EQ(result.output, "begun\n");
  const CommandResult quick = runner.run({"echo", "done"});
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitStatus, 0);
}

// A command that closes its output and goes on is waited for no longer than one that
// keeps it open: stopped at the same deadline, and said so.
TEST(CommandRunner, ACommandThatClosesItsOutputAndGoesOnIsStoppedToo) {
  ProcessRunner runner(ProcessRunner::kSystemPath, 200);
  const CommandResult result = runner.run({"sh", "-c", "echo begun; exec >&- 2>&-; sleep 300"});
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitStatus, -1);
  EXPECT_EQ(result.output, "begun\n");
  // One that ends after closing its output is no stopped one (a wait no load reaches).
  const CommandResult quick = ProcessRunner(ProcessRunner::kSystemPath, 60000).run({"sh", "-c", "exec >&- 2>&-; exit 3"});
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitStatus, 3);
}

TEST(CommandRunner, AMissingProgramIsReportedNotStarted) {
  ProcessRunner runner;
  const CommandResult result = runner.run({"kvt-no-such-command"});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, ENOENT);

  ProcessRunner emptyPath("");
  EXPECT_FALSE(emptyPath.run({"echo", "x"}).started);
  EXPECT_FALSE(runner.run({}).started);
}

TEST(CommandRunner, TheChildGetsOnlyTheSearchPathAndLanguage) {
  ::setenv("HTTP_X_KVT_PROBE", "from-a-request", 1);
  ::setenv("PATH", "/nonexistent/kvt", 1);  // the caller's PATH is not used to look up
  ProcessRunner runner;
  const CommandResult result = runner.run({"env"});
  ::unsetenv("HTTP_X_KVT_PROBE");
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.output.find("HTTP_X_KVT_PROBE"), std::string::npos);
  EXPECT_NE(result.output.find(std::string("PATH=") + ProcessRunner::kSystemPath), std::string::npos);
}

}  // namespace
}  // namespace kvttools
