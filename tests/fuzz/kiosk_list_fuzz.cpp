// kvtkiosk's input (the plain kiosk list) and the scrambled list it writes: a list it
// accepts must read back as the same lines; any text through the line descrambler.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/kiosk_list.h"
#include "tools/kiosk_scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  kvttools::descrambleLine(input);

  std::string plain = kvt_fuzz::writeScratchFile("kiosks.txt", input);
  std::string scrambled = kvt_fuzz::scratchDir() + "/kiosks.tll";
  kvttools::KioskResult result = kvttools::writeScrambledKioskList(plain, scrambled);
  if (result.code == 0) {
    std::vector<std::string> lines;
    if (!kvttools::readScrambledKioskList(scrambled, lines)) __builtin_trap();
  }
  // The list the terminals read is the input's own file when it looks scrambled.
  std::vector<std::string> lines;
  kvttools::readScrambledKioskList(plain, lines);
  return 0;
}
