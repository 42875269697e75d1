#include "pages/framework/tl_common_cgi.h"

#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "pages/framework/kvt_accounts.h"

namespace {

struct Picture {
  const char* client;
  const char* file;
};

// Pictures by client type; the first match wins.
const Picture kPictures[] = {
    {"TL5250", "/GB5250.GIF"}, {"DSKWM", "/GBDESK.GIF"},    {"TL3270", "/GB3270.GIF"},
    {"RUN", "/GBFOLDR.GIF"},   {"MENUITEM", "/GBFOLDR.GIF"}, {"SET", "/GBFOLDR.GIF"},
    {"NAV", "/GBNAV.GIF"},     {"INET", "/GBINET.GIF"},     {"JVMAV", "/GBJVMAV.GIF"},
    {"LANG", "/GBLANG.GIF"},   {"BRINDLE", "/GBBRINDLE.GIF"}, {"TERMINAL", "/GBTERM.GIF"},
    {"PRINTER", "/GBPRINT.GIF"}, {"USRGRP", "/GBUSERS.GIF"}};
// Any other client type shows the product's picture rather than a broken image.
const char kDefaultPicture[] = "/tessel.gif";

struct SettingsPage {
  const char* client;
  const char* program;
};

// The program that opens a client type's settings, the target of the common page's
// Open; any other client type opens the client preferences.
const SettingsPage kSettingsPages[] = {
    {"RUN", "kvtcgsgt"},      {"MENUITEM", "kvtcgsgt"}, {"SET", "kvtcgsgt"},      {"INET", "kvtcgsgt"},
    {"LANG", "kvtcglgt"},     {"JVMAV", "kvtcgjgt"},    {"TERMINAL", "kvtcgtgt"},
    {"PRINTER", "kvtcgtgt"},  {"BRINDLE", "kvtcgfat"},  {"USRGRP", "kvtcglgt"}};
const char kDefaultSettingsPage[] = "kvtcgpgt";

struct PageTexts {
  const char* client;
  const char* title;
  const char* system;
  const char* group;
  const char* user;
};

// Page texts by client type: the title of the client's defaults page and the
// introductions of its settings for all users, one group and one user.
const PageTexts kPageTexts[] = {
    {"TL5250", "KVT9003", "KVT9014", "KVT9037", "KVT9015"},
    {"DSKWM", "KVT9002", "KVT9012", "KVT9036", "KVT9013"},
    {"TL3270", "KVT9004", "KVT9016", "KVT9038", "KVT9017"},
    {"RUN", "KVT9005", "KVT9018", "KVT9039", "KVT9019"},
    {"MENUITEM", "KVT9006", "KVT9020", "KVT9040", "KVT9021"},
    {"SET", "KVT9007", "KVT9022", "KVT9041", "KVT9023"},
    {"NAV", "KVT9009", "KVT9026", "KVT9043", "KVT9027"},
    {"INET", "KVT9010", "KVT9028", "KVT9044", "KVT9029"},
    {"JVMAV", "KVT9011", "KVT9030", "KVT9045", "KVT9031"},
    {"LANG", "KVT9032", "KVT9033", "KVT9035", "KVT9034"}};

bool isPageTextTag(const KVTString& name) {
  return name == "KVT_SUB_TITLE" || name == "KVT_SUB_SYSTEM_TEXT" ||
         name == "KVT_SUB_GROUP_TEXT" || name == "KVT_SUB_USER_TEXT";
}

void removeColons(KVTString& text) {
  unsigned pos = 0;
  while ((pos = text.indexOf(':')) != 0) text.remove(pos, 1);
}

void lowerAscii(KVTString& text) {
  for (unsigned i = 1; i <= text.length(); ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

}  // namespace

TLCommonCGI::TLCommonCGI() {
  KVT_TRACE_FUNCTION(0x2600);
  KVTString bang("!");
  KVTString image("image");
  kvtConvertInPlace(codeToJob, bang);
  kvtConvertInPlace(codeToJob, image);
  KVTString opener = KVTString("<") + bang + "-" + "-" + quote;
  repEndMarker = opener + "KVT_SUB_REND";
  dataEndMarker = opener + "KVT_SUB_DEND";
  imageDir = KVTString("../") + image;
}

TLCommonCGI::~TLCommonCGI() { KVT_TRACE_FUNCTION(0x2601); }

const char* TLCommonCGI::pictureOf(const KVTString& client) {
  for (const Picture& p : kPictures)
    if (client == p.client) return p.file;
  return nullptr;
}

const char* TLCommonCGI::settingsPageOf(const KVTString& client) {
  for (const SettingsPage& p : kSettingsPages)
    if (client == p.client) return p.program;
  return kDefaultSettingsPage;
}

KVTString TLCommonCGI::clientPageValue() const {
  return quote + "../cgi-bin/" + settingsPageOf(clientType) + ".exe" + quote;
}

const char* TLCommonCGI::pageTextOf(const KVTString& client, const KVTString& tag) {
  for (const PageTexts& t : kPageTexts) {
    if (client != t.client) continue;
    if (tag == "KVT_SUB_TITLE") return t.title;
    if (tag == "KVT_SUB_SYSTEM_TEXT") return t.system;
    if (tag == "KVT_SUB_GROUP_TEXT") return t.group;
    if (tag == "KVT_SUB_USER_TEXT") return t.user;
    return nullptr;
  }
  return nullptr;
}

KVTString TLCommonCGI::templateFolder() const {
  KVTString directory(nlv);
  if (jobToCode != nullptr) {
    int rc = 0;
    if (jobToCode->Convert(directory, directory, rc) != 0) zrbk_FFDCTrace(0x2602, 1);
  }
  return directory;
}

void TLCommonCGI::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(0x2602);
  KVTString directory = templateFolder();
  const char* page = "/scope.htm";
  if (adminFlag == 0) page = "/setmain.htm";
  else if (clientType == "TERMINAL") page = "/term.htm";
  else if (clientType == "PRINTER") page = "/printer.htm";
  else if (clientType == "USRGRP") page = "/ugrp1.htm";
  else if (clientType == "BRINDLE") page = "/brindle.htm";
  htmlFileName = directory + page;
}

void TLCommonCGI::processFormInput() {
  KVT_TRACE_FUNCTION(0x2604);
  readPostedForm();
  readSignOnFields();
  checkHiddenVars();
}

void TLCommonCGI::readPostedForm() {
  int rc = formData.GetPOSTData();
  if (rc != 0 || formData.PostDataReceived() != 1) refuse("KVT7004", nullptr, 0, KvtMessage());
  // A post from another site is refused as such before any of its fields is read.
  checkRequestOrigin();
  readLocale();
  readKvtNLV();
  checkAuthentication();
  checkLogon();
}

void TLCommonCGI::readObjectPageForm(int writes) {
  readPostedForm();
  readSignOnFields();
  readScopeType();
  // A view an administrator opens by a typed name answers a name that opens nothing
  // on the scope page.
  answersTypedObjectName = writes == 0 && adminFlag == 1 && formData.ValueOf("KVT_TAG_VERIFY") == "YES";
  readUpdateObject();
  objectWrites = writes;
  checkUpdateObjectAccess(writes);
  // Every save takes its values through the one check of what the terminals' files
  // can hold, before it reads or locks anything; a page that keeps what its files hold
  // as it stands runs the check itself, once it knows what it showed.
  if (writes != 0 && !checksOnceRead()) checkPostedValues();
}

void TLCommonCGI::checkLogon() {
  if (kvtLogonRefused() == 0) return;
  KVTString user = getRemoteUser(KVTString());
  refuse("KVT7005", &user, 20, KvtMessage());
}

void TLCommonCGI::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(0x2603);
  appendSignOnFields();
  appendKvtServer();
  appendWarning();
  appendClientType();
}

