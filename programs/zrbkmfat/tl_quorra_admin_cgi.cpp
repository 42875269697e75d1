#include "programs/zrbkmfat/tl_quorra_admin_cgi.h"

#include <cstdlib>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_string_set.h"
#include "foundation/kvt_trace.h"
#include "ntshim/accounts/accounts.h"
#include "pages/framework/group_info.h"
#include "pages/framework/kvt_accounts.h"
#include "foundation/kvt_name_rules.h"
#include "pages/framework/object_lists.h"
#include "pages/prefs/resource_group.h"
#include "programs/zrbkmfat/group_user_reply.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(0x5F, number); }

const char kTemplate[] = "tessel/davirizu/Tmpls/brindlet.htm";
const char kSettingsFile[] = "tessel/userbase/SysDef/Quorra.ins";
const char kHomeServerFile[] = "tessel/prodbase/configs/quorra.tll";
const char kHomeServerMarker[] = "-Duser.home.server=";
const char kCabinets[] = "com/brindle/jars/admin.cab";

KVTString envValue(const char* name) {
  const char* value = std::getenv(name);
  return KVTString(value != nullptr ? value : "");
}

std::vector<std::string> texts(const KvtStringSet& set) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(set.numberOfElements()));
  KvtStringSet::Cursor cursor(set);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) out.emplace_back(cursor.text());
  return out;
}

}  // namespace

TLQuorraAdminCgi::TLQuorraAdminCgi() {
  KVT_TRACE_FUNCTION(fn(0));
  initParamFragments();
}

TLQuorraAdminCgi::~TLQuorraAdminCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLQuorraAdminCgi::initParamFragments() {
  KVT_TRACE_FUNCTION(fn(2));
  paramStart = "<";
  paramStart += "PARAM";
  paramStart += " ";
  paramStart += "NAME=";
  paramStart += "\"";
  paramMiddle = "\"";
  paramMiddle += " ";
  paramMiddle += "VALUE=";
  paramMiddle += "\"";
  paramEnd = "\"";
  paramEnd += ">";
  paramEnd += "\r\n";
  groupTagPrefix = "KVT_TAG_GROUP";
  groupTagPrefix += "_";
  if (codeToJob != nullptr) {
    int rc = 0;
    for (KVTString* s : {&paramStart, &paramMiddle, &paramEnd, &groupTagPrefix})
      codeToJob->Convert(*s, *s, rc);
  }
}

KVTString TLQuorraAdminCgi::jobText(const char* plain) const {
  KVTString value(plain);
  kvtConvertInPlace(codeToJob, value);
  return value;
}

// ---------------------------------------------------------------------------
// Form input and checks

void TLQuorraAdminCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fn(3));
  int rc = formData.GetPOSTData();
  if (rc != 0 || formData.PostDataReceived() != 1) refuse("KVT7004", nullptr, 0, KvtMessage());
  readClientType();
  readLocale();
  readKvtUser();
  readKvtIPaddr();
  if (isJavaCGI == 1) {
    // The reply lists every group and user: the sign-on's look-ups are answered from
    // that one reading of the accounts.
    ntshim::answerLookupsFromEveryAccount();
    normalizeUserName(kvtUser);
    checkAppletKey();
    return;
  }
  readKvtNLV();
  checkAuthentication();
  checkLogon();
  readScopeType();
  readUpdateObject();
  readKvtTerm();
  readKvtAdmin();
  readKvtKey();
  readKvtServer();
  // The office suite is the administrators' page alone.
  if (adminFlag != 1) refuseUser("KVT7020");
  // The signed-on user is the web server's and an administrator; the edited object's
  // name has passed the name rules before it becomes a path.
  checkUpdateObjectAccess(0);
}

void TLQuorraAdminCgi::checkAppletKey() {
  KVT_TRACE_FUNCTION(fn(4));
  checkAuthentication();
  checkLogon();
  // The key must be one the sign-on program issued to the web server's user; a
  // password field is never read, let alone accepted in its place.
  readKvtKey();
  adminFlag = 1;
  // kvtUser is the web server's user and a member of KVTAdmin.
  checkHiddenVars();
}

void TLQuorraAdminCgi::setFiles() {
  KVT_TRACE_FUNCTION(fn(5));
  setHtmlTemplate();
}

void TLQuorraAdminCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(6));
  // One template for every language; any other client has none.
  htmlFileName = clientType == "BRINDLE" ? KVTString(kTemplate) : KVTString();
}

void TLQuorraAdminCgi::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fn(7));
  appendObjectPageFields();
}

void TLQuorraAdminCgi::serveRequest() {
  processFormInput();
  writeContentType();
  setupEnvironment();
  if (getIsJavaCGI() == 1) {
    writeGroupUserList();
  } else {
    setFiles();
    verifyUpdateObject();
    TLQuorraAdminCgi::renderHtml();
  }
  restoreEnvironment();
}

// ---------------------------------------------------------------------------
// The page

void TLQuorraAdminCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(8));
  readHtmlTemplate(1);
  substituteWholeText([this](const KVTString& name, KVTString& value) {
    if (name == "KVT_SUB_APPLET_PARMS") {
      buildAppletParams(value);
    } else if (name == "KVT_SUB_APPLET_TABLE") {
      buildParamTable(value);
    } else if (name == "KVT_SUB_SERVER") {
      value = server;
    } else if (name == "KVT_SUB_HIDDEN") {
      // Built afresh for every form, so no form carries a field twice.
      hiddenVars = KVTString();
      buildHiddenVariables();
      value = hiddenVars;
    } else {
      return 0;  // any other tag goes out as written
    }
    return 1;
  });
  writeString(htmlText);
}

void TLQuorraAdminCgi::buildParamTable(KVTString& rows) {
  KVT_TRACE_FUNCTION(fn(9));
  if (appletParams.empty()) {
    KVTString block;
    buildAppletParams(block);
  }
  rows = KVTString();
  for (const auto& [name, value] : appletParams) {
    rows += "<tr><th scope=\"row\">";
    rows += kvtHtmlEscape(name);
    rows += "</th><td>";
    // The key is a session credential: it goes to the applet, not onto the screen.
    if (name == "KVT_TAG_KEY") rows += "(the sign-on key, not shown)";
    else rows += kvtHtmlEscape(value);
    rows += "</td></tr>\n";
  }
}

// ---------------------------------------------------------------------------
// The applet's parameters

void TLQuorraAdminCgi::buildAppletParams(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(10));
  block = KVTString();
  appletParams.clear();
  delete quorraSettings;
  quorraSettings = new ResourceGroup(KVTString("BRINDLE"), KVTString(kSettingsFile), KVTString(),
                                     KVTString(), KVTString(), kvtUser, codeToJob, ucs2ToTarget,
                                     targetToUcs2);
  int result = 0;
  try {
    int rc = 0;
    result = quorraSettings->readResourceData(rc);
  } catch (const KvtConversionException&) {
    result = -1;
  }
  if (result != 0) {
    // No settings file, or one that cannot be read: the fixed parameters alone.
    delete quorraSettings;
    quorraSettings = nullptr;
  }
  appendScopeParam(block);
  appendObjectParam(block);
  appendLocaleParam(block);
  appendKvtUserParam(block);
  appendKvtUserNameParam(block);
  appendKeyParam(block);
  appendHomeServerParam(block);
  appendCabinetsParam(block);
  appendPortParam(block);
  appendCgiParam(block);
  if (scope == kScopeUser) {
    appendFullNameParam(block, KVTString("KVT_TAG_USERNAME"));
    appendGroupParams(block);
  }
  if (quorraSettings != nullptr) {
    // The settings the fixed series did not use, in file order, each once: taken
    // from a copy of the list, since appendParam unlinks what it uses.
    std::vector<Resource*> left;
    KVTElementCursor cursor(quorraSettings->getResources());
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext())
      left.push_back(static_cast<Resource*>(cursor.element()));
    for (Resource* r : left) appendParam(block, r->getName(), r->getControlValue());
  }
  delete quorraSettings;
  quorraSettings = nullptr;
}

void TLQuorraAdminCgi::appendParam(KVTString& block, const KVTString& name, const KVTString& value) {
  KVT_TRACE_FUNCTION(fn(11));
  KVTString used(value);
  if (quorraSettings != nullptr) {
    KVTString setting = quorraSettings->getControlResourceValue(name);
    setting.strip();
    if (setting.length() != 0) {
      quorraSettings->deleteResource(name);
      used = setting;
    }
  }
  // The values come from accounts, files and the request: escaped for the attribute.
  block += paramStart;
  block += kvtHtmlEscape(name);
  block += paramMiddle;
  block += kvtHtmlEscape(used);
  block += paramEnd;
  appletParams.emplace_back(name, used);
}

