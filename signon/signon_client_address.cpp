/*
 * Packs each kind of source into one 17-byte array, a kind byte followed by its address bytes,
 * with unused bytes left zero. Equality, hashing and network() work on those bytes alone, so each
 * factory must write one canonical form for a source.
 */
#include "signon/signon_client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace signon {

ClientAddress::ClientAddress(std::uint32_t ipv4) {
  data_[0] = static_cast<std::uint8_t>(Kind::kIpv4);
  // Most significant byte first, whatever the machine's byte order, because text() hands these
  // bytes to inet_ntop, which expects network order.
  data_[1] = static_cast<std::uint8_t>(ipv4 >> 24);
  data_[2] = static_cast<std::uint8_t>(ipv4 >> 16);
  data_[3] = static_cast<std::uint8_t>(ipv4 >> 8);
  data_[4] = static_cast<std::uint8_t>(ipv4);
}

ClientAddress ClientAddress::fromText(std::string_view text) {
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string zeroEnded(text);
  in_addr v4{};
  if (inet_pton(AF_INET, zeroEnded.c_str(), &v4) == 1) return ClientAddress(ntohl(v4.s_addr));
  in6_addr v6{};
  ClientAddress a;
  if (inet_pton(AF_INET6, zeroEnded.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::uint32_t mapped = 0;
      std::memcpy(&mapped, v6.s6_addr + 12, 4);
      return ClientAddress(ntohl(mapped));
    }
    // Its /64: the interface part is the client's to choose.
    a.data_[0] = static_cast<std::uint8_t>(Kind::kIpv6);
    // The last eight bytes stay zero, so all addresses of one /64 compare equal.
    std::copy(v6.s6_addr, v6.s6_addr + 8, a.data_.begin() + 1);
    return a;
  }
  // No address (a web server listening on a unix socket passes none): the text, cut
  // to the room there is, is a source of its own and a network of its own.
  a.data_[0] = static_cast<std::uint8_t>(Kind::kOther);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 16), a.data_.begin() + 1);
  return a;
}

ClientAddress ClientAddress::device(const std::array<std::uint8_t, 16>& id) {
  ClientAddress a;
  a.data_[0] = static_cast<std::uint8_t>(Kind::kDevice);
  std::copy(id.begin(), id.end(), a.data_.begin() + 1);
  return a;
}

ClientAddress ClientAddress::anywhere() {
  ClientAddress a;
  a.data_[0] = static_cast<std::uint8_t>(Kind::kAnywhere);
  return a;
}

ClientAddress ClientAddress::network() const {
  ClientAddress n = *this;
  const auto host = [&n](std::size_t networkBytes) {
    std::fill(n.data_.begin() + 1 + static_cast<std::ptrdiff_t>(networkBytes), n.data_.end(), 0);
  };
  switch (kind()) {
    case Kind::kIpv4: host(3); break;  // a /24
    case Kind::kIpv6: host(6); break;  // a /48
    case Kind::kDevice:
    case Kind::kOther:
    case Kind::kAnywhere: break;
  }
  return n;
}

std::string ClientAddress::text() const {
  char text[INET6_ADDRSTRLEN + 4] = "";
  switch (kind()) {
    case Kind::kIpv4:
      if (inet_ntop(AF_INET, data_.data() + 1, text, sizeof text) == nullptr) return {};
      return text;
    case Kind::kIpv6:
      if (inet_ntop(AF_INET6, data_.data() + 1, text, sizeof text) == nullptr) return {};
      return std::string(text) + "/64";
    case Kind::kDevice:
    case Kind::kOther:
    case Kind::kAnywhere: break;
  }
  return {};
}

std::size_t ClientAddress::hash() const {
  // Takes in the kind byte too, so it agrees with the defaulted ==; the unsigned product simply
  // wraps.
  std::size_t h = 1469598103934665603ull;
  for (const std::uint8_t b : data_) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace signon
