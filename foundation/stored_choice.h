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

// How a page shows a value, which decides what a browser sends back for it.
enum class KvtShownAs : unsigned char {
  kTextField,  // a text field (<input type="text">): a browser strips CR and LF from it
  kTextArea,   // a text area, a list's option or a hidden field: its line breaks come back CR LF
};

// What a browser sends back for a value the page showed from its files and that
// nobody changed: the one judge of "untouched" for every page. The page never shows
// a NUL (the escaper drops it); a text field loses every CR and LF; elsewhere each
// line break (CR LF, a lone CR, a lone LF) comes back as CR LF.
KVTString kvtAsBrowserSends(const KVTString& shown, KvtShownAs how);

// Whether the posted value is the stored one as the view showed it and a browser sends
// it back (blanks around it aside): a value the administrator left alone, to keep as
// stored, not to check. Only what a browser can send counts: the stored bytes posted
// raw (a CR inside a text field's value) were typed, by whatever sent them.
[[nodiscard]] bool kvtKeepsStoredChoice(const KVTString& posted, const KVTString& stored,
                          KvtShownAs how = KvtShownAs::kTextArea);
