/*
 * Builds the pages on which a terminal's hardware and printer settings are shown, by filling the
 * tags of an HTML template with values read from a TerminalPreferenceGroup. processTemplate walks
 * the template once: a plain tag gets its value from hardwareValue or printerValue, and a marked
 * section is handed to sectionCopies, which returns it filled and repeated for each table row or
 * boot file, or as a note. When a refused save is shown again, typed values take precedence over
 * stored ones. Names in tags and posted fields are cut into table, column and row by shared
 * helpers, so both directions depend on the same spelling. The password helpers decode and encode
 * the stored form and leave their result in a member.
 */
#include "pages/hardware/tl_term_cgi.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_converter.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/escapes/hex_text.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_post_data.h"
#include "foundation/kvt_trace.h"
#include "hardware/configd_resource.h"
#include "hardware/password_scrambler.h"
#include "hardware/terminal_preference_group.h"
#include "pages/framework/template_pass.h"
#include "ntshim/bypath/within_folder.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x31;

// The ids run from 0 to 5, one for each traced function here; decode uses its own again for the
// failure record, so a number must not be shared by two functions.
constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

// One plain byte is stored as a triple, so 16 bytes need 48 characters. The two limits have to
// change together, because the buffers in decode and encode are sized from them with one extra
// byte for the closing NUL.
constexpr unsigned kMaxPlainPassword = 16;
constexpr unsigned kMaxScrambledPassword = 48;

// Compares bytes exactly, letter case included. The length test comes first so that memcmp does
// not read behind a text shorter than the prefix.
bool startsWith(const KVTString& text, const char* prefix) {
  const unsigned n = static_cast<unsigned>(std::strlen(prefix));
  return text.length() >= n && std::memcmp(static_cast<const char*>(text), prefix, n) == 0;
}

// An empty text is not a number, so a caller may convert an accepted text without a separate test
// for emptiness. The length is not limited here; callers that convert check it themselves.
bool allDigits(const KVTString& text) {
  if (text.length() == 0) return false;
  const char* bytes = static_cast<const char*>(text);
  for (unsigned i = 0; i < text.length(); ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
  }
  return true;
}

// The scrambled form is triples of a marker and two upper-case hexadecimal digits.
bool isScrambledText(const KVTString& text) {
  // An empty text passes, as zero triples. The upper limit of 48 keeps decode to 16 triples, which
  // is what its output buffer has room for. The first character of a triple may be anything but
  // NUL; the two behind it must be digits or A to F.
  if (text.length() % 3 != 0 || text.length() > kMaxScrambledPassword) return false;
  const char* bytes = static_cast<const char*>(text);
  for (unsigned i = 0; i < text.length(); ++i) {
    if (bytes[i] == '\0') return false;
    if (i % 3 != 0 && ntshim::hexDigitValue(bytes[i], ntshim::HexCase::kUpper) < 0) return false;
  }
  return true;
}

}  // namespace

TLTermCgi::TLTermCgi()
    : bootPromValueTag("KVT_SUB_BOOT_PROM_VALUE"),
      bootPromTextTag("KVT_SUB_BOOT_PROM_TEXT"),
      bootMissingTag("KVT_SUB_BOOT_PROM_MISSING"),
      passwordUnreadableTag("KVT_SUB_PASSWORD_UNREADABLE"),
      encodedMarker("<ENCODED>"),
      passwordPref("unit-global-password"),
      backgroundBitmapPref("pref-screen-background-bitmap-file"),
      screensaverBitmapPref("pref-screensaver-bitmap-file"),
      lprServersTable("print-lpr-servers"),
      accessListTable("print-access-control-list"),
      accessEnabledPref("print-access-control-enabled"),
      serialAccessListTable("serial-access-control-list"),
      serialAccessEnabledPref("serial-access-control-enabled"),
      advancedButtonColumn("advanced-button"),
      useAsDefaultColumn("use-as-default"),
      serverColumn("server"),
      enabledColumn("enabled"),
      trueWord("true"),
      falseWord("false") {
  KVT_TRACE_FUNCTION(fn(0));
  // The preference, table and column names and the words true and false go through codeToJob once
  // here, so that later comparisons need no conversion. The KVT_SUB_ tags and the encoded marker
  // are not in the list and stay as written.
  for (KVTString* s : {&passwordPref, &backgroundBitmapPref, &screensaverBitmapPref,
                       &lprServersTable, &accessListTable, &accessEnabledPref,
                       &serialAccessListTable, &serialAccessEnabledPref, &advancedButtonColumn,
                       &useAsDefaultColumn, &serverColumn, &enabledColumn, &trueWord, &falseWord})
    kvtConvertInPlace(codeToJob, *s);
}

