// kvtcgcls.exe: the list page of users, groups or terminals.
#include "foundation/kvt_trace.h"
#include "pages/framework/tl_list_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x4000);
  int result = startProgram(KVTString("ZRBKMCLS"), argc, argv);
  if (result == kProgramReady) {
    TLListCGI page;
    // The qualified calls run TLListCGI's own versions without virtual dispatch. The form is
    // processed before the content type is written, and the environment is restored before the
    // answer ends.
    page.TLListCGI::processFormInput();
    page.writeContentType();
    page.setupEnvironment();
    page.TLListCGI::setHtmlTemplate();
    page.TLListCGI::renderHtml();
    page.restoreEnvironment();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMCLS"), result);
  return 0;
}
