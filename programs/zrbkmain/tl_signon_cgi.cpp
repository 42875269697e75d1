// The sign-on page: redirect, start page, sign-on and return request.
#include "programs/zrbkmain/tl_signon_cgi.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_trace.h"
#include "pages/framework/group_info.h"
#include "pages/framework/kvt_accounts.h"
#include "foundation/kvt_name_rules.h"
#include "pages/framework/kvt_sign_key.h"

namespace {

constexpr std::uint16_t kUnit = 0x25;
constexpr std::uint16_t fid(std::uint16_t n) { return kvtFunctionId(kUnit, n); }

const char kTemplateRoot[] = "tessel/davirizu/Tmpls/";
const char kSysval[] = "*SYSVAL";
const char kCurusr[] = "*CURUSR";

KVTString envValue(const char* name) {
  const char* value = std::getenv(name);
  return KVTString(value ? value : "");
}

// Without a converter the text comes back unchanged. Convert works on a copy because the parameter
// is const.
KVTString converted(Converter* converter, const KVTString& text) {
  if (converter == nullptr) return text;
  KVTString in(text);
  KVTString out;
  int rc = 0;
  converter->Convert(in, out, rc);
  return out;
}

// What readLocale accepts: a locale string of the language table, or its five-letter
// language and country.
bool isAcceptableLocale(KVTString value) {
  if (value.length() == 5) {
    int rc = 0;
    // The short form is first looked up as a full locale string, so both forms end in the same
    // table check.
    value = KVTLang::getLocaleStringFromLangCountry(value, rc);
    if (rc != 0) return false;
  }
  return value.length() != 0 && KVTLang::isTableLocale(value);
}

}  // namespace

TLSignonCgi::TLSignonCgi() = default;
TLSignonCgi::~TLSignonCgi() = default;

// ---------------------------------------------------------------------------
// Addresses

KVTString TLSignonCgi::siteAddress() {
  // An empty result is meaningful to the caller: redirectToStartPage then sends just the path.
  KVTString host = validatedHost();
  if (host.length() == 0) return KVTString();
  return KVTString(requestScheme()) + "://" + host;
}

KVTString TLSignonCgi::baseReference(const KVTString& languageDirectory) {
  return buildServerReference(languageDirectory);
}

// ---------------------------------------------------------------------------
// Request flow

void TLSignonCgi::redirectToStartPage() {
  // The query string picks the static page: none gives admin.htm, exactly "NOJS" gives the page in
  // the system language's directory, and anything else gives kvtgr.htm. With directory EN_US and
  // prefix 'x', "NOJS" leads to /tesquill/EN_US/xnojs.htm.
  KVT_TRACE_FUNCTION(fid(1));
  KVTString directory = getNLVFor(kSysval);
  KVTString query = envValue("QUERY_STRING");
  KVTString path("/tesquill/");
  if (query.length() == 0) {
    path += "admin.htm";
  } else if (query == "NOJS") {
    path += directory;
    path += "/";
    if (getBrowserCodPDirPrefix(directory) == 'x') path += "x";
    path += "nojs.htm";
  } else {
    path += "kvtgr.htm";
  }
  // The host comes from the request: only a well-formed one goes into the answer;
  // without one the browser is sent to the path on the host it asked.
  location = KVTString("LOCATION:") + siteAddress() + path + "\n\n";
  zrbk_FFDCTraceText(static_cast<const char*>(location));
  // The location already ends in two line feeds, the empty line that closes a CGI header, so this
  // answer needs no content type.
  writeHeader(converted(codeToJob, location));
}

void TLSignonCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fid(2));
  // The system's locale, converters and language directory are set before the form is read, so
  // that the error page for a bad body already has them.
  setLocale(kSysval);
  createFileConverters(locale);
  setKvtNLV(kSysval);

  int readFailed = formData.GetPOSTData();
  if (formData.PostDataReceived() != 1 || readFailed != 0) {
    zrbk_FFDCTrace(fid(2), 1);
    const char cause = readFailed != 0 ? 1 : 2;  // body unreadable / no form data
    zrbk_FFDCTraceBytes(&cause, 1);
    KvtMessage message(KvtMessageId("KVT7004"));
    message.addJobInfo();
    renderErrorHtml(message, KvtMessage());
  }
  checkAuthentication();
  // A page of another site may not sign its visitor on and read the key.
  checkRequestOrigin();

  // A posted key selects the return path. Without one the request is a sign-on or, if no user ID
  // came either, a visit to the start page.
  KVTString postedKey = formData.ValueOf("KVT_TAG_KEY");
  if (postedKey.length() != 0) {
    // A return request: the hidden fields of the posting page, trusted only once
    // the key proves this user signed on here (readKvtKey also refuses a
    // cross-site post). A refused locale is shown in the system language, so the
    // converters are replaced only once the posted locale is known to be good.
    if (!isAcceptableLocale(formData.ValueOf("KVT_TAG_LOCALE"))) readLocale();
    deleteFileConverters();
    readLocale();
    readKvtNLV();
    readKvtUser();
    readKvtIPaddr();
    readKvtAdmin();
    readKvtTerm();
    readKvtServer();
    readKvtKey();
    // This makes main skip issuing a new key and resetting the page values, and makes
    // buildHiddenVariables skip the group look-up.
    reEntered = 1;
    checkHiddenVars();
    // The base reference with the scheme this request came in with.
    KVTString reference = baseReference(languageDirectoryOf(nlv));
    // When no reference can be built, server keeps the value it had.
    if (reference.length() != 0) server = reference;
    return;
  }
  signOn();
  if (kvtUser.length() != 0) clearPassword();
}

// Must run after sign-on is settled, since an empty kvtUser selects the start page and any other
// the main menu. setKvtNLV left nlv in job encoding, so it is converted back before the file name
// is added, as in "tessel/davirizu/Tmpls/EN_US" + "/main.htm".
void TLSignonCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fid(3));
  htmlFileName = converted(jobToCode, nlv);
  htmlFileName += kvtUser.length() == 0 ? "/startmgr.htm" : "/main.htm";
  zrbk_FFDCTraceText(static_cast<const char*>(htmlFileName));
}

void TLSignonCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fid(4));
  readHtmlTemplate(1);
  // Has to come between reading the template and substituting: it may edit htmlText itself, and it
  // completes hiddenVars, which KVT_SUB_HIDDEN hands out below.
  buildHiddenVariables();
  substituteWholeText([this](const KVTString& name, KVTString& value) {
    if (name == "KVT_SUB_SERVER") {
      value = server;
      return 1;
    }
    if (name == "KVT_SUB_HIDDEN") {
      value = hiddenVars;
      return 1;
    }
    return 0;
  });
  writeString(htmlText);
}

// ---------------------------------------------------------------------------
// Sign-on and page values

void TLSignonCgi::signOn() {
  // The posted KVT_USERID only tells whether a sign-on is wanted; its text is not used as the
  // identity. If it is empty, kvtUser is cleared and the start page follows.
  KVT_TRACE_FUNCTION(fid(5));
  KVTString userId = formData.ValueOf("KVT_USERID");
  if (userId.length() == 0) {
    kvtUser = KVTString();
    return;
  }
  // Whoever the browser claims to be, the user is the one the web server
  // authenticated, in the account database's spelling.
  kvtUser = converted(jobToCode, getRemoteUser(KVTString()));
  // Normalizing comes first, so the name check, the administrator test and the group test all see
  // the same spelling.
  normalizeUserName(kvtUser);
  zrbk_FFDCTraceText(static_cast<const char*>(kvtUser));
  if (kvtUser.length() == 0 || !kvtIsValidAccountName(kvtUser)) refuseUser("KVT7005");
  adminFlag = isAdministrator(kvtUser);
  // An administrator needs no membership in the user group; everyone else does.
  if (adminFlag == 0 && isInUserGrp(kvtUser) == 0) refuseNonMember();
}

