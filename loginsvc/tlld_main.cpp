// tlld, the terminals' login service.
#include "loginsvc/tll_service.h"

int main(int argc, char** argv) { return tlld::tllServiceRun(argc, argv); }
