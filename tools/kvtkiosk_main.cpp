// kvtkiosk <plain kiosk list>: writes the scrambled list into the install tree.
#include <iostream>

#include "kvt_config.h"
#include "tools/kiosk_list.h"

[[gnu::used]] static const char kIdent[] = "@(#)kvtkiosk " KVT_VERSION_STRING;

int main(int argc, char** argv) { return kvttools::runKiosk(argc, argv, std::cout); }