TLTermCgi::~TLTermCgi() { KVT_TRACE_FUNCTION(fn(1)); }

// --- Names ---

KVTString TLTermCgi::prefNameOf(const KVTString& tagOrField, unsigned prefixLength) {
  // Only the length of the prefix is given, as a string of blanks, so one helper serves tags and
  // posted fields alike. Changing underscores to dashes turns a double underscore into the
  // separator the next helpers look for: print_lpr_servers__server_2 behind its prefix becomes
  // print-lpr-servers--server-2.
  KVTString name;
  stripPrefix(name, tagOrField, KVTString(std::string(prefixLength, ' ').c_str()));
  name.change('_', '-');
  return name;
}

// The last double dash ends the table name. In print-lpr-servers--server-2 it stands at position
// 18, so the first 17 characters are the table. A name without it is a single preference and is
// returned whole.
KVTString TLTermCgi::tableOfName(const KVTString& name) {
  const unsigned at = name.lastIndexOf("--");
  return at != 0 ? name.subString(1, at - 1) : name;
}

// Takes what follows the double dash and drops a trailing row number, so server-2 gives server.
// Only an ending made of digits is dropped, which keeps datastream-type whole. A name without a
// double dash comes back unchanged.
KVTString TLTermCgi::columnOfName(const KVTString& name) {
  const unsigned at = name.lastIndexOf("--");
  if (at == 0) return name;
  KVTString column = name.length() > at + 1 ? name.subString(at + 2) : KVTString();
  const unsigned dash = column.lastIndexOf('-');
  if (dash != 0 && allDigits(column.length() > dash ? column.subString(dash + 1) : KVTString()))
    column = column.subString(1, dash - 1);
  return column;
}

// Returns the text behind the last dash without checking that it is a number; shownRows makes that
// check before it converts the text. A name with no dash comes back whole, one ending in a dash
// gives an empty row.
KVTString TLTermCgi::rowOfName(const KVTString& name) {
  const unsigned dash = name.lastIndexOf('-');
  if (dash == 0) return name;
  return name.length() > dash ? name.subString(dash + 1) : KVTString();
}

// Finds the highest row number, not how many rows there are: keys ending in -1 and -3 give 3, and
// a caller has to expect the gap at 2. Keys with anything but digits behind the table name are
// skipped, as are numbers of six digits or more, which bounds the loops over rows. No row gives 0.
unsigned TLTermCgi::lastRow(const TerminalPreferenceGroup& group, const KVTString& table) {
  unsigned last = 0;
  const KVTString prefix = table + "-";
  KVTElementCursor c(group.getResources());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString& key = c.element()->getKey();
    if (key.length() <= prefix.length() || !startsWith(key, prefix)) continue;
    const KVTString number = key.subString(prefix.length() + 1);
    if (allDigits(number) && number.length() < 6) last = std::max(last, number.asUnsigned());
  }
  return last;
}

// --- Paths ---

void TLTermCgi::stripPath(KVTString& path) {
  // Positions count from 1 and 0 means not found, so a text without a slash is left alone. A path
  // that ends in a slash becomes empty.
  const unsigned slash = path.lastIndexOf('/');
  if (slash != 0) path = path.length() > slash ? path.subString(slash + 1) : KVTString();
}

void TLTermCgi::addBitmapPath(KVTString& name) {
  // Only a bare file name is one of the folder's: a value with a folder of its own (the
  // shipped folder, another one, or one in another system's form) stays as it is.
  if (name.length() == 0 || name.indexOf('/') != 0 || name.indexOf('\\') != 0) return;
  name = KVTString(kTerminalBitmapFolder) + name;
}

// The folder and the file name are joined with no separator, here and in addBitmapPath, so
// kTerminalBitmapFolder has to end in one.
int TLTermCgi::isBitmapShipped(const KVTString& path) {
  const KVTString folder(kTerminalBitmapFolder);
  return path == folder + "tiles.xbm" || path == folder + "corvelwall.xbm" ? 1 : 0;
}

// Just the two shipped bitmaps lose their folder, and addBitmapPath can put it back because they
// are then bare names. Another path stays whole, since its folder could not be recovered.
void TLTermCgi::stripBitmapPath(KVTString& path) {
  if (isBitmapShipped(path)) stripPath(path);
}

// --- The password ---

