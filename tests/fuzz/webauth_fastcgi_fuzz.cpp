// What the web server sends the sign-on service (kvtwebauth, root) on its socket: FastCGI
// records of an authorizer request. Input: the bytes of the connection. The reader takes
// them as they come, so the same bytes are fed whole, one byte at a time and in pieces of
// seven; it must come to the same end each way, with the same parameters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webauth/webauth_fastcgi.h"

namespace {

using webauth::FastCgiReader;

FastCgiReader::State readInPieces(FastCgiReader& reader, const char* data, std::size_t size,
                                  std::size_t piece) {
  FastCgiReader::State state = FastCgiReader::State::kMore;
  for (std::size_t at = 0; at < size && state == FastCgiReader::State::kMore; at += piece)
    state = reader.feed(data + at, piece < size - at ? piece : size - at);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  FastCgiReader whole;
  const FastCgiReader::State state = whole.feed(bytes, size);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
    FastCgiReader pieces;
    if (readInPieces(pieces, bytes, size, piece) != state) std::abort();
    if (state == FastCgiReader::State::kReady &&
        (pieces.requestId() != whole.requestId() ||
         pieces.param("HTTP_AUTHORIZATION") != whole.param("HTTP_AUTHORIZATION") ||
         pieces.param("REMOTE_ADDR") != whole.param("REMOTE_ADDR")))
      std::abort();
  }
  if (state == FastCgiReader::State::kReady) {
    // What the service reads of a request, and its answer to it.
    const std::string authorization = whole.param("HTTP_AUTHORIZATION");
    const std::string address = whole.param("REMOTE_ADDR");
    const std::string answer = webauth::fastCgiAnswer(
        whole.requestId(), "Status: 401\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n" + authorization);
    if (answer.size() < 24) std::abort();
  }
  return 0;
}
