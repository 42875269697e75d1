// The trace records the program kinds write while tracing is on: what each
// constructor read, one record a value behind its one-letter tag, under the
// kind's own trace unit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "startup/kvt_browser_programs.h"
#include "startup/kvt_emulator_programs.h"
#include "startup/startup_test_support.h"
#include "startup/startup_trace.h"

namespace {

using startuptest::kvt;

// Runs each test against a private, emptied trace area with tracing on. SetUp saves the
// process-wide switch and area, the test builds a program element so that its constructor writes
// records, recordsOf turns those of one unit into strings to compare, and TearDown puts the saved
// state back. The area is global, so tests that rewind or zero it rely on this save and restore.
class ProgramTraceTest : public startuptest::ElementTest {
 protected:
  void SetUp() override {
    savedSwitch_ = gIsTraceOn;
    std::memcpy(&savedArea_, &zrbk_FFDCInfo, sizeof savedArea_);
    std::memset(&zrbk_FFDCInfo, 0, sizeof zrbk_FFDCInfo);
    // The last used index, not a count: the zero left by the memset would make recordsOf read one
    // blank entry, so -1 stands for an empty table.
    zrbk_FFDCInfo.lastEntry = -1;
    gIsTraceOn = 1;
  }
  void TearDown() override {
    // Restored before the base class tears down, so its work already runs under the trace state
    // found at the start.
    std::memcpy(&zrbk_FFDCInfo, &savedArea_, sizeof savedArea_);
    gIsTraceOn = savedSwitch_;
    startuptest::ElementTest::TearDown();
  }

  // The records of one trace unit, in the order written, each as the tag and
  // its value: the statement type and the valid flag as numbers, the rest as
  // the text recorded.
  static std::vector<std::string> recordsOf(std::uint16_t unit) {
    // An entry holds the tag, a NUL and then the value, with dataLen bounding both. Text reads
    // stop at a NUL or at dataLen, whichever comes first, so unterminated data is not overrun. An
    // empty value leaves the bare tag, as in "X::".
    std::vector<std::string> out;
    for (int i = 0; i <= zrbk_FFDCInfo.lastEntry; ++i) {
      const zrbk_FFDCTraceEntry& e = zrbk_FFDCInfo.traceTable[i];
      // The high byte of funId is the trace unit: a funId of 0x1203 belongs to unit 0x12.
      if (e.funId >> 8 != unit) continue;
      const char* data = reinterpret_cast<const char*>(e.data);
      std::string tag(data, strnlen(data, e.dataLen));
      std::size_t at = tag.size() + 1;
      std::string value;
      // For "T::" the value starts at offset 4 and is one raw byte, so kCmdRun gives "T::2".
      if (tag == "T::" && at + 1 <= e.dataLen) {
        value = std::to_string(e.data[at]);
      } else if (tag == "V::" && at + 4 <= e.dataLen) {
        std::int32_t flag;
        // Copied rather than cast, since offset 4 of the data need not be aligned for a 32-bit
        // read.
        std::memcpy(&flag, e.data + at, 4);
        value = std::to_string(flag);
      } else if (at < e.dataLen) {
        value.assign(data + at, strnlen(data + at, e.dataLen - at));
      }
      out.push_back(tag + value);
    }
    return out;
  }

