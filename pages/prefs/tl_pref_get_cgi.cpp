// TLPrefGetCGI: template choice, hidden fields and the page itself. The
// file-selection lists are in tl_pref_lists.cpp.
#include "pages/prefs/tl_pref_get_cgi.h"

#include <cstring>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "pages/prefs/file_entry.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLPrefGetCGI, number);
}

struct ClientPages {
  const char* clientType;
  const char* system;
  const char* group;
  const char* user;
  const char* individual;
};
constexpr ClientPages kClientPages[] = {
    {"TL5250", "/tl5250s.htm", "/tl5250g.htm", "/tl5250u.htm", "/tl5250i.htm"},
    {"TL3270", "/tl3270s.htm", "/tl3270g.htm", "/tl3270u.htm", "/tl3270i.htm"},
    {"DSKWM", "/wmprefs.htm", "/wmprefg.htm", "/wmprefu.htm", "/wmprefi.htm"},
    {"NAV", "/navbrws.htm", "/navbrwg.htm", "/navbrwu.htm", "/navbrwi.htm"},
};

}  // namespace

TLPrefGetCGI::TLPrefGetCGI() { KVT_TRACE_FUNCTION(fn(0)); }

TLPrefGetCGI::~TLPrefGetCGI() { KVT_TRACE_FUNCTION(fn(1)); }

void TLPrefGetCGI::serveRequest() {
  TLPrefCGI::processFormInput();
  writeContentType();
  setupEnvironment();
  TLPrefCGI::setFiles();
  verifyUpdateObject();
  TLPrefGetCGI::renderHtml();
  restoreEnvironment();
}

void TLPrefGetCGI::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(2));
  KVTString directory = templateFolder();
  htmlFileName = directory;
  for (const ClientPages& c : kClientPages) {
    if (clientType != c.clientType) continue;
    if (scope == kScopeSystem) htmlFileName += c.system;
    else if (adminFlag == 1) htmlFileName += scope == kScopeGroup ? c.group : c.user;
    else htmlFileName += c.individual;
    break;
  }
}

void TLPrefGetCGI::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fn(3));
  appendSignOnFields();
  appendKvtServer();
  appendScopeType();
  appendUpdateObject();
  appendClientType();
  // A save's refused form keeps the fingerprint of what it was first shown from.
  if (showsPostedValues) keepPostedFilesState();
  else takeShownState({}, shownFiles());
  appendFilesState();
}

const char* TLPrefGetCGI::selectionWord(const KVTString& currentValue) {
  if (currentValue.length() == 0) return "DEFAULT";
  if (currentValue == "0") return "NONE";
  return "NOSELECTION";
}

const char* TLPrefGetCGI::noneSelectedMark(const KVTString& currentValue) {
  return currentValue == "0" ? "selected" : "";
}

const char* TLPrefGetCGI::noChangeSelectedMark(const KVTString& currentValue, const KVTElementList& files) {
  if (*noneSelectedMark(currentValue) != '\0') return "";
  KVTElementCursor c(files);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    if (static_cast<const FileEntry*>(c.element())->isCurrentValue == 1) return "";
  }
  return "selected";
}

unsigned TLPrefGetCGI::replaceTagAtQuote(unsigned quotePos, const KVTString& value) {
  // The comment form "<!--"KVT_SUB_X"-->" is replaced from its "<".
  const char* bytes = static_cast<const char*>(htmlText);
  const bool comment = quotePos > 4 && std::memcmp(bytes + quotePos - 5, "<!--", 4) == 0;
  const unsigned start = comment ? quotePos - 4 : quotePos;
  replaceVariable(value, static_cast<int>(quotePos + 1));
  return start + value.length();
}

unsigned TLPrefGetCGI::fillInList(const KVTString& listName, const KVTString& sectionText,
                                  int position, const KVTElementList* list) {
  KVT_TRACE_FUNCTION(fn(4));
  // Both tags are found in the section as written, and the later one is replaced
  // first, so a file name that looks like a tag is never taken for one.
  const unsigned valueAt = sectionText.indexOf(quote + listName + "_VALUE");
  const unsigned textAt = sectionText.indexOf(quote + listName + "_TEXT");
  unsigned at = static_cast<unsigned>(position);
  unsigned inserted = 0;
  KVTElementCursor c(*list);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const FileEntry* e = static_cast<const FileEntry*>(c.element());
    KVTString path(e->path);
    path.strip();
    KVTString value = quote + kvtHtmlEscape(path) + quote;
    if (e->isCurrentValue == 1) value += " SELECTED";
    KVTString text = kvtHtmlEscape(e->fileName) + " (" + kvtHtmlEscape(e->owner) + ")";
    KVTString row(sectionText);
    struct Tag {
      unsigned at;
      const KVTString* value;
    } first{valueAt, &value}, second{textAt, &text};
    if (first.at < second.at) std::swap(first, second);
    for (const Tag& t : {first, second}) {
      if (t.at != 0) replaceVariableInBuffer(row, *t.value, static_cast<int>(t.at + 1));
    }
    htmlText.insert(row, at - 1);
    at += row.length();
    inserted += row.length();
  }
  return inserted;
}

