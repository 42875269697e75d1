// The startup file "startup.kvt" and the environment-variable file "envvars.kvt" as
// the startup pages read them. Input: the envvars text, a line "--", the startup text.
// A save must settle at once: reading and saving again what a save wrote changes
// neither file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/kvt_element.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

KVTString text(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }
std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

const char kInetNames[] = "HTTP_PROXY TLB_ENCRYPTION JITC_ENABLED NNTP_SERVER";

// One read and save; the texts are replaced by what the save writes.
void save(std::string& startup, std::string& envvars) {
  KVTString env = text(envvars);
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  {
    KVTStartupFile model(text(startup), &locale, kInetNames, nullptr);
    startup = bytes(model.buildStartupFile());
  }
  KVTString written;
  locale.getFileText(written);
  envvars = bytes(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string envvars;
  std::string startup = input;
  std::size_t cut = input.find("\n--\n");
  if (cut != std::string::npos) {
    envvars = input.substr(0, cut + 1);
    startup = input.substr(cut + 4);
  }
  save(startup, envvars);
  std::string startupOnce = startup;
  std::string envvarsOnce = envvars;
  save(startup, envvars);
  KVTNoKeyElement::cleanUp();
  if (startup != startupOnce || envvars != envvarsOnce) {
    // What differs, so a finding says why as it stops.
    std::fprintf(stderr, "first save:\n%s\n--\n%s\nsecond save:\n%s\n--\n%s\n", startupOnce.c_str(),
                 envvarsOnce.c_str(), startup.c_str(), envvars.c_str());
    __builtin_trap();
  }
  return 0;
}