int TLTermCgi::decode(const KVTString& stored) {
  // Returns 1 for a readable or an empty stored value and 0 for one that cannot be read. The
  // member is emptied first, so after a failure it does not still hold the password of an earlier
  // call.
  KVT_TRACE_FUNCTION(fn(2));
  decodedPassword = KVTString();
  if (stored.length() == 0) return 1;
  const unsigned marker = encodedMarker.length();
  // The marker has 9 characters, so a stored value of 15 leaves the 6 from position 10 on, two
  // triples. The prefix test in the condition below runs before the subtraction, which would wrap
  // around for a value shorter than the marker.
  KVTString scrambled =
      stored.length() > marker ? stored.subString(marker + 1) : KVTString();
  if (!startsWith(stored, static_cast<const char*>(encodedMarker)) ||
      stored.length() - marker != scrambled.length() || !isScrambledText(scrambled)) {
    zrbk_FFDCTrace(fn(2), 1);
    zrbk_FFDCTraceText("KVT7027");
    return 0;
  }
  // The buffer starts as zeros and the text was limited to 16 triples above, so strlen finds an
  // end. The decoded bytes are Latin-1, which is why the conversion to the target code page comes
  // last; encode takes the same steps in reverse.
  char plain[kMaxPlainPassword + 1] = {};
  std::string text(static_cast<const char*>(scrambled), scrambled.length());
  DecodePassword(text.data(), plain);
  decodedPassword = KVTString(plain, static_cast<unsigned>(std::strlen(plain)));
  kvtConvertInPlace(latin1ToTarget, decodedPassword);
  return 1;
}

// Leaves the marked, scrambled form in encodedPassword. An empty password succeeds and gives an
// empty result; one that is too long returns false, also with an empty result, so the caller must
// look at the return value to tell them apart.
bool TLTermCgi::encode(const KVTString& typed) {
  KVT_TRACE_FUNCTION(fn(3));
  encodedPassword = KVTString();
  if (typed.length() == 0) return true;
  KVTString plain(typed);
  kvtConvertInPlace(targetToLatin1, plain);
  // The length is checked before and after the conversion because the number of bytes may differ
  // between the two code pages, and it is the converted bytes that must fit the scrambler's output
  // buffer.
  if (typed.length() > kMaxPlainPassword || plain.length() > kMaxPlainPassword) return false;
  char scrambled[kMaxScrambledPassword + 1] = {};
  std::string text(static_cast<const char*>(plain), plain.length());
  EncodePassword(text.data(), scrambled);
  encodedPassword = encodedMarker + KVTString(scrambled);
  return true;
}

// --- Hosts file ---

int TLTermCgi::hostsFileExists() {
  // A null file object counts as no file, with rc still 0. The object is released before rc is
  // looked at, so it is not left behind if the error handling does not return here.
  KvtFile* file = KVTFactory::createTermPrefFile(KVTString(kHostsFile), codeToJob);
  int rc = 0;
  int exists = file != nullptr && file->fileExist(rc) ? 1 : 0;
  KVTFactory::deleteKvtFile(file);
  if (rc != 0) handleNameResolverError(0, rc);
  return exists;
}

// --- The pass ---

KVTString TLTermCgi::placed(const KVTString& escaped, bool comment) const {
  // A tag written as an HTML comment stands in running text and is replaced together with its
  // comment signs by the bare value. A quoted tag is an attribute value, so the quotes replaced
  // with it are put back. The caller escapes the value beforehand.
  return comment ? escaped : quote + escaped + quote;
}

