// kvtreg: reads and writes the registry file from the command line, and seeds it at
// install time.
//
//   kvtreg get KEY NAME                      prints the value (a DWORD in decimal)
//   kvtreg set KEY NAME string|dword VALUE   stores a value (a DWORD in decimal or 0x hex)
//   kvtreg delete KEY NAME                   removes a value
//   kvtreg seed --root PREFIX                creates the install step's values, keeping
//                                            any that exist
//   kvtreg path                              prints the registry file in force
//   kvtreg --help                            prints the usage
//
// The file is KVT_REGISTRY when set, else the installation's etc/kvt_registry.ini.
// Exit codes: 0 done, 1 the registry could not be read or written (or its writers' lock
// was not had: the message names the lock and what held it), 2 no such value,
// 64 wrong usage.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntshim/commands/command_help.h"
#include "ntshim/registry/registry.h"
#include "ntshim/registry/registry_seed.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNotFound = 2;
constexpr int kExitUsage = 64;

constexpr char kUsage[] =
    "usage: kvtreg get KEY NAME\n"
    "       kvtreg set KEY NAME string|dword VALUE\n"
    "       kvtreg delete KEY NAME\n"
    "       kvtreg seed --root PREFIX\n"
    "       kvtreg path\n"
    "       kvtreg --help\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

const char* describe(long rc) {
  switch (rc) {
    case ntshim::kRegNotFound: return "no such value";
    case ntshim::kRegAccessDenied: return "the registry file cannot be read or written";
    case ntshim::kRegBadType: return "the value has the other type";
    case ntshim::kRegInvalidParameter: return "unusable key or value name";
    default: return "registry error";
  }
}

// The failure in words. A lock another process held is named with what held it; a
// registry that cannot be read or written is named with the file and the cause the
// system gave (a full or read-only file system, a refused access), which the
// administrator can mend.
int fail(long rc, const std::string& what, const char* doing) {
  const ntshim::RegistryFailure& failure = ntshim::lastRegistryFailure();
  if (rc == ntshim::kRegLockNotHad) {
    std::fprintf(stderr, "kvtreg: %s was not changed: %s\n", what.c_str(),
                 ntshim::registryLockProblem().c_str());
    return kExitFailed;
  }
  if (rc == ntshim::kRegAccessDenied && failure.error != 0) {
    std::fprintf(stderr, "kvtreg: %s: cannot %s the registry: %s: %s\n", what.c_str(), doing,
                 failure.at.c_str(), std::strerror(failure.error));
  } else {
    std::fprintf(stderr, "kvtreg: %s: %s (%ld) [%s]\n", what.c_str(), describe(rc), rc,
                 ntshim::registryPath().c_str());
  }
  return rc == ntshim::kRegNotFound ? kExitNotFound : kExitFailed;
}

bool parseDword(const char* text, std::uint32_t& out) {
  if (*text == '\0' || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  // Base 0 would read a leading 0 as octal; only decimal and 0x are meant.
  if (text[0] == '0' && text[1] != '\0' && text[1] != 'x' && text[1] != 'X') return false;
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

int get(const std::string& key, const std::string& name) {
  std::string text;
  long rc = ntshim::regQueryString(key, name, text);
  if (rc == ntshim::kRegBadType) {
    std::uint32_t d = 0;
    rc = ntshim::regQueryDword(key, name, d);
    if (rc == ntshim::kRegOk) text = std::to_string(d);
  }
  if (rc != ntshim::kRegOk) return fail(rc, key + "\\" + name, "read");
  std::printf("%s\n", text.c_str());
  return kExitOk;
}

int set(const std::string& key, const std::string& name, const std::string& type,
        const char* value) {
  long rc;
  if (type == "string") {
    rc = ntshim::regSetString(key, name, value);
  } else if (type == "dword") {
    std::uint32_t d = 0;
    if (!parseDword(value, d)) {
      std::fprintf(stderr, "kvtreg: \"%s\" is not a DWORD (0 to 4294967295 or 0x hex)\n", value);
      return kExitUsage;
    }
    rc = ntshim::regSetDword(key, name, d);
  } else {
    return usage();
  }
  return rc == ntshim::kRegOk ? kExitOk : fail(rc, key + "\\" + name, "change");
}

}  // namespace

int main(int argc, char** argv) {
  if (ntshim::asksForHelp(argc, argv)) return ntshim::printHelp(kUsage);
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "get" && argc == 4) return get(argv[2], argv[3]);
  if (cmd == "set" && argc == 6) return set(argv[2], argv[3], argv[4], argv[5]);
  if (cmd == "delete" && argc == 4) {
    long rc = ntshim::regDeleteValue(argv[2], argv[3]);
    return rc == ntshim::kRegOk ? kExitOk : fail(rc, std::string(argv[2]) + "\\" + argv[3], "change");
  }
  if (cmd == "seed" && argc == 4 && std::strcmp(argv[2], "--root") == 0 && argv[3][0] != '\0') {
    std::string failed;
    long rc = ntshim::seedRegistry(argv[3], failed);
    return rc == ntshim::kRegOk ? kExitOk : fail(rc, failed, "change");
  }
  if (cmd == "path" && argc == 2) {
    std::printf("%s\n", ntshim::registryPath().c_str());
    return kExitOk;
  }
  return usage();
}
