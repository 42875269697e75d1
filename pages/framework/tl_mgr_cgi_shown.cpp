// TLMgrCGI: the fingerprint of what a form was shown from, and the notice of a save
// that found it changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "foundation/kvt_post_data.h"
#include "foundation/kvt_sha256.h"
#include "ntshim/door/tree_access.h"
#include "foundation/kvt_name_rules.h"
#include "foundation/stored_choice.h"
#include "pages/framework/tl_mgr_cgi.h"

namespace {

const char kStateField[] = "KVT_TAG_FILESTATE";

void addMark(KvtSha256& context, const std::string& mark) { context.add(mark); }

// Adds a file's bytes, or a mark of its absence, to the digest. A file that exists
// but cannot be read adds its error, so that it never matches a file that was read.
void addFile(KvtSha256& context, const KVTString& path) {
  const KVTString osName = KvtFileImpl::osPath(path);
  const std::string name(static_cast<const char*>(osName), osName.length());
  // Opened as the file layer opens a stored file, through the door and without
  // waiting: a link, a FIFO or a device at the name or on the way is neither followed
  // nor opened. Only a regular file has bytes to compare.
  tree_access::Refusal refusal;
  tree_access::Fd opened = tree_access::openSingleLinkFile(name, O_RDONLY, refusal);
  if (!opened.valid()) {
    addMark(context, refusal.error == ENOENT ? "absent;"
                     : tree_access::isRefused(refusal.error) || refusal.error == EISDIR
                         ? "not a file;"
                         : "unreadable " + std::to_string(refusal.error) + ";");
    return;
  }
  // Each file's bytes are framed by their count, so no two lists of files give the
  // same stream.
  KvtSha256 file;
  std::uint64_t total = 0;
  if (file.addFile(opened.get(), &total) != 0) total = ~std::uint64_t{0};
  addMark(context, "file " + std::to_string(total) + ";");
  context.add(file.digest());
}

bool isDigestText(const KVTString& text) {
  return KvtSha256::isHex(std::string_view(static_cast<const char*>(text), text.length()));
}

}  // namespace

KVTString TLMgrCGI::shownFingerprint(const std::vector<KVTString>& shownTexts,
                                     const std::vector<KVTString>& wholeFiles) {
  KvtSha256 context;
  for (const KVTString& text : shownTexts) {
    addMark(context, "shown " + std::to_string(text.length()) + ";");
    context.add(std::string_view(static_cast<const char*>(text), text.length()));
  }
  for (const KVTString& path : wholeFiles) {
    if (path.length() != 0) addFile(context, path);
  }
  return KVTString(context.hex().c_str());
}

void TLMgrCGI::keepPostedFilesState() {
  const KVTString posted = formData.ValueOf(kStateField);
  if (isDigestText(posted)) filesState = posted;
}

bool TLMgrCGI::typedValueOf(const KVTString& field, KVTString& typed) const {
  if (!showsPostedValues || holdsSecret(std::string_view(static_cast<const char*>(field), field.length())))
    return false;
  // The refused value as the save noted it: a row's key field that was never posted
  // comes back empty too.
  if (holdsRefusedValue() && field == refusedField) {
    typed = refusedTyped;
    return true;
  }
  if (formData.getEntries().containsElementWithKey(field) != 1) return false;
  typed = formData.ValueOf(field);
  return true;
}

void TLMgrCGI::appendFilesState() {
  if (filesState.length() != 0) appendHiddenString(kStateField, filesState);
}

bool TLMgrCGI::refuseStaleForm(const KVTString& now) {
  const KVTString posted = formData.ValueOf(kStateField);
  if (!isDigestText(posted)) refuseField(kStateField);
  const bool changed = posted != now;
  zrbk_FFDCTrace(0x1949, 1);
  zrbk_FFDCTraceBytes(&changed, sizeof changed);
  if (changed) settingsChangedMeanwhile = true;
  return changed;
}

void TLMgrCGI::fillSettingsNotices() {
  fillMessageNotice("SETTINGS_CHANGED_TEXT", "KVT7058", true);
  fillMessageNotice("SETTINGS_BUSY_TEXT", "KVT7090", false);
}

