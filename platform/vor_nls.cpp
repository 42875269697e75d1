// vorNLSGetMessage and vorNLSGetText: message texts for display, built exactly as log
// lines build them, without time stamp, program name or any output.
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/vor_message.h"
#include "platform/vor_nls.h"

namespace {

// Fills the whole buffer or pads it: a 3-byte text in an 8-byte buffer gives 3 bytes and 5 zeros,
// while an 8-byte text leaves no terminating zero.
void copyOut(const std::string& text, char* buffer, int bufferLength) {
  if (!buffer || bufferLength <= 0) return;
  std::size_t size = static_cast<std::size_t>(bufferLength);
  std::size_t n = text.size() < size ? text.size() : size;
  std::memcpy(buffer, text.data(), n);
  if (n < size) std::memset(buffer + n, 0, size - n);
}

}  // namespace

extern "C" {

int vorNLSGetMessageva(VorLog* log, int index, char* buffer, int bufferLength, va_list args) {
  // Taken before any other call, because later calls may change errno; withArguments puts this
  // value back on success.
  const int savedErrno = errno;
  if (!log || !log->table || index < 0 || index >= log->tableCount) return VOR_BAD_MESSAGE_INDEX;
  const VorMessageEntry& entry = vor::messageEntry(log, index);
  const VorLevelEntry* level = vor::findLevel(log, entry.level);
  unsigned flags = entry.flags;
  // VOR_LEVEL_FLAGS stands for the flags of the entry's level; without a matching level no flag is
  // set.
  if (flags == VOR_LEVEL_FLAGS) flags = level ? level->flags : 0;
  return vor::withArguments(args, savedErrno, [&](va_list& ap) {
    vor::MessageText m = vor::buildMessageText(&entry, nullptr, flags, &ap, savedErrno);
    // The prefix is joined before the cut, so it counts against kMaxLine too.
    std::string text = (level && level->prefix ? std::string(level->prefix) : std::string()) + m.body;
    // lineEndAdded lets a shortened text still end in its CR LF.
    vor::cutToRoom(text, vor::kMaxLine, m.lineEndAdded);
    copyOut(text, buffer, bufferLength);
  });
}

int vorNLSGetMessage(VorLog* log, int index, char* buffer, int bufferLength, ...) {
  va_list args;
  va_start(args, bufferLength);
  int rc = vorNLSGetMessageva(log, index, buffer, bufferLength, args);
  va_end(args);
  return rc;
}

const char* vorNLSGetText(VorLog* log, int index, char* buffer, int bufferLength) {
  if (!log || !log->table || index < 0 || index >= log->tableCount) return nullptr;
  const char* text = vor::messageEntry(log, index).text;
  // This path hands out the stored pointer itself; only the copying path below turns a null text
  // into an empty one.
  if (!buffer) return text;
  copyOut(text ? text : "", buffer, bufferLength);
  return buffer;
}

}  // extern "C"
