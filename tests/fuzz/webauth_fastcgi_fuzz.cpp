// What the web server sends the sign-on service (kvtwebauth, root) on its socket: FastCGI
// records of an authorizer request. Input: the bytes of the connection. The reader takes
// them as they come, so the same bytes are fed whole, one byte at a time and in pieces of
// seven, as the service feeds them (on until the request is broken or aborted, looking
// through what came with the parameters once they are in); it must go through the same
// states each way, with the same parameters once they are in.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webauth/webauth_fastcgi.h"

namespace {

using webauth::FastCgiReader;

// The states the reader went through (each change once, waiting for more left out) and,
// once the parameters are in, the ones the service reads.
std::string readInPieces(FastCgiReader& reader, const char* data, std::size_t size, std::size_t piece) {
  using State = FastCgiReader::State;
  std::string states;
  std::string params;
  auto note = [&](State s) {
    if (s == State::kMore) return;
    const char c = static_cast<char>('0' + static_cast<int>(s));
    if (!states.empty() && states.back() == c) return;
    states += c;
    if (s == State::kReady && params.empty())
      params = "|" + std::to_string(reader.requestId()) + "|" + reader.param("HTTP_AUTHORIZATION") + "|" +
               reader.param("REMOTE_ADDR");
  };
  State state = State::kMore;
  for (std::size_t at = 0; at < size && (state == State::kMore || state == State::kReady); at += piece) {
    const bool ready = state == State::kReady;
    note(state = reader.feed(data + at, piece < size - at ? piece : size - at));
    if (!ready && state == State::kReady) note(state = reader.feed(nullptr, 0));
  }
  return states + params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  FastCgiReader whole;
  const std::string seen = readInPieces(whole, bytes, size, size > 0 ? size : 1);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
    FastCgiReader pieces;
    if (readInPieces(pieces, bytes, size, piece) != seen) std::abort();
  }
  if (seen.find('|') != std::string::npos) {
    // What the service reads of a request, and its answer to it.
    const std::string authorization = whole.param("HTTP_AUTHORIZATION");
    const std::string address = whole.param("REMOTE_ADDR");
    const std::string answer = webauth::fastCgiAnswer(
        whole.requestId(), "Status: 401\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n" + authorization);
    if (answer.size() < 24) std::abort();
  }
  return 0;
}
