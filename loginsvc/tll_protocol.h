// The terminals' login protocol on the wire: request header, reply kinds and error
// codes, the keystream that scrambles authentication data, and the reply senders.
//
// Every integer of more than one byte is big-endian. A terminal sends a 22-byte
// `RequestHeader` before each request; the service answers with replies, each a
// 4-byte header and a body. The pure functions here (parse, build, descramble) own
// no state; the senders write to a socket the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tlld {

inline constexpr std::size_t kRequestHeaderSize = 22;
inline constexpr std::size_t kReplyHeaderSize = 4;
inline constexpr std::size_t kMinAuthDataLength = 3;
inline constexpr std::size_t kMaxAuthDataLength = 256;

enum MajorCode : std::uint8_t { kMajorAnnounce = 0, kMajorAuthenticate = 1 };
inline constexpr std::uint16_t kClientTessel = 1;

enum ReplyType : std::uint8_t {
  kReplyAnnounce = 0,
  kReplyDone = 1,
  kReplyError = 2,
  kReplyIdPosix = 3,
  kReplyMount = 4,
  kReplyEnvSet = 5,
  kReplyInfo = 6,
};

enum MountType : std::uint8_t { kMountUnset = 0, kMountNfs = 1, kMountTftp = 2, kMountRfs = 3 };

// Codes of the ERROR reply; 8 is not used.
enum ErrorCode : int {
  kErrSystem = 1,
  kErrInvalidRequest = 2,
  kErrInvalidMinor = 3,
  kErrNotTerminal = 4,
  kErrInvalidLength = 5,
  kErrAccountDisabled = 6,
  kErrBadUserOrPassword = 7,
  kErrCorruptedData = 9,
  kErrPasswordExpired = 10,
  kErrNewPasswordRefused = 11,
};

struct RequestHeader {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t clientId = 0;
  std::uint16_t dataLength = 0;
};

// Decodes the 22 header bytes (network order to host order).
RequestHeader parseRequestHeader(const std::uint8_t* bytes);
// Encodes a header, for clients and tests.
void encodeRequestHeader(const RequestHeader& header, std::uint8_t* bytes);

// The keystream: Park and Miller's minimal-standard generator by Schrage's method.
std::uint32_t nextKeyState(std::uint32_t state);
// XORs `length` bytes of `in` with the keystream of `seed` into `out` (scrambling and
// descrambling are the same). Returns 0, or kErrCorruptedData when the last
// descrambled byte is not NUL.
int descrambleUserData(std::size_t length, std::uint8_t* out, const std::uint8_t* in,
                       std::uint32_t seed);
// Scrambles in place, for terminals and tests.
void scrambleUserData(std::vector<std::uint8_t>& data, std::uint32_t seed);

// The decoded authentication data. The password fields are wiped on destruction.
struct AuthData {
  std::string user;
  std::string password;
  std::string newPassword;
  AuthData() = default;
  AuthData(const AuthData&) = delete;
  AuthData& operator=(const AuthData&) = delete;
  ~AuthData();
};

// Splits plain (already descrambled) data into its strings. With `scrambled` the
// new password must be present too. Returns 0, or the message number of the fault
// (TLL7010 user, TLL7011 password) with kErrCorruptedData in *error.
int splitAuthData(const std::uint8_t* data, std::size_t length, bool scrambled, AuthData& out,
                  int* error);

// Reply bodies as byte strings, header included; empty for a body longer than its
// 16-bit length can say.
std::vector<std::uint8_t> buildReply(ReplyType type, std::uint8_t code,
                                     const std::vector<std::uint8_t>& body);

// The replies of one request gathered for a single write: a sign-on's nine replies
// go out in one send instead of nine. Each adder returns 0, or 3 when a body would not
// fit its 16-bit length (TLL7037; nothing is added). The batch owns its bytes.
class ReplyBatch {
 public:
  int announce(std::uint8_t code, std::uint32_t seed);
  int done();
  int error(int errorCode, const char* text);
  int idPosix(std::uint32_t uid, std::uint32_t gid);
  int mount(std::uint8_t mountCode, const char* server, const char* path, const char* variable);
  int env(std::uint8_t code, const char* name, const char* value);
  int info(const char* text, const std::uint8_t data[4]);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  // Sends everything gathered in one write and empties the batch: 0, or 1 when not
  // all of it went out (TLL7007 logged with the name of the first reply's sender).
  // Without `mayWait` a send that would block fails at once instead: the caller
  // serves other connections and a terminal that does not read must not stop it.
  int send(int socket, bool mayWait = true);

 private:
  int add(ReplyType type, std::uint8_t code, std::initializer_list<std::string_view> pieces);
  std::vector<std::uint8_t> bytes_;
  const char* sender_ = nullptr;
};

}  // namespace tlld
