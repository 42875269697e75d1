// TLMgrCGI: the hidden form variables (read and append) and the authority checks.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_http_answer.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_trace.h"
#include "pages/framework/kvt_accounts.h"
#include "foundation/kvt_name_rules.h"
#include "pages/framework/kvt_sign_key.h"
#include "pages/framework/tl_common_cgi.h"
#include "pages/framework/tl_list_cgi.h"
#include "pages/framework/tl_mgr_cgi.h"

namespace {

const char kNlvRoot[] = "tessel/davirizu/Tmpls/";

const char* const kClientTypes[] = {"TL5250", "TL3270", "DSKWM", "TERMINAL", "RUN",
                                    "MENUITEM", "SET", "TLB", "NAV", "INET",
                                    "JVMAV", "LANG", "USRGRP", "PRINTER", "BRINDLE"};

KVTString envValue(const char* name) {
  const char* value = std::getenv(name);
  return KVTString(value != nullptr ? value : "");
}

bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// host[:port] as a browser sends it: a DNS name or IPv4 address, or an IPv6
// address in brackets, then an optional port of 1 to 5 digits.
bool isWellFormedHost(const KVTString& text) {
  std::string h(static_cast<const char*>(text), text.length());
  if (h.empty() || h.size() > 255) return false;
  size_t portStart = std::string::npos;
  if (h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos || close < 3) return false;
    for (size_t i = 1; i < close; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(h[i])) && h[i] != ':' && h[i] != '.') return false;
    if (close + 1 < h.size()) {
      if (h[close + 1] != ':') return false;
      portStart = close + 2;
    }
  } else {
    size_t colon = h.find(':');
    size_t nameEnd = colon == std::string::npos ? h.size() : colon;
    if (nameEnd == 0 || h[0] == '.' || h[0] == '-') return false;
    for (size_t i = 0; i < nameEnd; ++i)
      if (!isHostChar(h[i])) return false;
    if (colon != std::string::npos) portStart = colon + 1;
  }
  if (portStart != std::string::npos) {
    size_t digits = h.size() - portStart;
    if (digits < 1 || digits > 5) return false;
    for (size_t i = portStart; i < h.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(h[i]))) return false;
  }
  return true;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "host:80" and "host" name the same place for http, "host:443" and "host" for https.
std::string withoutDefaultPort(std::string authority, const std::string& scheme) {
  const std::string port = scheme == "https" ? ":443" : ":80";
  if (authority.size() > port.size() &&
      authority.compare(authority.size() - port.size(), port.size(), port) == 0)
    authority.erase(authority.size() - port.size());
  return lowerAscii(authority);
}

}  // namespace

// ---------------------------------------------------------------------------
// Refusals

namespace {

// What a refused read notes in its trace record: 2 for an empty value; else 1,
// and with `withText` the refused text as far as the record reaches.
void noteRefusal(const KVTString& value, bool withText) {
  int why = value.length() == 0 && withText ? 2 : 1;
  zrbk_FFDCTraceBytes(&why, 4);
  if (withText && why == 1) zrbk_FFDCTraceText(static_cast<const char*>(value));
}

}  // namespace

void TLMgrCGI::readYesNoField(const char* field, int& flag, bool traceRefusal) {
  KVTString value = formData.ValueOf(field);
  if (value == "YES") {
    flag = 1;
  } else if (value == "NO") {
    flag = 0;
  } else {
    if (traceRefusal) noteRefusal(value, true);
    refuseField(field);
  }
}

void TLMgrCGI::refuseNaming(const char* messageId, const char* what, int width) {
  KvtMessage message{KvtMessageId(messageId)};
  KVTString name(what);
  message.addParm(name, width);
  message.addJobInfo();
  renderErrorHtml(message, KvtMessage());
}

void TLMgrCGI::refuseField(const char* field) { refuseNaming("KVT7002", field, 30); }

void TLMgrCGI::refuseNonMember() { refuseNaming("KVT7069", static_cast<const char*>(kvtUser), 255); }

void TLMgrCGI::refuseNameNotTyped(const char* field) {
  const char* kind = std::strcmp(field, "KVT_TAG_GROUP") == 0  ? "group"
                     : std::strcmp(field, "KVT_TAG_TERM") == 0 ? "terminal"
                                                                : "user";
  refuseNaming("KVT7057", kind, 10);
}

void TLMgrCGI::refuseUser(const char* messageId) {
  KvtMessage message{KvtMessageId(messageId)};
  KVTString user(kvtUser);
  message.addParm(user, 20);
  message.addJobInfo();
  renderErrorHtml(message, KvtMessage());
}

