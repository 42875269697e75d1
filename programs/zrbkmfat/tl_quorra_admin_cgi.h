// TLQuorraAdminCgi is the page of the office-suite administration program
// (kvtcgfat.exe). One request per process, in one of two modes chosen by the posted
// "KVT_TAG_CLIENT":
//  - "BRINDLE": the page "tessel/davirizu/Tmpls/brindlet.htm" (one template for all
//    languages) with the office-suite applet element, whose start parameters fill the
//    tag "KVT_SUB_APPLET_PARMS" (buildAppletParams: the scope, the edited user or
//    group, language, signed-on user, key, home server, archive, port, script name,
//    for a user the full name and groups, then the settings of
//    "tessel/userbase/SysDef/Quorra.ins"); "KVT_SUB_APPLET_TABLE" shows the same
//    parameters as table rows, so the page says something useful where the applet
//    cannot run;
//  - "BRINDLE_GET_INFO": a plain-text reply listing the groups and users of the
//    system and each user's groups (writeGroupUserList, group_user_reply.h).
//
// Both modes answer only an administrator: the web server's user must be the posted
// signed-on user, be a member of KVTAdmin and post a key the framework's signer
// issued to them (a password field alone is never enough). The lists follow the
// framework's list rule (accounts of the login range, groups of the group range and
// the product groups) and are built from one reading of the accounts. Every value put
// into the page is escaped for its place. The page only reads: it creates, locks and
// writes no file.
//
// The page object lives on the stack of the program's main; it owns its strings by
// value and the settings group only while buildAppletParams runs. Any failure is the
// framework's error page (in the plain-text mode the two-line reply), which ends the
// process.
#ifndef KVT_PROGRAMS_ZRBKMFAT_TL_QUORRA_ADMIN_CGI_H_
#define KVT_PROGRAMS_ZRBKMFAT_TL_QUORRA_ADMIN_CGI_H_

#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_string.h"
#include "pages/startup/tl_startup_cgi.h"

class ResourceGroup;

class TLQuorraAdminCgi : public TLStartupCgi {
 public:
  TLQuorraAdminCgi();
  ~TLQuorraAdminCgi() override;

  // The whole request as kvtcgfat.exe serves it: the page, or in the plain-text mode
  // the group and user reply.
  void serveRequest();

  void setHtmlTemplate() override;
  void processFormInput() override;
  void renderHtml() override;
  void buildHiddenVariables() override;

  // The plain-text mode's check: a valid key of an administrator who is the web
  // server's user. Refusals end the request with the two-line reply.
  void checkAppletKey();
  void setFiles();
  void initParamFragments();
  // The plain-text reply.
  void writeGroupUserList();

  // Fills block (emptied first) with the applet's PARAM lines.
  void buildAppletParams(KVTString& block);
  // The parameters of the last buildAppletParams as table rows (built first when
  // there was none yet).
  void buildParamTable(KVTString& rows);
  // Appends one PARAM line; a non-blank setting of the same name in the settings
  // file takes the value's place and is used up.
  void appendParam(KVTString& block, const KVTString& name, const KVTString& value);
  void appendScopeParam(KVTString& block);
  void appendObjectParam(KVTString& block);
  void appendLocaleParam(KVTString& block);
  void appendKvtUserParam(KVTString& block);
  void appendKvtUserNameParam(KVTString& block);
  void appendKeyParam(KVTString& block);
  void appendHomeServerParam(KVTString& block);
  void appendCabinetsParam(KVTString& block);
  void appendPortParam(KVTString& block);
  void appendCgiParam(KVTString& block);
  // The full name of the edited user (scope USER), under the parameter name given.
  void appendFullNameParam(KVTString& block, const KVTString& name);
  void appendGroupParams(KVTString& block);

  // The host between "-Duser.home.server=" and the next double quote of a home-server
  // file's text, stripped; fallback when there is no such host or it is "0.0.0.0".
  static KVTString homeServerFrom(const KVTString& text, const KVTString& fallback);

  KVTString paramStart;
  KVTString paramMiddle;
  KVTString paramEnd;
  KVTString groupTagPrefix;
  ResourceGroup* quorraSettings = nullptr;
  // What the last buildAppletParams passed, name and value, in order.
  std::vector<std::pair<KVTString, KVTString>> appletParams;

 private:
  // The full name a user's startup file gives (FULL_NAME), or the name itself.
  KVTString fullNameOf(const KVTString& user);
  bool inetVarNamesRead = false;  // the list of variable names was read for fullNameOf
  // "user.home.server" and the like through the code-to-job converter, when there is one.
  KVTString jobText(const char* text) const;
  // Ends the request with messageId and the job information.
  [[noreturn]] void refuseList(const char* messageId);
};

#endif  // KVT_PROGRAMS_ZRBKMFAT_TL_QUORRA_ADMIN_CGI_H_
