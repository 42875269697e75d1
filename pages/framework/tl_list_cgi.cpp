#include "pages/framework/tl_list_cgi.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_string_set.h"
#include "foundation/kvt_trace.h"
#include "ntshim/accounts/accounts.h"
#include "pages/framework/group_info.h"
#include "pages/framework/object_lists.h"

namespace {

// Where a tag whose quote is at u begins in text: at the "<" of its comment
// opener, or at the quote.
unsigned tagStart(const KVTString& text, unsigned u) {
  return u > 4 && std::memcmp(static_cast<const char*>(text) + u - 5, "<!--", 4) == 0 ? u - 4 : u;
}

bool isListFailureOfFolder(int result) { return result == 50 || result == 51 || result == 52; }

}  // namespace

TLListCGI::TLListCGI() { KVT_TRACE_FUNCTION(0x3F00); }

TLListCGI::~TLListCGI() { KVT_TRACE_FUNCTION(0x3F01); }

void TLListCGI::processFormInput() {
  KVT_TRACE_FUNCTION(0x3F04);
  readPostedForm();
  // The user list reads every account; the sign-on's look-ups of the signed-on user and
  // the product groups are answered from that one reading rather than each reading the
  // account files on their own (with thousands of accounts, from the top to the name).
  if (formData.ValueOf("KVT_TAG_SCOPE") == "USER") ntshim::answerLookupsFromEveryAccount();
  readSignOnFields();
  readScopeType();
  checkHiddenVars();
}

void TLListCGI::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(0x3F02);
  KVTString directory = templateFolder();
  const char* page = "/userlist.htm";
  if (scope == kScopeTerm) page = "/termlist.htm";
  else if (scope == kScopeGroup) page = "/grplist.htm";
  htmlFileName = directory + page;
}

bool TLListCGI::sectionHolds(std::string_view name) const {
  if (name == "NO_TERMINALS")
    return terminals && terminalsResult == 0 && terminals->objectsWithPrefs().numberOfElements() == 0 &&
           terminals->objectsNoPrefs().numberOfElements() == 0;
  return TLCommonCGI::sectionHolds(name);
}

void TLListCGI::renderHtml() {
  KVT_TRACE_FUNCTION(0x3F03);
  buildHiddenVariables();
  if (scope == kScopeTerm) {
    terminals = std::make_unique<ObjectLists>(clientType, KVTString("TERMINAL"), codeToJob);
    terminalsResult = terminals->setObjectLists(errorCode, terminalsRc);
  }
  readHtmlTemplate(1);
  unsigned s = 1;
  unsigned u = 0;
  while ((u = htmlText.indexOf(tagPrefix, s)) != 0) {
    KVTString name = getVariable(static_cast<int>(u));
    if (name == "KVT_SUB_RBEGIN") {
      s = fillSection(u) + 1;
    } else if (name == "KVT_SUB_SERVER" || name == "KVT_SUB_HIDDEN" || name == "KVT_SUB_CLIENT_PAGE") {
      const KVTString value = name == "KVT_SUB_SERVER" ? server
                              : name == "KVT_SUB_HIDDEN" ? hiddenVars
                                                         : clientPageValue();
      unsigned start = tagStart(htmlText, u);
      replaceVariable(value, static_cast<int>(u + 1));
      // Go on behind the inserted text: a value is never searched for tags.
      s = start + value.length();
    } else if (name == "KVT_SUB_STOP") {
      break;
    } else {
      s = u + 1;  // the tag stays as written
    }
  }
  writeString(htmlText);
}