void TLMgrCGI::refuseOtherAccountForm() {
  KvtMessage message{KvtMessageId("KVT7070")};
  KVTString signedOn(normalizedRemoteUser());
  if (signedOn.length() == 0) signedOn = getRemoteUser(KVTString());
  KVTString formAccount(kvtUser);
  message.addParm(signedOn, 255);
  message.addParm(formAccount, 20);
  message.addJobInfo();
  renderErrorHtml(message, KvtMessage());
}

// ---------------------------------------------------------------------------
// Reads

void TLMgrCGI::readClientType() {
  KVT_TRACE_FUNCTION(0x1902);
  zrbk_FFDCTrace(0x1902, 6);
  KVTString value = formData.ValueOf("KVT_TAG_CLIENT");
  for (const char* client : kClientTypes) {
    if (value == client) {
      clientType = value;
      return;
    }
  }
  if (value == "BRINDLE_GET_INFO") {
    clientType = value;
    isJavaCGI = 1;
    return;
  }
  noteRefusal(value, false);
  refuseField("KVT_TAG_CLIENT");
}

void TLMgrCGI::readScopeType() {
  KVT_TRACE_FUNCTION(0x1905);
  zrbk_FFDCTrace(0x1905, 10);
  KVTString value = formData.ValueOf("KVT_TAG_SCOPE");
  if (value == "SYSTEM") scope = kScopeSystem;
  else if (value == "TERM") scope = kScopeTerm;
  else if (value == "USER") scope = kScopeUser;
  else if (value == "GROUP") scope = kScopeGroup;
  else if (value == "GENERAL") scope = kScopeGeneral;
  else {
    noteRefusal(value, true);
    refuseField("KVT_TAG_SCOPE");
  }
}

void TLMgrCGI::readUpdateObject() {
  KVT_TRACE_FUNCTION(0x1908);
  zrbk_FFDCTrace(0x1908, 14);
  const char* field = "";
  int valid = 1;
  switch (scope) {
    case kScopeSystem:
      updateObject = "SYSTEM";
      break;
    case kScopeGeneral:
      updateObject = "GENERAL";
      break;
    // The name as posted passes the name check before anything reads it: the account
    // look-up drops a "DOMAIN\" or "folder/" prefix, so "user1/../admin2" would
    // otherwise come back as another account's name.
    case kScopeUser:
      field = "KVT_TAG_USER";
      updateObject = formData.ValueOf(field);
      valid = kvtIsValidAccountName(updateObject);
      if (valid) normalizeUserName(updateObject);
      valid = valid && kvtIsValidAccountName(updateObject);
      break;
    case kScopeGroup:
      field = "KVT_TAG_GROUP";
      updateObject = formData.ValueOf(field);
      valid = kvtIsValidAccountName(updateObject);
      if (valid) normalizeGroupName(updateObject);
      valid = valid && kvtIsValidAccountName(updateObject);
      break;
    case kScopeTerm:
      field = "KVT_TAG_TERM";
      updateObject = formData.ValueOf(field);
      normalizeTerminalName(updateObject);
      // The get pages remove the colons of a terminal address later on.
      valid = kvtIsValidTerminalNameWithColons(updateObject);
      break;
    default:
      break;
  }
  // A user or group name typed to open its settings comes back on the scope page, as
  // typed, with a notice: a typo is not a form that lost its data.
  if ((updateObject.length() == 0 || !valid) && (scope == kScopeUser || scope == kScopeGroup) &&
      answersTypedObjectName)
    answerObjectNameAsTyped(field, formData.ValueOf(field).length() == 0 ? RefusedWhy::kNameNotTyped
                                                                         : RefusedWhy::kObjectName);
  // A terminal name left empty on the terminals' page comes back there, as the users'
  // and groups' names do on theirs.
  if (updateObject.length() == 0 && scope == kScopeTerm && answersTypedTerminalName) answerTerminalNameAsTyped(true);
  // An empty name is a field left empty on a choice page: said in those words, not
  // as a page that lost its data.
  if (updateObject.length() == 0 && *field != '\0') refuseNameNotTyped(field);
  // A terminal name typed to open its page comes back on the terminals' page, as typed.
  if (!valid && scope == kScopeTerm && answersTypedTerminalName) answerTerminalNameAsTyped();
  // A name that could leave its folder is never kept.
  if (updateObject.length() == 0 || !valid) {
    updateObject = KVTString();
    refuseField(field);
  }
}

