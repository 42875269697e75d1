// kvtcgjgt.exe: the Java VM settings of the terminals' applet viewer at the
// system, a group or a user.
#include "foundation/kvt_trace.h"
#include "pages/hardware/tl_java_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x3B00);
  int result = startProgram(KVTString("ZRBKMJGT"), argc, argv);
  if (result == kProgramReady) {
    TLJavaGetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMJGT"), result);
  return 0;
}
