/*
 * Turns a terminal's bytes into fields and strings, and the service's answers into bytes. On the
 * way in, a header is decoded by fixed offsets, scrambled data is XORed with the keystream of its
 * seed, and the plain result is cut at its NULs into an `AuthData`. On the way out, each adder of
 * `ReplyBatch` describes its body as views and hands them to `add`, which copies them behind a
 * header into one buffer. `send` writes that buffer and resets the batch, so the bytes and the
 * remembered sender last from the first adder to the next send.
 */
#include "loginsvc/tll_protocol.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "ntshim/accounts/secret_wipe.h"

namespace tlld {

// Needs all 22 bytes readable, as the data length sits in the last two; bytes 4 to 19 are skipped.
// Bytes 0x01, 0x02 at offset 2 give client id 0x0102.
RequestHeader parseRequestHeader(const std::uint8_t* b) {
  RequestHeader h;
  h.major = b[0];
  h.minor = b[1];
  h.clientId = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
  h.dataLength = static_cast<std::uint16_t>((b[20] << 8) | b[21]);
  return h;
}

void encodeRequestHeader(const RequestHeader& h, std::uint8_t* b) {
  // Zeroing first gives bytes 4 to 19, which no field covers, a fixed value.
  std::memset(b, 0, kRequestHeaderSize);
  b[0] = h.major;
  b[1] = h.minor;
  b[2] = static_cast<std::uint8_t>(h.clientId >> 8);
  b[3] = static_cast<std::uint8_t>(h.clientId);
  b[20] = static_cast<std::uint8_t>(h.dataLength >> 8);
  b[21] = static_cast<std::uint8_t>(h.dataLength);
}

// Steps to 16807 * state modulo 2147483647 without forming the full product: q and r split the
// state, and a result not above zero is brought back into range by adding the modulus. State 1 has
// q 0 and r 1 and gives 16807; state 0 has t 0 and gives 2147483647.
std::uint32_t nextKeyState(std::uint32_t state) {
  const std::uint32_t q = state / 127773u;
  const std::uint32_t r = state % 127773u;
  // The products stay inside 32 bits for every state the generator reaches; wider
  // arithmetic keeps a hostile seed from overflowing.
  std::int64_t t = 16807LL * r - 2836LL * q;
  // For any 32-bit state t lies between -95329304 and 2147464004, so this narrowing keeps both its
  // value and its sign.
  t = static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
  return static_cast<std::uint32_t>(t > 0 ? t : t + 2147483647LL);
}

int descrambleUserData(std::size_t length, std::uint8_t* out, const std::uint8_t* in,
                       std::uint32_t seed) {
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    // The state advances before it is used, so the first byte is keyed by the seed's successor,
    // not by the seed. scrambleUserData has to step the same way, or the two stop undoing each
    // other.
    state = nextKeyState(state);
    out[i] = static_cast<std::uint8_t>(in[i] ^ (state & 0xFFu));
  }
  // Checked after the whole output is written, so `out` holds the descrambled bytes even on
  // failure. Testing for length 0 first keeps `length - 1` from wrapping.
  if (length == 0 || out[length - 1] != 0) return kErrCorruptedData;
  return 0;
}

void scrambleUserData(std::vector<std::uint8_t>& data, std::uint32_t seed) {
  std::uint32_t state = seed;
  for (auto& byte : data) {
    state = nextKeyState(state);
    byte = static_cast<std::uint8_t>(byte ^ (state & 0xFFu));
  }
}

namespace {

void wipe(std::string& s) { ntshim::wipeSecret(s); }

// The text from `pos` up to the next NUL inside the data; false when there is none.
bool takeString(const std::uint8_t* data, std::size_t length, std::size_t& pos,
                std::string& out) {
  // On failure neither `pos` nor `out` changes. For "ann\0pw\0" two calls move `pos` from 0 to 4
  // to 7; a third finds `pos` at the end and fails without searching.
  const void* nul = pos < length ? std::memchr(data + pos, 0, length - pos) : nullptr;
  if (nul == nullptr) return false;
  const std::size_t end = static_cast<const std::uint8_t*>(nul) - data;
  out.assign(reinterpret_cast<const char*>(data + pos), end - pos);
  pos = end + 1;
  return true;
}

}  // namespace

AuthData::~AuthData() {
  wipe(password);
  wipe(newPassword);
}

int splitAuthData(const std::uint8_t* data, std::size_t length, bool scrambled, AuthData& out,
                  int* error) {
  std::size_t pos = 0;
  *error = 0;
  if (!takeString(data, length, pos, out.user)) {
    *error = kErrCorruptedData;
    return TLL7010;
  }
  if (!takeString(data, length, pos, out.password)) {
    *error = kErrCorruptedData;
    return TLL7011;
  }
  // Without `scrambled`, bytes after the password are ignored. A failure here leaves the user and
  // password already filled in.
  if (scrambled && !takeString(data, length, pos, out.newPassword)) {
    *error = kErrCorruptedData;
    return TLL7011;
  }
  return 0;
}

