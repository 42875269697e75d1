// Compilation units of the language and startup-settings pages in the
// first-failure trace (see foundation/kvt_trace.h for how ids are formed).
#ifndef KVT_PAGES_STARTUP_STARTPAGES_TRACE_H_
#define KVT_PAGES_STARTUP_STARTPAGES_TRACE_H_

#include <cstdint>

#include "foundation/kvt_trace.h"

inline constexpr std::uint16_t kTraceUnitTLLocaleCgi = 0x51;
inline constexpr std::uint16_t kTraceUnitTLLocaleGetCgi = 0x52;
inline constexpr std::uint16_t kTraceUnitTLLocaleSetCgi = 0x53;
inline constexpr std::uint16_t kTraceUnitKvtLangAvail = 0x54;
inline constexpr std::uint16_t kTraceUnitTLStartupCgi = 0x55;
inline constexpr std::uint16_t kTraceUnitTLStartupGetCgi = 0x56;
inline constexpr std::uint16_t kTraceUnitTLStartupSetCgi = 0x57;

#endif  // KVT_PAGES_STARTUP_STARTPAGES_TRACE_H_