void TLMgrCGI::readKvtUser() {
  KVT_TRACE_FUNCTION(0x190A);
  zrbk_FFDCTrace(0x190A, 18);
  KVTString value = formData.ValueOf("KVT_TAG_KVTUSER");
  // The signed-on user's name is always a well-formed account name; anything else
  // (a control character, say) was never written by a page of ours.
  if (value.length() == 0 || !kvtIsValidAccountName(value)) refuseField("KVT_TAG_KVTUSER");
  kvtUser = value;
}

void TLMgrCGI::readKvtIPaddr() {
  KVT_TRACE_FUNCTION(0x1911);
  zrbk_FFDCTrace(0x1911, 24);
  KVTString value = formData.ValueOf("KVT_TAG_KVTIPADDR");
  if (!kvtIsIpAddress(value)) refuseField("KVT_TAG_KVTIPADDR");
  kvtIPaddr = value;
}

void TLMgrCGI::readKvtTerm() {
  KVT_TRACE_FUNCTION(0x1913);
  zrbk_FFDCTrace(0x1913, 28);
  readYesNoField("KVT_TAG_KVTTERM", termFlag, true);
}

void TLMgrCGI::readKvtAdmin() {
  KVT_TRACE_FUNCTION(0x1915);
  zrbk_FFDCTrace(0x1915, 32);
  readYesNoField("KVT_TAG_KVTADMIN", adminFlag, true);
}

void TLMgrCGI::readKvtKey() {
  KVT_TRACE_FUNCTION(0x1917);
  zrbk_FFDCTrace(0x1917, 36);
  KVTString value = formData.ValueOf("KVT_TAG_KEY");
  // A page of another site has no key to send: that it came from there is what
  // the refusal says.
  checkRequestOrigin();
  if (value.length() == 0) refuseField("KVT_TAG_KEY");
  // The key must have been issued at sign-on to the user the web server
  // authenticated, and not too long ago.
  const KVTString& remote = normalizedRemoteUser();
  kvt::SignKeyStatus status = kvt::verifySignKey(
      std::string(static_cast<const char*>(value), value.length()),
      std::string(static_cast<const char*>(remote), remote.length()), std::time(nullptr));
  if (status != kvt::SignKeyStatus::kValid) refuseField("KVT_TAG_KEY");
  key = value;
}

void TLMgrCGI::readKvtNLV() {
  KVT_TRACE_FUNCTION(0x1919);
  zrbk_FFDCTrace(0x1919, 40);
  KVTString value = formData.ValueOf("KVT_TAG_NLV");
  if (languageDirectoryOf(value).length() == 0) refuseField("KVT_TAG_NLV");
  nlv = value;
}

void TLMgrCGI::readKvtServer() {
  KVT_TRACE_FUNCTION(0x192B);
  zrbk_FFDCTrace(0x192B, 44);
  KVTString value = formData.ValueOf("KVT_TAG_SERVER");
  if (value.length() == 0 || kvtHasControlCharacter(value)) refuseField("KVT_TAG_SERVER");
  // The posted text is only a sign of presence: the base reference that goes
  // into the page is rebuilt from the validated host and language directory.
  KVTString reference = buildServerReference(languageDirectoryOf(nlv));
  if (reference.length() == 0) refuseField("KVT_TAG_SERVER");
  server = reference;
}

void TLMgrCGI::readLocale() {
  KVT_TRACE_FUNCTION(0x1944);
  zrbk_FFDCTrace(0x1944, 82);
  KVTString value = formData.ValueOf("KVT_TAG_LOCALE");
  if (value.length() == 0) refuseField("KVT_TAG_LOCALE");
  if (value.length() == 5) {
    int rc = 0;
    KVTString widened = KVTLang::getLocaleStringFromLangCountry(value, rc);
    if (rc != 0) refuseField("KVT_TAG_LOCALE");
    value = widened;
  }
  // Only the language table's own locale strings reach setlocale and iconv.
  if (!KVTLang::isTableLocale(value)) refuseField("KVT_TAG_LOCALE");
  locale = value;
  createFileConverters(locale);
}

// ---------------------------------------------------------------------------
// Appends

void TLMgrCGI::readSignOnFields() {
  readKvtUser();
  readKvtTerm();
  readKvtIPaddr();
  readKvtAdmin();
  readKvtKey();
  readKvtServer();
  readClientType();
}

