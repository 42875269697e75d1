/*
 * Runs a small action for each case, then reads back the trace record it left in the shared table
 * and compares its function id, trace point, data length and first bytes. The record is found by
 * counting back from the last entry, so a case depends on how many records its action writes after
 * the one checked. Tracing must be on when a case starts.
 */
#include "migration/migration_trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "migration/migration_file_entry.h"
#include "migration/migration_plan.h"
#include "migration/resource_file.h"

namespace {

struct TraceCase {
  const char* name;
  std::function<void()> action;
  std::uint16_t funId;
  std::uint8_t point;
  std::string data;  // the record's first data bytes
  int length;        // its data length
  int back = 0;      // records written after it by the same action
};

// The count is passed because the data holds NULs, at which a string built from the literal alone
// would end.
std::string bytes(const char* text, std::size_t count) { return std::string(text, count); }
const std::string kLong(40, 'x');

class MigrationTraceRecords : public testing::TestWithParam<TraceCase> {};

TEST_P(MigrationTraceRecords, WritesTheLastRecordAndLeavesTheStackAsItWas) {
  // With tracing off the action would record nothing, and an older record would be compared
  // instead.
  ASSERT_NE(gIsTraceOn, 0);
  const int depth = zrbk_pFFDCInfo->callStackPos;
  GetParam().action();
  EXPECT_EQ(zrbk_pFFDCInfo->callStackPos, depth);
  // The table is read as a ring: adding its size keeps the slot from going negative, so last entry
  // 0 with back 1 gives the final slot.
  const int slot = (zrbk_pFFDCInfo->lastEntry - GetParam().back + kFFDCTraceTableSize) % kFFDCTraceTableSize;
  const zrbk_FFDCTraceEntry& e = zrbk_pFFDCInfo->traceTable[slot];
  EXPECT_EQ(e.funId, GetParam().funId);
  EXPECT_EQ(e.tracePt, GetParam().point);
  EXPECT_EQ(e.dataLen, GetParam().length);
  // Only as many bytes as the case gives are compared; with empty data the length alone is the
  // check.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), e.dataLen).substr(0, GetParam().data.size()),
            GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationTraceRecords,
    testing::Values(
        TraceCase{"EntryStringsAndFlag",
                  [] {
                    const int flag = 1;
                    MigrationFileEntry entry("s", "d", "o", &flag);
                    (void)entry.getOwner();
                  },
                  0x5801, 3, bytes("s\0d\0o\0\1\0\0\0", 10), 10},
        TraceCase{"EntryCutAtSixtyBytes",
                  [] {
                    const int flag = 0;
                    // The first text takes 41 bytes with its NUL, which leaves 19 of the 60 for
                    // the second; the owner and the flag no longer fit.
                    MigrationFileEntry entry(kLong.c_str(), kLong.c_str(), "o", &flag);
                  },
                  0x5801, 3, kLong + '\0' + std::string(19, 'x'), 60},
        TraceCase{"NewResourceAddsOne",
                  [] {
                    ResourceFile file("f", nullptr, nullptr, nullptr);
                    file.setResourceValue("a", "1");
                  },
                  0x5E04, 12, bytes("\1\0\0\0", 4), 4},
        TraceCase{"ReplacedResourceAddsNothing",
                  [] {
                    ResourceFile file("f", nullptr, nullptr, nullptr);
                    file.setResourceValue("a", "1");
                    file.setResourceValue("a", "2");
                  },
                  0x5E04, 12, "", 0},
        TraceCase{"AbsentResourceAddsOne",
                  [] {
                    ResourceFile file("f", nullptr, nullptr, nullptr);
                    (void)file.getResourceValue("x");
                  },
                  0x5E03, 10, bytes("\1\0\0\0", 4), 4},
        TraceCase{"DeletedName",
                  [] {
                    ResourceFile file("f", nullptr, nullptr, nullptr);
                    file.deleteResource("ab");
                  },
                  0x5E08, 17, bytes("ab\0", 3), 3},
        // The plan's record comes before the one of the entry it makes.
        TraceCase{"PlanEntryWithFlag",
                  [] {
                    MigrationPlan plan(MigrationPaths{});
                    plan.addEntry(plan.prefList, "s", "d", "o", 1);
                  },
                  0x5902, 5, bytes("s\0d\0o\0\1\0\0\0", 10), 10, 1},
        TraceCase{"PlanEntryWithoutFlag",
                  [] {
                    MigrationPlan plan(MigrationPaths{});
                    // The flag passed is 1 here too, yet the record holds the three texts alone: 6
                    // bytes, not 10.
                    plan.addEntry(plan.miscList, "s", "d", "o", 1);
                  },
                  0x5905, 11, bytes("s\0d\0o\0", 6), 6, 1}),
    [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(MigrationTrace, NothingIsRecordedWhileTracingIsOff) {
  const std::int32_t calls = zrbk_pFFDCInfo->traceCallCount;
  gIsTraceOn = 0;
  {
    ResourceFile file("f", nullptr, nullptr, nullptr);
    file.setResourceValue("a", "1");
  }
  // Set after the block, so that the file's destructor also runs untraced; the cases above need
  // tracing on.
  gIsTraceOn = 1;
  EXPECT_EQ(zrbk_pFFDCInfo->traceCallCount, calls);
}

}  // namespace
