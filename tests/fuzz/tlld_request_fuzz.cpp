// What a terminal sends tlld: the 22-byte request header, then the (scrambled)
// authentication data. Input: header bytes, four bytes of keystream seed, data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "loginsvc/tll_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[22] = {};
  std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  tlld::RequestHeader parsed = tlld::parseRequestHeader(header);
  std::uint8_t again[22];
  tlld::encodeRequestHeader(parsed, again);
  if (size < 26) return 0;

  std::uint32_t seed = 0;
  std::memcpy(&seed, data + 22, 4);
  // The data in an array of exactly its length, as the reader receives it.
  std::vector<std::uint8_t> in(data + 26, data + size);
  std::vector<std::uint8_t> out(in.size());
  int error = 0;
  for (bool scrambled : {false, true}) {
    tlld::AuthData auth;
    tlld::splitAuthData(in.data(), in.size(), scrambled, auth, &error);
  }
  if (!in.empty() && tlld::descrambleUserData(in.size(), out.data(), in.data(), seed) == 0) {
    tlld::AuthData auth;
    tlld::splitAuthData(out.data(), out.size(), true, auth, &error);
  }
  return 0;
}
