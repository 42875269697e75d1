// OfferedFields: the names of the fields one form of a page template offers, so a
// save program takes only what the page it served could post. The set is read from
// the template itself, so a change to a template changes what its save takes.
//
// Read are the name attributes ("name" in any case, value in double quotes) between
// each opening of a form that posts to the given program and its "</form>". A name
// of a repeated section, "KVT_SUB_<x>_UNQ", stands for the fields "KVT_<x>_<row>"
// of every row number (1 to 99999). The object holds copies of the names only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class OfferedFields {
 public:
  // The fields of the forms of templateText whose action ends in program
  // ("kvtcgtst.exe"); none when no form posts there.
  static OfferedFields of(std::string_view templateText, std::string_view program);

  bool offers(std::string_view field) const;
  bool empty() const { return names.empty() && rowPrefixes.empty(); }
  // The fields in the order the form has them, a repeated one as its row 1.
  const std::vector<std::string>& inOrder() const { return order; }

 private:
  void add(std::string_view name);

  std::vector<std::string> names;
  std::vector<std::string> rowPrefixes;  // "KVT_<x>_" of each repeated field
  std::vector<std::string> order;
};
