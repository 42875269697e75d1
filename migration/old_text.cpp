// The check of an old file's text (old_text.h).
#include "migration/old_text.h"

#include <cstdio>
#include <string>

namespace old_text {

namespace {

std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// A byte-order mark at the start: the file was saved in a form of Unicode.
Fault markFault(std::string_view bytes) {
  const struct {
    std::string_view mark;
    const char* what;
  } marks[] = {
      {"\xEF\xBB\xBF", "a UTF-8 byte-order mark (EF BB BF) at its start: it was saved as UTF-8"},
      {"\xFF\xFE", "a UTF-16 byte-order mark (FF FE) at its start: it was saved as UTF-16"},
      {"\xFE\xFF", "a UTF-16 byte-order mark (FE FF) at its start: it was saved as UTF-16"},
  };
  // For a file shorter than a mark, substr gives fewer bytes, which compare unequal.
  for (const auto& m : marks)
    if (bytes.substr(0, m.mark.size()) == m.mark) return Fault{1, m.what};
  return Fault{};
}

}  // namespace

bool undefinedInCodePage(unsigned char byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

Fault firstFault(std::string_view bytes, Form form) {
  // A file carried unparsed may start with a mark: it is carried along as it is.
  if (form == Form::kLines)
    if (Fault mark = markFault(bytes)) return mark;
  unsigned line = 1;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // Where char is signed, 0x81 would be negative and match none of the values below without the
    // cast.
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\n') {
      ++line;
    } else if (undefinedInCodePage(byte)) {
      return Fault{line, "the byte " + hexByte(byte) + ", which code page 1252 does not define"};
    } else if (form == Form::kCodePage) {
      // The undefined bytes are tested before this and are faults in both forms; a NUL or a lone
      // CR is one in lines only.
      continue;
    } else if (byte == 0) {
      return Fault{line, "a NUL byte (0x00), which no text of code page 1252 holds (a file saved as UTF-16 holds many)"};
    } else if (byte == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')) {
      // The size is tested first, so a CR as the last byte reads nothing past the end. In CR CR LF
      // the first CR is the fault.
      return Fault{line, "a line ended by a CR alone (0x0D with no LF after it)"};
    }
  }
  return Fault{};
}

std::string reasonOf(const Fault& fault) {
  return "its line " + std::to_string(fault.line) + " holds " + fault.what +
         ", and the previous release's settings files are text of code page 1252 in lines ended by LF or CR LF "
         "(mend the old file, or save it again as such text, then run the migration again)";
}

}  // namespace old_text
