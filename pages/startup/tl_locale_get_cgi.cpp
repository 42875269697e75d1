/*
 * Builds the language and user's-group pages by copying an HTML template through a page buffer and
 * writing stored values in at its tags. serveRequest reads the form and settles the file paths;
 * renderHtml then loads the settings into a KVTLocaleFile and walks the tags from front to back.
 * Buffer positions start at 1, a search that finds nothing gives 0, and the end of a copied or
 * read range is left out. Locale lists hold pointers to description strings kept in the page
 * object, so the object must outlive the lists.
 */
#include "pages/startup/tl_locale_get_cgi.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_string.h"
#include "pages/framework/group_info.h"
#include "pages/framework/measured_text.h"
#include "foundation/stored_choice.h"
#include "pages/startup/kvt_lang_avail.h"
#include "pages/startup/startpages_trace.h"
#include "startup/kvt_locale_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLLocaleGetCgi, number);
}

bool beginsWith(const KVTString& text, const char* prefix) {
  const unsigned n = static_cast<unsigned>(std::strlen(prefix));
  return text.length() >= n && std::memcmp(static_cast<const char*>(text), prefix, n) == 0;
}

}  // namespace

TLLocaleGetCgi::TLLocaleGetCgi() {
  KVT_TRACE_FUNCTION(fn(0));
  setupStrings();
}

TLLocaleGetCgi::~TLLocaleGetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

// The order follows what the steps hand on: the form gives scope and object, setFiles makes
// localeFileName and htmlFileName from them, and renderHtml reads both files. The qualified calls
// run these very versions even if a derived class overrides them.
void TLLocaleGetCgi::serveRequest() {
  TLLocaleCgi::processFormInput();
  writeContentType();
  setupEnvironment();
  setFiles();
  verifyUpdateObject();
  TLLocaleGetCgi::renderHtml();
  restoreEnvironment();
}

// A client type and scope without a page of their own, such as USRGRP at group scope, leave the
// bare folder in htmlFileName.
void TLLocaleGetCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(3));
  KVTString directory = templateFolder();
  htmlFileName = directory;
  if (clientType == "USRGRP") {
    if (scope == kScopeUser) htmlFileName += "/ugrp2.htm";
  } else if (clientType == "LANG") {
    if (scope == kScopeSystem) htmlFileName += "/langs.htm";
    else if (scope == kScopeGroup) htmlFileName += "/langg.htm";
    // A user's own page speaks to the user, as every page of one's own settings does.
    else if (scope == kScopeUser) htmlFileName += adminFlag == 1 ? "/langu.htm" : "/langi.htm";
  }
}

void TLLocaleGetCgi::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fn(4));
  appendObjectPageFields();
  appendFilesState();
}

void TLLocaleGetCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(5));
  KVTString text;
  readLocaleFile(localeFileName, text);
  KVTLocaleFile model(scope, text, codeToJob);
  // Taken before posted values go into the model, so that it describes the stored file and not
  // what the user typed.
  filesState = shownState(model);
  if (showsPostedValues) {
    // A save's refused form: the values as typed, and still the fingerprint of what
    // the form was first shown from.
    applyPostedFields(model);
    keepPostedFilesState();
  }
  KvtStringSet available(200), translated(200);
  if (clientType == "LANG") {
    KvtLangAvail::getAvailableLocales(available);
    getAllDescrNames(available);
    // Comes after getAllDescrNames because the translated list takes its descriptions over from
    // available.
    KvtLangAvail::getTransResourceLocales(translated, &available);
  }
  readHtmlTemplate(1);
  hiddenVars = KVTString();
  buildHiddenVariables();
  buffer.init(htmlText, 20 * static_cast<int>(htmlText.length()), outputConverter);
  KVTString name;
  // One turn per tag. A turn must move past its tag, by a replacement, a filled element or
  // buffer.copy(to); otherwise the next search would find the same tag again.
  for (;;) {
    int start = static_cast<int>(buffer.indexOf(tagPrefix));
    if (start == 0) break;
    const int quoteAt = start;
    int end = 0;
    readVariable(start, end, name);
    // What follows this tag goes out as it stands, tags included, through the final copy.
    if (name == "KVT_SUB_STOP") break;
    if (name == "KVT_SUB_SERVER") {
      replaceVariable(server, start, end);
      continue;
    }
    if (name == "KVT_SUB_HIDDEN") {
      replaceVariable(hiddenVars, start, end);
      continue;
    }
    KVTString value;
    if (beginsWith(name, "KVT_SUB_OMRON")) {
      // A name without a value in the model, an empty value or an element that cannot be filled
      // falls through, and the template's element goes out unchanged.
      if (model.getEnvValue(name, value) != 0 && value.length() != 0 &&
          processHtmlVar(quoteAt + 1, value) == 1) {
        continue;
      }
    }
    // The tag stays; what follows it depends on the tag.
    int from = start, to = end;
    // When the tag stands inside an HTML comment, to lies behind the comment's closing mark, so
    // the options land where the browser sees them.
    getVariableBounds(start, from, to);
    buffer.copy(to);
    if (name == "KVT_SUB_TLGROUP") {
      if (scope != kScopeUser) continue;
      KvtStringSet groups(200);
      GroupInfo info;
      KVTString user(updateObject), second;
      error_code_struct err{};
      int result = info.getUserGroupList(user, second, groups, err);
      // A list that could not be read is not shown as "no groups".
      if (result != 0) refuseListFailure("KVT7023", &updateObject, 20, err.bytesAvailable == 0, 0, err);
      model.getEnvValue("KVT_SUB_GROUP", value);
      processSelectionList(static_cast<const char*>(name), groups, value);
    } else if (beginsWith(name, "KVT_SUB_L")) {
      // A name the model does not know, such as KVT_SUB_LX, gets no list.
      if (model.getEnvValue(name, value) != 0) {
        processSelectionList(static_cast<const char*>(name),
                             name == "KVT_SUB_LC_MESSAGES" ? translated : available, value);
      }
    }
  }
  // The end is left out of a copy, so one past the length takes the last character too.
  buffer.copy(buffer.length() + 1);
  buffer.writeOutput();
}

// Searches the list for the stored value before writing, because an option for an unlisted value
// has to stand first. Matching is exact: a stored de_de does not select DE_DE and becomes an
// option of its own.
void TLLocaleGetCgi::processSelectionList(const char* /*tagName*/, const KvtStringSet& list,
                                          const KVTString& selected) {
  KVT_TRACE_FUNCTION(fn(6));
  // The lists hold dozens of locales each: every line is put together in one string.
  const std::string_view chosen(static_cast<const char*>(selected), selected.length());
  std::string line, escaped;
  bool offered = false;
  KvtStringSet::Cursor c(list);
  for (c.setToFirst(); c.isValid() && !offered; c.setToNext())
    offered = std::string_view(c.text(), static_cast<std::size_t>(c.length())) == chosen;
  // A stored value the list does not offer is shown as it stands, selected, first.
  if (!offered) buffer.write(kvtStoredChoiceOption(selected, ucs2ToTarget));
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const std::string_view entry(c.text(), static_cast<std::size_t>(c.length()));
    line.assign("<OPTION");
    if (entry == chosen) line += " SELECTED";
    // A description already holds the VALUE attribute, the closing bracket and the escaped label,
    // so it is appended raw; escaping it again would break the option.
    if (const auto* description = static_cast<const KVTString*>(c.object())) {
      line.append(static_cast<const char*>(*description), description->length());
    } else {
      escaped.clear();
      kvtAppendHtmlEscaped(escaped, entry.data(), entry.size());
      line += " VALUE=\"";
      line += escaped;
      line += "\">";
      line += escaped;
    }
    line += '\n';
    buffer.write(line.data(), static_cast<int>(line.size()));
  }
}