void TLTermCgi::processTemplate(TerminalPreferenceGroup& group) {
  KVT_TRACE_FUNCTION(fn(4));
  // Positions refer to htmlText throughout, which is not altered; the result is collected in the
  // pass. Copies of a section are therefore not searched again by this loop, and sectionCopies has
  // to fill their tags itself.
  TemplatePass pass(htmlText, quote);
  bool countAppended = false;
  unsigned pos = 1;
  unsigned found = 0;
  while ((found = pass.find(tagPrefix, pos)) != 0) {
    const KVTString name = pass.nameAt(found);
    // Tags behind KVT_SUB_STOP are not filled, and the same holds for those behind a tag whose
    // bounds cannot be determined.
    if (name == "KVT_SUB_STOP") break;
    unsigned start = 0, end = 0;
    bool comment = false;
    if (!pass.bounds(found + 1, start, end, &comment)) break;

    if (name == "KVT_SUB_RBEGIN") {
      // The section starts behind the element (or comment) holding the tag and
      // ends at the comment form of "KVT_SUB_REND".
      const unsigned gt = pass.find('>', start);
      const unsigned sectionStart = gt + 1;
      // Without a closing bracket gt is 0 and the end is not searched for, so this case and a
      // missing end marker are refused alike. The length computed below relies on refuseTemplate
      // not returning, as it would wrap around for an end of 0.
      const unsigned sectionEnd = gt != 0 ? pass.find(repEndMarker, sectionStart) : 0;
      if (sectionEnd == 0) refuseTemplate();
      const KVTString section = htmlText.subString(sectionStart, sectionEnd - sectionStart);
      const KVTString copies = sectionCopies(group, section);
      // Here end is the last position of the tag, counted from 1, so adding it to the byte pointer
      // reaches the character behind the tag. With end 20 and gt 25, the five characters 21 to 25
      // are written. In the comment form gt is the tag's own end and nothing remains to write.
      pass.copyTo(start);
      // The rest of the holding element, then the copies in place of the section.
      if (gt > end) pass.write(static_cast<const char*>(htmlText) + end, gt - end);
      pass.write(copies);
      pass.skipTo(sectionEnd);
      pos = pass.resumeAt();
      continue;
    }

    KVTString value;
    if (name == "KVT_SUB_REND") {
      // removed
    } else if (name == "KVT_SUB_SERVER") {
      value = server;
    } else if (name == "KVT_SUB_TAG_HOST_CONFIG") {
      value = placed(hostsFileExists() ? trueWord : falseWord, comment);
    } else if (name == "KVT_SUB_TAG_HOST_TABLE") {
      value = placed(defaultWord, comment);
    } else if (name == "KVT_SUB_HIDDEN") {
      // printerRowCopies sets printerRowCount while the section is copied, so the template has to
      // place KVT_SUB_HIDDEN behind the printer section for the field to carry that count. The
      // flag keeps a second such tag from adding the field twice.
      if (isPrinterPage() && !countAppended) {
        appendHiddenString(KVTString("KVT_TAG_COUNT1"), KVTString(printerRowCount));
        countAppended = true;
      }
      value = hiddenVars;
    } else if (name == "KVT_SUB_UPDATE_OBJECT") {
      value = placed(kvtHtmlEscape(terminalName()), comment);
    } else if (KVTString typed; name.length() > subPrefix.length() &&
                                typedValueOf(fieldPrefix + name.subString(subPrefix.length() + 1), typed)) {
      // A refused save's form, shown again as it was typed.
      value = placed(kvtHtmlEscapeKeepingReferences(typed, ucs2ToTarget), comment);
    } else {
      // Reached when the tag has no typed value to show, so the stored one is used. Both functions
      // return text that is already escaped, or a fixed word or digit; escaping it again here
      // would show the references themselves.
      value = placed(isPrinterPage() ? printerValue(group, name) : hardwareValue(group, name),
                     comment);
    }
    pass.replace(start, end, value);
    pos = pass.resumeAt();
  }
  const std::string& page = pass.finish();
  writeString(KVTString(page.data(), static_cast<unsigned>(page.size())));
}

// Gives 0 when no type is stored, 1 for the plain type or a shipped bitmap, and 2 for the rest. A
// type other than the plain one with no bitmap stored therefore also gives 2.
KVTString TLTermCgi::buttonDigit(TerminalPreferenceGroup& group, const char* kindPref,
                                 const char* plainWord, KVTString& bitmapPref) {
  KVTString kindName(kindPref), kind, bitmap;
  kvtConvertInPlace(codeToJob, kindName);
  getPrefValue(group, kindName, kind);
  getPrefValue(group, bitmapPref, bitmap);
  KVTString plain(plainWord);
  kvtConvertInPlace(codeToJob, plain);
  if (kind.length() == 0) return KVTString("0");
  if (kind == plain || isBitmapShipped(bitmap)) return KVTString("1");
  return KVTString("2");
}

// Names the tables whose tags address a cell by row and column. For any other name hardwareValue
// reads one preference, so a new table with cells on a hardware page has to be added to this list.
bool TLTermCgi::isCellTable(const KVTString& table) {
  // Converted once a page: a hardware page asks for some thirty values.
  if (cellTables.empty()) {
    for (const char* t : {"modules-load-policy", "exec-startup-commands", "pref-environment"}) {
      KVTString converted(t);
      kvtConvertInPlace(codeToJob, converted);
      cellTables.push_back(converted);
    }
  }
  for (const KVTString& cellTable : cellTables) {
    if (table == cellTable) return true;
  }
  return false;
}

