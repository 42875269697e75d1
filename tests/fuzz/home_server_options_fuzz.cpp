// The office-suite client's start options ("quorra.tll"): the home server taken from
// any text is the fallback or a piece of the text, never more.
#include <cstdint>
#include <string>

#include "programs/zrbkmfat/tl_quorra_admin_cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVTString text(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  KVTString host = TLQuorraAdminCgi::homeServerFrom(text, KVTString("fallback"));
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string found(static_cast<const char*>(host), host.length());
  if (found != "fallback" && input.find(found) == std::string::npos) __builtin_trap();
  return 0;
}