void TLCommonCGI::appendWarning() {
  KVT_TRACE_FUNCTION(0x260C);
  appendHiddenString("KVT_TAG_WARNING", warningText);
}

void TLCommonCGI::renderHtml() {
  KVT_TRACE_FUNCTION(0x2605);
  // This class's fields, also for a subclass that renders with this operation.
  TLCommonCGI::buildHiddenVariables();
  showsCommonPage = true;
  readHtmlTemplate(1);
  buffer.init(htmlText, 2 * static_cast<int>(htmlText.length()), outputConverter);
  KVTString name;
  for (;;) {
    int start = static_cast<int>(buffer.indexOf(tagPrefix));
    if (start == 0) break;
    int end = 0;
    readVariable(start, end, name);

    if (name == "KVT_SUB_DBEGIN" && dspTermBrowse() == 0) {
      // The section's content is dropped; both markers stay.
      int gt = static_cast<int>(buffer.indexOf(">", static_cast<unsigned>(start)));
      int close = gt != 0 ? static_cast<int>(buffer.indexOf(dataEndMarker, gt + 1u)) : 0;
      if (close == 0) refuseTemplate();
      buffer.copy(gt + 1);
      buffer.skip(close);
      continue;
    }
    if (name == "KVT_SUB_STOP") break;

    KVTString value;
    if (name == "KVT_SUB_GRAPHIC") {
      const char* picture = pictureOf(clientType);
      value = quote + imageDir + (picture != nullptr ? picture : kDefaultPicture) + quote;
    } else if (name == "KVT_SUB_CLIENT_PAGE") {
      value = clientPageValue();
    } else if (name == "KVT_SUB_TYPED_USER" || name == "KVT_SUB_TYPED_GROUP") {
      // The name typed to open settings that opened nothing, back in its field.
      const KVTString field = name == "KVT_SUB_TYPED_USER" ? "KVT_TAG_USER" : "KVT_TAG_GROUP";
      value = quote + (refusedValueField() == field ? kvtHtmlEscape(refusedValueTyped()) : KVTString()) + quote;
    } else if (name == "KVT_SUB_KVTUSER") {
      // An ordinary user's page opens their own settings: their name, quoted.
      value = quote + kvtHtmlEscape(kvtUser) + quote;
    } else if (isPageTextTag(name)) {
      if (const char* id = pageTextOf(clientType, name)) {
        KVTString first, second;
        if (getMessage(id, nullptr, 0, first, second) == 0) {
          first.stripTrailing();
          value = kvtHtmlEscape(first);
        } else {
          zrbk_FFDCTrace(0x2605, 2);
          zrbk_FFDCTraceText(id);
        }
      }
    } else if (name == "KVT_SUB_SERVER") {
      value = server;
    } else if (name == "KVT_SUB_HIDDEN") {
      replaceVariable(hiddenVars, start, end);
      if (clientType == "BRINDLE") {
        // The office-suite page's first link behind the fields goes to the sign-on
        // program.
        int p = static_cast<int>(buffer.indexOf("kvtcgfat"));
        if (p != 0) buffer.replace(p, p + 8, "kvtcgain", -1);
      }
      continue;
    } else {
      // Any other tag goes out as written.
      getVariableBounds(start, start, end);
      buffer.copy(end);
      continue;
    }
    replaceVariable(value, start, end);
  }
  buffer.copy(buffer.length() + 1);
  buffer.writeOutput();
}

