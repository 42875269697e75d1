/*
 * Holds one constant table that describes the fields of the startup pages, and the lookups that
 * answer questions about it. The table is fixed at compile time and no function here changes it,
 * so a row found once can be kept for the life of the program. kvtFormFieldHas goes through
 * kvtStartupFormField, which scans the rows for a key; kvtStartupFormFields hands out the same
 * rows in table order for callers that walk them all. kvtReadsAsSwitch stands apart: it looks only
 * at the word it is given, not at the table.
 */
#include "startup/kvt_form_fields.h"

namespace {

using V = KVTFieldValue;
using C = KVTFieldControl;
constexpr std::string_view kOnOff = "DEFAULT|ENABLE|DISABLE";
// A list of one value, shared by the check boxes and by fields without a control such as REMOVE
// and PLAIN, so a change here changes what all of them take.
constexpr std::string_view kYes = "YES";
constexpr std::string_view kCorners = "UL|UR|LL|LR";
// The PORT row pairs this with a least of 1, so 0 falls outside the range and 65535, the highest
// TCP port, inside it.
constexpr long kPortMost = 65535;
// Bounds the offsets on both sides, -32767 to 32767, while widths and heights run from 0 to it.
constexpr long kGeometryMost = 32767;
// Flags 4 and 8 together, 12: a list that may have to show a stored value it does not offer, and
// whose value goes into the statement as one word.
constexpr std::uint8_t kListWord = kFieldStoredValue | kFieldOneWord;

// A window geometry's five fields under a kind's prefix.
#define KVT_GEOMETRY_FIELDS(prefix, roles)                                              \
  {prefix "WW", V::kNumber, C::kNone, roles, {}, 0, kGeometryMost},                    \
      {prefix "WH", V::kNumber, C::kNone, roles, {}, 0, kGeometryMost},                \
      {prefix "XOFF", V::kNumber, C::kNone, roles, {}, -kGeometryMost, kGeometryMost}, \
      {prefix "YOFF", V::kNumber, C::kNone, roles, {}, -kGeometryMost, kGeometryMost}, \
      {prefix "CORNER", V::kChoice, C::kSelection, roles, kCorners}

// Rows are filled by position: key, value, control, roles, choices, least, most. What a row leaves
// off takes the struct's default, so a row that ends early has no range (0 to -1). A row with a
// range must fill every place before it, with {} for the choices, as PORT does. The geometry macro
// joins its prefix to each suffix, so "KVT_SUB_5250*" gives "KVT_SUB_5250*WW" and four more keys;
// the prefix must be a string literal, and the comma after the macro call parts its last row from
// the next.
constexpr KVTFormField kFields[] = {
    // 5250 emulator
    {"KVT_SUB_5250*HOSTNAME", V::kWord, C::kNone, kFieldSeed},
    {"KVT_SUB_5250*IMAGE", V::kChoice, C::kSelection, kListWord, kOnOff},
    {"KVT_SUB_5250*WIDE", V::kChoice, C::kSelection, kListWord, kOnOff},
    {"KVT_SUB_5250*TITLE", V::kQuoted},
    {"KVT_SUB_5250*MENULABEL", V::kQuoted},
    {"KVT_SUB_5250*PARMS", V::kText},
    {"KVT_SUB_5250*REMOVE", V::kChoice, C::kNone, 0, kYes},
    {"KVT_SUB_5250*PLAIN", V::kChoice, C::kNone, 0, kYes},
    KVT_GEOMETRY_FIELDS("KVT_SUB_5250*", 0),
    // 3270 emulator: its screen size and graphics are lists of its switches
    {"KVT_SUB_3270*HOSTNAME", V::kWord, C::kNone, kFieldSeed},
    {"KVT_SUB_3270*PORT", V::kNumber, C::kNone, 0, {}, 1, kPortMost},
    {"KVT_SUB_3270*SIZE", V::kChoice, C::kSelection, kFieldStoredValue, "DEFAULT|X24X80|X32X80|X43X80|X27X132"},
    {"KVT_SUB_3270*GRAPHICS", V::kChoice, C::kSelection, kFieldStoredValue, kOnOff},
    {"KVT_SUB_3270*TITLE", V::kQuoted},
    {"KVT_SUB_3270*MENULABEL", V::kQuoted},
    {"KVT_SUB_3270*PARMS", V::kText},
    {"KVT_SUB_3270*REMOVE", V::kChoice, C::kNone, 0, kYes},
    {"KVT_SUB_3270*PLAIN", V::kChoice, C::kNone, 0, kYes},
    KVT_GEOMETRY_FIELDS("KVT_SUB_3270*", 0),
    // Java VM: the sizes' ranges go by their unit fields
    {"KVT_SUB_JVM*PROGRAM", V::kWord, C::kNone, kFieldSeed},
    {"KVT_SUB_JVM*ARGS", V::kText},
    {"KVT_SUB_JVM*PATH", V::kWord},  // one word of the RUN line: a blank would cut it
    {"KVT_SUB_JVM*MX", V::kNumber},
    {"KVT_SUB_JVM*SS", V::kNumber},
    {"KVT_SUB_JVM*OSS", V::kNumber},
    {"KVT_SUB_JVM*UMX", V::kChoice, C::kRadio, kFieldOneWord, "B|K|M"},
    {"KVT_SUB_JVM*USS", V::kChoice, C::kRadio, kFieldOneWord, "B|K|M"},
    {"KVT_SUB_JVM*UOSS", V::kChoice, C::kRadio, kFieldOneWord, "B|K|M"},
    {"KVT_SUB_JVM*VERIFY", V::kChoice, C::kSelection, kFieldOneWord, "REMOTE|ENABLE|DISABLE"},
    {"KVT_SUB_JVM*NOASYNCGC", V::kChoice, C::kCheckBox, 0, kYes},
    {"KVT_SUB_JVM*VERBOSE", V::kChoice, C::kCheckBox, 0, kYes},
    {"KVT_SUB_JVM*GCVERBOSE", V::kChoice, C::kCheckBox, 0, kYes},
    {"KVT_SUB_JVM*D", V::kLines},
    {"KVT_SUB_JVM*OTHER", V::kText},
    // The option text as it was read, which the page carries back to keep what it
    // does not show.
    {"KVT_SUB_JVM*STORED", V::kText},
    {"KVT_SUB_JVM*MENULABEL", V::kQuoted},
    {"KVT_SUB_JVM*REMOVE", V::kChoice, C::kNone, 0, kYes},
    // Remote shell and local program
    {"KVT_SUB_RSH*HOSTNAME", V::kWord, C::kNone, kFieldSeed},
    {"KVT_SUB_RSH*PROGRAM", V::kWord},
    {"KVT_SUB_RSH*WINDOW", V::kChoice, C::kCheckBox, 0, kYes},
    {"KVT_SUB_RSH*MENULABEL", V::kQuoted},
    {"KVT_SUB_RSH*PARMS", V::kText},
    {"KVT_SUB_RSH*REMOVE", V::kChoice, C::kNone, 0, kYes},
    {"KVT_SUB_LPGM*PROGRAM", V::kWord, C::kNone, kFieldSeed},
    {"KVT_SUB_LPGM*MENULABEL", V::kQuoted},
    {"KVT_SUB_LPGM*PARMS", V::kText},
    {"KVT_SUB_LPGM*REMOVE", V::kChoice, C::kNone, 0, kYes},
    // Environment variables: the model says which names it takes, by its own rule
    {"KVT_SUB_ENV*NAME", V::kText, C::kNone, kFieldSeed},
    {"KVT_SUB_ENV*SETTING", V::kText},
    {"KVT_SUB_ENV*REMOVE", V::kChoice, C::kNone, 0, kYes},
    // Applet viewer
    {"KVT_SUB_AV*URL", V::kWord, C::kNone, kFieldSeed | kFieldAddress | kFieldStoredValue},
    {"KVT_SUB_AV*MENULABEL", V::kQuoted},
    {"KVT_SUB_AV*REMOVE", V::kChoice, C::kNone, 0, kYes},
    // Web browser
    {"KVT_SUB_TL*URL", V::kWord, C::kNone, kFieldSeed | kFieldAddress | kFieldStoredValue},
    {"KVT_SUB_TL*INSTALL", V::kChoice, C::kCheckBox, 0, kYes},
    {"KVT_SUB_TL*ICON", V::kChoice, C::kCheckBox, 0, kYes},
    {"KVT_SUB_TL*MENULABEL", V::kQuoted},
    {"KVT_SUB_TL*REMOVE", V::kChoice, C::kNone, 0, kYes},
    {"KVT_SUB_TL*PLAIN", V::kChoice, C::kNone, 0, kYes},
    KVT_GEOMETRY_FIELDS("KVT_SUB_TL*", 0),
    // VT320 terminal
    {"KVT_SUB_VT320*HOSTNAME", V::kWord, C::kNone, kFieldSeed},
    {"KVT_SUB_VT320*MENULABEL", V::kQuoted},
    {"KVT_SUB_VT320*PARMS", V::kText},
    {"KVT_SUB_VT320*REMOVE", V::kChoice, C::kNone, 0, kYes},
    {"KVT_SUB_VT320*PLAIN", V::kChoice, C::kNone, 0, kYes},
    // The browser's older form, read as the current one's statements
    {"KVT_SUB_MOSAIC*URL", V::kWord, C::kNone, kFieldNotOffered | kFieldAddress},
    {"KVT_SUB_MOSAIC*PRIVATE", V::kChoice, C::kCheckBox, kFieldNotOffered, kYes},
    {"KVT_SUB_MOSAIC*MENULABEL", V::kQuoted, C::kNone, kFieldNotOffered},
    {"KVT_SUB_MOSAIC*PLAIN", V::kChoice, C::kNone, kFieldNotOffered, kYes},
    KVT_GEOMETRY_FIELDS("KVT_SUB_MOSAIC*", kFieldNotOffered),
    // The menu page's desktop choices and shipped entries
    {"KVT_SUB_GEN*KVT_TASKBAR", V::kChoice, C::kNone, 0, "DEFAULT|ENABLE|DISABLE|QUORRAYES|QUORRANO"},
    {"KVT_SUB_GEN*KVT_LOGOUT", V::kChoice, C::kNone, 0, kOnOff},
    {"KVT_SUB_GEN*KVT_HIDE", V::kChoice, C::kNone, 0, kOnOff},
    {"KVT_SUB_GEN*KVT_TOPBOTTOM", V::kChoice, C::kNone, 0, kOnOff},
    {"KVT_SUB_GEN*KVT_LOCK", V::kChoice, C::kNone, 0, kOnOff},
    {"KVT_SUB_INSTALLED_SOURCE", V::kChoice, C::kNone, 0, kYes},
    // The Internet variables (inetvars.kvt), free text
    {"KVT_INET_FULL_NAME", V::kText},
    {"KVT_INET_EMAIL_ADDRESS", V::kText},
    {"KVT_INET_REPLY_TO", V::kText},
    {"KVT_INET_SMTP_SERVER", V::kText},
    {"KVT_INET_POP3_SERVER", V::kText},
    {"KVT_INET_NNTP_SERVER", V::kText},
    {"KVT_INET_HTTP_PROXY", V::kText},
    {"KVT_INET_FTP_PROXY", V::kText},
    {"KVT_INET_NO_PROXY", V::kText},
    {"KVT_INET_TLB_ENCRYPTION", V::kText},
};

#undef KVT_GEOMETRY_FIELDS

}  // namespace

// The span points into the table and copies nothing, so a caller must not count on a row of its
// own to change.
std::span<const KVTFormField> kvtStartupFormFields() { return kFields; }

// The whole key is compared, case included, so a key that still carries its row number finds
// nothing. The pointer is to the table's own row and is not the caller's to free.
const KVTFormField* kvtStartupFormField(std::string_view key) {
  // Walks by reference: the address returned must be that of the row in the table, not of a loop
  // copy that ends with the loop.
  for (const KVTFormField& field : kFields)
    if (field.key == key) return &field;
  return nullptr;
}

// An unknown key gives false, the same answer as a known field without the role. For
// "KVT_SUB_AV*URL" the roles are 1 | 2 | 4 = 7, so kFieldAddress (2) is found and kFieldOneWord
// (8) is not.
bool kvtFormFieldHas(std::string_view key, KVTFieldRole role) {
  const KVTFormField* field = kvtStartupFormField(key);
  return field != nullptr && (field->roles & role) != 0;
}

// The empty test must come first, as front() of an empty view is undefined. Only the first
// character counts: "-" alone is a switch, while a word with a blank before its dash is not.
bool kvtReadsAsSwitch(std::string_view word) { return !word.empty() && word.front() == '-'; }
