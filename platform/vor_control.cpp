// The process's control block: one current block, never released.
#include <new>

#include "platform/vor_internal.h"

namespace vor {
namespace {

std::atomic<ControlBlock*> gCurrent{nullptr};
std::mutex gMakeLock;
// Every block made, so none is ever unreachable (they live until the process ends).
std::vector<ControlBlock*>* gAll = nullptr;

ControlBlock* make() {
  auto* cb = new (std::nothrow) ControlBlock();
  if (!cb) return nullptr;
  if (!gAll) gAll = new std::vector<ControlBlock*>();
  gAll->push_back(cb);
  return cb;
}

}  // namespace

ControlBlock& control() {
  ControlBlock* cb = gCurrent.load(std::memory_order_acquire);
  if (cb) return *cb;
  std::lock_guard<std::mutex> lock(gMakeLock);
  cb = gCurrent.load(std::memory_order_acquire);
  if (!cb) {
    cb = make();
    if (!cb) throw std::bad_alloc();
    gCurrent.store(cb, std::memory_order_release);
  }
  return *cb;
}

ControlBlock* currentControl() { return gCurrent.load(std::memory_order_acquire); }

ControlBlock* newControl() {
  std::lock_guard<std::mutex> lock(gMakeLock);
  ControlBlock* cb = make();
  if (cb) gCurrent.store(cb, std::memory_order_release);
  return cb;
}

}  // namespace vor