KVTString TLTermCgi::hardwareValue(TerminalPreferenceGroup& group, const KVTString& tag) {
  // The catalogue's advice beside a field: "KVT_SUB_CHOICES_", "KVT_SUB_MIN_" or
  // "KVT_SUB_MAX_" and the field's preference.
  for (const char* kind : {"KVT_SUB_CHOICES_", "KVT_SUB_MIN_", "KVT_SUB_MAX_"}) {
    if (!startsWith(tag, kind)) continue;
    const ConfigdResource* entry = group.catalogued(prefNameOf(tag, static_cast<unsigned>(std::strlen(kind))));
    if (entry == nullptr) return KVTString();
    // The common start of the three prefixes is 8 characters long, so index 8 holds C or M, and
    // index 9 tells MIN from MAX. A new kind of advice must still differ at these places.
    if (kind[8] == 'C') {
      KVTString words;
      for (unsigned i = 1; i <= entry->getChoices().numWords(); ++i)
        words += (i > 1 ? KVTString(", ") : KVTString()) + entry->getChoices().word(i);
      return kvtHtmlEscape(words);
    }
    return kvtHtmlEscape(kind[9] == 'I' ? entry->getMinimum() : entry->getMaximum());
  }
  const KVTString name = prefNameOf(tag, subPrefix.length());
  KVTString table = tableOfName(name);
  KVTString value;
  if (isCellTable(table)) {
    KVTString row = rowOfName(name), column = columnOfName(name);
    getPrefColumnValue(group, table, row, column, value);
  } else {
    getPrefValue(group, table, value);
  }
  if (table == passwordPref) {
    // Checked, never shown: the empty field keeps the stored password.
    decode(value);
    return KVTString();
  }
  // The digits for the two bitmap buttons are worked out from the type and bitmap preferences;
  // what was read above under the button's own name is not used.
  if (table == "pref-screen-background-bitmap-button")
    return buttonDigit(group, "pref-screen-background-type", "solid-color", backgroundBitmapPref);
  if (table == "pref-screensaver-bitmap-button")
    return buttonDigit(group, "pref-screensaver-style", "blank", screensaverBitmapPref);
  // Stripping comes before the test, so a value of blanks shows the default word too. The paths
  // are shortened before escaping because the shipped names are compared with the stored text.
  value.strip();
  if (value.length() == 0) return defaultWord;
  if (table == backgroundBitmapPref || table == screensaverBitmapPref) stripBitmapPath(value);
  if (table == "boot-prom-update-file") stripPath(value);
  return kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget);
}

KVTString TLTermCgi::printerValue(TerminalPreferenceGroup& group, const KVTString& tag) {
  const KVTString name = prefNameOf(tag, subPrefix.length());
  KVTString table = tableOfName(name);
  KVTString value;
  if (table == lprServersTable) {
    KVTString row = rowOfName(name), column = columnOfName(name);
    // A row that is not enabled reads as false at the system scope, but as the default word at any
    // other scope.
    if (column == enabledColumn) {
      if (group.isTableRowEnabled(table, row)) return trueWord;
      return scope == kScopeSystem ? falseWord : defaultWord;
    }
    // This column is one choice for the whole table, so the answer is a row number instead of a
    // cell: with true in row 3 alone the result is 3. If several rows hold true, the lowest wins.
    if (column == useAsDefaultColumn) {
      const unsigned last = lastRow(group, table);
      for (unsigned n = 1; n <= last; ++n) {
        KVTString r(n), cellValue;
        getPrefColumnValue(group, table, r, useAsDefaultColumn, cellValue);
        if (cellValue == trueWord) return r;
      }
      return defaultWord;
    }
    getPrefColumnValue(group, table, row, column, value);
    value.strip();
    if (value.length() == 0 && column == KVTString("datastream-type")) value = "ps";
    return kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget);
  }
  // The page shows the whole list in one field. Rows 1 and 3 holding hosta and hostb give both
  // names with a comma between them; missing rows and blank cells are passed over before the
  // separator is added, so none is left dangling.
  if (table == accessListTable) {
    KVTString column = columnOfName(name);
    const unsigned last = lastRow(group, table);
    for (unsigned n = 1; n <= last; ++n) {
      KVTString r(n), cellValue;
      if (!group.rowExists(table, r)) continue;
      getPrefColumnValue(group, table, r, column, cellValue);
      cellValue.strip();
      if (cellValue.length() == 0) continue;
      if (value.length() != 0) value += comma + " ";
      value += cellValue;
    }
    return kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget);
  }
  getPrefValue(group, table, value);
  value.strip();
  if (value.length() == 0) value = defaultWord;
  // Two stored facts become one choice of the page: false means all, true means selected if row 1
  // of the access list exists and is enabled, and otherwise none. With nothing stored the default
  // word set above stays.
  if (table == accessEnabledPref) {
    KVTString one("1");
    if (value == falseWord) value = allWord;
    else if (value == trueWord)
      value = group.rowExists(accessListTable, one) && group.isTableRowEnabled(accessListTable, one)
                  ? selectedWord
                  : noneWord;
  }
  return kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget);
}

// --- Repeated sections ---