void TLQuorraAdminCgi::appendScopeParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(12));
  const char* word = "GENERAL";
  if (scope == kScopeSystem) word = "SYSTEM";
  else if (scope == kScopeUser) word = "USER";
  else if (scope == kScopeGroup) word = "GROUP";
  appendParam(block, KVTString("KVT_TAG_SCOPE"), KVTString(word));
}

void TLQuorraAdminCgi::appendObjectParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(13));
  if (scope == kScopeUser) appendParam(block, KVTString("KVT_TAG_USER"), updateObject);
  else if (scope == kScopeGroup) appendParam(block, KVTString("KVT_TAG_GROUP"), updateObject);
}

void TLQuorraAdminCgi::appendLocaleParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(14));
  // The language directory's last five characters are its code ("EN_US").
  KVTString code = nlv.length() > 5 ? nlv.subString(nlv.length() - 4, 5) : nlv;
  appendParam(block, KVTString("KVT_TAG_LOCALE"), code);
}

void TLQuorraAdminCgi::appendKvtUserParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(15));
  appendParam(block, KVTString("KVT_TAG_KVTUSER"), kvtUser);
}

void TLQuorraAdminCgi::appendKvtUserNameParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(16));
  appendParam(block, KVTString("KVT_TAG_KVTUSERNAME"), fullNameOf(kvtUser));
}

void TLQuorraAdminCgi::appendKeyParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(17));
  appendParam(block, KVTString("KVT_TAG_KEY"), key);
}

void TLQuorraAdminCgi::appendCabinetsParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(18));
  appendParam(block, jobText("cabinets"), jobText(kCabinets));
}

void TLQuorraAdminCgi::appendPortParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(19));
  appendParam(block, KVTString("KVT_TAG_KVTPORT"), envValue("SERVER_PORT"));
}

void TLQuorraAdminCgi::appendCgiParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(20));
  appendParam(block, KVTString("KVT_TAG_KVTCGI"), envValue("SCRIPT_NAME"));
}

void TLQuorraAdminCgi::appendFullNameParam(KVTString& block, const KVTString& name) {
  KVT_TRACE_FUNCTION(fn(21));
  appendParam(block, name, fullNameOf(updateObject));
}

void TLQuorraAdminCgi::appendGroupParams(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(22));
  GroupInfo accounts;
  KvtStringSet groups(200);
  error_code_struct err;
  // The edited user exists (verifyUpdateObject): a failure here is the account
  // database's, and the page says so rather than show the user without groups. A few
  // direct look-ups usually answer; the reading of every account when they cannot.
  if (!accounts.findListedUserGroups(updateObject, groups) &&
      accounts.getListedUserGroups(updateObject, groups, err) != 0)
    refuseList("KVT7040");
  appendParam(block, KVTString("KVT_TAG_GROUP_COUNT"), KVTString(groups.numberOfElements()));
  int number = 0;
  KvtStringSet::Cursor cursor(groups);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext())
    appendParam(block, groupTagPrefix + KVTString(++number), cursor.element());
}

void TLQuorraAdminCgi::appendHomeServerParam(KVTString& block) {
  KVT_TRACE_FUNCTION(fn(23));
  KVTString host = envValue("SERVER_NAME");
  KvtFile* file = KVTFactory::createSimpleFile(KVTString(kHomeServerFile), codeToJob);
  if (file != nullptr) {
    file->setConverters(latin1ToTarget, targetToLatin1);
    int rc = 0;
    if (file->fileExist(rc) == 1 &&
        file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
      KVTString contents;
      int length = 0;
      bool read = false;
      try {
        read = file->readAllFile(contents, length, rc) != 0;
      } catch (const KvtConversionException&) {
        read = false;
      }
      int closeRc = 0;
      if (read && file->closeFile(closeRc)) {
        host = homeServerFrom(contents, host);
      } else {
        file->closeFileAbort(closeRc);
      }
    }
    KVTFactory::deleteKvtFile(file);
  }
  appendParam(block, jobText("user.home.server"), host);
}

