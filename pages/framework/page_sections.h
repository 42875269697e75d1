// Parts of a template that belong only to some pages. One template serves pages that
// differ in a few places (the main menu of an administrator and of an ordinary user,
// the notice after a save, the words that name whose settings a page shows), so such
// a part is marked in the template as a section:
//
//   <!--"KVT_SUB_WHEN_NAME"--> ... <!--"KVT_SUB_END_NAME"-->
//
// keepPageSections keeps the content of every section whose NAME holds for the page
// and drops the others with their content; the markers go either way. Sections may
// nest; a section without its end marker is left as written, so a mistake in a
// template shows as a visible comment rather than eating the rest of the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

using PageSectionTest = std::function<bool(std::string_view name)>;

// The text with its sections resolved by holds; quote is the tags' quote character.
std::string keepPageSections(std::string_view text, std::string_view quote,
                             const PageSectionTest& holds);