KVTString& TLCommonCGI::replaceVariableInBuffer(KVTString& text, const KVTString& value,
                                                const int position) {
  KVT_TRACE_FUNCTION(0x2606);
  unsigned start = 0, end = 0;
  if (variableBounds(text, position, start, end)) text.replace(value, start, end);
  return text;
}

bool TLCommonCGI::variableBounds(const KVTString& text, const int position, unsigned& start,
                                 unsigned& end) const {
  if (position < 2 || static_cast<unsigned>(position) > text.length() + 1) return false;
  unsigned pos = static_cast<unsigned>(position);
  const char* bytes = static_cast<const char*>(text);
  // The comment form starts at the "<" of "<!--" before the quote.
  bool comment = pos > 5 && bytes[pos - 3] == '-' && std::memcmp(bytes + pos - 6, "<!--", 4) == 0;
  start = comment ? pos - 5 : pos - 1;
  unsigned open = text.indexOf(quote, start);
  if (open == 0) return false;
  end = text.indexOf(quote, open + 1);
  if (end == 0) end = text.length();
  if (end < text.length() && bytes[end] == '-') {
    unsigned gt = text.indexOf('>', start);
    if (gt > end) end = gt;
  }
  return true;
}

bool TLCommonCGI::sectionHolds(std::string_view name) const {
  // A view that found the terminal unlisted offers to create its settings; a save
  // (which verified before it wrote) never does.
  const bool newTerminal = objectWrites == 0 && warningText == "TERM";
  if (name == "SAVED") return showsCommonPage && scope != kScopeNone && !newTerminal;
  if (name == "NEW_TERMINAL") return showsCommonPage && newTerminal;
  return TLMgrCGI::sectionHolds(name);
}

