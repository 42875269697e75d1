// kvtcgain.exe: sign-on and main menu.
#include <cstdlib>
#include <cstring>

#include "foundation/kvt_trace.h"
#include "pages/framework/cgi_entry.h"
#include "programs/zrbkmain/tl_signon_cgi.h"

// Answers one request and exits with 0 even when startup fails; cleanup is given the startup
// result.
int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(kvtFunctionId(0x01, 0));
  int result = startProgram(KVTString("ZRBKMAIN"), argc, argv);
  if (result != kProgramReady) {
    cleanup(KVTString("ZRBKMAIN"), result);
    return 0;
  }
  {
    // The inner block destroys the page before cleanup runs.
    TLSignonCgi page;
    const char* method = std::getenv("REQUEST_METHOD");
    if (method == nullptr || std::strcmp(method, "POST") != 0) {
      page.redirectToStartPage();
    } else {
      page.processFormInput();
      // Written only after the form is accepted, and not for a redirect, which sends its own
      // header.
      page.writeContentType();
      if (page.reEntered != 1) {
        page.setKeyAndIPaddr();
        // The start page has no user whose environment could be set up.
        if (page.kvtUser.length() != 0) page.setupEnvironment();
        page.setPageValues();
      }
      page.setHtmlTemplate();
      page.renderHtml();
      page.restoreEnvironment();
    }
    endAnswer();
  }
  cleanup(KVTString("ZRBKMAIN"), result);
  return 0;
}