void TLMgrCGI::appendSignOnFields() {
  appendKvtUser();
  appendKvtIPaddr();
  appendKvtTerm();
  appendKvtAdmin();
  appendKvtKey();
  appendKvtNLV();
  appendLocale();
}

void TLMgrCGI::appendHiddenString(const KVTString& name, const KVTString& value) {
  KVT_TRACE_FUNCTION(0x1939);
  zrbk_FFDCTrace(0x1939, 57);
  zrbk_FFDCTraceText(static_cast<const char*>(name));
  // The sign-on key is a session credential: it stays out of the dump files.
  if (name != "KVT_TAG_KEY") zrbk_FFDCTraceText(static_cast<const char*>(value));
  // The field is put together first and appended once: a page has dozens of them.
  auto append = [](std::string& field, const KVTString& text) {
    field.append(static_cast<const char*>(text), text.length());
  };
  std::string field;
  field.reserve(hiddenPrefix.length() + name.length() + value.length() + 4 * quote.length() + 16);
  append(field, hiddenPrefix);
  kvtAppendHtmlEscaped(field, static_cast<const char*>(name), name.length());
  append(field, quote);
  field += " VALUE=";
  append(field, quote);
  kvtAppendHtmlEscaped(field, static_cast<const char*>(value), value.length());
  append(field, quote);
  field += ">\n";
  hiddenVars += KVTString(field.data(), static_cast<unsigned>(field.size()));
}

void TLMgrCGI::appendObjectPageFields() {
  appendScopeType();
  appendUpdateObject();
  appendSignOnFields();
  appendKvtServer();
  appendClientType();
}

void TLMgrCGI::appendClientType() {
  KVT_TRACE_FUNCTION(0x1904);
  appendHiddenString("KVT_TAG_CLIENT", clientType);
}

void TLMgrCGI::appendScopeType() {
  KVT_TRACE_FUNCTION(0x1906);
  const char* word = "";
  switch (scope) {
    case kScopeSystem: word = "SYSTEM"; break;
    case kScopeUser: word = "USER"; break;
    case kScopeTerm: word = "TERM"; break;
    case kScopeGroup: word = "GROUP"; break;
    case kScopeGeneral: word = "GENERAL"; break;
    default: break;
  }
  appendHiddenString("KVT_TAG_SCOPE", word);
}

void TLMgrCGI::appendUpdateObject() {
  KVT_TRACE_FUNCTION(0x1909);
  if (scope == kScopeSystem) return;
  const char* field = "";
  if (scope == kScopeTerm) field = "KVT_TAG_TERM";
  else if (scope == kScopeUser) field = "KVT_TAG_USER";
  else if (scope == kScopeGroup) field = "KVT_TAG_GROUP";
  // Trimmed here; appendHiddenString escapes it (a quote becomes "&quot;").
  KVTString value(updateObject);
  value.stripLeading();
  value.stripTrailing();
  appendHiddenString(field, value);
}

void TLMgrCGI::appendKvtUser() {
  KVT_TRACE_FUNCTION(0x1910);
  appendHiddenString("KVT_TAG_KVTUSER", kvtUser);
}

void TLMgrCGI::appendKvtIPaddr() {
  KVT_TRACE_FUNCTION(0x1912);
  appendHiddenString("KVT_TAG_KVTIPADDR", kvtIPaddr);
}

void TLMgrCGI::appendKvtTerm() {
  KVT_TRACE_FUNCTION(0x1914);
  appendHiddenString("KVT_TAG_KVTTERM", termFlag == 1 ? "YES" : "NO");
}

void TLMgrCGI::appendKvtAdmin() {
  KVT_TRACE_FUNCTION(0x1916);
  appendHiddenString("KVT_TAG_KVTADMIN", adminFlag == 1 ? "YES" : "NO");
}

void TLMgrCGI::appendKvtKey() {
  KVT_TRACE_FUNCTION(0x1918);
  appendHiddenString("KVT_TAG_KEY", key);
}

void TLMgrCGI::appendKvtNLV() {
  KVT_TRACE_FUNCTION(0x191A);
  appendHiddenString("KVT_TAG_NLV", nlv);
}

void TLMgrCGI::appendKvtServer() {
  KVT_TRACE_FUNCTION(0x192C);
  appendHiddenString("KVT_TAG_SERVER", server);
}

void TLMgrCGI::appendLocale() {
  KVT_TRACE_FUNCTION(0x1945);
  appendHiddenString("KVT_TAG_LOCALE", locale);
}