void TLCommonCGI::verifyUpdateObject() {
  KVT_TRACE_FUNCTION(0x2609);
  readVerify();
  warningText = KVTString();
  switch (scope) {
    case kScopeTerm:
    case kScopeTermAlias:
      if (verify == 1) {
        verifyTerminal();
      } else if (updateObject.indexOf(':') != 0) {
        removeColons(updateObject);
        lowerAscii(updateObject);
      }
      break;
    case kScopeUser:
    case kScopeUserAlias:
      verifyUserId();
      break;
    case kScopeGroup:
      verifyGroup();
      break;
    default:
      break;
  }
}

void TLCommonCGI::readVerify() {
  KVT_TRACE_FUNCTION(0x260B);
  readYesNoField("KVT_TAG_VERIFY", verify, false);
}

void TLCommonCGI::verifyUserId() {
  KVT_TRACE_FUNCTION(0x2607);
  int rc = 0;
  if (verifyUser(updateObject, codeToJob, errorCode, rc) == 1) return;
  if (rc != 0 || errorCode.bytesAvailable != 0)
    refuseListFailure("KVT7023", &updateObject, 20, rc != 0, rc, errorCode);
  if (answersTypedObjectName) answerObjectNameAsTyped("KVT_TAG_USER", RefusedWhy::kUnknownObject);
  refuse(adminFlag == 1 ? "KVT7034" : "KVT7018", &updateObject, 20, KvtMessage());
}

void TLCommonCGI::verifyGroup() {
  KVT_TRACE_FUNCTION(0x260A);
  int rc = 0;
  if (verifyGrp(updateObject, codeToJob, errorCode, rc) == 1) return;
  if (rc != 0 || errorCode.bytesAvailable != 0)
    refuseListFailure("KVT7041", &updateObject, 20, rc != 0, rc, errorCode);
  if (answersTypedObjectName) answerObjectNameAsTyped("KVT_TAG_GROUP", RefusedWhy::kUnknownObject);
  refuse(adminFlag == 1 ? "KVT7039" : "KVT7018", &updateObject, 20, KvtMessage());
}

void TLCommonCGI::verifyTerminal() {
  KVT_TRACE_FUNCTION(0x2608);
  KVTString name(updateObject);
  removeColons(name);
  KVTString listed;
  int rc = 0;  // an unreadable list counts as no match
  if (verifyTerm(name, codeToJob, listed, rc) == 0) warningText = "TERM";
  if (listed.length() != 0) updateObject = listed;
}

void TLCommonCGI::refuse(const char* messageId, const KVTString* parm, int width,
                         const KvtMessage& diagnostic) {
  KvtMessage message{KvtMessageId(messageId)};
  if (parm != nullptr) {
    KVTString value(*parm);
    // A file that could not be read or written is named with the system's reason (a
    // full disk, a read-only file system), which the message's own advice cannot know.
    const KVTString reason = diagnostic.systemReason();
    if (reason.length() != 0) {
      value += " (";
      value += reason;
      value += ")";
    }
    message.addParm(value, width);
  }
  message.addJobInfo();
  renderErrorHtml(message, diagnostic);
}

void TLCommonCGI::refuseConversion(const KvtConversionException& e) {
  const KVTString named = e.namedFile();
  refuse("KVT7052", &named, 255, KvtMessage());
}

void TLCommonCGI::refuseListFailure(const char* messageId, const KVTString* parm, int width,
                                    bool useRc, int rc, const error_code_struct& err) {
  if (useRc) refuse(messageId, parm, width, KvtMessage(rc));
  KVTString id("       ");
  id.overlayWith(KVTString(err.messageId, static_cast<unsigned>(strnlen(err.messageId, 7))));
  KvtMessage diagnostic{KvtMessageId(static_cast<const char*>(id))};
  int length = err.bytesAvailable - 16;
  if (length < 0) length = 0;
  if (length > static_cast<int>(sizeof err.messageData)) length = sizeof err.messageData;
  char data[sizeof err.messageData];
  std::memcpy(data, err.messageData, sizeof data);
  diagnostic.setReplText(data, length);
  refuse(messageId, parm, width, diagnostic);
}

void TLCommonCGI::refuseTemplate() {
  KVTString name(htmlFileName);
  kvtConvertInPlace(codeToJob, name);
  refuse("KVT7003", &name, 255, KvtMessage());
}
