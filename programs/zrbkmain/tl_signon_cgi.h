// TLSignonCgi is the page of the sign-on program (kvtcgain.exe), the entrance of the
// web administration. One request per process; main drives it:
//   - not a POST: redirectToStartPage, a bare "LOCATION:" answer to a static page
//     below "/tesquill/";
//   - a POST without "KVT_TAG_KEY" and without "KVT_USERID": the start page
//     "startmgr.htm";
//   - a POST with "KVT_USERID": sign-on of the user the web server authenticated
//     (REMOTE_USER), the main menu "main.htm" with a newly issued, signed key;
//   - a POST with "KVT_TAG_KEY": the main menu rebuilt from the posted hidden fields,
//     once the key, the origin and the user have been verified.
// The page object lives on main's stack and owns its strings by value. Any failure
// is the framework's error page, which ends the process.
#pragma once

#include "foundation/kvt_string.h"
#include "pages/framework/tl_mgr_cgi.h"

class TLSignonCgi : public TLMgrCGI {
 public:
  TLSignonCgi();
  ~TLSignonCgi() override;

  void redirectToStartPage();
  void setHtmlTemplate() override;
  void processFormInput() override;
  void renderHtml() override;
  void buildHiddenVariables() override;

  void signOn();
  void clearPassword();
  void setKeyAndIPaddr();
  void setPageValues();
  void checkTermBrowser();

  void appendKvtProd();
  void appendShowLogon();
  void appendPlatform();
  void appendProfile();
  void appendPrefix(const KVTString& languageDirectory);
  void appendShowBrindle();

  // Language selectors: "*SYSVAL" (the system's) and "*CURUSR" (the user's).
  KVTString getLocaleFor(const KVTString& selector);
  KVTString getNLVFor(const KVTString& selector);
  void setLocale(const KVTString& selector);
  void setKvtNLV(const KVTString& selector);

  // scheme "://" validated host; empty when the host is not well formed.
  static KVTString siteAddress();
  // "<BASE HREF=" scheme "://" host "/tesquill/" directory "/>", or empty.
  static KVTString baseReference(const KVTString& languageDirectory);

  int reEntered = 0;
  KVTString location;
  KVTString productId;
  int profileIsGroup = 0;
  int showBrindleFlag = 0;

 private:
  // getLocaleFor and getNLVFor: one scheme, two lookups.
  KVTString resolveLanguage(const KVTString& selector, bool wantLocale);
};