// Walks back from the tag to its element's opening bracket, but not beyond the read position,
// since that part has already been copied. The element name must be INPUT or SELECT in capitals,
// followed by a blank or line end; 0 tells renderHtml to pass over the tag.
int TLLocaleGetCgi::processHtmlVar(int position, const KVTString& value) {
  KVT_TRACE_FUNCTION(fn(7));
  int elementStart = position;
  while (elementStart > buffer.readPosition() && buffer.charAt(static_cast<unsigned>(elementStart)) != '<') {
    --elementStart;
  }
  if (buffer.charAt(static_cast<unsigned>(elementStart)) != '<') return 0;
  int nameEnd = elementStart + 1;
  while (nameEnd <= buffer.length()) {
    char c = buffer.charAt(static_cast<unsigned>(nameEnd));
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
    ++nameEnd;
  }
  char* raw = buffer.read(elementStart + 1, nameEnd);
  KVTString element(raw);
  delete[] raw;
  if (element == "INPUT") return processInputVar(elementStart, value);
  if (element == "SELECT") return processSelectVar(elementStart, value);
  return 0;
}

int TLLocaleGetCgi::processInputVar(int elementStart, const KVTString& value) {
  KVT_TRACE_FUNCTION(fn(8));
  int gt = static_cast<int>(buffer.indexOf(">", static_cast<unsigned>(elementStart)));
  if (gt == 0) return 0;
  // Stops just before the closing bracket, so the attribute lands inside the element and the
  // bracket follows with the next copy.
  buffer.copy(gt);
  // The file's characters that the page's code page lacks are held as their
  // references, which go out as they are so that the browser shows the characters.
  buffer.write(KVTString(" VALUE=") + quote + kvtHtmlEscapeKeepingReferences(value, ucs2ToTarget) + quote);
  return 1;
}

// For the value YES, an option with "NO" is passed over; the one with "YES" is copied through the
// 7 characters of its opening text and SELECTED is written there. The first closing tag, of
// whatever element, ends the search, so options in the template must go without closing tags of
// their own.
int TLLocaleGetCgi::processSelectVar(int elementStart, const KVTString& value) {
  KVT_TRACE_FUNCTION(fn(9));
  // A stored value none of the options holds becomes the list's first option, selected.
  const auto storedOption = [&]() {
    const unsigned gt = buffer.indexOf(">", static_cast<unsigned>(elementStart));
    if (gt == 0) return 0;
    buffer.copy(static_cast<int>(gt) + 1);
    buffer.write(KVTString("\n") + kvtStoredChoiceOption(value, ucs2ToTarget));
    return 1;
  };
  for (unsigned p = buffer.indexOf("<", static_cast<unsigned>(elementStart) + 1); p != 0;
       p = buffer.indexOf("<", p + 1)) {
    if (buffer.charAt(p + 1) == '/') return storedOption();
    char* raw = buffer.read(static_cast<int>(p), static_cast<int>(p) + 7);
    const bool option = std::strcmp(raw, "<OPTION") == 0;
    delete[] raw;
    if (!option) continue;
    // The first quoted string from here on is read as the option's value, so the template must
    // quote VALUE and put it first.
    unsigned open = buffer.indexOf("\"", p);
    unsigned close = open != 0 ? buffer.indexOf("\"", open + 1) : 0;
    if (close == 0) return 0;
    raw = buffer.read(static_cast<int>(open) + 1, static_cast<int>(close));
    KVTString optionValue(raw);
    delete[] raw;
    if (optionValue == value) {
      buffer.copy(static_cast<int>(p) + 7);
      buffer.write(KVTString(" SELECTED"));
      return 1;
    }
  }
  return storedOption();
}