 private:
  std::int16_t savedSwitch_ = 1;
  zrbk_FFDCArea savedArea_;
};

std::unique_ptr<KVTPgm> fromForm(const std::string& kind, const KVTElementList& posted, PgmCmdType type) {
  if (kind == "5250") return std::make_unique<KVTtl5250>(posted, type, nullptr);
  if (kind == "3270") return std::make_unique<KVTtl3270>(posted, type, nullptr);
  if (kind == "VT320") return std::make_unique<KVTvt320>(posted, type, nullptr);
  return std::make_unique<KVTMosaic>(posted, type, nullptr);
}

// Must pair kinds with units just as fromForm pairs them with classes, including the fall-through
// to Mosaic; a mismatch would filter out the records under test.
std::uint16_t unitOf(const std::string& kind) {
  if (kind == "5250") return kTraceUnitTl5250;
  if (kind == "3270") return kTraceUnitTl3270;
  if (kind == "VT320") return kTraceUnitVt320;
  return kTraceUnitMosaic;
}

struct TracedRow {
  const char* kind;
  PgmCmdType type;
  std::vector<std::pair<const char*, std::string>> posted;
  std::vector<std::string> records;
};

TEST_F(ProgramTraceTest, PostedRowsRecordWhatTheyRead) {
  const TracedRow rows[] = {
      {"5250", kCmdRun,
       {{"KVT_SUB_5250*HOSTNAME", " as400 extra "}, {"KVT_SUB_5250*IMAGE", "enable"},
        {"KVT_SUB_5250*TITLE", " \"Sales\" "}, {"KVT_SUB_5250*PARMS", "-kbd us"}, {"KVT_SUB_5250*PLAIN", ""},
        {"KVT_SUB_5250*WW", "640"}, {"KVT_SUB_5250*WH", "480"}, {"KVT_SUB_5250*CORNER", "LR"}},
       // A second word in a one-word field refuses the row (its first word is recorded).
       {"T::2", "H::as400", "I::ENABLE", "L::Sales", "W::DEFAULT", "P::-kbd us", "N::YES", "W::640", "H::480",
        "X::", "Y::", "C::LR", "V::0"}},
      // Host, title and parameters not posted or empty write no record; a label
      // typed in quotes is recorded without them.
      {"5250", kCmdMenuItem, {{"KVT_SUB_5250*HOSTNAME", ""}, {"KVT_SUB_5250*MENULABEL", "\"AS 400\""}},
       {"T::3", "I::DEFAULT", "W::DEFAULT", "W::", "H::", "X::", "Y::", "C::UL", "M::AS 400", "V::1"}},
      // A refused host is recorded as read; the row stays not valid.
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "-oProxy"}},
       {"T::2", "H::-oProxy", "I::DEFAULT", "W::DEFAULT", "N::NO", "W::", "H::", "X::", "Y::", "C::UL", "V::0"}},
      {"3270", kCmdRun,
       {{"KVT_SUB_3270*HOSTNAME", "mvs"}, {"KVT_SUB_3270*SIZE", "X27X132"}, {"KVT_SUB_3270*PORT", "23"},
        {"KVT_SUB_3270*GRAPHICS", "disable now"}},
       {"T::2", "H::mvs", "G::DISABLE", "S::X27X132", "O::23", "N::NO", "W::", "H::", "X::", "Y::", "C::UL", "V::0"}},
      {"3270", kCmdMenuItem, {{"KVT_SUB_3270*PORT", "2023"}, {"KVT_SUB_3270*TITLE", ""}},
       {"T::3", "G::DEFAULT", "L::", "S::DEFAULT", "O::2023", "W::", "H::", "X::", "Y::", "C::UL", "V::0"}},
      {"VT320", kCmdRun, {{"KVT_SUB_VT320*PARMS", " -x y "}}, {"T::2", "P::-x y", "N::NO", "V::1"}},
      {"VT320", kCmdMenuItem, {{"KVT_SUB_VT320*HOSTNAME", "vax"}, {"KVT_SUB_VT320*MENULABEL", "VMS"}},
       {"T::3", "H::vax", "M::VMS", "V::1"}},
      {"MOSAIC", kCmdRun, {{"KVT_SUB_MOSAIC*PRIVATE", ""}, {"KVT_SUB_MOSAIC*URL", "http://www/ x"}},
       {"T::2", "U::http://www/", "R::YES", "N::NO", "W::", "H::", "X::", "Y::", "C::UL", "V::0"}},
  };
  for (const TracedRow& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + (r.type == kCmdRun ? " RUN" : " MENUITEM"));
    // Rewinds the table so that earlier rows of the same kind, which share a unit, do not show up
    // in this row's records.
    zrbk_FFDCInfo.lastEntry = -1;
    KVTElementList posted;
    for (const auto& [name, value] : r.posted) posted.add(new HTMLVariable(name, kvt(value)));
    // Built only for what its constructor records; no statement text is asked for.
    std::unique_ptr<KVTPgm> pgm = fromForm(r.kind, posted, r.type);
    // Compares whole vectors, so a missing, extra or reordered record fails the row.
    EXPECT_EQ(recordsOf(unitOf(r.kind)), r.records);
  }
}

// Statement constructors are expected to record only geometry and validity, with no "T::" or
// "H::". In "300x200-0+0" the minus measures x from the right edge, giving corner UR with both
// offsets 0. The label whose quote never closes leaves the geometry empty and the flag 0.
TEST_F(ProgramTraceTest, StatementsRecordTheGeometryAndTheValidFlag) {
  const struct {
    const char* line;
    PgmCmdType type;
    std::vector<std::string> records;
  } lines[] = {
      {"RUN tl5250 h -geometry 640x480+1+2 -x", kCmdRun, {"W::640", "H::480", "X::1", "Y::2", "C::UL", "V::1"}},
      {"RUN tl5250 h -geometry 300x200-0+0", kCmdRun, {"W::300", "H::200", "X::0", "Y::0", "C::UR", "V::1"}},
      {"MENUITEM \"open tl5250 h", kCmdMenuItem, {"W::", "H::", "X::", "Y::", "C::UL", "V::0"}},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line);
    zrbk_FFDCInfo.lastEntry = -1;
    KVTtl5250 pgm(l.line, l.type, "R3M0", nullptr);
    EXPECT_EQ(recordsOf(kTraceUnitTl5250), l.records);
  }
}

// Covers both ways of construction, from a posted row and from a statement line. SetUp left the
// call count at 0 and the last entry at -1, so any write would change them; TearDown restores the
// switch.
TEST_F(ProgramTraceTest, NothingIsRecordedWhileTracingIsOff) {
  gIsTraceOn = 0;
  KVTElementList posted;
  startuptest::post(posted, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*TITLE", "t"}});
  KVTtl5250 fromRow(posted, kCmdRun, nullptr);
  KVTtl3270 fromLine("RUN tl3270 h -geometry 1x1", kCmdRun, "R3M0", nullptr);
  EXPECT_EQ(zrbk_FFDCInfo.traceCallCount, 0);
  EXPECT_EQ(zrbk_FFDCInfo.lastEntry, -1);
}

}  // namespace