KVTString TLQuorraAdminCgi::homeServerFrom(const KVTString& contents, const KVTString& fallback) {
  KVTString marker(kHomeServerMarker);
  unsigned at = contents.indexOf(marker);
  if (at == 0) return fallback;
  unsigned start = at + marker.length();
  unsigned close = contents.indexOf('"', start);
  if (close == 0) return fallback;
  KVTString host = contents.subString(start, close - start);
  host.strip();
  if (host == "0.0.0.0") return fallback;
  return host;
}

KVTString TLQuorraAdminCgi::fullNameOf(const KVTString& user) {
  KVT_TRACE_FUNCTION(fn(24));
  // An account name that fails the name check (one the account database allows and
  // these pages do not) never becomes a path: the name stands for itself.
  if (!kvtIsValidAccountName(user)) return user;
  // The user's own files, found as the startup pages find them at USER scope. The
  // paths are set here rather than through setStartupFile, which would first make
  // the system's environment-variable file: this page writes nothing.
  const TLMgrScope savedScope = scope;
  const KVTString savedObject = updateObject;
  scope = kScopeUser;
  updateObject = user;
  const KVTString folder = KVTString("tessel/userbase/users/") + objectPathPart();
  localeFileName = folder + "/envvars.kvt";
  startupFileName = folder + "/startup.kvt";
  KVTString envText;
  readLocaleFile(localeFileName, envText);
  KVTString fullName = user;
  if (!startupFileExists(startupFileName)) {
    // No file of their own: the contents would be made from the empty defaults, which
    // name no one, so the account name stands. The variable names are read all the
    // same (once a request): a missing or unreadable list is refused as it would be below.
    int rc = 0;
    if (!inetVarNamesRead) {
      if (loadInetVars(rc) != 0) getStartupContents();
      inetVarNamesRead = true;
    }
  } else {
    delete localeModel;
    localeModel = new KVTLocaleFile(kScopeUser, envText, codeToJob);
    getStartupContents();
    KVTStartupFile model(startupContents, localeModel, inetVarNames, codeToJob);
    KVTElementList inet;
    model.getAllInet(inet);
    if (auto* var = static_cast<KVTEnvironmentVar*>(inet.elementWithKey("FULL_NAME"));
        var != nullptr && var->value.length() != 0) {
      // The model keeps quotes as entities for its pages; the parameter is escaped
      // when it is written, so it takes the plain text.
      fullName = var->value;
      model.changeQuotesBack(fullName);
    }
  }
  scope = savedScope;
  updateObject = savedObject;
  return fullName;
}

// ---------------------------------------------------------------------------
// The plain-text reply

void TLQuorraAdminCgi::writeGroupUserList() {
  KVT_TRACE_FUNCTION(fn(25));
  // One reading of the accounts answers the two lists and every user's groups.
  GroupInfo accounts;
  int rc = 0;
  ObjectLists groupLists(KVTString("BRINDLE"), KVTString("GROUP"), codeToJob, &accounts);
  errorCode.bytesAvailable = 0;
  if (groupLists.setObjectLists(errorCode, rc) != 0) refuseList("KVT7040");
  KvtStringSet objects(200);
  groupLists.getAllObjs(objects);
  const std::vector<std::string> groups = texts(objects);

  ObjectLists userLists(KVTString("BRINDLE"), KVTString("USER"), codeToJob, &accounts);
  errorCode.bytesAvailable = 0;
  if (userLists.setObjectLists(errorCode, rc) != 0) refuseList("KVT7011");
  objects.removeAll();
  userLists.getAllObjs(objects);
  std::vector<ReplyUser> users;
  // One set serves every user in turn: made for each of thousands of users, its room
  // for two hundred groups cost more than the reading of the accounts.
  KvtStringSet userGroups(200);
  KvtStringSet::Cursor cursor(objects);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    userGroups.removeAll();
    errorCode.bytesAvailable = 0;
    if (accounts.getListedUserGroups(cursor.element(), userGroups, errorCode) != 0)
      refuseList("KVT7040");
    users.push_back({cursor.text(), texts(userGroups)});
  }
  // Nothing goes out before the whole reply is known.
  const std::string reply = formatGroupUserReply(groups, users);
  writeString(KVTString(reply.data(), static_cast<unsigned>(reply.size())));
}

void TLQuorraAdminCgi::refuseList(const char* messageId) {
  refuse(messageId, nullptr, 0, KvtMessage());
}