// Unlike readLocaleFile, this has no test for a missing file: a locdesc.txt that cannot be opened,
// read or closed refuses the page. The file object is deleted before those refusals because
// refuseFile does not return.
void TLLocaleGetCgi::getAllDescrNames(KvtStringSet& list) {
  KVT_TRACE_FUNCTION(fn(10));
  KVTString path(nlv);
  kvtConvertInPlace(jobToCode, path);
  path += "/locdesc.txt";
  KvtFile* file = KVTFactory::createHtmlTemplateFile(path, codeToJob);
  if (file == nullptr) refuseFile("KVT7028", path, 0);
  file->setConverters(fileReadConverter(), fileWriteConverter());
  int rc = 0;
  KVTString text;
  bool ok = false;
  try {
    int length = 0;
    ok = file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE) &&
         file->readAllFile(text, length, rc) && file->closeFile(rc);
  } catch (const KvtConversionException& e) {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    refuseConversion(e);
  }
  if (!ok) {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    refuseFile("KVT7028", path, 0);
  }
  KVTFactory::deleteKvtFile(file);
  attachDescriptions(text, list);
}

// Reads entries of a name, a comma and a description in angle brackets. In <DE_DE,"German"> the
// comma is at 7, the quotes at 8 and 15 and the closing bracket at 16, so the name is 5 characters
// from 2 and the description 6 characters from 9. A later entry for the same locale replaces the
// earlier one.
void TLLocaleGetCgi::attachDescriptions(const KVTString& text, KvtStringSet& list) {
  KVT_TRACE_FUNCTION(fn(11));
  int cursor = 0;
  unsigned pos = 1;
  // The file is searched some two hundred times: measured once, outside DBCS mode.
  const bool dbcs = KvtPlatformString::isDBCSMode();
  const std::string_view hay = searchable(text);
  auto indexOf = [&](char c, unsigned from) {
    return dbcs ? text.indexOf(c, from) : findFrom(hay, c, from);
  };
  while (pos <= text.length()) {
    const unsigned lt = indexOf('<', pos);
    if (lt == 0) break;
    const unsigned gt = indexOf('>', lt + 1);
    if (gt == 0) {
      pos = lt + 1;
      continue;
    }
    const unsigned comma = indexOf(',', lt + 1);
    // The comma belongs to later text, so this bracketed piece is no entry and is skipped whole.
    if (comma == 0 || comma > gt) {
      pos = gt + 1;
      continue;
    }
    KVTString name = text.subString(lt + 1, comma - lt - 1);
    // The cut comes before the blanks are stripped: four leading blanks leave a five-letter name
    // whole, while five would leave DE_D. Trailing blanks stay and prevent a match.
    if (name.length() > 9) name = name.subString(1, 9);
    name.stripLeading();
    KVTString description = text.subString(comma + 1, gt - comma - 1);
    pos = gt + 1;
    const unsigned q1 = indexOf('"', comma + 1);
    const unsigned q2 = q1 != 0 ? indexOf('"', q1 + 1) : 0;
    // Quotes count only when both lie before the closing bracket. Otherwise the description is the
    // text up to the bracket, a lone quote included.
    if (q1 != 0 && q2 != 0 && q1 < gt && q2 < gt) {
      description = text.subString(q1 + 1, q2 - q1 - 1);
      pos = q2 + 1;
    }
    const int index = KvtLangAvail::findFrom(list, static_cast<const char*>(name),
                                             static_cast<int>(name.length()), cursor);
    if (index < 0) continue;
    // The option text: the name is a table entry (letters and "_"), the
    // description is the file's and is escaped, its references kept as the input's are.
    KVTString five = name.subString(1, 5);
    // A deque's push_back leaves existing elements where they are, so pointers already set in the
    // list stay valid; a vector could move the strings.
    descriptions.push_back(KVTString(" VALUE=") + five + ">" + five + "--" +
                           kvtHtmlEscapeKeepingReferences(description, ucs2ToTarget));
    KvtStringSet::Cursor c(list, 1);
    c.setToFirst();
    for (int i = 0; i < index; ++i) c.setToNext();
    c.setObject(&descriptions.back());
  }
}