void TLSignonCgi::clearPassword() { password = KVTString(); }

// For a signed-on user a key bound to the name and the current time is issued; the start page gets
// only the client address. A failing clock, reported as -1, is refused just like a failure to
// issue the key.
void TLSignonCgi::setKeyAndIPaddr() {
  KVT_TRACE_FUNCTION(fid(6));
  if (kvtUser.length() != 0) {
    std::time_t now = std::time(nullptr);
    // The length is passed along with the pointer, so the name signed is exactly the kvtUser
    // string.
    std::string signedKey;
    if (now == static_cast<std::time_t>(-1) ||
        !kvt::issueSignKey(std::string(static_cast<const char*>(kvtUser), kvtUser.length()), now,
                           signedKey)) {
      // Without the installation's secret no page could be trusted later on.
      refuseUser("KVT7005");
    }
    key = KVTString(signedKey.c_str());
  }
  kvtIPaddr = envValue("REMOTE_ADDR");
}

void TLSignonCgi::setPageValues() {
  KVT_TRACE_FUNCTION(fid(7));
  // The language moves from the system's to the current user's. The locale comes first because the
  // new converters are created from it, and the old converters are deleted before they are
  // replaced.
  setLocale(kCurusr);
  deleteFileConverters();
  createFileConverters(locale);
  setKvtNLV(kCurusr);

  if (kvtUser.length() == 0) {
    // The hidden field is appended while server holds the bare SERVER_NAME; further down server is
    // overwritten with the base reference that KVT_SUB_SERVER puts on the page.
    server = envValue("SERVER_NAME");
    appendKvtServer();
    appendKvtNLV();
    appendLocale();
    getProductId(productId);
    appendKvtProd();
    appendShowLogon();
    appendPlatform();
    appendPrefix(getNLVFor(kSysval));
  }
  KVTString directory = getNLVFor(kCurusr);
  server = converted(codeToJob, baseReference(directory));
  zrbk_FFDCTraceText(static_cast<const char*>(server));
  checkTermBrowser();
}

void TLSignonCgi::checkTermBrowser() {
  KVTString agent = envValue("HTTP_USER_AGENT");
  // indexOf counts from 1 and gives 0 for no match, so "NAV/4.0", matching at position 1, sets the
  // flag. The comparison is case-sensitive.
  termFlag = (agent.indexOf("TLB") != 0 || agent.indexOf("NAV") != 0) ? 1 : 0;
}

void TLSignonCgi::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fid(8));
  if (kvtUser.length() == 0) {
    // The start page's fields were already appended by setPageValues; here only the first digit
    // run is blanked. Positions count from 1 and the range includes both ends: a run found at 3
    // covers 3 to 12, ten characters for ten blanks.
    unsigned pos = htmlText.indexOf("0123456789");
    if (pos != 0) htmlText.replace("          ", pos, pos + 9);
    return;
  }
  getProductId(productId);
  appendKvtProd();
  appendSignOnFields();
  appendKvtServer();
  appendPrefix(getNLVFor(kCurusr));
  // Done only for a fresh sign-on; a page rebuilt from posted fields leaves out the profile and
  // SHOWBRINDLE fields appended here.
  if (reEntered == 0) {
    error_code_struct err;
    profileIsGroup = 0;
    GroupInfo groups;
    KVTString name(kvtUser);
    // One look-up usually tells; the whole group list when it cannot.
    if (!groups.findIsGroup(name, profileIsGroup)) groups.isGroup(name, profileIsGroup, err);
    appendProfile();
    showBrindleFlag = showBrindle();
    appendShowBrindle();
  }
}

