// DeclaredField is how a page declares one of its fields to the one check of what a
// save takes (TLMgrCGI::checkPostedValues): its name, its kind, and for a list the
// values it offers, for a number its range. A page keeps its fields in one table of
// these and answers storedAs, choicesOf and numberRangeOf from it, so the kinds stand
// in one place beside the template that offers the fields, and a test can hold the
// one against the other (a field the page does not declare is refused).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "foundation/kvt_string.h"
#include "pages/framework/tl_mgr_cgi.h"

struct DeclaredField {
  // The field's name; of a row's field, its name without the row number
  // ("KVT_SUB_5250*HOSTNAME"). A name declares that field alone: no part of a name
  // stands for others, so a field no template offers is never taken for one it does.
  std::string_view key;
  TLMgrCGI::StoredAs kind;
  // A list's values, separated by "|" ("DEFAULT|ENABLE|DISABLE"); a check box's "YES".
  std::string_view choices = {};
  // A number's range; none when most is below least.
  long least = 0;
  long most = -1;
};

// The declaration of field (a row's field with its row number, "_3", or without) in
// table, by its exact name; null when none.
[[nodiscard]] const DeclaredField* findDeclaredField(std::span<const DeclaredField> table, std::string_view field);
// The field's name without the row number a row's field ends in ("_3").
[[nodiscard]] std::string_view withoutRowNumber(std::string_view field);
// A list's values, in the order declared.
[[nodiscard]] std::vector<KVTString> declaredChoices(const DeclaredField& field);
// A Java size in unit ("B", "K" or "M", as typed: blanks and case aside): from 1 up to
// 1 TiB in bytes, within the nine digits every number field holds. False for any other
// unit, which the size's unit field refuses on its own.
[[nodiscard]] bool javaSizeRange(const KVTString& unit, long& least, long& most);