unsigned TLListCGI::fillSection(unsigned u) {
  unsigned b = htmlText.indexOf('>', u);
  unsigned e = b != 0 ? htmlText.indexOf(repEndMarker, b + 1) : 0;
  if (e == 0) refuseTemplate();
  int r = static_cast<int>(b + 1);
  KVTString row = htmlText.subString(static_cast<unsigned>(r), e - static_cast<unsigned>(r));
  htmlText.remove(static_cast<unsigned>(r), e - static_cast<unsigned>(r));
  int t = static_cast<int>(row.indexOf(tagPrefix));
  if (t == 0) return static_cast<unsigned>(r);
  // The name of the row's first tag, read where the row stood in the page.
  KVTString first = row.subString(static_cast<unsigned>(t) + 1);
  unsigned close = first.indexOf(quote);
  if (close != 0) first = first.subString(1, close - 1);

  const char* type = nullptr;
  if (first == "KVT_SUB_TLUSER") type = "USER";
  else if (first == "KVT_SUB_TLGROUP") type = "GROUP";
  else if (first == "KVT_SUB_TLTERM") type = "TERMINAL";
  if (type == nullptr) return static_cast<unsigned>(r);  // the section stays empty

  std::unique_ptr<ObjectLists> read;
  int rc = 0;
  int result = 0;
  const bool preread = first == "KVT_SUB_TLTERM" && terminals;
  if (preread) {
    rc = terminalsRc;
    result = terminalsResult;
  } else {
    read = std::make_unique<ObjectLists>(clientType, KVTString(type), codeToJob);
    if (first != "KVT_SUB_TLTERM") errorCode.bytesAvailable = 0;
    result = read->setObjectLists(errorCode, rc);
  }
  ObjectLists& lists = preread ? *terminals : *read;
  if (result == 0 && adminFlag != 1 && first != "KVT_SUB_TLTERM") keepOwnObjects(lists, type);
  int count = 0;
  if (first == "KVT_SUB_TLUSER") {
    // No users at all is no error: the section stays empty.
    if (result != 0)
      refuseListFailure("KVT7011", nullptr, 0, isListFailureOfFolder(result), rc, errorCode);
    fillInList(lists, row, t, r, count);
  } else if (first == "KVT_SUB_TLGROUP") {
    fillInList(lists, row, t, r, count);
    if (count == 0) {
      if (result != 0)
        refuseListFailure("KVT7040", nullptr, 0, isListFailureOfFolder(result), rc, errorCode);
      refuse("KVT7055", nullptr, 0, KvtMessage());
    }
  } else {
    fillInList(lists, row, t, r, count);
    if (count == 0) {
      if (result == 60 && rc != 0) refuse("KVT7017", nullptr, 0, KvtMessage(rc));
      if (result == 60) refuse("KVT7017", nullptr, 0, KvtMessage());
      // The terminals' page says so itself and offers its name field.
      if (!preread) refuse("KVT7016", nullptr, 0, KvtMessage());
    }
  }
  return static_cast<unsigned>(r);
}

void TLListCGI::keepOwnObjects(ObjectLists& lists, const char* type) {
  KvtStringSet own(20);
  if (std::strcmp(type, "USER") == 0) {
    own.add(kvtUser);
  } else {
    KVTString unused;
    error_code_struct err;
    err.reset();
    GroupInfo info;
    if (info.getUserGroupList(kvtUser, unused, own, err) != 0) own.removeAll();
  }
  lists.keepOnly(own);
}

void TLListCGI::fillInList(ObjectLists& lists, KVTString& row, int& tagPos, int& insertPos,
                           int& count) {
  KVT_TRACE_FUNCTION(0x3F05);
  count = 0;
  // The rows are joined first and go into the page at once: inserting each into the
  // page would move the rest of the page once per row. Every row is the template row
  // with its tag replaced, so the text around the tag is found once.
  const std::string_view rowBytes(static_cast<const char*>(row), row.length());
  unsigned start = 0, end = 0;
  const bool tagged = variableBounds(row, tagPos + 1, start, end);
  const std::string_view before = tagged ? rowBytes.substr(0, start - 1) : rowBytes;
  const std::string_view after = tagged ? rowBytes.substr(end) : std::string_view();
  std::string rows;
  for (int withPrefs = 1; withPrefs >= 0; --withPrefs) {
    const KvtStringSet& objects = withPrefs ? lists.objectsWithPrefs() : lists.objectsNoPrefs();
    count += objects.numberOfElements();
    KvtStringSet::Cursor cursor(objects);
    rows.reserve(rows.size() + static_cast<std::size_t>(objects.numberOfElements()) *
                                   (before.size() + after.size() + 16));
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
      rows.append(before);
      // Names come from accounts and file names: escaped for the page.
      if (tagged && withPrefs) {
        KVTString display = KVTString("* ") + kvtHtmlEscape(cursor.element().word(1));
        rows.append(static_cast<const char*>(display), display.length());
      } else if (tagged) {
        kvtAppendHtmlEscaped(rows, cursor.text(), static_cast<std::size_t>(cursor.length()));
      }
      rows.append(after);
    }
  }
  KVTString joined(rows.data(), static_cast<unsigned>(rows.size()));
  htmlText.insert(joined, static_cast<unsigned>(insertPos - 1));
  insertPos += static_cast<int>(joined.length());
}