// ---------------------------------------------------------------------------
// Host, base reference and language directory

KVTString TLMgrCGI::validatedHost() {
  KVTString host = getKvtHostValue(nullptr);
  if (!isWellFormedHost(host)) {
    // HTTP_HOST comes from the browser; the server's own name is the fallback.
    host = envValue("SERVER_NAME");
    if (host.indexOf(':') == 0) {
      KVTString port = envValue("SERVER_PORT");
      if (port.length() != 0 && port != "80") host += KVTString(":") + port;
    }
    if (!isWellFormedHost(host)) return KVTString();
  }
  return host;
}

const char* TLMgrCGI::requestScheme() {
  const char* https = std::getenv("HTTPS");
  if (https != nullptr && strcasecmp(https, "on") == 0) return "https";
  const char* scheme = std::getenv("REQUEST_SCHEME");
  if (scheme != nullptr && strcasecmp(scheme, "https") == 0) return "https";
  return "http";
}

KVTString TLMgrCGI::buildServerReference(const KVTString& languageDirectory) {
  KVTString host = validatedHost();
  bool known = false;
  for (int row = 0; row < KVTLang::kRows && !known; ++row)
    known = languageDirectory == KVTLang::LangLocaleArray[row][KVTLang::kProductNLV];
  if (host.length() == 0 || !known) return KVTString();
  return KVTString("<BASE HREF=") + requestScheme() + "://" + host + "/tesquill/" +
         languageDirectory + "/>";
}

KVTString TLMgrCGI::nlvPathOf(const KVTString& languageDirectory) {
  return KVTString(kNlvRoot) + languageDirectory;
}

KVTString TLMgrCGI::languageDirectoryOf(const KVTString& nlvPath) {
  for (int row = 0; row < KVTLang::kRows; ++row) {
    const char* directory = KVTLang::LangLocaleArray[row][KVTLang::kProductNLV];
    if (nlvPath == nlvPathOf(directory)) return KVTString(directory);
  }
  return KVTString();
}

// ---------------------------------------------------------------------------
// Checks

void TLMgrCGI::checkAuthentication() {
  KVT_TRACE_FUNCTION(0x1940);
  zrbk_FFDCTrace(0x1940, 74);
  // The web server authenticates (HTTP Basic); a refused groupware logon shows here.
  if (getAuthType() != "Basic") refuseUser("KVT7005");
}

const KVTString& TLMgrCGI::normalizedRemoteUser() {
  if (!remoteAccountKnown) {
    remoteAccount = getRemoteUser(KVTString());
    normalizeUserName(remoteAccount);
    remoteAccountKnown = true;
  }
  return remoteAccount;
}

bool TLMgrCGI::remoteUserIsKvtUser() { return normalizedRemoteUser() == kvtUser; }

void TLMgrCGI::checkHiddenVars() {
  KVT_TRACE_FUNCTION(0x1941);
  zrbk_FFDCTrace(0x1941, 76);
  checkRequestOrigin();
  if (kvtUser.length() == 0) refuseUser("KVT7005");
  if (!remoteUserIsKvtUser()) refuseOtherAccountForm();
  // The other group is asked only on the way to a refusal: an account taken out of
  // both groups since it signed on is told so, not sent round to the same error.
  if (adminFlag == 1) {
    if (isAdministrator(kvtUser) == 1) return;
    if (isInUserGrp(kvtUser) != 1) refuseNonMember();
    refuseUser("KVT7020");
  }
  if (isInUserGrp(kvtUser) == 1) return;
  if (isAdministrator(kvtUser) != 1) refuseNonMember();
  refuseUser("KVT7005");
}

namespace {

// True when `url` names this server: an http or https address whose host and port are
// the request's own, followed by a path, query or fragment only when `withPath` (a
// Referer; an Origin has none). Anything else ("null", a user part, another scheme)
// counts as foreign.
bool namesThisSite(const KVTString& urlText, bool withPath) {
  std::string url(static_cast<const char*>(urlText), urlText.length());
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  const std::string scheme = lowerAscii(url.substr(0, sep));
  std::string authority = url.substr(sep + 3);
  if (withPath) authority = authority.substr(0, authority.find_first_of("/?#"));
  if ((scheme != "http" && scheme != "https") || authority.empty() ||
      authority.find_first_of("/?#@") != std::string::npos) {
    return false;
  }
  KVTString host = envValue("HTTP_HOST");
  if (host.length() == 0) host = TLMgrCGI::validatedHost();
  std::string own(static_cast<const char*>(host), host.length());
  return !own.empty() && withoutDefaultPort(authority, scheme) == withoutDefaultPort(own, scheme);
}

}  // namespace

