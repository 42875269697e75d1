/*
 * Reads one authorizer request from bytes that come in any pieces, and builds the answer to it.
 * Until the parameters are complete, `feed` gathers bytes in `input_`, passes each whole record to
 * `takeRecord`, and the empty PARAMS record makes `decodeParams` fill `params_`. From then on
 * `feedAfterParams` takes over and uses `input_` for a single record header at most. `state_`
 * chooses between the two paths; once it is kBroken or kAborted, further input changes nothing.
 */
#include "webauth/webauth_fastcgi.h"

#include <algorithm>
#include <utility>

namespace webauth {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kBeginRequest = 1;
constexpr std::uint8_t kAbortRequest = 2;
constexpr std::uint8_t kEndRequest = 3;
constexpr std::uint8_t kParams = 4;
constexpr std::uint8_t kStdout = 6;
constexpr std::uint16_t kRoleAuthorizer = 2;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxContent = 65535;

// High byte first: 01 02 gives 258. The casts keep a byte above 127 from turning negative where
// char is signed. The caller makes sure that both bytes are there.
std::uint16_t read16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                    static_cast<unsigned char>(s[at + 1]));
}

// The length field has 16 bits, so `size` may be at most kMaxContent; `fastCgiAnswer` cuts longer
// text up.
void appendRecord(std::string& out, std::uint8_t type, std::uint16_t id, const char* data,
                  std::size_t size) {
  const char header[kHeaderSize] = {
      static_cast<char>(kVersion), static_cast<char>(type),
      static_cast<char>(id >> 8), static_cast<char>(id & 0xff),
      static_cast<char>(size >> 8), static_cast<char>(size & 0xff), 0, 0};
  out.append(header, kHeaderSize);
  out.append(data, size);
}

// A name or value length: one byte below 128, else four with the top bit set.
bool readLength(std::string_view s, std::size_t& at, std::size_t& length) {
  // `at` moves only when a whole length was read.
  if (at >= s.size()) return false;
  const auto first = static_cast<unsigned char>(s[at]);
  if (first < 0x80) {
    length = first;
    ++at;
    return true;
  }
  if (s.size() - at < 4) return false;
  // The top bit is only the mark of the long form and is masked off: 80 00 01 2c gives 300.
  length = (static_cast<std::size_t>(first & 0x7f) << 24) |
           (static_cast<std::size_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::size_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<unsigned char>(s[at + 3]);
  at += 4;
  return true;
}

}  // namespace

FastCgiReader::~FastCgiReader() {
  wipeText(input_);
  wipeText(afterParams_);
  wipeText(paramBytes_);
  for (auto& [name, value] : params_) wipeText(value);
}

FastCgiReader::State FastCgiReader::feed(const char* data, std::size_t size) {
  if (state_ == State::kReady) {
    if (!afterParams_.empty()) {
      // Taken out of the member first, so these bytes are looked through once. They go before
      // `data` because a record header may begin in them and end there.
      WipedText rest = std::exchange(afterParams_, WipedText());
      state_ = feedAfterParams(rest.data(), rest.size());
      wipeText(rest);
      if (state_ != State::kReady) return state_;
    }
    return state_ = feedAfterParams(data, size);
  }
  if (state_ != State::kMore) return state_;
  // `feed(nullptr, 0)` is allowed, so a null pointer must not reach `append`.
  if (size > 0) input_.append(data, size);
  std::size_t at = 0;
  while (state_ == State::kMore && input_.size() - at >= kHeaderSize) {
    if (static_cast<unsigned char>(input_[at]) != kVersion) return state_ = State::kBroken;
    const auto type = static_cast<std::uint8_t>(input_[at + 1]);
    const std::uint16_t id = read16(input_, at + 2);
    const std::size_t contentLength = read16(input_, at + 4);
    const std::size_t padding = static_cast<unsigned char>(input_[at + 6]);
    const std::size_t whole = kHeaderSize + contentLength + padding;
    // Refused by its header: what would pass the bound is never buffered.
    if (taken_ + whole > kMaxRequestBytes) return state_ = State::kBroken;
    // An unfinished record stays in `input_` and its header is read again by the next call;
    // `taken_` grows only by whole records, so nothing counts twice.
    if (input_.size() - at < whole) break;
    state_ = takeRecord(type, id, std::string_view(input_).substr(at + kHeaderSize, contentLength));
    taken_ += whole;
    at += whole;
  }
  // Erased once after the loop, since `takeRecord` is given views into this buffer.
  input_.erase(0, at);
  if (state_ == State::kReady) {
    // What came after the last parameter is looked through like what comes later, by
    // the next call.
    afterParams_ = std::exchange(input_, WipedText());
    // The values now stand in `params_`, so the raw bytes, which hold the same secrets, are not
    // kept for the rest of the connection.
    wipeText(paramBytes_);
    paramBytes_.shrink_to_fit();
  }
  return state_;
}

