// The named log files' calls, and what a program that links the library gets: a log
// file named by path is written and turned over, a trace folder's file made once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/log_files/log_file_calls.h"
#include "tests/support/kvt_temp_dir.h"

namespace vor::log_files {
namespace {

TEST(LogFiles, ANamedLogIsOpenedTurnedOverAndATraceFileMadeOnce) {
  kvt::test::TempDir dir{"kvt_log_files_"};
  const std::string log = dir.path() + "/x.log";
  const int fd = openNamedLogFile(log.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line\n", 5), 5);
  ::close(fd);
  struct ::stat st {};
  ASSERT_EQ(statNamedLogFile(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(renameNamedLogFile(log.c_str(), (log + ".1").c_str()), 0);
  EXPECT_EQ(removeNamedLogFile((log + ".1").c_str()), 0);
  const std::string trace = dir.path() + "/t.trc";
  const int made = createTraceFile(trace.c_str());
  ASSERT_GE(made, 0);
  ::close(made);
  EXPECT_EQ(createTraceFile(trace.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
}

}  // namespace
}  // namespace vor::log_files
