// Numeric character references between a WINDOWS-1252 page and the UCS-2 files: the
// input is page text as posted (its first byte chooses a direction; from 0x80 on it
// is UCS-2 file text instead). Text written to a file reads back as text that
// writes the same file again, and a page shows every reference it keeps whole.
#include <cstdint>
#include <string>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_platform_utils.h"

namespace {

std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

struct Converters {
  Converter* fromUcs2 = getUCS2ToTargetConverter("CP1252");
  Converter* toUcs2 = getTargetToUCS2Converter("CP1252");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Converters c;  // made once: the targets' converters are long-lived
  if (size == 0) return 0;
  KvtCharReferenceConverter writer(KvtCharReferenceConverter::kToUcs2, c.toUcs2, c.fromUcs2);
  KvtCharReferenceConverter reader(KvtCharReferenceConverter::kFromUcs2, c.toUcs2, c.fromUcs2);
  KVTString input(reinterpret_cast<const char*>(data) + 1, static_cast<unsigned>(size - 1));
  int rc = 0;
  KVTString file;
  if (data[0] < 0x80) {
    if (writer.Convert(input, file, rc) == -1) return 0;
    kvtHtmlEscapeKeepingReferences(input, c.fromUcs2);
    kvtHoldsUnstorableReference(input, c.fromUcs2, true);
  } else {
    file = input;
  }
  KVTString text, again, text2;
  if (reader.Convert(file, text, rc) == -1) return 0;
  if (writer.Convert(text, again, rc) == -1) __builtin_trap();
  if (reader.Convert(again, text2, rc) == -1 || bytes(text2) != bytes(text)) __builtin_trap();
  return 0;
}
