// The startup file "startup.kvt" and the environment-variable file "envvars.kvt" as
// the startup pages read them. Input: the envvars text, a line "--", the startup text.
// A save must settle at once: reading and saving again what a save wrote changes
// neither file, and what a save wrote reads back as itself (the programs and menu pages
// show the same statements of it as of what was read).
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

// What the programs and menu pages show of a model: its program statements, each as the
// page would write it. (A save writes the variables a file left to their defaults, which
// the variables pages then show.)
std::string shown(const KVTStartupFile& model) {
  std::string all;
  for (auto kind : {KVTStartupFile::ShownKind::kRun, KVTStartupFile::ShownKind::kMenu}) {
    all += bytes(model.shownStatements(kind));
    all += "\n--\n";
  }
  return all;
}

// One read and save; the texts are replaced by what the save writes, and what the pages
// showed of the read is returned.
std::string save(std::string& startup, std::string& envvars) {
  KVTString env = text(envvars);
  KVTLocaleFile locale(kScopeSystem, env, nullptr);
  std::string read;
  {
    KVTStartupFile model(text(startup), &locale, kInetNames, nullptr);
    read = shown(model);
    startup = bytes(model.buildStartupFile());
  }
  KVTString written;
  locale.getFileText(written);
  envvars = bytes(written);
  return read;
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
  const std::string shownFirst = save(startup, envvars);
  std::string startupOnce = startup;
  std::string envvarsOnce = envvars;
  const std::string shownAgain = save(startup, envvars);
  KVTNoKeyElement::cleanUp();
  if (startup != startupOnce || envvars != envvarsOnce) {
    // What differs, so a finding says why as it stops.
    std::fprintf(stderr, "first save:\n%s\n--\n%s\nsecond save:\n%s\n--\n%s\n", startupOnce.c_str(),
                 envvarsOnce.c_str(), startup.c_str(), envvars.c_str());
    __builtin_trap();
  }
  // What a save wrote reads back as what was read: the pages show the same statements.
  if (shownAgain != shownFirst) {
    std::fprintf(stderr, "shown when read:\n%s\nshown when read again:\n%s\n", shownFirst.c_str(), shownAgain.c_str());
    __builtin_trap();
  }
  return 0;
}
