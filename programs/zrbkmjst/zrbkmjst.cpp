// kvtcgjst.exe: saves the Java VM settings posted from the Java VM page.
#include "foundation/kvt_trace.h"
#include "pages/hardware/tl_java_cgi.h"
#include "pages/framework/cgi_entry.h"

int main(int argc, char** argv) {
  KVT_TRACE_FUNCTION(0x3C00);
  int result = startProgram(KVTString("ZRBKMJST"), argc, argv);
  if (result == kProgramReady) {
    TLJavaSetCgi page;
    page.serveRequest();
    endAnswer();
  }
  cleanup(KVTString("ZRBKMJST"), result);
  return 0;
}
