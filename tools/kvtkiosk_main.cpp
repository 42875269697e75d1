// kvtkiosk <plain kiosk list>: writes the scrambled list into the install tree, prints
// the result code for scripts and says in words on standard error what it did.
#include <iostream>

#include "kvt_config.h"
#include "tools/kiosk_list.h"

[[gnu::used]] static const char kIdent[] = "@(#)kvtkiosk " KVT_VERSION_STRING;

int main(int argc, char** argv) { return kvttools::runKiosk(argc, argv, std::cout, std::cerr); }
