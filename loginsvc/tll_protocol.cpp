#include "loginsvc/tll_protocol.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"

namespace tlld {

RequestHeader parseRequestHeader(const std::uint8_t* b) {
  RequestHeader h;
  h.major = b[0];
  h.minor = b[1];
  h.clientId = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
  h.dataLength = static_cast<std::uint16_t>((b[20] << 8) | b[21]);
  return h;
}

void encodeRequestHeader(const RequestHeader& h, std::uint8_t* b) {
  std::memset(b, 0, kRequestHeaderSize);
  b[0] = h.major;
  b[1] = h.minor;
  b[2] = static_cast<std::uint8_t>(h.clientId >> 8);
  b[3] = static_cast<std::uint8_t>(h.clientId);
  b[20] = static_cast<std::uint8_t>(h.dataLength >> 8);
  b[21] = static_cast<std::uint8_t>(h.dataLength);
}

std::uint32_t nextKeyState(std::uint32_t state) {
  const std::uint32_t q = state / 127773u;
  const std::uint32_t r = state % 127773u;
  // The products stay inside 32 bits for every state the generator reaches; wider
  // arithmetic keeps a hostile seed from overflowing.
  std::int64_t t = 16807LL * r - 2836LL * q;
  t = static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
  return static_cast<std::uint32_t>(t > 0 ? t : t + 2147483647LL);
}

int descrambleUserData(std::size_t length, std::uint8_t* out, const std::uint8_t* in,
                       std::uint32_t seed) {
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    state = nextKeyState(state);
    out[i] = static_cast<std::uint8_t>(in[i] ^ (state & 0xFFu));
  }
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

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The text from `pos` up to the next NUL inside the data; false when there is none.
bool takeString(const std::uint8_t* data, std::size_t length, std::size_t& pos,
                std::string& out) {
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
  if (scrambled && !takeString(data, length, pos, out.newPassword)) {
    *error = kErrCorruptedData;
    return TLL7011;
  }
  return 0;
}

std::vector<std::uint8_t> buildReply(ReplyType type, std::uint8_t code,
                                     const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> r;
  r.reserve(kReplyHeaderSize + body.size());
  r.push_back(type);
  r.push_back(code);
  r.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  r.push_back(static_cast<std::uint8_t>(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

namespace {

// Sends header and pieces as one block. A reply body is at most a few hundred bytes,
// so its length always fits the 16-bit field.
int sendReply(int socket, const char* sender, ReplyType type, std::uint8_t code,
              std::vector<IoPiece> pieces) {
  std::uint32_t bodyLength = 0;
  for (const auto& p : pieces) bodyLength += p.length;
  if (bodyLength > 0xFFFF) {
    tllLog(TLL7037);
    return 3;
  }
  std::uint8_t header[kReplyHeaderSize] = {type, code, static_cast<std::uint8_t>(bodyLength >> 8),
                                           static_cast<std::uint8_t>(bodyLength)};
  pieces.insert(pieces.begin(), IoPiece{kReplyHeaderSize, header});
  errno = 0;
  const long sent = tllSocketWritev(socket, pieces.data(), static_cast<int>(pieces.size()));
  if (sent != static_cast<long>(kReplyHeaderSize + bodyLength)) {
    tllLog(TLL7007, sender, errno);
    return 1;
  }
  return 0;
}

IoPiece textPiece(const char* text) {
  if (text == nullptr) text = "";
  return IoPiece{static_cast<std::uint32_t>(std::strlen(text) + 1), text};
}

}  // namespace

int reply_announce(int socket, std::uint8_t code, std::uint32_t seed) {
  const std::uint32_t net = htonl(seed);
  return sendReply(socket, "reply_announce", kReplyAnnounce, code, {IoPiece{4, &net}});
}

int reply_done(int socket) {
  return sendReply(socket, "reply_done", kReplyDone, 0, {});
}

int reply_error(int socket, int errorCode, const char* text) {
  static const std::uint8_t zeros[16] = {};
  return sendReply(socket, "reply_error", kReplyError, static_cast<std::uint8_t>(errorCode),
                   {IoPiece{16, zeros}, textPiece(text)});
}

int reply_id_posix(int socket, std::uint32_t uid, std::uint32_t gid) {
  const std::uint32_t net[2] = {htonl(uid), htonl(gid)};
  return sendReply(socket, "reply_id_posix", kReplyIdPosix, 1, {IoPiece{8, net}});
}

int reply_mount(int socket, std::uint8_t mountCode, const char* server, const char* path,
                const char* variable) {
  return sendReply(socket, "reply_mount", kReplyMount, mountCode,
                   {textPiece(server), textPiece(path), textPiece(variable)});
}

int reply_env(int socket, std::uint8_t code, const char* name, const char* value) {
  return sendReply(socket, "reply_env", kReplyEnvSet, code, {textPiece(name), textPiece(value)});
}

int reply_info(int socket, const char* text, const std::uint8_t data[4]) {
  return sendReply(socket, "reply_info", kReplyInfo, 1, {IoPiece{4, data}, textPiece(text)});
}

}  // namespace tlld
