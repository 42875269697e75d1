// First-failure trace ids of the migration library and its short trace records.
//
// Units: 0x58 the file entry, 0x59 the plan (lists, walk, steps), 0x5A the driver,
// 0x5C the bookmark converter, 0x5E the resource file. A record holds a trace point
// and at most 60 data bytes: texts with their NULs, then any 4-byte numbers, cut where
// the room ends.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "foundation/kvt_string.h"
#include "foundation/kvt_trace.h"

inline constexpr std::uint16_t kTraceUnitMigrationFileEntry = 0x58;
inline constexpr std::uint16_t kTraceUnitMigrationPlan = 0x59;
inline constexpr std::uint16_t kTraceUnitMigrationDriver = 0x5A;
inline constexpr std::uint16_t kTraceUnitBookmarkConverter = 0x5C;
inline constexpr std::uint16_t kTraceUnitResourceFile = 0x5E;

// Function numbers within the plan's unit. A number keeps its function for good:
// trace readers know them, so one that no function has is left free.
namespace migration_trace {
inline constexpr std::uint16_t kPlanConstructor = 0x00, kPlanDestructor = 0x01,
                               kAddPrefEntry = 0x02, kAddStartupEntry = 0x03,
                               kAddTermEntry = 0x04, kAddMiscEntry = 0x05,
                               kAddTluTermEntry = 0x06, kBuildPrefList = 0x07,
                               kBuildStartupList = 0x08, kBuildTermList = 0x09,
                               kBuildMiscList = 0x0A, kBuildTluTermList = 0x0B,
                               kAddDirectoryFiles = 0x0C, kBuildLists = 0x0D,
                               kBuildUserList = 0x0E, kConvertPreferenceFiles = 0x0F,
                               kConvertStartupFiles = 0x10, kCopyMiscellaneousFiles = 0x11,
                               kConvertTerminalPreferences = 0x12, kRunConversionSteps = 0x13,
                               kReadFileText = 0x14, kWriteFileText = 0x15, kGetStatus = 0x16,
                               kAddDesktopEntry = 0x17, kBuildDesktopList = 0x18,
                               kConvertDesktopResources = 0x19, kBuildEmulatorList = 0x1A,
                               kConvertEmulatorResources = 0x1B, kAddBookmarkEntry = 0x1C,
                               kBuildBookmarkList = 0x1D, kAddEmulatorEntry = 0x1E,
                               kConvertBookmarkFiles = 0x1E, kPrintLists = 0x20,
                               kPrintUserList = 0x21;
}  // namespace migration_trace

#define KVT_TRACE_PLAN(number) \
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMigrationPlan, migration_trace::number))

// Writes one trace record: the texts with their NULs, then the numbers' 4 bytes each.
inline void migrationTraceRecord(std::uint16_t id, std::uint8_t point,
                                 std::initializer_list<const KVTString*> texts,
                                 std::initializer_list<std::int32_t> numbers = {}) {
  if (!gIsTraceOn) return;
  zrbk_FFDCTrace(id, point);
  for (const KVTString* text : texts) zrbk_FFDCTraceText(static_cast<char*>(*text));
  for (std::int32_t number : numbers) zrbk_FFDCTraceBytes(&number, sizeof number);
}
