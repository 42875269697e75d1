// Message catalogues: the binary file as the programs open it, the source format as
// the build compiles it (a compiled source must open and answer its own texts), and
// the formatting of a text with inserts.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ntshim/nls/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  if (auto catalogue = ntshim::MessageCatalogue::fromBytes(bytes)) {
    for (std::uint32_t id : {0u, 1u, 7001u, 7505u, 0xFFFFFFFFu}) {
      if (auto text = catalogue->find(id)) ntshim::formatMessageInserts(*text, {"a", "%1"});
    }
  }

  std::istringstream source(bytes);
  std::vector<ntshim::CatalogueMessage> messages;
  std::string error;
  if (ntshim::parseCatalogueSource(source, messages, error)) {
    if (auto image = ntshim::encodeCatalogue(messages)) {
      auto reopened = ntshim::MessageCatalogue::fromBytes(*image);
      if (!reopened) __builtin_trap();
      for (const auto& m : messages) {
        auto text = reopened->find(m.id);
        if (!text || *text != m.text) __builtin_trap();
      }
    }
  }

  // The input as a text with the inserts it names.
  std::vector<std::string> inserts;
  for (int i = 0; i < 12; ++i) inserts.push_back(std::string(static_cast<std::size_t>(i), '%'));
  std::string formatted = ntshim::formatMessageInserts(bytes, inserts, 200);
  if (formatted.size() > 200) __builtin_trap();
  return 0;
}
