// kvtmsgc: compiles a message-catalogue source (format in ntshim/nls/catalogue.h) into the
// binary catalogue file the programs read.
//
//   kvtmsgc <source.txt> <out.dll>
//
// Exit code 0 on success; 1 with a message "<source>:<line>: <what>" on a bad source,
// 2 on a usage or write error. A failed run leaves an existing output file unchanged.
// The build runs it into its own folder, which may be reached through a link: the
// catalogue is written as every build-time output is (build_output.h), not through the
// door that the installed programs' stored files pass.
#include <cstring>
#include <fstream>
#include <iostream>

#include "ntshim/commands/build_output.h"
#include "ntshim/commands/command_help.h"
#include "ntshim/nls/catalogue.h"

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
  const auto image = ntshim::encodeCatalogue(messages);
  if (!image) {
    std::cerr << "kvtmsgc: " << argv[1] << ": more text than a catalogue holds\n";
    return 2;
  }
  if (const int rc = ntshim::writeBuildOutput(argv[2], *image); rc != 0) {
    std::cerr << "kvtmsgc: " << argv[2] << ": " << std::strerror(rc) << "\n";
    return 2;
  }
  return 0;
}
