/*
 * Builds the extra option for a stored value and recognises that value when it is posted back, by
 * applying a browser's changes to the stored text before comparing.
 */
#include "foundation/stored_choice.h"

#include "foundation/kvt_char_references.h"

#include <string>

KVTString kvtStoredChoiceOption(const KVTString& stored, Converter* ucs2ToTarget) {
  KVTString value(stored);
  value.strip();
  if (value.length() == 0) return KVTString();
  const KVTString shown = kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget);
  return KVTString("<OPTION SELECTED VALUE=\"") + shown + "\">" + shown + "\n";
}

KVTString kvtAsBrowserSends(const KVTString& shown, KvtShownAs how) {
  const char* text = shown;
  const unsigned length = shown.length();
  std::string out;
  out.reserve(length);
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    // For a text area "a\rb\n" becomes "a\r\nb\r\n"; for a text field it becomes "ab".
    if (how == KvtShownAs::kTextArea) out += "\r\n";
    // CR LF is one break.
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
  }
  return KVTString(out.data(), static_cast<unsigned>(out.size()));
}

bool kvtKeepsStoredChoice(const KVTString& posted, const KVTString& stored, KvtShownAs how) {
  KVTString p(posted), s(kvtAsBrowserSends(stored, how));
  p.strip();
  s.strip();
  // An empty or blank stored value never counts as kept, even when the posted one is empty too.
  return s.length() != 0 && p == s;
}
