// What the sources of TerminalPreferenceGroup share and nobody else needs: the trace
// unit, the fixed paths and texts, and the record of a failure in the trace.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/kvt_string.h"
#include "foundation/kvt_trace.h"

namespace tpg {

inline constexpr std::uint16_t kTraceUnit = 0x2E;

constexpr std::uint16_t functionId(std::uint16_t number) {
  return kvtFunctionId(kTraceUnit, number);
}

inline constexpr const char* kConfigsFolder = "tessel/prodbase/configs/";
inline constexpr const char* kCatalogueName = "configd.doc";
inline constexpr const char* kSystemFileName = "defaults.kvt";
inline constexpr const char* kSystemCompanionName = "defaults.dft";
inline constexpr const char* kAdminOwner = "KVTAdmin";
inline constexpr const char* kCurrentVersion = "R3M0";

// One trace record: the tag, the file layer's code (4 bytes) and a text, cut to the
// record's 60 bytes.
inline void traceFailure(std::uint16_t function, std::uint8_t point, const char* tag, int rc,
                         const KVTString& text) {
  zrbk_FFDCTrace(function, point);
  zrbk_FFDCTraceText(tag);
  zrbk_FFDCTraceBytes(&rc, sizeof rc);
  zrbk_FFDCTraceText(static_cast<const char*>(text));
}

// A record of a tag and a text only.
inline void traceText(std::uint16_t function, std::uint8_t point, const char* tag,
                      const KVTString& text) {
  zrbk_FFDCTrace(function, point);
  zrbk_FFDCTraceText(tag);
  zrbk_FFDCTraceText(static_cast<const char*>(text));
}

// The 1-based position of the next line feed at or after pos, or 0. Unlike the
// string's own searches it does not stop at a NUL byte, so a NUL in a file never
// makes the rest of the file one line.
inline unsigned nextLineFeed(const KVTString& text, unsigned pos) {
  if (pos == 0 || pos > text.length()) return 0;
  const char* bytes = static_cast<const char*>(text);
  const void* found = std::memchr(bytes + pos - 1, '\n', text.length() - (pos - 1));
  return found == nullptr ? 0 : static_cast<unsigned>(static_cast<const char*>(found) - bytes) + 1;
}

// 1 when the text holds a NUL byte.
inline int holdsNul(const KVTString& text) {
  return std::memchr(static_cast<const char*>(text), '\0', text.length()) != nullptr ? 1 : 0;
}

// 1 when the text holds a CR, LF or NUL: such a value would become lines of their own
// in a file the terminals read.
inline int holdsLineBreak(const KVTString& text) {
  for (unsigned i = 1; i <= text.length(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') return 1;
  }
  return 0;
}

}  // namespace tpg
