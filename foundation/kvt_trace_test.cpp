/*
 * Runs the recording operations against the process-wide area and compares its fields, or its raw
 * bytes, with worked-out values. Tests in the fixture start from a freshly reset area with tracing
 * on, so slot numbers and counts can be exact. The two tests outside it reset nothing: one reads
 * the global area as it was loaded, the other fills a local copy. Counts beyond the capacities of
 * 64, 128 and 258 show where each store stops or wraps.
 */
#include "foundation/kvt_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/kvt_exports.h"

namespace {

class TraceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&zrbk_FFDCInfo, 0, sizeof zrbk_FFDCInfo);
    // zrbk_FFDCTrace increments before it writes, so -1 puts the first record in entry 0; a plain
    // zero would put it in entry 1.
    zrbk_FFDCInfo.lastEntry = -1;
    gIsTraceOn = 1;
  }
  // The switch is global too: a test that ends with it off would silence tracing for tests outside
  // this fixture.
  void TearDown() override { gIsTraceOn = 1; }
};

// Holds only while nothing has been traced in the process, since no fixture resets the area here.
TEST(TraceAreaTest, StartsZeroWithNoLastEntryAndTracingOn) {
  EXPECT_EQ(zrbk_pFFDCInfo, &zrbk_FFDCInfo);
  EXPECT_EQ(gIsTraceOn, 1);
  EXPECT_EQ(zrbk_FFDCInfo.lastEntry, -1);
  EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 0);
  EXPECT_EQ(zrbk_FFDCInfo.detectionId[0], '\0');
}

TEST(TraceAreaTest, RawBytesAreTheDumpLayout) {
  // The area goes byte for byte into the ".dmp" file: check a few fields
  // through the raw bytes, little-endian, at their fixed offsets.
  zrbk_FFDCArea area{};
  area.callTracePos = 0x01020304;
  area.failPoint = 0x45010007;
  area.callStack[1] = 0x4502;
  area.traceTable[127].funId = 0x1101;
  area.traceTable[127].data[59] = 0xAB;
  area.failData[511] = 0xCD;
  const auto* raw = reinterpret_cast<const unsigned char*>(&area);
  EXPECT_EQ(sizeof area, 9400u);
  EXPECT_EQ(raw[4], 0x04);
  EXPECT_EQ(raw[7], 0x01);
  EXPECT_EQ(raw[44], 0x07);
  EXPECT_EQ(raw[47], 0x45);
  EXPECT_EQ(raw[52 + 2], 0x02);
  EXPECT_EQ(raw[52 + 3], 0x45);
  // The last record starts at 696 + 8128 = 8824; its last data byte is 8887, right before failData
  // at 8888.
  EXPECT_EQ(raw[696 + 127 * 64], 0x01);
  EXPECT_EQ(raw[696 + 127 * 64 + 1], 0x11);
  EXPECT_EQ(raw[696 + 127 * 64 + 4 + 59], 0xAB);
  EXPECT_EQ(raw[8888 + 511], 0xCD);
}

TEST_F(TraceTest, FunctionIdsAreUnitTimes256PlusNumber) {
  EXPECT_EQ(kvtFunctionId(kTraceUnitKvtFile, 3), 0x4503);
  EXPECT_EQ(kvtFunctionId(kTraceUnitFFDC, 2), kFunIdSignalHandler);
  EXPECT_EQ(kvtFunctionId(kTraceUnitCommonCgi, 0x1E), kFunIdStartUp);
}

TEST_F(TraceTest, NestedEntriesFillTheStackAndWrapTheHistory) {
  for (int i = 0; i < 300; ++i) zrbk_FFDCEnter(static_cast<std::uint16_t>(0x4500 + i % 256));
  EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 300);
  // The depth is compared before the increment, so the 300th entry sees 299.
  EXPECT_EQ(zrbk_FFDCInfo.maxCallDepth, 299);
  // 300 - 258 = 42 is the next slot; slot 42 still holds the id from the first round.
  EXPECT_EQ(zrbk_FFDCInfo.callTracePos, 42);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zrbk_FFDCInfo.callStack[i], 0x4500 + i);
  EXPECT_EQ(zrbk_FFDCInfo.callTrace[41], 0x4500 + 299 % 256);  // the newest
  EXPECT_EQ(zrbk_FFDCInfo.callTrace[42], 0x4500 + 42);          // the oldest left
  // One exit more than the entries, to reach the check that stops at 0.
  for (int i = 0; i < 301; ++i) zrbk_FFDCExit();
  EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 0);  // never below 0
}

