// Where a sign-on comes from, as every count, bound, back-off and turn of the sign-on
// services keys it: an IPv4 address kept whole, an IPv6 client as its /64 (the
// prefix of one network: a client takes a new address of it at will, so one that
// takes a new one for each guess is still one client), or a device that signed on
// before (webauth's device cookie), kept apart from every address. This is the one
// place that makes the key, so both services count alike.
//
// Each has a network, the group of sources the history treats as one when several of
// them fail: an IPv4 address's /24, an IPv6 /64's /48 (the prefix a site is given).
// A device, and a source given as text that is no address, is a network of its own:
// nothing is folded into a hash that is then read as a network.
//
// One source is no client: `anywhere`, under which the history counts an account's
// sign-ons from every address that has no standing for it (SignOnHistory), so that
// however many addresses or networks they come from, they are bounded as one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace signon {

class ClientAddress {
 public:
  enum class Kind : std::uint8_t { kIpv4, kIpv6, kDevice, kOther, kAnywhere };

  ClientAddress() = default;
  // An IPv4 address in host order (tlld's terminals), as it is.
  ClientAddress(std::uint32_t ipv4);  // NOLINT: an IPv4 address is a client address
  // An address as text (a web server's REMOTE_ADDR): dotted IPv4, or IPv6 (kept as
  // its /64; an IPv4-mapped one is its IPv4 address). Other text is a source of its
  // own.
  static ClientAddress fromText(std::string_view text);
  // A device that proved itself (16 bytes of its own, never an address).
  static ClientAddress device(const std::array<std::uint8_t, 16>& id);
  // Every address without standing, as one source (never a client's own).
  static ClientAddress anywhere();

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_[0]); }
  // The group it counts with as a source: /24, /48, or itself.
  [[nodiscard]] ClientAddress network() const;
  // Its bytes, for keyed hashes: the kind, then the address.
  [[nodiscard]] std::string_view bytes() const {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }
  [[nodiscard]] std::size_t hash() const;
  // The source as the log names it: "192.0.2.7", "2001:db8:0:1::/64"; "" for a device,
  // `anywhere` or what is no address (the caller names those).
  [[nodiscard]] std::string text() const;

  bool operator==(const ClientAddress&) const = default;

 private:
  std::array<std::uint8_t, 17> data_{};  // the kind, then 16 bytes of address
};

}  // namespace signon

template <>
struct std::hash<signon::ClientAddress> {
  std::size_t operator()(const signon::ClientAddress& a) const { return a.hash(); }
};
