// A trace's data as an event-log entry carries it, and the trace stack of module names.
#include <new>
#include <vector>

#include "platform/vor_internal.h"

namespace vor {
namespace {

// Ends each piece of a trace's data.
constexpr char kSeparator[13] = {'V', 'O', 'R', 'V', 'O', 'R', 'V', 'O', 'R', 'V', 'O', 'R', '\0'};

}  // namespace

// Joins the pieces in order, each followed by all 13 separator bytes, the closing NUL included. A
// null trace or a null piece array gives an empty string.
std::string traceDataBytes(const VorTraceData* traceData) {
  std::string out;
  if (!traceData || !traceData->pieces) return out;
  for (unsigned i = 0; i < traceData->count; ++i) {
    const VorTracePiece& p = traceData->pieces[i];
    if (p.data && p.length) out.append(static_cast<const char*>(p.data), p.length);
    // An empty piece still gets its separator, so the pieces after it keep their place: "AB" and
    // then an empty piece give 2 + 13 + 0 + 13 = 28 bytes.
    out.append(kSeparator, sizeof kSeparator);
  }
  return out;
}

}  // namespace vor

extern "C" {

int vorTraceModuleInit(VorTraceStack** stackOut, int capacity, int nameLength) {
  if (capacity < 0) capacity = 0;
  auto* s = new (std::nothrow) VorTraceStack{capacity, nameLength, 0, nullptr};
  if (!s) return VOR_NO_MEMORY;
  // At least one slot is allocated and all are zeroed, so names is non-null even when the capacity
  // is 0.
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
    // The newest stack becomes the one that enter and exit use when they are passed null.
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
  // Only the pointer is kept, so the name must outlive its entry. On a full stack the name is
  // dropped and the call still succeeds.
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
