// The one decoder of the backslash escapes the system's own text files write: the
// quoted names and strings of the registry file (registry/registry_file.h) and the
// fields of the event records (eventlog/eventlog.h).
//
// "\\" stands for a backslash, "\t" for a tab, "\n" and "\r" for the line ends and
// "\xHH" (hexadecimal digits of either case) for any byte; inside a quoted string "\""
// stands for a quote as well. Any other character after a backslash, or a backslash at
// the end, makes the text unreadable. Each writer escapes what its own format needs;
// whatever it writes, this reads back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ntshim {

// Decodes the whole of text into out. False for an escape it does not know.
[[nodiscard]] bool decodeEscapedText(std::string_view text, std::string& out);

// Decodes the quoted string that begins at text[pos] (a '"') into out, up to its closing
// quote; pos is then just past that quote. False when text[pos] is no quote, the closing
// quote is missing or an escape is not known.
[[nodiscard]] bool decodeQuotedText(std::string_view text, std::size_t& pos, std::string& out);

}  // namespace ntshim
