// Messages: the failures that users and the event log see.
//
// error_code_struct is the fixed-layout error record (1040 bytes) that an operation
// which can fail fills through a reference; readers treat bytesAvailable >= 1 as a
// failure. Its layout is shared by every program and library, so it is checked below.
//
// KvtMessage is one catalogued message: an id (KvtMessageId, "KVT" and four digits,
// "CPE" and an errno value, or empty) plus its parameters packed at fixed widths into
// a byte buffer the message owns. Character parameters occupy exactly their width
// (blank-padded, NUL-filled after an embedded NUL); integers occupy 4 bytes, least
// significant first. Parameters must be added in the order and widths of the
// message's parameter description (kvt_message_services.h), which the unpacking
// relies on. Messages live on the stack of the code that raises them and are not
// copied.
#ifndef KVT_FOUNDATION_KVT_MESSAGE_H_
#define KVT_FOUNDATION_KVT_MESSAGE_H_

#include <cstddef>
#include <cstdint>

#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_string.h"
#include "platform/vor_log.h"

struct error_code_struct {
  static constexpr std::int32_t kBytesProvided = 1040;
  static constexpr std::int32_t kErrorRecorded = 271;

  std::int32_t bytesProvided;
  std::int32_t bytesAvailable;
  char messageId[7];
  char reserved;
  char messageData[1024];

  // bytesProvided 1040, bytesAvailable 0: no error yet.
  void reset();
  bool failed() const { return bytesAvailable >= 1; }
  // Records an error the one way writers do: 271, the id with its NUL (which lands in
  // reserved), and the text, cut to fit and NUL-terminated.
  void set(const char* id, const char* text);
};
static_assert(sizeof(error_code_struct) == 1040);
static_assert(offsetof(error_code_struct, bytesAvailable) == 4);
static_assert(offsetof(error_code_struct, messageId) == 8);
static_assert(offsetof(error_code_struct, reserved) == 15);
static_assert(offsetof(error_code_struct, messageData) == 16);

class KvtMessageId : public KVTString {
 public:
  KvtMessageId() = default;
  KvtMessageId(const char* id) : KVTString(id) {}  // NOLINT: ids are written as literals
  KvtMessageId& operator=(const KVTString& id) {
    KVTString::operator=(id);
    return *this;
  }
};

class KvtMessage {
 public:
  static constexpr int kBlock = 512;

  KvtMessage();
  explicit KvtMessage(const KvtMessageId& id);
  // The message of a file layer's error number ("CPE" + the number). When it was the
  // number of this thread's last file failure, the message carries the system's
  // reason for it (systemReason()), shown beside the number. When it was a refusal of
  // the door (kFileErrRefused: a link, FIFO, device or hard link where a stored file or
  // folder belongs), the message is KVT7063 naming the place and what was found there.
  explicit KvtMessage(const int errorNumber);
  ~KvtMessage();

  KvtMessage(const KvtMessage&) = delete;
  KvtMessage& operator=(const KvtMessage&) = delete;

  virtual const KvtMessageId& getMsgId() const;
  virtual int isEmpty() const;
  // Appends value left-justified to exactly width bytes; value itself is justified.
  virtual void addParm(KvtPlatformString& value, const int width);
  // The same through a copy: the caller's string is not changed.
  virtual void addParm(KVTString& value, const int width);
  virtual void addParm(int value);
  // Appends the job information that closes most messages, at the catalogue's widths
  // (getJobInfo): the program, who it runs for, the process id.
  void addJobInfo();
  // Replaces the whole parameter buffer by length bytes of data.
  virtual void setReplText(char* data, const int length);
  // Logs the message (sendMessage with "*DIAG"); 0 or -1. The message keeps what
  // became of its event-log entry for its texts.
  virtual int sendMsg() const;
  // The first- and second-level text; the id may be rewritten to the one shown
  // (KVT7501 for "CPE" ids, KVT7505 for uncatalogued ones). 0 or -1. The text says
  // where the message was written as the last sendMsg found: get it after sending.
  virtual int getMsg(KVTString& firstLevel, KVTString& secondLevel) const;

  // The system's reason an error number's message carries; empty for any other.
  KVTString systemReason() const;

  // The packed parameters (for tests and the error page).
  const char* parms() const { return parmBuffer; }
  int parmsLength() const { return parmLength; }
  int parmsCapacity() const { return parmCapacity; }

 private:
  void reserve(int need);
  void grow(int blocks);

  mutable KvtMessageId msgId;
  mutable VorLogDelivery delivered = {-1, 0};  // none until sendMsg
  char* parmBuffer;
  int parmLength;
  int parmCapacity;
};

#endif  // KVT_FOUNDATION_KVT_MESSAGE_H_
