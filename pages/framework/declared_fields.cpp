/*
 * Matches a field name against a page's declaration table, first dropping any row number, and
 * separately turns a declared choice list or a size unit into usable values.
 */
#include "pages/framework/declared_fields.h"

std::string_view withoutRowNumber(std::string_view field) {
  const std::size_t underscore = field.rfind('_');
  // Only digits after the last underscore count: "A_12" gives "A", but "A_" and "A_1B" come back
  // whole.
  if (underscore == std::string_view::npos || underscore + 1 >= field.size() ||
      field.find_first_not_of("0123456789", underscore + 1) != std::string_view::npos)
    return field;
  return field.substr(0, underscore);
}

const DeclaredField* findDeclaredField(std::span<const DeclaredField> table, std::string_view field) {
  const std::string_view key = withoutRowNumber(field);
  // The full name is tried too, so a key that itself ends in "_3" still matches; the first
  // matching entry wins.
  for (const DeclaredField& declared : table)
    if (declared.key == field || declared.key == key) return &declared;
  return nullptr;
}

std::vector<KVTString> declaredChoices(const DeclaredField& field) {
  std::vector<KVTString> choices;
  std::string_view rest = field.choices;
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    const std::string_view choice = rest.substr(0, bar);
    choices.emplace_back(choice.data(), static_cast<unsigned>(choice.size()));
    if (bar == std::string_view::npos) break;
    // "A||B" yields an empty middle choice, but "A|" yields only "A", since the loop ends on an
    // empty rest.
    rest.remove_prefix(bar + 1);
  }
  return choices;
}

bool javaSizeRange(const KVTString& unit, long& least, long& most) {
  KVTString word(unit);
  word.strip();
  word.upperCase();
  constexpr long kNineDigits = 999999999;
  // Set even when the unit is refused; most is then left untouched.
  least = 1;
  if (word == "B" || word == "K") most = kNineDigits;  // 1 TiB is 1,073,741,824 K
  else if (word == "M") most = 1048576;
  else return false;
  return true;
}
