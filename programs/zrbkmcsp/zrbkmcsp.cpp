// kvtcgcsp.exe: the scope and selection pages.
#include "foundation/kvt_trace.h"
#include "pages/framework/tl_common_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x0200);
  int result = startProgram(KVTString("ZRBKMCSP"), argc, argv);
  if (result == kProgramReady) {
    // The page lives only inside this block, so it is destroyed before cleanup, which runs whether
    // or not startup succeeded.
    TLCommonCGI page;
    page.TLCommonCGI::processFormInput();
    page.writeContentType();
    page.setupEnvironment();
    page.TLCommonCGI::setHtmlTemplate();
    page.TLCommonCGI::renderHtml();
    page.restoreEnvironment();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMCSP"), result);
  return 0;
}
