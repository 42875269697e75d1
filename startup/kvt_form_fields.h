// The fields of the startup pages (startup programs, menu entries, environment and
// Internet variables) in one table, by form-variable key without the row number
// ("KVT_SUB_5250*HOSTNAME"): what a field holds, how the page shows it and what it
// means to the program kinds. The program kinds, the pages' rendering and the pages'
// check of what a save takes all read this table, so a field is named, and its rules
// set, in one place.
#ifndef KVT_STARTUP_KVT_FORM_FIELDS_H_
#define KVT_STARTUP_KVT_FORM_FIELDS_H_

#include <cstdint>
#include <span>
#include <string_view>

// What a posted value of the field may be (the pages' check of a save takes each by
// its rule).
enum class KVTFieldValue : std::uint8_t {
  kWord,    // one word of a statement (a host, an address, a class)
  kText,    // free text of one line
  kLines,   // lines of text (the Java properties)
  kQuoted,  // text a statement holds between double quotes (a title, a menu label)
  kNumber,  // a whole number, within the field's range when it has one
  kChoice,  // one of the values the field's list offers (a ticked box's "YES")
};

// How the page fills the field of a stored row: a selection list marks its value's
// option, a radio group checks its value's button, a check box is ticked for "YES";
// kNone fields are filled by name in the template.
enum class KVTFieldControl : std::uint8_t { kNone, kSelection, kRadio, kCheckBox };

// What the field means to the program kinds, as flags.
enum KVTFieldRole : std::uint8_t {
  kFieldSeed = 1,          // the kind's first field: a row of the kind is posted with it
  kFieldAddress = 2,       // an address, which a statement writes where a switch could stand
  kFieldStoredValue = 4,   // a statement may hold a value the field does not take, shown as it stands
  kFieldOneWord = 8,       // a list's value the kind takes as one word of its statement
  kFieldNotOffered = 16,   // a kind the pages no longer show (its statements are read as another's)
};

struct KVTFormField {
  std::string_view key;
  KVTFieldValue value;
  KVTFieldControl control = KVTFieldControl::kNone;
  std::uint8_t roles = 0;
  // A list's values, separated by "|"; a check box's "YES".
  std::string_view choices = {};
  // A number's range; none when most is below least.
  long least = 0;
  long most = -1;
};

// Every field of the table, in its order: the kinds in the order a posted row number's
// kinds are applied.
std::span<const KVTFormField> kvtStartupFormFields();
// The field of that key (without its row number); null when the table has none.
[[nodiscard]] const KVTFormField* kvtStartupFormField(std::string_view key);
// Whether the field of that key has the role.
[[nodiscard]] bool kvtFormFieldHas(std::string_view key, KVTFieldRole role);
// Whether a value written where an address stands would be read back as a switch.
[[nodiscard]] bool kvtReadsAsSwitch(std::string_view word);

#endif  // KVT_STARTUP_KVT_FORM_FIELDS_H_
