#include "foundation/stored_choice.h"

#include "foundation/kvt_char_references.h"

KVTString kvtStoredChoiceOption(const KVTString& stored, Converter* ucs2ToTarget) {
  KVTString value(stored);
  value.strip();
  if (value.length() == 0) return KVTString();
  const KVTString shown = kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget);
  return KVTString("<OPTION SELECTED VALUE=\"") + shown + "\">" + shown + "\n";
}

bool kvtKeepsStoredChoice(const KVTString& posted, const KVTString& stored) {
  KVTString p(posted), s(stored);
  p.strip();
  s.strip();
  return s.length() != 0 && p == s;
}