void TLMgrCGI::checkRequestOrigin() {
  if (envValue("REQUEST_METHOD") != "POST") return;
  // The refusal says that the request came from another site and names it as the
  // browser did, so that neither the administrator nor the log takes it for a
  // form that lost its key.
  const KVTString origin = envValue("HTTP_ORIGIN");
  const KVTString referer = envValue("HTTP_REFERER");
  if (envValue("HTTP_SEC_FETCH_SITE") == "cross-site") {
    const KVTString site = origin.length() != 0    ? origin
                           : referer.length() != 0 ? referer
                                                   : KVTString("Sec-Fetch-Site: cross-site");
    refuseNaming("KVT7062", site, 255);
  }
  // A browser that sends no Origin (older ones, some same-origin forms) may still send
  // the page the form came from; either one naming another site refuses the post.
  // Neither one present is accepted: the signed key still guards the form.
  if (origin.length() != 0 && !namesThisSite(origin, false)) refuseNaming("KVT7062", origin, 255);
  if (referer.length() != 0 && !namesThisSite(referer, true)) refuseNaming("KVT7062", referer, 255);
}

void TLMgrCGI::checkUpdateObjectAccess(int writes) {
  KVT_TRACE_FUNCTION(0x1948);
  checkHiddenVars();
  // The object's name, as the page will use it.
  const char* field = "";
  int valid = 1;
  switch (scope) {
    case kScopeUser:
    case kScopeUserAlias:
      field = "KVT_TAG_USER";
      valid = kvtIsValidAccountName(updateObject);
      break;
    case kScopeGroup:
      field = "KVT_TAG_GROUP";
      valid = kvtIsValidAccountName(updateObject);
      break;
    case kScopeTerm:
    case kScopeTermAlias:
      field = "KVT_TAG_TERM";
      valid = kvtIsValidTerminalName(updateObject);
      break;
    case kScopeSystem:
      valid = updateObject == "SYSTEM";
      break;
    case kScopeGeneral:
      valid = updateObject == "GENERAL";
      break;
    default:
      break;
  }
  if (!valid) refuseField(field);
  if (adminFlag == 1) return;
  // A user reaches only what is theirs.
  switch (scope) {
    case kScopeUser:
    case kScopeUserAlias:
      if (updateObject != kvtUser) refuseUser("KVT7020");
      break;
    case kScopeGroup:
      // Read-only: the group profile that bears the user's own name.
      if (writes != 0 || updateObject != kvtUser) refuseUser("KVT7020");
      break;
    default:
      // SYSTEM, TERM, GENERAL: read-only views of the shipped defaults.
      if (writes != 0) refuseUser("KVT7020");
      break;
  }
}

void TLMgrCGI::answerTerminalNameAsTyped(bool leftEmpty) {
  TLListCGI list;
  replayFormTo(list);
  list.noteRefusedValue("KVT_TAG_TERM", formData.ValueOf("KVT_TAG_TERM"),
                        leftEmpty ? RefusedWhy::kNameNotTyped : RefusedWhy::kTerminalName);
  list.processFormInput();
  list.writeContentType();
  list.setupEnvironment();
  list.setHtmlTemplate();
  list.renderHtml();
  list.restoreEnvironment();
  // The answer is complete: nothing of the page that was asked for runs.
  flushAnswer();
  _exit(0);
}

void TLMgrCGI::answerObjectNameAsTyped(const char* field, RefusedWhy why) {
  // The page that was asked for may have set up the environment already (a name that
  // names no user is found only when it is looked up).
  if (envSet != 0) restoreEnvironment();
  TLCommonCGI scopePage;
  replayFormTo(scopePage);
  scopePage.noteRefusedValue(field, formData.ValueOf(field), why);
  scopePage.TLCommonCGI::processFormInput();
  scopePage.writeContentType();
  scopePage.setupEnvironment();
  scopePage.TLCommonCGI::setHtmlTemplate();
  scopePage.TLCommonCGI::renderHtml();
  scopePage.restoreEnvironment();
  // The answer is complete: nothing of the page that was asked for runs.
  flushAnswer();
  _exit(0);
}

KVTString TLMgrCGI::objectPathPart() const {
  KVTString name(updateObject);
  kvtConvertInPlace(jobToCode, name);
  return name;
}
