// vorSystemInitialize, vorDaemonBecome and the signal hooks.
//
// The hook runs the slot's handler; a signal whose slot is empty goes on to what it had
// before the hook (the previous handler, or the default action, which a SIGTERM always
// gets when nothing handles it). Everything the hook does is async-signal-safe: atomic
// loads, calls of the installed handlers, sigaction and raise.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/vor_internal.h"

int vorInitialCodePage();  // vor_codepage.cpp

namespace vor {
namespace {

constexpr int kSignals[4] = {SIGABRT, SIGQUIT, SIGINT, SIGTERM};  // slots 1 to 4
struct sigaction gPrevious[4];
std::mutex gSlotLock;

int slotOf(int sig) {
  for (int i = 0; i < 4; ++i)
    if (kSignals[i] == sig) return i + 1;
  return 0;
}

void signalRoutine(int sig, siginfo_t* info, void* context) {
  int slot = slotOf(sig);
  if (slot == 0) return;
  ControlBlock* cb = currentControl();
  const SignalSlot* s = cb ? cb->slots[slot].load(std::memory_order_acquire) : nullptr;
  if (s && s->handler) {
    s->handler(s->argument);
    return;
  }
  const struct sigaction& prev = gPrevious[slot - 1];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  } else if (prev.sa_handler == SIG_IGN && sig != SIGTERM) {
    return;
  }
  // The default action: delivered as soon as this routine returns.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

bool hookSignals() {
  for (int i = 0; i < 4; ++i) {
    struct sigaction prev{};
    if (::sigaction(kSignals[i], nullptr, &prev) != 0) return false;
    // Already ours (a second start-up): keep what was there before us.
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction == signalRoutine) continue;
    gPrevious[i] = prev;
    struct sigaction act{};
    act.sa_sigaction = signalRoutine;
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&act.sa_mask);
    if (::sigaction(kSignals[i], &act, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace
}  // namespace vor

extern "C" {

int vorSystemInitialize(void) {
  vor::ControlBlock* cb = vor::newControl();
  if (!cb) return VOR_NO_MEMORY;
  if (!vor::hookSignals()) return VOR_SIGNAL_HOOKS;
  for (int& cp : cb->codePages) cp = -1;
  cb->codePages[0] = vorInitialCodePage();
  cb->codePages[1] = 0;
  // Sockets need no start-up here.
  return VOR_OK;
}

int vorDaemonBecome(int* processId) {
  if (processId) *processId = static_cast<int>(::getpid());
  return VOR_OK;
}

int vorSignalAddHandler(unsigned slot, VorSignalHandler handler, int argument) {
  if (slot < 1 || slot > 5) return VOR_BAD_ARGUMENT;
  auto* s = new (std::nothrow) vor::SignalSlot{handler, argument};
  if (!s) return VOR_NO_MEMORY;
  std::lock_guard<std::mutex> lock(vor::gSlotLock);
  // A signal may be reading the old slot right now: slots are never released.
  static std::vector<vor::SignalSlot*>* all = new std::vector<vor::SignalSlot*>();
  all->push_back(s);
  vor::control().slots[slot].store(s, std::memory_order_release);
  return VOR_OK;
}

int vorSignalDeleteHandler(unsigned slot) {
  if (slot < 1 || slot > 5) return VOR_BAD_ARGUMENT;
  vor::control().slots[slot].store(nullptr, std::memory_order_release);
  return VOR_OK;
}

}  // extern "C"
