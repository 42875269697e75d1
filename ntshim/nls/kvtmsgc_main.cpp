// kvtmsgc: compiles a message-catalogue source (format in ntshim/nls/catalogue.h) into the
// binary catalogue file the programs read.
//
//   kvtmsgc <source.txt> <out.dll>
//
// Exit code 0 on success; 1 with a message "<source>:<line>: <what>" on a bad source,
// 2 on a usage or write error. A failed run leaves an existing output file unchanged.
#include <fstream>
#include <iostream>

#include "ntshim/nls/catalogue.h"
#include "ntshim/commands/command_help.h"

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: kvtmsgc <source.txt> <out.dll>\n";
  if (ntshim::asksForHelp(argc, argv)) return ntshim::printHelp(kUsage);
  if (argc != 3) {
    std::cerr << kUsage;
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "kvtmsgc: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::vector<ntshim::CatalogueMessage> messages;
  std::string error;
  if (!ntshim::parseCatalogueSource(in, messages, error)) {
    std::cerr << argv[1] << ":" << error << "\n";
    return 1;
  }
  if (!ntshim::writeCatalogueFile(argv[2], messages, error)) {
    std::cerr << "kvtmsgc: " << error << "\n";
    return 2;
  }
  return 0;
}
