/*
 * Scans a page template once for the forms that post to one program and gathers their field names,
 * so posted names can later be tested against them. Plain names are kept whole and repeated ones
 * as a prefix to which a row number is added. A separate list keeps the form's order for callers
 * that walk the fields.
 */
#include "hardware/offered_fields.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kRepeatedStart = "KVT_SUB_";
constexpr std::string_view kRepeatedEnd = "_UNQ";
constexpr std::string_view kFieldStart = "KVT_";
constexpr unsigned kMaxRowDigits = 5;

std::string lowered(std::string_view text) {
  std::string out(text);
  // Lowering works byte by byte, so the length stays the same and offsets found in the copy also
  // fit the original text.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isRowNumber(std::string_view text) {
  // Refusing a leading zero gives each row one spelling: "1" passes, "01" and "0" do not.
  if (text.empty() || text.size() > kMaxRowDigits || text[0] == '0') return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

OfferedFields OfferedFields::of(std::string_view templateText, std::string_view program) {
  OfferedFields fields;
  // Searched in lower case; names are cut from the text as written.
  const std::string lower = lowered(templateText);
  const std::string action = "action=\"";
  size_t at = 0;
  while ((at = lower.find(action, at)) != std::string::npos) {
    const size_t valueStart = at + action.size();
    const size_t valueEnd = lower.find('"', valueStart);
    if (valueEnd == std::string::npos) break;
    const std::string_view target(templateText.data() + valueStart, valueEnd - valueStart);
    size_t formEnd = lower.find("</form>", valueEnd);
    // A form without its end tag runs to the end of the text.
    if (formEnd == std::string::npos) formEnd = lower.size();
    // Moved on before the program test, so that a form of another program is stepped over too.
    at = formEnd;
    // The program must be the whole last path segment: "../cgi-bin/kvtcgtst.exe" fits
    // "kvtcgtst.exe", but not "tst.exe", which has a "g" before it instead of a slash.
    const bool ours = target.size() >= program.size() &&
                      target.substr(target.size() - program.size()) == program &&
                      (target.size() == program.size() ||
                       target[target.size() - program.size() - 1] == '/');
    if (!ours) continue;
    const std::string nameAttribute = " name=\"";
    for (size_t n = lower.find(nameAttribute, valueEnd); n != std::string::npos && n < formEnd;
         n = lower.find(nameAttribute, n + 1)) {
      const size_t start = n + nameAttribute.size();
      const size_t end = lower.find('"', start);
      // A name cut off by the end of the form or text stops the scan; names already added stay.
      if (end == std::string::npos || end > formEnd) break;
      fields.add(templateText.substr(start, end - start));
    }
  }
  return fields;
}

void OfferedFields::add(std::string_view name) {
  if (name.empty()) return;
  std::string shown(name);
  // The strict comparison demands a middle part. "KVT_SUB_cmd_UNQ" gives the prefix "KVT_cmd_" and
  // is shown as "KVT_cmd_1".
  if (name.size() > kRepeatedStart.size() + kRepeatedEnd.size() && name.substr(0, kRepeatedStart.size()) == kRepeatedStart &&
      name.substr(name.size() - kRepeatedEnd.size()) == kRepeatedEnd) {
    const std::string_view middle =
        name.substr(kRepeatedStart.size(), name.size() - kRepeatedStart.size() - kRepeatedEnd.size());
    std::string prefix = std::string(kFieldStart) + std::string(middle) + "_";
    shown = prefix + "1";
    if (std::find(rowPrefixes.begin(), rowPrefixes.end(), prefix) == rowPrefixes.end())
      rowPrefixes.push_back(std::move(prefix));
  } else if (std::find(names.begin(), names.end(), shown) == names.end()) {
    names.push_back(shown);
  }
  if (std::find(order.begin(), order.end(), shown) == order.end()) order.push_back(shown);
}

bool OfferedFields::offers(std::string_view field) const {
  if (std::find(names.begin(), names.end(), field) != names.end()) return true;
  for (const std::string& prefix : rowPrefixes) {
    if (field.size() > prefix.size() && field.substr(0, prefix.size()) == prefix &&
        isRowNumber(field.substr(prefix.size())))
      return true;
  }
  return false;
}