std::vector<std::uint8_t> buildReply(ReplyType type, std::uint8_t code,
                                     const std::vector<std::uint8_t>& body) {
  // A body its 16-bit length cannot say gives no reply rather than a length cut short.
  if (body.size() > 0xFFFF) return {};
  // Made at its whole size at once: the header is written in place and the body copied
  // behind it (no growth of a vector that began as the four bytes of the header).
  std::vector<std::uint8_t> r(kReplyHeaderSize + body.size());
  r[0] = type;
  r[1] = code;
  r[2] = static_cast<std::uint8_t>(body.size() >> 8);
  r[3] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), r.begin() + kReplyHeaderSize);
  return r;
}

namespace {

// A null pointer becomes an empty string: the field still takes one byte, its NUL, so the fields
// after it can be told apart.
std::string_view text(const char* t) {
  if (t == nullptr) t = "";
  return std::string_view(t, std::strlen(t) + 1);  // with its NUL
}

// Only a view: the bytes must live until `add` has copied them, as the locals in announce and
// idPosix do.
std::string_view raw(const void* data, std::size_t length) {
  return std::string_view(static_cast<const char*>(data), length);
}

}  // namespace

int ReplyBatch::add(ReplyType type, std::uint8_t code,
                    std::initializer_list<std::string_view> pieces) {
  // Summed before anything is appended, so a refusal cannot leave half a reply behind. "USER" and
  // "bob" count 5 + 4 = 9 with their NULs.
  std::size_t bodyLength = 0;
  for (const auto& p : pieces) bodyLength += p.size();
  // A reply body is at most a few hundred bytes; one that would not fit its 16-bit
  // length is refused rather than cut.
  if (bodyLength > 0xFFFF) {
    tllLog(TLL7037);
    return 3;
  }
  static constexpr const char* kSenders[] = {"reply_announce", "reply_done", "reply_error",
                                             "reply_id_posix", "reply_mount",  "reply_env",
                                             "reply_info"};
  // Indexed by reply type, so the names must keep the order of the `ReplyType` values. Later
  // replies leave the first one's name in place until `send` clears it.
  if (sender_ == nullptr) sender_ = kSenders[type];
  bytes_.push_back(type);
  bytes_.push_back(code);
  bytes_.push_back(static_cast<std::uint8_t>(bodyLength >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(bodyLength));
  for (const auto& p : pieces) bytes_.insert(bytes_.end(), p.begin(), p.end());
  return 0;
}

int ReplyBatch::announce(std::uint8_t code, std::uint32_t seed) {
  const std::uint32_t net = htonl(seed);
  return add(kReplyAnnounce, code, {raw(&net, 4)});
}

int ReplyBatch::done() { return add(kReplyDone, 0, {}); }

int ReplyBatch::error(int errorCode, const char* message) {
  // Sixteen zero bytes precede the message in the body.
  static const std::uint8_t zeros[16] = {};
  return add(kReplyError, static_cast<std::uint8_t>(errorCode), {raw(zeros, 16), text(message)});
}

int ReplyBatch::idPosix(std::uint32_t uid, std::uint32_t gid) {
  const std::uint32_t net[2] = {htonl(uid), htonl(gid)};
  return add(kReplyIdPosix, 1, {raw(net, 8)});
}

int ReplyBatch::mount(std::uint8_t mountCode, const char* server, const char* path,
                      const char* variable) {
  return add(kReplyMount, mountCode, {text(server), text(path), text(variable)});
}

int ReplyBatch::env(std::uint8_t code, const char* name, const char* value) {
  return add(kReplyEnvSet, code, {text(name), text(value)});
}

int ReplyBatch::info(const char* message, const std::uint8_t data[4]) {
  return add(kReplyInfo, 1, {raw(data, 4), text(message)});
}

namespace {

// Sends what the socket takes without waiting; the count sent.
long sendWithoutWaiting(int socket, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_DONTWAIT makes a full socket buffer end the loop with a short count; MSG_NOSIGNAL makes
    // a closed peer an error return instead of a SIGPIPE.
    const ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace

int ReplyBatch::send(int socket, bool mayWait) {
  if (bytes_.empty()) return 0;
  const IoPiece piece{static_cast<std::uint32_t>(bytes_.size()), bytes_.data()};
  // Cleared so that a short write which sets no error is logged with 0 and not with a leftover
  // value.
  errno = 0;
  const long sent = mayWait ? tllSocketWritev(socket, &piece, 1) : sendWithoutWaiting(socket, bytes_);
  const bool whole = sent == static_cast<long>(bytes_.size());
  // Taken along with the sender before the reset below, since the log call needs both afterwards.
  const int error = errno;
  const char* sender = sender_;
  // Emptied even after a partial write: the rest is dropped, not retried. `piece` points into this
  // buffer, so the clearing must follow the write.
  bytes_.clear();
  sender_ = nullptr;
  if (!whole) {
    tllLog(TLL7007, sender, error);
    return 1;
  }
  return 0;
}

}  // namespace tlld
