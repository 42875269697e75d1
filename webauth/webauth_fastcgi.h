// The part of FastCGI the sign-on service speaks: the web server opens a connection
// per request and sends one request in the authorizer role (a BEGIN_REQUEST record,
// then its parameters in PARAMS records up to an empty one); the service answers with
// STDOUT records (CGI-style headers), an empty STDOUT and END_REQUEST, and closes.
// Records of other requests on the same connection, management records and STDIN
// are read over. Once the parameters are in, what follows is only looked through for
// the web server's ABORT_REQUEST (its client has gone) and held nowhere.
//
// Everything it reads may hold the password (the Authorization header): its buffers
// and parameters are wiped when they are given back and when the reader goes.
//
// What one connection may hold is bounded: everything it sends up to its last
// parameter may take kMaxRequestBytes, and a record that would pass that is refused
// by its header, before its content is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "webauth/webauth_wiped_text.h"

namespace webauth {

class FastCgiReader {
 public:
  enum class State { kMore, kReady, kBroken, kAborted };

  FastCgiReader() = default;
  ~FastCgiReader();
  FastCgiReader(const FastCgiReader&) = delete;
  FastCgiReader& operator=(const FastCgiReader&) = delete;

  // Takes the next bytes from the connection. kReady once the request's parameters
  // are all in (and kReady again for what follows them); kAborted once the web server
  // has aborted the request after that; kBroken when the input is no FastCGI
  // authorizer request, or more than kMaxRequestBytes come before its last parameter.
  // The call that completes the parameters says kReady whatever follows them in the
  // same bytes, which are kept: the next call (feed(nullptr, 0) will do) looks
  // through them first. So every reader of the same bytes sees the same states in the
  // same order, in whatever pieces they come.
  State feed(const char* data, std::size_t size);

  std::uint16_t requestId() const { return requestId_; }
  // A parameter of the request; "" when it was not sent.
  std::string param(const std::string& name) const;
  // The same without a copy, valid while the reader is (for a secret, such as the
  // Authorization header, which is then copied nowhere).
  std::string_view paramView(const std::string& name) const;

  // The web server sends the request's headers and its own variables: lighttpd's
  // headers are bounded well below this (server.max-request-field-size).
  static constexpr std::size_t kMaxRequestBytes = 32 * 1024;

 private:
  State takeRecord(std::uint8_t type, std::uint16_t id, std::string_view content);
  State feedAfterParams(const char* data, std::size_t size);
  bool decodeParams();

  WipedText input_;
  WipedText afterParams_;  // what came with the last parameter, not looked through yet
  std::size_t taken_ = 0;  // bytes of whole records taken before the last parameter
  std::size_t skip_ = 0;   // after the parameters: bytes of the current record still to skip
  WipedText paramBytes_;
  std::map<std::string, WipedText> params_;
  std::uint16_t requestId_ = 0;
  bool begun_ = false;
  State state_ = State::kMore;
};

// The answer to request `id`: `headers` (CGI header lines, each ended by "\r\n", then
// an empty line) in STDOUT records, the empty STDOUT record and END_REQUEST.
std::string fastCgiAnswer(std::uint16_t id, const std::string& headers);

}  // namespace webauth
