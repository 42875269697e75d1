// A list on a page (an HTML select) offers the values the page knows, but a stored
// file may hold another: a hand-edited "SET LANG DE_DE.UTF-8", "SET LC_NUMERIC POSIX",
// a group the user has left. Such a value is the administrator's, not the page's to
// drop. So every list shows it as one more option, as it stands and selected
// (kvtStoredChoiceOption), and a save takes it back unchecked when it comes back as
// the view showed it (kvtKeepsStoredChoice): only a choice the administrator changed
// is checked against the list. A browser posts a list's selected option, so a save
// that leaves the list alone leaves the value alone.
#pragma once

#include <string_view>

#include "foundation/kvt_string.h"

class Converter;

// The option of a stored value the list does not offer, selected, as page text:
// <OPTION SELECTED VALUE="value">value, the value escaped (a character the page's
// code page lacks kept as its reference, as the other fields keep it). Empty for an
// empty value, which every list shows as its own "DEFAULT" option.
KVTString kvtStoredChoiceOption(const KVTString& stored, Converter* ucs2ToTarget);

// Whether the posted choice is the stored value as the view showed it (blanks around
// it aside): a value to keep, not to check against the list.
bool kvtKeepsStoredChoice(const KVTString& posted, const KVTString& stored);