FastCgiReader::State FastCgiReader::feedAfterParams(const char* data, std::size_t size) {
  while (size > 0) {
    if (skip_ > 0) {
      // A record may be skipped over many calls; `skip_` carries what is left of it.
      const std::size_t n = std::min(skip_, size);
      skip_ -= n;
      data += n;
      size -= n;
      continue;
    }
    const std::size_t n = std::min(kHeaderSize - input_.size(), size);
    input_.append(data, n);
    data += n;
    size -= n;
    if (input_.size() < kHeaderSize) break;
    if (static_cast<unsigned char>(input_[0]) != kVersion) return State::kBroken;
    // The header alone decides, without waiting for the record's content.
    if (static_cast<std::uint8_t>(input_[1]) == kAbortRequest && read16(input_, 2) == requestId_)
      return State::kAborted;
    // Only this count is kept of a record, never its content, so kMaxRequestBytes needs no check
    // here.
    skip_ = read16(input_, 4) + static_cast<unsigned char>(input_[6]);
    input_.clear();
  }
  return State::kReady;
}

FastCgiReader::State FastCgiReader::takeRecord(std::uint8_t type, std::uint16_t id,
                                               std::string_view content) {
  if (id == 0) return State::kMore;  // a management record: nothing of ours
  if (type == kBeginRequest) {
    // A second begin breaks the input even under another id. The size is tested before the role is
    // read from the content.
    if (begun_ || content.size() < 8 || read16(content, 0) != kRoleAuthorizer) return State::kBroken;
    begun_ = true;
    requestId_ = id;
    return State::kMore;
  }
  // Before the parameters are complete, an abort record is read over here like any other type.
  if (!begun_ || id != requestId_ || type != kParams) return State::kMore;
  if (content.empty()) return decodeParams() ? State::kReady : State::kBroken;
  // Collected before decoding, because a name or value may run from one record into the next.
  paramBytes_ += content;
  return State::kMore;
}

bool FastCgiReader::decodeParams() {
  std::size_t at = 0;
  while (at < paramBytes_.size()) {
    std::size_t nameLength = 0;
    std::size_t valueLength = 0;
    if (!readLength(paramBytes_, at, nameLength) || !readLength(paramBytes_, at, valueLength))
      return false;
    // Compared by subtraction, so that adding two lengths of up to 2^31 - 1 cannot overflow; the
    // first test keeps the second difference from wrapping.
    if (paramBytes_.size() - at < nameLength || paramBytes_.size() - at - nameLength < valueLength)
      return false;
    const std::string_view bytes(paramBytes_);
    // When a name comes twice the last value counts, and the earlier one is wiped before it is
    // replaced.
    WipedText& value = params_[std::string(bytes.substr(at, nameLength))];
    wipeText(value);
    value.assign(bytes.substr(at + nameLength, valueLength));
    at += nameLength + valueLength;
  }
  return true;
}

std::string FastCgiReader::param(const std::string& name) const { return std::string(paramView(name)); }

std::string_view FastCgiReader::paramView(const std::string& name) const {
  const auto it = params_.find(name);
  return it == params_.end() ? std::string_view() : std::string_view(it->second);
}

std::string fastCgiAnswer(std::uint16_t id, const std::string& headers) {
  std::string out;
  // No chunk is ever empty, since an empty STDOUT record ends the stream: 65536 bytes go out as
  // 65535 and 1, and empty `headers` send only the closing record.
  for (std::size_t at = 0; at < headers.size(); at += kMaxContent)
    appendRecord(out, kStdout, id, headers.data() + at, std::min(kMaxContent, headers.size() - at));
  appendRecord(out, kStdout, id, "", 0);
  const char end[8] = {0, 0, 0, 0, 0 /* request complete */, 0, 0, 0};
  appendRecord(out, kEndRequest, id, end, sizeof end);
  return out;
}

}  // namespace webauth