KVTString TLTermCgi::sectionCopies(TerminalPreferenceGroup& group, const KVTString& section) {
  // The section's kind is recognised by the tags it contains, tested in this order; one with none
  // of the special tags is taken for a table. Returning an empty text removes the section, which
  // is how a note disappears when there is nothing to report.
  if (isPrinterPage()) return printerRowCopies(group, section);
  if (section.indexOf(bootPromValueTag) != 0) return bootFileCopies(section);
  if (section.indexOf(bootMissingTag) != 0) {
    // The stored boot file, when it names a file the folder does not hold.
    KVTString stored, name;
    KVTString promPref("boot-prom-update-file");
    kvtConvertInPlace(codeToJob, promPref);
    getPrefValue(group, promPref, stored);
    stored.strip();
    name = stored;
    stripPath(name);
    // An empty name and the word nil name no file, so neither brings up the note.
    const bool missing = name.length() != 0 && name != KVTString("nil") && !isBootFile(name);
    return missing ? noteCopy(section, bootMissingTag, name) : KVTString();
  }
  if (section.indexOf(passwordUnreadableTag) != 0) {
    KVTString stored;
    getPrefValue(group, passwordPref, stored);
    // A password that is not set decodes successfully and gives no note. For an unreadable one the
    // note shows the path of the scope's file, not the stored text.
    return decode(stored) ? KVTString() : noteCopy(section, passwordUnreadableTag, scopeFilePath());
  }
  return tableRowCopies(group, section);
}

// Returns 1 when the value is acceptable. A preference the catalogue does not list and an empty
// value both pass, since there is nothing to compare them with. The type is tested first and the
// choices after it, so a value must satisfy both.
int TLTermCgi::fitsCatalogue(const TerminalPreferenceGroup& group, const KVTString& name,
                             const KVTString& value) const {
  const ConfigdResource* entry = group.catalogued(name);
  if (entry == nullptr || value.length() == 0) return 1;
  const KVTString& type = entry->getType();
  if (type == "INTEGER") {
    // One leading minus is allowed, so -12 is tested as 12, while a lone minus stays as it is and
    // fails the digit test. At most 9 digits are accepted, which keeps the number within 32 bits.
    const KVTString digits = value[1] == '-' && value.length() > 1 ? value.subString(2) : value;
    if (!allDigits(digits) || digits.length() > 9) return 0;
  } else if (type == "BOOL") {
    if (value != trueWord && value != falseWord) return 0;
  }
  const KVTString& choices = entry->getChoices();
  if (choices.numWords() == 0) return 1;
  for (unsigned i = 1; i <= choices.numWords(); ++i) {
    if (choices.word(i) == value) return 1;
  }
  return 0;
}

// Searches for the tag with its opening quote and passes on the position behind that quote. A
// section in which the tag or its bounds are not found comes back unfilled instead of being
// refused.
KVTString TLTermCgi::noteCopy(const KVTString& section, const KVTString& tag, const KVTString& value) const {
  KVTString copy(section);
  const unsigned at = copy.indexOf(quote + tag);
  unsigned start = 0, end = 0;
  bool comment = false;
  if (at != 0 && tagBounds(copy, quote, at + 1, start, end, &comment))
    copy.replace(placed(kvtHtmlEscape(value), comment), start, end);
  return copy;
}

// Names with a slash or backslash and the two dot names are turned down before the path is built,
// so the name cannot lead out of the folder. A folder, another special file or a failed lookup
// gives 0.
int TLTermCgi::isBootFile(const KVTString& name) const {
  if (name.length() == 0 || name.indexOf('/') != 0 || name.indexOf('\\') != 0 || name == KVTString(".") ||
      name == KVTString(".."))
    return 0;
  KVTString path = KVTString(kPromsFolder) + "/" + name;
  kvtConvertInPlace(jobToCode, path);
  struct stat st {};
  tree_access::Refusal refusal;
  return tree_access::statEntry(static_cast<const char*>(path), st, refusal) == 0 && S_ISREG(st.st_mode) ? 1
                                                                                               : 0;
}