void TLMgrCGI::fillMessageNotice(const char* tagName, const char* messageId, bool withHelp) {
  const KVTString tag = tagPrefix + tagName + quote;
  if (htmlText.indexOf(tag) == 0) return;
  KVTString first, second;
  KVTString text;
  if (getMessage(messageId, nullptr, 0, first, second) == 0) {
    first.stripTrailing();
    second.stripTrailing();
    text = withHelp ? first : KVTString("[") + messageId + "] " + first;
    if (withHelp && second.length() != 0) text += KVTString(" ") + second;
  }
  const KVTString shown = kvtHtmlEscape(text);
  htmlText.change(KVTString("<!--") + tag + "-->", shown);
  htmlText.change(tag, shown);
}

void TLMgrCGI::noteRefusedValue(const KVTString& field, const KVTString& typed, RefusedWhy why) {
  if (holdsRefusedValue()) return;
  zrbk_FFDCTrace(0x1949, 2);
  zrbk_FFDCTraceText(static_cast<const char*>(field));
  refusedField = field;
  // A password is never kept to be shown again, in its field or in the notice.
  refusedTyped = holdsSecret(std::string_view(static_cast<const char*>(field), field.length())) ? KVTString() : typed;
  refusedWhy = why;
  // The notice names the control character that was typed, not only its kind.
  refusedControl = 0;
  if (why == RefusedWhy::kControl) {
    const char* bytes = typed;
    for (unsigned i = 0; i < typed.length(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c < 0x20 || c == 0x7F) {
        refusedControl = c;
        break;
      }
    }
  }
}

bool TLMgrCGI::holdsSecret(std::string_view field) {
  constexpr std::string_view kWord = "password";
  if (field.size() < kWord.size()) return false;
  for (std::size_t at = 0; at + kWord.size() <= field.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < kWord.size() && same; ++i) {
      char c = field[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kWord[i];
    }
    if (same) return true;
  }
  return false;
}

TLMgrCGI::StoredAs TLMgrCGI::storedAs(std::string_view field) const {
  return field.substr(0, 8) == "KVT_TAG_" ? StoredAs::kNotStored : StoredAs::kUndeclared;
}

std::vector<KVTString> TLMgrCGI::choicesOf(std::string_view) const { return {}; }

bool TLMgrCGI::numberRangeOf(std::string_view, long&, long&) const { return false; }

void TLMgrCGI::noteShownValue(const KVTString& field, const KVTString& shown) {
  shownValues[std::string(static_cast<const char*>(field), field.length())] = shown;
}

bool TLMgrCGI::postedAsShown(std::string_view field, const KVTString& posted) const {
  const auto shown = shownValues.find(field);
  return shown != shownValues.end() && kvtKeepsStoredChoice(posted, shown->second, shownAs(field));
}

KvtShownAs TLMgrCGI::shownAs(std::string_view field) const {
  // Lines and lists keep their line breaks (as CR LF); every other field is a text field.
  switch (storedAs(field)) {
    case StoredAs::kLines:
    case StoredAs::kChoice:
    case StoredAs::kChoices:
      return KvtShownAs::kTextArea;
    default:
      return KvtShownAs::kTextField;
  }
}

