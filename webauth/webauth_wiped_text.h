// Text that may hold a password, in any encoding (a FastCGI record, the Authorization
// header's Base64, its decoding): every buffer it ever had is wiped when it is given
// back (a string that grows moves to a larger buffer, and the old one is wiped then),
// and `wipeText` wipes what it holds now, short text kept inside the string included.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ntshim/accounts/secret_wipe.h"

namespace webauth {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: rebinding, as allocators do
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    ntshim::wipeSecret(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Wipes all of the text's storage, then empties it.
inline void wipeText(WipedText& text) {
  ntshim::wipeSecret(text.data(), text.capacity());
  text.clear();
}

}  // namespace webauth
