// kvtcgfat.exe: the office-suite administration page and its plain-text group and
// user reply.
#include "foundation/kvt_trace.h"
#include "pages/framework/cgi_entry.h"
#include "programs/zrbkmfat/tl_quorra_admin_cgi.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x6000);
  int result = startProgram(KVTString("ZRBKMFAT"), argc, argv);
  if (result == kProgramReady) {
    TLQuorraAdminCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMFAT"), result);
  return 0;
}
