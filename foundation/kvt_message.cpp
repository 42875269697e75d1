// Message objects: packing of parameters at fixed widths.
#include "foundation/kvt_message.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "ntshim/door/tree_access.h"

void error_code_struct::reset() {
  bytesProvided = kBytesProvided;
  bytesAvailable = 0;
}

void error_code_struct::set(const char* id, const char* text) {
  bytesAvailable = kErrorRecorded;
  // The id's terminating NUL lands in reserved, as the writers have always done.
  std::memset(messageId, 0, sizeof messageId);
  std::memcpy(messageId, id, std::min(std::strlen(id), sizeof messageId));
  reserved = '\0';
  std::snprintf(messageData, sizeof messageData, "%s", text);
}

KvtMessage::KvtMessage() : parmBuffer(nullptr), parmLength(0), parmCapacity(0) {
  KVT_TRACE_FUNCTION(0x4300);
}

KvtMessage::KvtMessage(const KvtMessageId& id)
    : msgId(id), parmBuffer(new char[kBlock]), parmLength(0), parmCapacity(kBlock) {
  KVT_TRACE_FUNCTION(0x4301);
  zrbk_FFDCTrace(0x4301, 1);
  zrbk_FFDCTraceText(static_cast<const char*>(msgId));
  std::memset(parmBuffer, ' ', kBlock);
}

KvtMessage::KvtMessage(const int errorNumber)
    : parmBuffer(nullptr), parmLength(0), parmCapacity(0) {
  KVT_TRACE_FUNCTION(0x4302);
  zrbk_FFDCTrace(0x4302, 1);
  zrbk_FFDCTraceBytes(&errorNumber, 4);
  if (errorNumber == 0) return;
  // A save that found the settings lock held for its whole wait says so in its own
  // words: no internal error, and nothing to report but to try again.
  if (errorNumber == kFileErrSettingsBusy) {
    msgId = KvtMessageId("KVT7090");
    return;
  }
  // A link, FIFO or device that the file layer refused where a stored file or folder
  // belongs is named with the place, in the catalogue's own message.
  int found = 0;
  const std::string place = KvtFileImpl::refusedPlaceOf(errorNumber, &found);
  if (!place.empty()) {
    msgId = KvtMessageId("KVT7063");
    KVTString at(place.c_str());
    KVTString what(tree_access::refusedWhat(found).c_str());
    addParm(at, 255);
    addParm(what, 60);
    return;
  }
  msgId = KVTString("CPE") + KVTString(errorNumber);
  // The system's own reason goes with the number: "24" alone cannot tell a full disk
  // from a missing right.
  std::string reason = KvtFileImpl::systemReasonOf(errorNumber);
  // And where it happened, when the walk to the file failed on the way.
  const std::string failedAt = KvtFileImpl::failedPlaceOf(errorNumber);
  if (!reason.empty() && !failedAt.empty()) reason += " at " + failedAt;
  if (!reason.empty()) setReplText(reason.data(), static_cast<int>(reason.size()));
}

KVTString KvtMessage::systemReason() const {
  if (msgId.length() < 3 || std::strncmp(static_cast<const char*>(msgId), "CPE", 3) != 0 ||
      parmLength == 0) {
    return KVTString();
  }
  return KVTString(parmBuffer, static_cast<unsigned>(parmLength));
}

KvtMessage::~KvtMessage() {
  KVT_TRACE_FUNCTION(0x4303);
  delete[] parmBuffer;
}

const KvtMessageId& KvtMessage::getMsgId() const {
  KVT_TRACE_FUNCTION(0x4304);
  return msgId;
}

int KvtMessage::isEmpty() const {
  KVT_TRACE_FUNCTION(0x4305);
  return msgId.length() == 0 ? 1 : 0;
}

// Grows in whole blocks of 512 bytes, keeping the bytes in use.
void KvtMessage::reserve(int need) {
  if (parmCapacity >= need) return;
  grow((need - parmCapacity) / kBlock + 1);
}

void KvtMessage::grow(int blocks) {
  const int capacity = parmCapacity + blocks * kBlock;
  char* grown = new char[capacity];
  if (parmLength > 0) std::memcpy(grown, parmBuffer, parmLength);
  delete[] parmBuffer;
  parmBuffer = grown;
  parmCapacity = capacity;
}

void KvtMessage::addParm(KvtPlatformString& value, const int width) {
  KVT_TRACE_FUNCTION(0x4306);
  zrbk_FFDCTrace(0x4306, 1);
  zrbk_FFDCTraceText(value.c_str());
  zrbk_FFDCTraceBytes(&width, 4);
  if (width < 0) return;
  const int need = parmLength + width;
  reserve(need);
  value.leftJustify(static_cast<unsigned>(width));
  // A bounded copy: stops at an embedded NUL and fills the rest with NULs.
  const char* src = value.data();
  const unsigned n = value.length();
  char* dst = parmBuffer + parmLength;
  int i = 0;
  for (; i < width && static_cast<unsigned>(i) < n && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i < width; ++i) dst[i] = '\0';
  parmLength = need;
}

void KvtMessage::addParm(KVTString& value, const int width) {
  KvtPlatformString copy = value.getPlatformString();
  addParm(copy, width);
}

void KvtMessage::addParm(int value) {
  KVT_TRACE_FUNCTION(0x4307);
  if (parmCapacity < parmLength + 4) grow(1);
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) parmBuffer[parmLength + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  parmLength += 4;
}

void KvtMessage::addJobInfo() {
  KVTString jobName, userName, jobNumber;
  // It fills the three fields whatever happens (0 always).
  (void)getJobInfo(jobName, userName, jobNumber);
  addParm(jobName, kJobNameWidth);
  addParm(userName, kJobUserWidth);
  addParm(jobNumber, kJobNumberWidth);
}

void KvtMessage::setReplText(char* data, const int length) {
  KVT_TRACE_FUNCTION(0x4308);
  zrbk_FFDCTrace(0x4308, 1);
  zrbk_FFDCTraceBytes(data, length > 0 ? static_cast<std::size_t>(length) : 0);
  zrbk_FFDCTraceBytes(&length, 4);
  const int n = length < 0 ? 0 : length;
  if (parmCapacity < n) {
    delete[] parmBuffer;
    parmBuffer = new char[n + 1];
    parmCapacity = n + 1;
  }
  if (n > 0) std::memcpy(parmBuffer, data, n);
  parmLength = n;
}

int KvtMessage::sendMsg() const {
  KVT_TRACE_FUNCTION(0x4309);
  zrbk_FFDCTrace(0x4309, 1);
  return sendMessage(msgId, parmBuffer, parmLength, KVTString("*DIAG"), &delivered);
}

int KvtMessage::getMsg(KVTString& firstLevel, KVTString& secondLevel) const {
  KVT_TRACE_FUNCTION(0x430A);
  zrbk_FFDCTrace(0x430A, 1);
  return getMessage(msgId, parmBuffer, parmLength, firstLevel, secondLevel,
                    &delivered);
}