void TLSignonCgi::appendKvtProd() { appendHiddenString("KVT_TAG_PROD", productId); }
void TLSignonCgi::appendShowLogon() { appendHiddenString("KVT_TAG_SHOWLOGON", getShowLogonValue()); }
void TLSignonCgi::appendPlatform() { appendHiddenString("KVT_TAG_PLATFORM", getPlatformValue()); }
void TLSignonCgi::appendProfile() {
  appendHiddenString("KVT_TAG_PROFILE", profileIsGroup == 1 ? "GROUP" : "USER");
}
void TLSignonCgi::appendPrefix(const KVTString& languageDirectory) {
  // The prefix is a single character, so it is given a terminator to be passed as a string.
  char prefix[2] = {getBrowserCodPDirPrefix(languageDirectory), '\0'};
  appendHiddenString("KVT_TAG_PREFIX", prefix);
}
void TLSignonCgi::appendShowBrindle() {
  appendHiddenString("KVT_TAG_SHOWBRINDLE", showBrindleFlag == 1 ? "YES" : "NO");
}

// ---------------------------------------------------------------------------
// Language

KVTString TLSignonCgi::resolveLanguage(const KVTString& selector, bool wantLocale) {
  // Works in two steps: the platform gives the language ID for the selector, then the table maps
  // it to a locale or a language directory. A failed first step ends in KVT7032 with the
  // platform's own message as diagnostic, a failed mapping in KVT7051. Nothing is returned after
  // either, because the error page ends the process.
  error_code_struct err;
  KVTString langId = getLangIdFromPlatform(selector, err, KVTString());
  int rc = 0;
  KVTString result;
  if (!err.failed()) {
    result = wantLocale ? KVTLang::getLocaleStringFromServer(langId, rc)
                        : KVTLang::getKvtNLVFromServer(langId, rc);
  }
  if (!err.failed() && rc == 0) return result;

  nlv = "          ";
  if (!err.failed()) {
    KvtMessage message(KvtMessageId("KVT7051"));
    KVTString id(langId);
    message.addParm(id, 3);
    message.addJobInfo();
    logLangIdMappingError(wantLocale ? "LOCLMAPFAIL" : "LANGMAPFAIL", "KVT7051", langId);
    renderErrorHtml(message, KvtMessage());
  }
  KvtMessage message(KvtMessageId("KVT7032"));
  message.addJobInfo();
  KVTString diagId(KVTString(err.messageId, 7));
  KvtMessage diagnostic{KvtMessageId(diagId)};
  // With 40 bytes available, 24 go into the diagnostic as its parameter; with 16 or fewer it gets
  // none.
  int dataLength = err.bytesAvailable - 16;
  if (dataLength > 0) {
    KVTString data(err.messageData, static_cast<unsigned>(dataLength));
    diagnostic.addParm(data, dataLength);
  }
  renderErrorHtml(message, diagnostic);
}

KVTString TLSignonCgi::getLocaleFor(const KVTString& selector) {
  KVT_TRACE_FUNCTION(fid(9));
  return resolveLanguage(selector, true);
}

KVTString TLSignonCgi::getNLVFor(const KVTString& selector) {
  KVT_TRACE_FUNCTION(fid(10));
  return resolveLanguage(selector, false);
}

void TLSignonCgi::setLocale(const KVTString& selector) { locale = getLocaleFor(selector); }

void TLSignonCgi::setKvtNLV(const KVTString& selector) {
  KVT_TRACE_FUNCTION(fid(11));
  // getNLVFor gives only the directory name, such as EN_US; nlv is to hold the whole template path
  // in job encoding.
  KVTString directory = converted(codeToJob, KVTString(kTemplateRoot) + getNLVFor(selector));
  KvtFile* file = KVTFactory::createHtmlTemplateFile(directory, nullptr);
  int rc = 0;
  int exists = file != nullptr ? file->fileExist(rc) : 0;
  // Released before the check, since the error page below does not come back. A null file counts
  // as a missing directory.
  KVTFactory::deleteKvtFile(file);
  if (!exists) {
    nlv = "          ";
    KvtMessage message(KvtMessageId("KVT7032"));
    message.addJobInfo();
    renderErrorHtml(message, KvtMessage());
  }
  // Set only once the directory is known to exist, because setHtmlTemplate builds the template's
  // path from it.
  nlv = directory;
}