TEST_F(TraceTest, TraceRingOverwritesEntryZeroOnThe129thRecord) {
  for (int i = 0; i < 129; ++i) zrbk_FFDCTrace(static_cast<std::uint16_t>(0x4A00 + i % 256), 1);
  EXPECT_EQ(zrbk_FFDCInfo.traceCallCount, 129);
  EXPECT_EQ(zrbk_FFDCInfo.lastEntry, 0);
  EXPECT_EQ(zrbk_FFDCInfo.traceTable[0].funId, 0x4A00 + 128);
  EXPECT_EQ(zrbk_FFDCInfo.traceTable[127].funId, 0x4A00 + 127);
  EXPECT_EQ(zrbk_FFDCInfo.currentEntry, 696u);
}

TEST_F(TraceTest, TraceRecordData) {
  zrbk_FFDCTrace(0x4501, 7);
  zrbk_FFDCTraceText("A::");
  int value = 0x11223344;
  zrbk_FFDCTraceBytes(&value, 4);
  const zrbk_FFDCTraceEntry& e = zrbk_FFDCInfo.traceTable[0];
  EXPECT_EQ(e.funId, 0x4501);
  EXPECT_EQ(e.tracePt, 7);
  // Three characters and their NUL, then four bytes of the integer.
  EXPECT_EQ(e.dataLen, 8);
  EXPECT_EQ(std::memcmp(e.data, "A::\0\x44\x33\x22\x11", 8), 0);

  zrbk_FFDCTrace(0x4502, 1);
  std::string seventy(70, 'x');
  for (int i = 0; i < 70; ++i) seventy[i] = static_cast<char>('a' + i % 26);
  zrbk_FFDCTraceText(seventy.c_str());
  const zrbk_FFDCTraceEntry& f = zrbk_FFDCInfo.traceTable[1];
  EXPECT_EQ(f.dataLen, 60);
  EXPECT_EQ(std::memcmp(f.data, seventy.data(), 60), 0);  // cut, no NUL
  zrbk_FFDCTraceBytes(&value, 4);
  EXPECT_EQ(f.dataLen, 60);
}

TEST_F(TraceTest, FailRecordsTagPointAndData) {
  zrbk_FFDCFail("ABCDEFGHIJKLMNOPQRST", 0x49010002);
  EXPECT_EQ(std::memcmp(zrbk_FFDCInfo.detectionId, "ABCDEFGHIJKLM\0\0\0", 16), 0);
  EXPECT_EQ(zrbk_FFDCInfo.failPoint, 0x49010002u);
  zrbk_FFDCFailText("file");
  short code = 5;
  zrbk_FFDCFailBytes(&code, 2);
  // "file" with its NUL takes 5 bytes and the short 2, so only 505 of the 600 bytes below still
  // fit.
  EXPECT_EQ(zrbk_FFDCInfo.failDataLen, 7);
  std::string big(600, 'z');
  zrbk_FFDCFailBytes(big.data(), big.size());
  EXPECT_EQ(zrbk_FFDCInfo.failDataLen, 512);
  zrbk_FFDCFail("X", 1);  // a new failure empties the data and the old tag
  EXPECT_EQ(zrbk_FFDCInfo.failDataLen, 0);
  EXPECT_EQ(std::memcmp(zrbk_FFDCInfo.detectionId, "X\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(TraceTest, SwitchedOffEveryOperationLeavesTheAreaUnchanged) {
  zrbk_FFDCArea before;
  std::memcpy(&before, &zrbk_FFDCInfo, sizeof before);
  gIsTraceOn = 0;
  {
    KVT_TRACE_FUNCTION(0x4501);
    zrbk_FFDCEnter(0x4502);
    zrbk_FFDCTrace(0x4502, 1);
    zrbk_FFDCTraceText("x");
    zrbk_FFDCTraceBytes("y", 1);
    zrbk_FFDCFail("tag", 1);
    zrbk_FFDCFailText("z");
    zrbk_FFDCExit();
  }
  // Compared after the block, so the guard's destructor is covered as well.
  EXPECT_EQ(std::memcmp(&before, &zrbk_FFDCInfo, sizeof before), 0);
}

void throwingTraced() {
  KVT_TRACE_FUNCTION(0x4503);
  EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 2);
  throw std::runtime_error("fail");
}

TEST_F(TraceTest, GuardPopsOnReturnAndOnException) {
  {
    KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitKvtFile, 1));
    EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 1);
    EXPECT_EQ(zrbk_FFDCInfo.callStack[0], 0x4501);
    EXPECT_THROW(throwingTraced(), std::runtime_error);
    EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 1);
  }
  EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 0);
  // Leaving a function lowers only callStackPos; the history keeps the id.
  EXPECT_EQ(zrbk_FFDCInfo.callTrace[1], 0x4503);
}

TEST_F(TraceTest, GuardPopsWhatItPushedWhenTracingIsSwitchedOffInside) {
  {
    KVT_TRACE_FUNCTION(0x1901);  // e.g. the page constructor that reads "traceOn"
    // zrbk_FFDCExit would do nothing from here on; the guard still pops because it remembers its
    // own push.
    gIsTraceOn = 0;
  }
  EXPECT_EQ(zrbk_FFDCInfo.callStackPos, 0);
}

}  // namespace