KVTString TLTermCgi::bootFileCopies(const KVTString& section) const {
  KVTString folder(kPromsFolder);
  kvtConvertInPlace(codeToJob, folder);
  // The web account's folder, listed through the door: a link there is not offered,
  // and a folder that is a link is not listed.
  std::vector<std::string> names;
  tree_access::Refusal refusal;
  const tree_access::Fd proms =
      tree_access::openFolder(std::string(static_cast<const char*>(folder), folder.length()), refusal);
  // If the folder cannot be opened or listed, the names stay empty and so does the result: the
  // section then vanishes from the page without an error. Folders and other entries that are not
  // regular files are left out.
  if (std::vector<std::string> all; proms.valid() && tree_access::listNames(proms.get(), all)) {
    for (std::string& name : all) {
      struct stat st {};
      if (bypath::statIn(proms.get(), name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(std::move(name));
    }
  }
  KVTString copies;
  for (const std::string& n : names) {
    const KVTString entryName(n.c_str());
    KVTString copy(section);
    struct Fill {
      const KVTString* tag;
      KVTString value;
    } const fills[] = {{&bootPromValueTag, kvtHtmlEscape(folder + "/" + entryName)},
                       {&bootPromTextTag, kvtHtmlEscape(entryName)}};
    // The bounds are looked up anew for each tag because the first replacement shifts the text
    // behind it. The option's value carries the whole path and its label just the file name.
    for (const Fill& f : fills) {
      const unsigned at = copy.indexOf(quote + *f.tag);
      unsigned start = 0, end = 0;
      bool comment = false;
      if (at == 0 || !tagBounds(copy, quote, at + 1, start, end, &comment)) continue;
      copy.replace(placed(f.value, comment), start, end);
    }
    copies += copy;
  }
  return copies;
}

KVTString TLTermCgi::printerRowCopies(TerminalPreferenceGroup& group, const KVTString& section) {
  KVT_TRACE_FUNCTION(fn(5));
  // Every printer row, gaps included, and one empty row for a new printer; every
  // row offers the same fields.
  const std::set<unsigned> rows = shownRows(group, lprServersTable, 1);
  // The set cannot be empty, because one empty row is asked for even when nothing is stored. The
  // number kept is the highest row, not the size of the set: rows 1 to 4 and a posted row 7 give
  // 7.
  printerRowCount = static_cast<int>(*rows.rbegin());
  return rowCopies(group, section, rows);
}

KVTString TLTermCgi::tableRowCopies(TerminalPreferenceGroup& group, const KVTString& section) {
  // The table is the one the section's first field names.
  const unsigned tag = section.indexOf(KVTString("NAME=") + quote + subPrefix);
  const unsigned unq = tag != 0 ? section.indexOf("_UNQ", tag) : 0;
  if (unq == 0) refuseTemplate();
  // NAME= and the quote are 6 characters, so this is where the tag's prefix begins. With NAME= at
  // position 10, the prefix starts at 16.
  const unsigned nameAt = tag + 6;
  const KVTString table = tableOfName(prefNameOf(section.subString(nameAt, unq - nameAt), subPrefix.length()));
  return rowCopies(group, section, shownRows(group, table, kRowsToAdd));
}

// Returns row numbers in ascending order, each once however many of its fields were posted. A
// highest stored row of 3 with two empty rows gives 1 to 5, including gaps in what is stored.
std::set<unsigned> TLTermCgi::shownRows(const TerminalPreferenceGroup& group, const KVTString& table,
                                        unsigned emptyRows) const {
  std::set<unsigned> rows;
  for (unsigned n = 1, last = lastRow(group, table) + emptyRows; n <= last; ++n) rows.insert(n);
  if (!showsPostedValues) return rows;
  // A refused save's form: also every row it posted that the files do not hold now (a
  // row typed anew, one that cannot be stored), as many as were posted.
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString& field = static_cast<const POSTentry*>(c.element())->name;
    if (!isPreference(field)) continue;
    const KVTString name = prefNameOf(field, fieldPrefix.length());
    // A name without a double dash is a single preference and has no row. Row 0 and numbers of six
    // digits or more are ignored, the same upper limit lastRow applies to stored keys.
    if (name.lastIndexOf("--") == 0 || tableOfName(name) != table) continue;
    const KVTString row = rowOfName(name);
    if (allDigits(row) && row.length() < 6 && row.asUnsigned() != 0) rows.insert(row.asUnsigned());
  }
  return rows;
}

KVTString TLTermCgi::rowCopies(TerminalPreferenceGroup& group, const KVTString& section,
                               const std::set<unsigned>& rows) {
  KVTString copies;
  for (const unsigned n : rows) {
    // Each row starts from the untouched section, because fillTableRow uses up the _UNQ marks it
    // needs to find the fields.
    KVTString copy(section);
    fillTableRow(group, copy, n);
    copies += copy;
  }
  return copies;
}

// Turns one copy of a section into the given row. The first loop goes from field to field, gives
// each its own name and then its value; the second handles advanced buttons that stand outside a
// NAME attribute. Positions are taken again after each replacement, since the copy changes length.
void TLTermCgi::fillTableRow(TerminalPreferenceGroup& group, KVTString& copy, unsigned row) {
  const KVTString rowText(row);
  const KVTString unq("_UNQ");
  // The row's number in its labels.
  const KVTString numberTag = KVTString("<!--") + quote + "KVT_SUB_ROW_NUMBER" + quote + "-->";
  copy.change(numberTag, rowText);
  unsigned p = 1;
  while ((p = copy.indexOf("NAME=", p)) != 0) {
    const unsigned tagStart = copy.indexOf(subPrefix, p);
    const unsigned unqAt = tagStart != 0 ? copy.indexOf(unq, tagStart) : 0;
    if (tagStart == 0 || unqAt == 0) break;
    const KVTString tagName = copy.subString(tagStart, unqAt - tagStart);
    const KVTString name = prefNameOf(tagName, subPrefix.length());
    KVTString table = tableOfName(name);
    KVTString column = columnOfName(name);
    KVTString fieldName;
    // For row 2 a server tag ending in _UNQ becomes the posted field name ending in _2. The
    // advanced button gets a name of its own, and the use-as-default mark becomes the bare row
    // number, the same number printerValue returns for the default row. These last two have no
    // cell to fill and are skipped below.
    if (column == advancedButtonColumn) {
      fieldName = KVTString("KVT_TAG_BUTTON_") + rowText;
    } else if (column == useAsDefaultColumn) {
      fieldName = rowText;
    } else {
      KVTString rest;
      stripPrefix(rest, tagName, subPrefix);
      fieldName = fieldPrefix + rest + underscore + rowText;
    }
    copy.replace(fieldName, tagStart, unqAt + unq.length() - 1);
    const unsigned after = tagStart + fieldName.length();
    p = after;
    if (column == advancedButtonColumn || column == useAsDefaultColumn) continue;

    KVTString value;
    KVTString r(rowText);
    if (column == enabledColumn) {
      // A stored row as it is; a new row is in use unless the administrator says otherwise.
      value = !group.rowExists(table, r) || group.isTableRowEnabled(table, r) ? trueWord : falseWord;
    } else {
      getPrefColumnValue(group, table, r, column, value);
    }
    // A refused save's form holds the rows as typed, a row that could not be stored
    // among them.
    if (KVTString typed; typedValueOf(fieldName, typed)) value = typed;
    value.strip();
    const unsigned valueTag = copy.indexOf("_VALUE", after);
    const unsigned selected = copy.indexOf("SELECTED", after);
    // Whichever word comes first tells the kind of field. With _VALUE at 120 and SELECTED at 300,
    // the latter belongs to a later list and this is a text field.
    if (valueTag != 0 && (selected == 0 || selected > valueTag)) {
      // A text field: its value tag is the next tag.
      const unsigned tag = copy.indexOf(subPrefix, after);
      unsigned start = 0, end = 0;
      bool comment = false;
      if (tag != 0 && tagBounds(copy, quote, tag, start, end, &comment)) {
        const KVTString shown = placed(kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget), comment);
        copy.replace(shown, start, end);
        // Continues behind the inserted value, so that a value containing NAME= is not taken for
        // another field.
        p = start + shown.length();
      }
    } else if (value.length() != 0) {
      // A choice list: the row's value becomes the selected option when the list
      // offers it; otherwise the template's own choice stays. Both searches stay
      // within this field, before the next one.
      const unsigned nextField = copy.indexOf("NAME=", after);
      auto inField = [&](unsigned at) { return at != 0 && (nextField == 0 || at < nextField); };
      // The value is escaped and enclosed in quotes as an option would have it, so a short value
      // does not match the beginning of a longer one.
      const KVTString option = KVTString("VALUE=") + quote + kvtHtmlEscape(value) + quote;
      const unsigned at = copy.indexOf(option, after);
      if (inField(at)) {
        // Both positions are judged before the removal moves the text. SELECTED has 8 characters:
        // with it at 100 and the option at 150, the option moves to 142 and the word goes in just
        // before it. If SELECTED stands behind the option, the option's position is unchanged.
        const bool drop = inField(selected);
        if (drop) copy.remove(selected, 8);
        const unsigned insertAt = drop && selected < at ? at - 8 : at;
        copy.insert("SELECTED ", insertAt - 1);
      }
    }
  }
  // Any other reference to the row's advanced button.
  p = 1;
  while ((p = copy.indexOf(subPrefix, p)) != 0) {
    // No _UNQ behind this point means no mark of the row is left. Otherwise both branches below
    // move p past what was examined, without which the loop would find the same tag again.
    const unsigned unqAt = copy.indexOf(unq, p);
    if (unqAt == 0) break;
    const KVTString name = prefNameOf(copy.subString(p, unqAt - p), subPrefix.length());
    if (columnOfName(name) == advancedButtonColumn) {
      const KVTString button = KVTString("KVT_TAG_BUTTON_") + rowText;
      copy.replace(button, p, unqAt + unq.length() - 1);
      p += button.length();
    } else {
      p = unqAt + unq.length();
    }
  }
}
