// The one check a file of the old tree passes before a conversion step's converter
// sees it: the previous release kept its settings as text of code page 1252 in lines
// (ended by LF or CR LF). A converter takes whatever it is given for such text: a NUL
// ends its strings, a line ended by a CR alone runs into the next, and a file saved as
// UTF-16 or with a UTF-8 mark spoils its first setting or all of them. So a file that is
// not such text is named and left as it is before any converter reads it, never half
// converted.
#pragma once

#include <string>
#include <string_view>

namespace old_text {

// How a step reads the file.
enum class Form {
  kLines,     // parsed as lines of code-page text (preferences, startup, hotlist, terminal files)
  kCodePage,  // carried as code-page text, unparsed (key maps, ".usr"): only its bytes are read in the code page
};

// The first thing that makes a file no text of its form: the line it is on (from 1)
// and what it is, in words. No fault: what is empty.
struct Fault {
  unsigned line = 0;
  std::string what;
  explicit operator bool() const { return !what.empty(); }
};

// The bytes of code page 1252 that it does not define.
[[nodiscard]] bool undefinedInCodePage(unsigned char byte);

// The first fault of a file's bytes read in form, or none.
[[nodiscard]] Fault firstFault(std::string_view bytes, Form form);

// Why a step left a file with that fault, in words for the report: where and what,
// and what the administrator does about it (mend the old file, run the migration again).
std::string reasonOf(const Fault& fault);

}  // namespace old_text