void TLPrefGetCGI::renderHtml() {
  KVT_TRACE_FUNCTION(fn(5));
  buildHiddenVariables();
  readHtmlTemplate(1);

  // A view: every layer is only read (the group's update layer stays kNone).
  ResourceGroup group(clientType, controlFile, systemFile, groupFile, userFile, kvtUser,
                      codeToJob, fileReadConverter(), fileWriteConverter());
  int rc = 0;
  int result = 0;
  try {
    result = group.readResourceData(rc);
  } catch (const KvtConversionException& e) {
    refuseConversion(e);
  }
  if (result != 0) refusePrefFiles(result, rc);

  FileLists lists;
  if (isEmulator()) fileLists(group, lists);

  // Each list's word for what is set now, and the mark of its "no file" choice ("0"),
  // which is the choice when that is what the scope stores: a stored file is marked in
  // the list itself (fillInList).
  // A list of one choice marks one option: its "No change" only when the list marks
  // neither "0" nor a file.
  struct Selection {
    const char* tag;
    const char* noneTag;
    const char* noChangeTag;  // null for the key maps' list, which has no such option
    const KVTString* value;
    const KVTElementList* files;
  } const selections[] = {
      {"KVT_SUB_COLORMAPPATH_SELECTION", "KVT_SUB_COLORMAPPATH_NONE_SELECTED",
       "KVT_SUB_COLORMAPPATH_NO_CHANGE_SELECTED", &lists.colorValue, &lists.color},
      {"KVT_SUB_DFTCOLORMAPPATH_SELECTION", "KVT_SUB_DFTCOLORMAPPATH_NONE_SELECTED",
       "KVT_SUB_DFTCOLORMAPPATH_NO_CHANGE_SELECTED", &lists.defaultColorValue, &lists.defaultColor},
      {"KVT_SUB_KEYMAPPATH_SELECTION", "KVT_SUB_KEYMAPPATH_NONE_SELECTED", nullptr, &lists.keyValue, &lists.key},
      {"KVT_SUB_PLAYBACKPATH_SELECTION", "KVT_SUB_PLAYBACKPATH_NONE_SELECTED",
       "KVT_SUB_PLAYBACKPATH_NO_CHANGE_SELECTED", &lists.playbackValue, &lists.playback}};

  unsigned pos = 1;
  unsigned p = 0;
  while ((p = htmlText.indexOf(tagPrefix, pos)) != 0) {
    const KVTString name = getVariable(static_cast<int>(p));
    if (name == "KVT_SUB_STOP") break;
    if (name == "KVT_SUB_REND") {
      pos = p + 1;
      continue;
    }
    if (name == "KVT_SUB_RBEGIN") {
      const unsigned gt = htmlText.indexOf('>', p);
      const unsigned s = gt + 1;
      const unsigned e = gt != 0 ? htmlText.indexOf(repEndMarker, s) : 0;
      if (e == 0) refuseTemplate();
      const KVTString section = htmlText.subString(s, e - s);
      // The list is named by the section's first quoted "ZZZ" tag.
      KVTString listName;
      if (unsigned z = section.indexOf(quote + "ZZZ"); z != 0) {
        unsigned close = section.indexOf(quote, z + 1);
        if (close != 0) listName = section.subString(z + 1, close - z - 1);
      }
      for (const char* cut : {"_VALUE", "_TEXT"}) {
        if (unsigned at = listName.indexOf(cut); at != 0) {
          listName = listName.subString(1, at - 1);
          break;
        }
      }
      htmlText.remove(s, e - s);
      unsigned inserted = 0;
      if (const KVTElementList* list =
              lists.offeredIn(std::string_view(static_cast<const char*>(listName), listName.length()))) {
        inserted = fillInList(listName, section, static_cast<int>(s), list);
      }
      pos = s + inserted;
      continue;
    }

    KVTString value;
    if (name == "KVT_SUB_SERVER") {
      value = server;
    } else if (name == "KVT_SUB_HIDDEN") {
      value = hiddenVars;
    } else {
      const Selection* selection = nullptr;
      const Selection* noneMark = nullptr;
      const Selection* noChangeMark = nullptr;
      for (const Selection& s : selections) {
        if (name == s.tag) selection = &s;
        if (name == s.noneTag) noneMark = &s;
        if (s.noChangeTag != nullptr && name == s.noChangeTag) noChangeMark = &s;
      }
      if (selection != nullptr) {
        value = selectionWord(*selection->value);
      } else if (noneMark != nullptr) {
        value = noneSelectedMark(*noneMark->value);
      } else if (noChangeMark != nullptr) {
        value = noChangeSelectedMark(*noChangeMark->value, *noChangeMark->files);
      } else {
        KVTString tag(name);
        KVTString shown = scopeValue(group, getResourceName(tag));
        // A save's refused form shows what was posted in the tag's field, as typed.
        const KVTString field = tag.length() > 8 && tag.subString(1, 8) == "KVT_SUB_"
                                    ? KVTString("KVT_") + tag.subString(9)
                                    : tag;
        if (KVTString typed; typedValueOf(field, typed)) shown = typed;
        shown.strip();
        if (shown.length() == 0) shown = "DEFAULT";
        // A character the code page lacks is held as its reference, which goes out
        // as it is so that the browser shows (and posts back) the character.
        value = quote + kvtHtmlEscapeKeepingReferences(shown, ucs2ToTarget) + quote;
      }
    }
    pos = replaceTagAtQuote(p, value);
  }
  writeString(htmlText);
}
