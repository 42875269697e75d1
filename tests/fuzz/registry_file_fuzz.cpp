// The registry file's text format. A parsed file written back must read back as the
// same text, so that no rewrite changes what an earlier one wrote.
#include <cstdint>
#include <string>

#include "ntshim/registry/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ntshim::RegistryDocument doc = ntshim::RegistryDocument::parse(text);
  std::string written = doc.serialise();
  if (ntshim::RegistryDocument::parse(written).serialise() != written) __builtin_trap();

  doc.find("SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion", "Location");
  ntshim::RegValue value;
  value.name = "nextUID";
  value.type = ntshim::RegType::kDword;
  value.dword = 2001;
  doc.set("SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion\\tlld", value);
  doc.remove("SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion", "Location");
  const ntshim::RegValue* found =
      doc.find("software\\corvel\\corvel tessel manager\\currentversion\\TLLD", "NEXTUID");
  if (found == nullptr || found->dword != 2001) __builtin_trap();
  doc.serialise();
  return 0;
}
