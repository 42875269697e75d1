// The part of FastCGI the sign-on service speaks: the web server opens a connection
// per request and sends one request in the authorizer role (a BEGIN_REQUEST record,
// then its parameters in PARAMS records up to an empty one); the service answers with
// STDOUT records (CGI-style headers), an empty STDOUT and END_REQUEST, and closes.
// Records of other requests on the same connection, management records and STDIN
// are read over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace webauth {

class FastCgiReader {
 public:
  enum class State { kMore, kReady, kBroken };

  // Takes the next bytes from the connection. kReady once the request's parameters
  // are all in; kBroken when the input is no FastCGI authorizer request, or its
  // parameters are larger than kMaxParamBytes.
  State feed(const char* data, std::size_t size);

  std::uint16_t requestId() const { return requestId_; }
  // A parameter of the request; "" when it was not sent.
  std::string param(const std::string& name) const;

  static constexpr std::size_t kMaxParamBytes = 256 * 1024;

 private:
  State takeRecord(std::uint8_t type, std::uint16_t id, const std::string& content);
  bool decodeParams();

  std::string input_;
  std::string paramBytes_;
  std::map<std::string, std::string> params_;
  std::uint16_t requestId_ = 0;
  bool begun_ = false;
  State state_ = State::kMore;
};

// The answer to request `id`: `headers` (CGI header lines, each ended by "\r\n", then
// an empty line) in STDOUT records, the empty STDOUT record and END_REQUEST.
std::string fastCgiAnswer(std::uint16_t id, const std::string& headers);

}  // namespace webauth
