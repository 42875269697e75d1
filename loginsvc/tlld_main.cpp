// tlld, the terminals' login service.
#include "loginsvc/tll_service.h"
#include "ntshim/commands/command_help.h"

// Starts the login service: a request for help prints the usage text and returns printHelp's
// result as the exit status; otherwise the arguments go on to tllServiceRun, which carries the
// whole run and supplies the status.
int main(int argc, char** argv) {
  if (ntshim::asksForHelp(argc, argv)) {
    return ntshim::printHelp(
        "usage: tlld [-D] [-L] [-T<seconds>]\n"
        "The terminals' login service; runs until SIGTERM or SIGINT.\n"
        "  -D           log the start-up and sign-on steps\n"
        "  -L           log each connection's requests and replies\n"
        "  -T<seconds>  how long a wait for a request may last (default 20)\n"
        "The port is KVT_TLLD_PORT when set. With KVT_TLLD_READY_FD=N, the line \"ready\"\n"
        "goes to descriptor N once the service listens and has read its settings files.\n");
  }
  return tlld::tllServiceRun(argc, argv);
}
