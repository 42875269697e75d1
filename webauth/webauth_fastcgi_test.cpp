/*
 * Checks the FastCGI reader and the answer against records put together byte by byte. The helpers
 * `record`, `begin`, `length` and `pairs` encode the format on their own, so a mistake in the code
 * under test is not repeated in what it is compared with. Inputs are fed whole and in small pieces
 * where record borders matter, and the state after `feed` is the main thing checked.
 */
#include "webauth/webauth_fastcgi.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace webauth {
namespace {

// The header's fields are cut to bytes, so `content` may have at most 65535 bytes and `padding` at
// most 255. The padding is appended as zeros and is not part of the content length.
std::string record(int type, int id, const std::string& content, int padding = 0) {
  std::string r = {1, static_cast<char>(type), static_cast<char>(id >> 8), static_cast<char>(id & 255),
                   static_cast<char>(content.size() >> 8), static_cast<char>(content.size() & 255),
                   static_cast<char>(padding), 0};
  return r + content + std::string(padding, '\0');
}

// The role is a 16-bit number at the start of an eight-byte body; its high byte stays 0, so `role`
// must be below 256.
std::string begin(int id, int role) {
  return record(1, id, std::string{0, static_cast<char>(role), 0, 0, 0, 0, 0, 0});
}

// 127 still takes one byte; 300 takes four, 80 00 01 2c.
std::string length(std::size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  return {static_cast<char>(0x80 | (n >> 24)), static_cast<char>((n >> 16) & 255),
          static_cast<char>((n >> 8) & 255), static_cast<char>(n & 255)};
}

// Both lengths stand before the name and the value, the order in which `decodeParams` reads them.
std::string pairs(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (auto& [n, v] : params) out += length(n.size()) + length(v.size()) + n + v;
  return out;
}

TEST(FastCgiReader, ReadsAnAuthorizerRequestInAnyPieces) {
  // Above 127, so its length needs the four-byte form.
  const std::string longValue(300, 'x');
  const std::string params = pairs({{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_AUTHORIZATION", "Basic YTpi"},
                                    {"LONG", longValue}});
  // The cut after 10 bytes falls inside the first name: two length bytes, then "REMOTE_A". The
  // reader must join the two records without the 3 bytes of padding, and leave out the management
  // record and the one of request 9.
  const std::string input = record(2, 0, "management") + begin(7, 2) + record(4, 7, params.substr(0, 10), 3) +
                            record(4, 9, "another request's") + record(4, 7, params.substr(10)) +
                            record(4, 7, "");
  for (std::size_t piece : {input.size(), std::size_t{1}, std::size_t{5}}) {
    FastCgiReader reader;
    FastCgiReader::State state = FastCgiReader::State::kMore;
    for (std::size_t at = 0; at < input.size(); at += piece) {
      // Checked before each piece, so kReady may come only with the last one, which completes the
      // empty PARAMS record.
      ASSERT_EQ(state, FastCgiReader::State::kMore) << piece;
      state = reader.feed(input.data() + at, std::min(piece, input.size() - at));
    }
    ASSERT_EQ(state, FastCgiReader::State::kReady) << piece;
    EXPECT_EQ(reader.requestId(), 7);
    EXPECT_EQ(reader.param("REMOTE_ADDR"), "127.0.0.1");
    EXPECT_EQ(reader.param("HTTP_AUTHORIZATION"), "Basic YTpi");
    EXPECT_EQ(reader.param("LONG"), longValue);
    // A parameter that was not sent reads as empty.
    EXPECT_EQ(reader.param("HTTP_COOKIE"), "");
  }
}

TEST(FastCgiReader, RefusesWhatIsNoAuthorizerRequest) {
  const std::pair<const char*, std::string> cases[] = {
      {"the responder role", begin(1, 1)},
      {"another version", std::string{2, 1, 0, 1, 0, 8, 0, 0} + std::string(8, '\0')},
      {"a second request", begin(1, 2) + begin(2, 2)},
      {"a pair longer than its record", begin(1, 2) + record(4, 1, length(5) + length(1) + "AB") + record(4, 1, "")},
      {"parameters beyond the bound",
       begin(1, 2) + [] {
         std::string many;
         // Two records are made. The first brings the total to 20024 bytes with the begin record;
         // the second would make it 40032, past 32768.
         for (std::size_t sent = 0; sent <= FastCgiReader::kMaxRequestBytes; sent += 20000)
           many += record(4, 1, std::string(20000, 'a'));
         return many;
       }()},
      {"records of other requests beyond the bound",
       begin(1, 2) + [] {
         std::string many;
         // None of this content is kept as parameters, yet it counts towards the bound: the second
         // record, of request 2, already passes it.
         for (std::size_t sent = 0; sent <= FastCgiReader::kMaxRequestBytes; sent += 20000)
           many += record(5, 1, std::string(20000, 'a')) + record(4, 2, std::string(20000, 'a'));
         return many;
       }()},
  };
  for (auto& [what, input] : cases) {
    FastCgiReader reader;
    // Each input comes in one call, so the fault must be found in the same call that brings it.
    EXPECT_EQ(reader.feed(input.data(), input.size()), FastCgiReader::State::kBroken) << what;
  }
}

// What would take a connection past its bound is refused by the record's header, before
// its content is sent: a connection holds no more than the bound, whatever it declares.
TEST(FastCgiReader, RefusesParametersBeyondTheBoundByTheirHeader) {
  FastCgiReader reader;
  std::string input = begin(1, 2);
  // One record fits: the total is then 30024 bytes, and the reader still waits for more.
  for (std::size_t sent = 0; sent + 30000 < FastCgiReader::kMaxRequestBytes; sent += 30000)
    input += record(4, 1, std::string(30000, 'a'));
  ASSERT_EQ(reader.feed(input.data(), input.size()), FastCgiReader::State::kMore);
  // Only the eight header bytes are sent. They declare 60000 bytes of content, which would make
  // 90032 in all, so the refusal cannot depend on the content.
  const std::string header = record(4, 1, std::string(60000, 'a')).substr(0, 8);
  EXPECT_EQ(reader.feed(header.data(), header.size()), FastCgiReader::State::kBroken);
}

// After its last parameter, a request's connection is looked through for the web
// server's abort of that request alone; what else comes is read over.
TEST(FastCgiReader, SeesTheRequestAbortedAfterItsParameters) {
  const std::string params = pairs({{"REMOTE_ADDR", "127.0.0.1"}});
  // Complete up to the empty PARAMS record, so whatever a case adds falls to the search for an
  // abort.
  const std::string request = begin(3, 2) + record(4, 3, params) + record(4, 3, "");
  const struct {
    const char* what;
    std::string after;
    FastCgiReader::State state;
  } cases[] = {
      {"nothing more", "", FastCgiReader::State::kReady},
      {"an empty input", record(5, 3, ""), FastCgiReader::State::kReady},
      {"a large record", record(5, 3, std::string(65000, 'x'), 7), FastCgiReader::State::kReady},
      {"another request's abort", record(2, 4, ""), FastCgiReader::State::kReady},
      {"its abort", record(5, 3, "xyz") + record(2, 3, ""), FastCgiReader::State::kAborted},
      {"no FastCGI", std::string(8, 'G'), FastCgiReader::State::kBroken},
  };
  for (const auto& c : cases) {
    const std::string input = request + c.after;
    // Fed whole, the added bytes arrive with the last parameter and are held for the next call. In
    // pieces of 3, headers are split between calls and the large record's 65007 bytes of content
    // and padding are skipped over many of them.
    for (std::size_t piece : {input.size(), std::size_t{3}}) {
      // As the service reads: once the parameters are in, what came with them is looked
      // through at once.
      FastCgiReader reader;
      FastCgiReader::State state = FastCgiReader::State::kMore;
      bool ready = false;
      for (std::size_t at = 0; at < input.size(); at += piece) {
        state = reader.feed(input.data() + at, std::min(piece, input.size() - at));
        // Done once, at the first kReady; later pieces go through the ordinary call. A broken or
        // aborted state must then survive the pieces that still follow.
        if (state == FastCgiReader::State::kReady && !ready) {
          ready = true;
          state = reader.feed(nullptr, 0);
        }
      }
      EXPECT_TRUE(ready) << c.what << ": the parameters are in before what follows them breaks";
      EXPECT_EQ(state, c.state) << c.what << " in pieces of " << piece;
      // The parameters stay readable after an abort or broken input.
      EXPECT_EQ(reader.param("REMOTE_ADDR"), "127.0.0.1") << c.what;
    }
  }
}

TEST(FastCgiAnswer, SendsTheHeadersThenEndsTheRequest) {
  // The request id used below, 258, is 0x0102: its two bytes differ, so writing them in the wrong
  // order would show.
  const std::string headers = "Status: 200 OK\r\n\r\n";
  EXPECT_EQ(fastCgiAnswer(258, headers),
            record(6, 258, headers) + record(6, 258, "") + record(3, 258, std::string(8, '\0')));
}

}  // namespace
}  // namespace webauth
