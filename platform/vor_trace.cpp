// Binary trace records and the trace stack of module names.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/vor_internal.h"
#include "ntshim/bypath/system_files.h"

namespace vor {
namespace {

constexpr std::size_t kHeaderLength = 560;
constexpr char kSeparator[13] = {'V', 'O', 'R', 'V', 'O', 'R', 'V', 'O', 'R', 'V', 'O', 'R', '\0'};

void putU32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string header(std::size_t textLength, std::size_t dataLength) {
  std::string h(kHeaderLength, '\0');
  putU32(h, 0, static_cast<std::uint32_t>(kHeaderLength + textLength + dataLength));
  putU32(h, 4, kHeaderLength);
  putU32(h, 8, static_cast<std::uint32_t>(textLength));
  std::string ts = timeStamp();
  std::memcpy(&h[12], ts.data(), ts.size() < 20 ? ts.size() : 20);
  putU32(h, 32, static_cast<std::uint32_t>(::getpid()));
  char exe[513] = {0};
  ssize_t n = bypath::readOwnProgramPath(exe, 512);
  if (n > 0) std::memcpy(&h[36], exe, static_cast<std::size_t>(n));
  std::memcpy(&h[549], "VOR V1.1", 8);
  return h;
}

}  // namespace

std::string traceDataBytes(const VorTraceData* traceData) {
  std::string out;
  if (!traceData || !traceData->pieces) return out;
  for (unsigned i = 0; i < traceData->count; ++i) {
    const VorTracePiece& p = traceData->pieces[i];
    if (p.data && p.length) out.append(static_cast<const char*>(p.data), p.length);
    out.append(kSeparator, sizeof kSeparator);
  }
  return out;
}

void writeTraceRecord(VorLog* log, unsigned flags, const std::string& line,
                      const VorTraceData* traceData, char* nameBuffer) {
  FileTarget& tf = log->traceFile;
  if (!tf.active) return;
  int mode = tf.flags & 3;
  bool withText = (flags & VOR_TRACE_WITH_TEXT) && !(mode == VOR_TRACE_INTO_LOGFILE && (flags & VOR_TO_LOGFILE));
  std::string data = traceDataBytes(traceData);
  std::string text = withText ? line : std::string();
  std::string record = header(text.size(), data.size()) + text + data;

  bool useKept = (tf.flags & VOR_KEEP_OPEN) && !(tf.flags & 0x2);
  int fd = -1;
  bool closeAfter = true;
  if (mode == VOR_TRACE_OWN_FILE || mode == VOR_TRACE_INTO_LOGFILE) {
    FileTarget& target = mode == VOR_TRACE_OWN_FILE ? tf : log->logFile;
    if (!target.active || target.name == "stdout" || target.name == "stderr") return;
    if (!rotationAllows(target, record.size())) return;
    if (useKept && target.fd >= 0) {
      fd = target.fd;
      closeAfter = false;
    } else {
      fd = openNamedFile(target);
    }
  } else if (mode == VOR_TRACE_DIRECTORY) {
    std::string name;
    fd = createTraceFolderFile(tf.name, name);
    if (fd >= 0 && nameBuffer) {
      std::size_t n = name.size() < 512 ? name.size() : 512;
      std::memcpy(nameBuffer, name.data(), n);
      nameBuffer[n] = '\0';
    }
  }
  if (fd < 0) return;
  writeAll(fd, record.data(), record.size());
  if (closeAfter) ::close(fd);
}

}  // namespace vor

extern "C" {

int vorTraceModuleInit(VorTraceStack** stackOut, int capacity, int nameLength) {
  if (capacity < 0) capacity = 0;
  auto* s = new (std::nothrow) VorTraceStack{capacity, nameLength, 0, nullptr};
  if (!s) return VOR_NO_MEMORY;
  s->names = new (std::nothrow) const char*[capacity > 0 ? capacity : 1]();
  if (!s->names) {
    delete s;
    return VOR_NO_MEMORY;
  }
  vor::ControlBlock& cb = vor::control();
  {
    std::lock_guard<std::mutex> lock(cb.traceLock);
    // Stacks are never released: keep every one reachable.
    static std::vector<VorTraceStack*>* all = new std::vector<VorTraceStack*>();
    all->push_back(s);
    cb.traceStack = s;
  }
  if (stackOut) *stackOut = s;
  return VOR_OK;
}

int vorTraceModuleEnter(VorTraceStack* stack, const char* name) {
  vor::ControlBlock& cb = vor::control();
  std::lock_guard<std::mutex> lock(cb.traceLock);
  VorTraceStack* s = stack ? stack : cb.traceStack;
  if (!s) return VOR_BAD_ARGUMENT;
  if (s->depth < s->capacity) s->names[s->depth++] = name;
  return VOR_OK;
}

int vorTraceModuleExit(VorTraceStack* stack) {
  vor::ControlBlock& cb = vor::control();
  std::lock_guard<std::mutex> lock(cb.traceLock);
  VorTraceStack* s = stack ? stack : cb.traceStack;
  if (!s) return VOR_BAD_ARGUMENT;
  if (s->depth > 0) --s->depth;
  return VOR_OK;
}

}  // extern "C"
