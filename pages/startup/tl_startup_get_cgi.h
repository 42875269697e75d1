// TLStartupGetCgi shows one scope's startup settings: the programs the terminals
// start (RUN), their menu entries (MENUITEM), the plain environment variables (SET)
// or the Internet variables (INET), by the posted "KVT_TAG_CLIENT", at SYSTEM,
// GROUP or USER scope. It reads the scope's startup.kvt (or the default that
// sources the level above) and envvars.kvt and renders them (TLStartupRender).
//
// The page is a view: it creates, locks and writes nothing of the scope (only the
// framework's system "envvars.kvt" is created when missing, by setLocaleFile). A
// non-administrator reaches their own USER scope and the read-only views the
// framework's checkUpdateObjectAccess allows.
#ifndef KVT_PAGES_STARTUP_TL_STARTUP_GET_CGI_H_
#define KVT_PAGES_STARTUP_TL_STARTUP_GET_CGI_H_

#include "pages/startup/tl_startup_cgi.h"

class TLStartupGetCgi : public TLStartupCgi {
 public:
  TLStartupGetCgi();
  ~TLStartupGetCgi() override;

  // The whole request as kvtcgsgt.exe serves it.
  void serveRequest();

  // The posted form, the sign-on state's hidden fields, the command type and the
  // authority checks; every failure is the error page.
  void processFormInput() override;
  // The scope's file paths, then the template.
  void setFiles();
  void setHtmlTemplate() override;
};

#endif  // KVT_PAGES_STARTUP_TL_STARTUP_GET_CGI_H_
