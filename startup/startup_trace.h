// Compilation units of the startup and environment file models in the
// first-failure trace (see foundation/kvt_trace.h for how ids are formed).
#ifndef KVT_STARTUP_STARTUP_TRACE_H_
#define KVT_STARTUP_STARTUP_TRACE_H_

#include <cstdint>

#include "foundation/kvt_trace.h"

inline constexpr std::uint16_t kTraceUnitStartupFile = 0x1E;
inline constexpr std::uint16_t kTraceUnitJvm = 0x20;
inline constexpr std::uint16_t kTraceUnitRsh = 0x21;
inline constexpr std::uint16_t kTraceUnitAppletViewer = 0x24;
inline constexpr std::uint16_t kTraceUnitPgm = 0x3D;
inline constexpr std::uint16_t kTraceUnitJavaOptions = 0x3E;
inline constexpr std::uint16_t kTraceUnitWebBrowser = 0x41;
inline constexpr std::uint16_t kTraceUnitGeometry = 0x42;
inline constexpr std::uint16_t kTraceUnitLocaleFile = 0x50;
inline constexpr std::uint16_t kTraceUnitLocalPgm = 0x5D;
// The emulator kinds and the loadb browser prototype have no unit of their own in
// the dump readers' tables; they record under numbers no other unit uses.
inline constexpr std::uint16_t kTraceUnitTl5250 = 0x60;
inline constexpr std::uint16_t kTraceUnitTl3270 = 0x61;
inline constexpr std::uint16_t kTraceUnitVt320 = 0x62;
inline constexpr std::uint16_t kTraceUnitMosaic = 0x63;

#endif  // KVT_STARTUP_STARTUP_TRACE_H_
