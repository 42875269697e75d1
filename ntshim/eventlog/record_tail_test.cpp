// The record file's tail (record_tail.cpp): the last record's number is read with its
// bound, so a head whose number is past it is damage, said as other damage is, and the
// numbering goes on from the record before it; a tail that cannot be read is said (the
// writer's error), never taken for an empty file numbered from 1.
//
// This program takes over the read calls (kvt_failing_calls.h) to make the tail's
// reads fail or come short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

class RecordTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVT_REGISTRY", (root_ + "/registry.ini").c_str(), 1);
    logDir_ = root_ + "/logs";
    ASSERT_EQ(regSetString(kProductKey, "EventLogDir", logDir_), kRegOk);
    // Two records, then what the case appends.
    ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 1, {"one"}), 0);
    ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 2, {"two"}), 0);
  }
  void TearDown() override { unsetenv("KVT_REGISTRY"); }

  std::string path() const { return logDir_ + "/kvtcgi.evt"; }
  std::string content() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  kvt::test::TempDir temp_{"kvttail"};
  std::string root_ = temp_.path(), logDir_;
};

// A record's head appended after the two records, with the number given: within the
// bound it is the last record and the next follows it; past the bound (however many
// digits) it is damage, said with the next record, which follows record 2 (and the
// number a line of damage cut short took, as any torn line takes one).
TEST_F(RecordTailTest, ALastNumberIsReadWithItsBound) {
  const std::uint64_t bound = event_detail::kLastRecordNumberFollowed;
  const struct {
    const char* what;
    std::string number;
    const char* end;  // of the head's line: "" for one cut short
    bool damage;
    std::uint64_t next;
  } cases[] = {
      {"20 digits", "10000000000000000000", "\n", false, 10000000000000000001u},
      {"the bound", std::to_string(bound), "\n", false, bound + 1},
      {"the bound, its line cut short", std::to_string(bound), "", false, bound + 1},
      {"past the bound", std::to_string(bound + 1), "\n", true, 3},
      {"the largest 64-bit number", "18446744073709551615", "\n", true, 3},
      {"one past it", "18446744073709551616", "\n", true, 3},
      {"20 nines", "99999999999999999999", "\n", true, 3},
      {"20 nines, the line cut short", "99999999999999999999", "", true, 4},
      {"21 digits", "100000000000000000000", "\n", true, 3},
  };
  const std::string records = content();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << records;
    const std::string head = "KVTEV1\t" + c.number + "\t" + c.end;
    std::ofstream(path(), std::ios::binary | std::ios::app) << head;
    const EventDelivery delivery = deliverEvent("kvtcgi", kEventError, 0, 3, {"after"});
    ASSERT_EQ(delivery.record, 0);
    EXPECT_EQ(delivery.damagedBytes, c.damage ? head.size() : 0u);
    EXPECT_FALSE(delivery.pastBound);
    std::vector<EventRecord> got;
    ASSERT_EQ(readEvents("kvtcgi", got), 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().inserts, std::vector<std::string>{"after"});
    EXPECT_EQ(got.back().recordNumber, c.next);
  }
}

// A tail whose read fails gives no number: both writers say the failure and add
// nothing, and the next writer, once it can read, goes on from the last record.
TEST_F(RecordTailTest, ATailThatCannotBeReadIsSaid) {
  static PreparedEvent prepared;
  ASSERT_EQ(prepared.prepare("kvtcgi", kEventError, 0, 9), 0);
  const std::string before = content();
  {
    const kvt::test::FailingCall failing(kvt::test::Call::kRead, logDir_, EIO);
    EXPECT_EQ(reportEvent("kvtcgi", kEventError, 0, 3, {"unread"}), EIO);
    const char* inserts[] = {"unread"};
    EXPECT_EQ(prepared.append(inserts, 1), EIO);
    EXPECT_GT(failing.failed(), 0);
  }
  EXPECT_EQ(content(), before);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 3, {"read"}), 0);
  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back().recordNumber, 3u);
}

// A read of the tail cut short, by a signal or by the system, is tried again for the
// rest: the numbering goes on from the last record.
TEST_F(RecordTailTest, AnInterruptedOrShortReadGoesOn) {
  {
    const kvt::test::FailingCall interrupted(kvt::test::Call::kRead, logDir_, EINTR, 3);
    ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 3, {"interrupted"}), 0);
    EXPECT_EQ(interrupted.failed(), 3);
  }
  {
    const kvt::test::ShortReads cut(logDir_);
    ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 4, {"short"}), 0);
    EXPECT_GT(cut.shortened(), 0);
  }
  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].recordNumber, 3u);
  EXPECT_EQ(got[3].recordNumber, 4u);
}

// A file cut while its tail is read (shorter than the size it was looked at with) is a
// read that failed, not a file that ends sooner.
TEST(RecordTail, AFileCutWhileItIsReadIsAFailedRead) {
  const int fd = ::memfd_create("record_tail_test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string text = "KVTEV1\t7\t0\tkvtcgi\t1\t1\t0\t0\t\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  char buf[16];
  event_detail::Tail tail;
  const off_t size = static_cast<off_t>(text.size());
  EXPECT_EQ(event_detail::scanTail(fd, size, buf, sizeof buf, 1 << 20, tail), 0);
  EXPECT_EQ(tail.nextNumber, 8u);
  EXPECT_EQ(event_detail::scanTail(fd, size + 100, buf, sizeof buf, 1 << 20, tail), EIO);
  ::close(fd);
}

}  // namespace
}  // namespace ntshim