namespace {

bool holdsControl(std::string_view bytes, bool lineBreaksTaken) {
  for (const char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if ((c < 0x20 || c == 0x7F) && !(lineBreaksTaken && (c == '\r' || c == '\n'))) return true;
  }
  // A C1 control typed as its reference ("&#133;"), which would reach the file as the
  // character: the pages show a stored one so, and it comes back unchanged or not at all.
  for (std::size_t at = bytes.find("&#"); at != std::string_view::npos; at = bytes.find("&#", at + 1)) {
    std::size_t length = 0;
    unsigned long character = 0;
    if (kvtCharReferenceAt(bytes, at, length, character) && character >= 0x80 && character <= 0x9F) return true;
  }
  return false;
}

// The value without the blanks around it: every page takes a word so.
std::string_view stripped(std::string_view value) {
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

bool holdsParentFolder(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Characters, not bytes: a byte that continues a UTF-8 sequence adds none. (In a
// single-byte code page some characters count as none: the bound only gets looser.)
std::size_t charactersIn(std::string_view value) {
  std::size_t count = 0;
  for (const char c : value) count += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return count;
}

bool isLocaleName(std::string_view value) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (value.empty() || !letter(value[0])) return false;
  for (const char c : value) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.' && c != '@') return false;
  }
  return true;
}

bool isWholeNumber(std::string_view value) {
  if (!value.empty() && value[0] == '-') value.remove_prefix(1);
  if (value.empty() || value.size() > 9) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool TLMgrCGI::breaksKind(const KVTString& value, StoredAs kind, RefusedWhy& why) {
  const std::string_view bytes(static_cast<const char*>(value), value.length());
  if (kind == StoredAs::kNotStored || kind == StoredAs::kUndeclared) return false;
  if (holdsControl(bytes, kind == StoredAs::kLines)) {
    why = RefusedWhy::kControl;
    return true;
  }
  if (charactersIn(bytes) > maxCharacters(kind)) {
    why = RefusedWhy::kLength;
    return true;
  }
  const std::string_view word = stripped(bytes);
  switch (kind) {
    case StoredAs::kUndeclared:
    case StoredAs::kNotStored:
    case StoredAs::kText:
    case StoredAs::kLines:
      return false;
    case StoredAs::kQuoted:
      why = RefusedWhy::kQuote;
      return bytes.find('"') != std::string_view::npos;
    case StoredAs::kChoice:
    case StoredAs::kChoices:
      // Taken only from the page's list (checkPostedValues): whatever else is typed.
      why = RefusedWhy::kChoice;
      return true;
    default:
      break;
  }
  // An empty field sets nothing: every kind but a choice takes it.
  if (word.empty()) return false;
  switch (kind) {
    case StoredAs::kNumber:
      why = RefusedWhy::kNumber;
      return !isWholeNumber(word);
    case StoredAs::kVariableName:
      why = RefusedWhy::kVariableName;
      return kvtIsVariableName(KVTString(word.data(), static_cast<unsigned>(word.size()))) == 0;
    case StoredAs::kLocaleName:
      why = RefusedWhy::kLocaleName;
      return !isLocaleName(word);
    default:
      break;
  }
  if (word.find(' ') != std::string_view::npos) {
    why = RefusedWhy::kBlank;
    return true;
  }
  // The terminal reads a double quote as the start of a quoted text: a word that held
  // one would run on into the words after it.
  if (word.find('"') != std::string_view::npos) {
    why = RefusedWhy::kQuote;
    return true;
  }
  if (kind == StoredAs::kName &&
      (word.find_first_of("/\\") != std::string_view::npos || word.find("..") != std::string_view::npos)) {
    why = RefusedWhy::kName;
    return true;
  }
  if (kind == StoredAs::kPath && holdsParentFolder(word)) {
    why = RefusedWhy::kPath;
    return true;
  }
  return false;
}

void TLMgrCGI::checkPostedValues() {
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    const std::string_view name(static_cast<const char*>(entry->name), entry->name.length());
    const StoredAs kind = storedAs(name);
    if (kind == StoredAs::kNotStored) continue;
    // A field no page of this kind offered: such a form was not served by these pages.
    if (kind == StoredAs::kUndeclared) {
      zrbk_FFDCTrace(0x1949, 3);
      zrbk_FFDCTraceText(static_cast<const char*>(entry->name));
      refuseField(static_cast<const char*>(entry->name));
    }
    // A byte the page's code page does not define is no character any file holds; no
    // value the page showed comes back so.
    if (const auto undefined = undefinedBytes.find(name); undefined != undefinedBytes.end()) {
      if (!holdsRefusedValue()) {
        noteRefusedValue(entry->name, entry->value, RefusedWhy::kByte);
        refusedByte = undefined->second;
      }
      continue;
    }
    // A value that comes back as the page showed it from its files stays as it stands.
    if (postedAsShown(name, entry->value)) continue;
    RefusedWhy why = RefusedWhy::kControl;
    if (!breaksKind(entry->value, kind, why)) {
      if (kind == StoredAs::kNumber && !withinRange(name, entry->value)) noteRefusedValue(entry->name, entry->value, RefusedWhy::kNumber);
      continue;
    }
    if (why != RefusedWhy::kControl && why != RefusedWhy::kLength &&
        offersEach(choicesOf(name), std::string_view(static_cast<const char*>(entry->value), entry->value.length()),
                   kind == StoredAs::kChoices))
      continue;
    noteRefusedValue(entry->name, entry->value, why);
    if (why == RefusedWhy::kLength && refusedField == entry->name) refusedLimit = maxCharacters(kind);
  }
}

bool TLMgrCGI::withinRange(std::string_view field, const KVTString& value) const {
  long least = 0, most = 0;
  const std::string_view number = stripped(std::string_view(static_cast<const char*>(value), value.length()));
  // An empty field sets nothing; a number breaksKind took has at most nine digits.
  if (number.empty() || !numberRangeOf(field, least, most)) return true;
  const long n = std::stol(std::string(number));
  return n >= least && n <= most;
}

bool TLMgrCGI::offersEach(const std::vector<KVTString>& choices, std::string_view posted, bool several) {
  // The words the field takes whatever its kind, the whole list of a choice; of a list
  // that offers several, each value posted.
  const auto offered = [&choices](std::string_view typed) {
    typed = stripped(typed);
    for (const KVTString& choice : choices)
      if (typed == std::string_view(static_cast<const char*>(choice), choice.length())) return true;
    return false;
  };
  if (!several) return offered(posted);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = posted.find(',', start);
    if (!offered(posted.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
      return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

void TLMgrCGI::noteRefusedCharacter(const KVTString& field, const KVTString& typed,
                                    unsigned long character, const KVTString& file, bool ucs2File) {
  if (holdsRefusedValue()) return;
  noteRefusedValue(field, typed, RefusedWhy::kCharacter);
  refusedCharacter = character;
  refusedFile = file;
  refusedFileIsUcs2 = ucs2File;
}

void TLMgrCGI::passRefusalTo(TLMgrCGI& view) const {
  view.refusedField = refusedField;
  view.refusedTyped = refusedTyped;
  view.refusedWhy = refusedWhy;
  view.refusedLimit = refusedLimit;
  view.refusedCharacter = refusedCharacter;
  view.refusedControl = refusedControl;
  view.refusedByte = refusedByte;
  view.refusedFile = refusedFile;
  view.refusedFileIsUcs2 = refusedFileIsUcs2;
}

const char* TLMgrCGI::refusedWord(RefusedWhy why) {
  switch (why) {
    case RefusedWhy::kCharacter: return "CHARACTER";
    case RefusedWhy::kControl: return "CONTROL";
    case RefusedWhy::kNumber: return "NUMBER";
    case RefusedWhy::kChoice: return "CHOICE";
    case RefusedWhy::kJavaSize: return "JAVA_SIZE";
    case RefusedWhy::kJavaProperty: return "JAVA_PROPERTY";
    case RefusedWhy::kTerminalName: return "TERMINAL_NAME";
    case RefusedWhy::kPasswordLength: return "PASSWORD_LENGTH";
    case RefusedWhy::kBootFile: return "BOOT_FILE";
    case RefusedWhy::kRowKey: return "ROW_KEY";
    case RefusedWhy::kBlank: return "BLANK";
    case RefusedWhy::kName: return "NAME";
    case RefusedWhy::kVariableName: return "VARIABLE_NAME";
    case RefusedWhy::kLocaleName: return "LOCALE_NAME";
    case RefusedWhy::kPath: return "PATH";
    case RefusedWhy::kQuote: return "QUOTE";
    case RefusedWhy::kLength: return "LENGTH";
    case RefusedWhy::kByte: return "BYTE";
    case RefusedWhy::kNameNotTyped: return "NAME_NOT_TYPED";
    case RefusedWhy::kObjectName: return "OBJECT_NAME";
    case RefusedWhy::kUnknownObject: return "UNKNOWN_OBJECT";
  }
  return "";
}

namespace {

// Where the control named `name` stands in page: the position of its name attribute
// (lower or upper case), npos when none.
std::size_t controlAt(std::string_view page, const std::string& name) {
  for (const char* attribute : {"name=\"", "NAME=\"", "Name=\""}) {
    const std::size_t at = page.find(attribute + name + "\"");
    if (at != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

// The words of a label as a notice names the field: markup (the tags that fill in
// hints, say) left out, the hint in brackets that follows the name left out, blanks
// run together.
std::string labelWords(std::string_view label) {
  std::string words;
  bool inMarkup = false;
  for (char c : label) {
    if (c == '<') inMarkup = true;
    else if (c == '>') inMarkup = false;
    else if (!inMarkup) words += c;
  }
  words = words.substr(0, words.find('('));
  std::string shown;
  for (char c : words) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank && (shown.empty() || shown.back() == ' ')) continue;
    shown += blank ? ' ' : c;
  }
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == ':')) shown.pop_back();
  return shown;
}

// The label the page gives the control at `at`: the one whose "for" names the
// control's id, else the one that holds the control.
std::string labelAt(std::string_view text, std::size_t at) {
  const std::size_t open = text.rfind('<', at);
  const std::size_t close = text.find('>', at);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::string();
  const std::string_view tag = text.substr(open, close - open);
  const std::size_t id = tag.find(" id=\"");
  if (id != std::string_view::npos) {
    const std::size_t idEnd = tag.find('"', id + 5);
    if (idEnd != std::string_view::npos) {
      // The label's own attributes (a class) may follow its "for".
      const std::string label = "<label for=\"" + std::string(tag.substr(id + 5, idEnd - id - 5)) + "\"";
      const std::size_t start = text.find(label);
      const std::size_t opened = start == std::string_view::npos ? start : text.find('>', start);
      const std::size_t end = opened == std::string_view::npos ? opened : text.find("</label>", opened);
      if (end != std::string_view::npos) return labelWords(text.substr(opened + 1, end - opened - 1));
    }
  }
  // A label around the control: opened before it and not closed between.
  const std::size_t opened = text.rfind("<label>", open);
  const std::size_t closedBetween = opened == std::string_view::npos ? opened : text.find("</label>", opened);
  if (opened == std::string_view::npos || closedBetween < open) return std::string();
  return labelWords(text.substr(opened + 7, open - opened - 7));
}

// The text of the label the page gives the control named field, as page text; empty
// when it has none. A field of a repeated row ("KVT_print_lpr_servers__server_2")
// stands in the template under the row block's name ("KVT_SUB_print_lpr_servers__server_UNQ")
// and is named by its label and row.
KVTString labelOf(const KVTString& page, const KVTString& field) {
  const std::string_view text(static_cast<const char*>(page), page.length());
  const std::string name(static_cast<const char*>(field), field.length());
  std::string label;
  if (const std::size_t at = controlAt(text, name); at != std::string_view::npos) label = labelAt(text, at);
  const std::size_t lastUnderscore = name.rfind('_');
  const bool rowField = label.empty() && lastUnderscore != std::string::npos && lastUnderscore + 1 < name.size() &&
                        name.find_first_not_of("0123456789", lastUnderscore + 1) == std::string::npos &&
                        name.compare(0, 4, "KVT_") == 0;
  if (rowField) {
    // The startup pages' fields carry the template's prefix already ("KVT_SUB_ENV*NAME_2").
    const std::string stem = name.substr(0, lastUnderscore);
    const std::string rowName = (stem.compare(0, 8, "KVT_SUB_") == 0 ? stem : "KVT_SUB_" + stem.substr(4)) + "_UNQ";
    if (const std::size_t at = controlAt(text, rowName); at != std::string_view::npos) {
      label = labelAt(text, at);
      if (!label.empty()) label += " (row " + name.substr(lastUnderscore + 1) + ")";
    }
  }
  return KVTString(label.c_str());
}

// Puts shown (page text) in place of every form of the tag in text.
void fillTag(KVTString& text, const KVTString& tag, const KVTString& shown, const KVTString& quote) {
  // As an attribute's value the text keeps its quotes.
  text.change(KVTString("=") + tag, KVTString("=") + quote + shown + quote);
  text.change(KVTString("<!--") + tag + "-->", shown);
  text.change(tag, shown);
}

}  // namespace

void TLMgrCGI::boundTextFields() {
  const std::string_view text(static_cast<const char*>(htmlText), htmlText.length());
  // Markup in either case: a template may spell a field "<INPUT type=...>".
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string_view search(lowered);
  constexpr std::string_view kField = "<input type=\"text\"";
  constexpr std::string_view kArea = "<textarea";
  if (search.find(kField) == std::string_view::npos && search.find(kArea) == std::string_view::npos) return;
  const std::string fieldBound = " maxlength=\"" + std::to_string(kMaxFieldCharacters) + "\"";
  const std::string areaBound = " maxlength=\"" + std::to_string(kMaxLinesCharacters) + "\"";
  std::string bounded;
  bounded.reserve(text.size() + 1024);
  std::size_t done = 0;
  // Each kind's next control, found again only once the page is written past it.
  std::size_t field = search.find(kField);
  std::size_t area = search.find(kArea);
  for (;; field = field < done ? search.find(kField, done) : field,
          area = area < done ? search.find(kArea, done) : area) {
    const std::size_t at = std::min(field, area);
    if (at == std::string_view::npos) break;
    const std::size_t nameEnd = at + (at == field ? kField.size() : kArea.size());
    const std::size_t close = search.find('>', nameEnd);
    const std::string_view attributes = search.substr(nameEnd, close == std::string_view::npos ? close : close - nameEnd);
    bounded.append(text.substr(done, nameEnd - done));
    if (attributes.find("maxlength") == std::string_view::npos) bounded += at == field ? fieldBound : areaBound;
    done = nameEnd;
  }
  bounded.append(text.substr(done));
  htmlText = KVTString(bounded.data(), static_cast<unsigned>(bounded.size()));
}

void TLMgrCGI::fillRefusedValueNotice() {
  const KVTString fieldTag = tagPrefix + "REFUSED_VALUE_";
  if (htmlText.indexOf(fieldTag) == 0) return;
  KVTString label = labelOf(htmlText, refusedField);
  if (label.length() == 0) label = kvtHtmlEscape(refusedField);
  // What was typed, a character the page's code page lacks shown as the character; of a
  // value too long, its start (the field itself holds all of it).
  KVTString typedStart = refusedTyped;
  if (refusedWhy == RefusedWhy::kLength) {
    constexpr unsigned kShown = 40;
    unsigned cut = 0;
    for (unsigned count = 0; cut < typedStart.length(); ++cut) {
      const auto byte = static_cast<unsigned char>(static_cast<const char*>(typedStart)[cut]);
      if ((byte & 0xC0) != 0x80 && count++ == kShown) break;
    }
    if (cut < typedStart.length()) typedStart = KVTString(static_cast<const char*>(typedStart), cut) + "...";
  }
  const KVTString typed = kvtHtmlEscapeKeepingReferences(typedStart, ucs2ToTarget);
  fillTag(htmlText, fieldTag + "FIELD" + quote, label, quote);
  fillTag(htmlText, fieldTag + "TYPED" + quote, typed, quote);
  fillTag(htmlText, fieldTag + "CHARACTER" + quote,
          refusedCharacter != 0 ? kvtShownCharacter(refusedCharacter) : KVTString(), quote);
  fillTag(htmlText, fieldTag + "FILE" + quote, kvtHtmlEscape(refusedFile), quote);
  fillTag(htmlText, fieldTag + "LIMIT" + quote, KVTString(std::to_string(refusedLimit).c_str()), quote);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(refusedControl));
  fillTag(htmlText, fieldTag + "CONTROL" + quote, KVTString(code), quote);
  std::snprintf(code, sizeof code, refusedByte != 0 ? "0x%02X" : "", static_cast<unsigned>(refusedByte));
  fillTag(htmlText, fieldTag + "BYTE" + quote, KVTString(code), quote);
  fillTag(htmlText, fieldTag + "CODE_PAGE" + quote, kvtHtmlEscape(pageCodeSet), quote);
}
