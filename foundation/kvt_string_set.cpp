#include "foundation/kvt_string_set.h"

#include <cstring>

namespace {

constexpr int kGrowStep = 200;

}  // namespace

KvtStringSet::KvtStringSet(int n) {
  if (n < 0) n = 0;
  increaseCapacity(n);
}

KvtStringSet::KvtStringSet(const KvtStringSet& other) : KvtStringSet(other.capacity) {
  addAllFrom(other);
}

KvtStringSet& KvtStringSet::operator=(const KvtStringSet& other) {
  if (this == &other) return *this;
  removeAll();
  addAllFrom(other);
  return *this;
}

KvtStringSet::~KvtStringSet() = default;

void KvtStringSet::increaseCapacity(int n) {
  if (n <= 0) return;
  capacity += n;
  texts.resize(capacity, nullptr);
  lengths.resize(capacity, 0);
  objects.resize(capacity, nullptr);
  owners.resize(capacity);
}

void KvtStringSet::appendEntry(const char* text, int length, const void* object,
                               const std::shared_ptr<char[]>& owner) {
  if (count >= capacity) increaseCapacity(kGrowStep);
  texts[count] = text;
  lengths[count] = length;
  objects[count] = object;
  owners[count] = owner;
  ++count;
}

void KvtStringSet::add(const KVTString& text) {
  std::shared_ptr<char[]> copy(new char[text.length() + 1]);
  std::memcpy(copy.get(), static_cast<const char*>(text), text.length());
  copy[text.length()] = '\0';
  appendEntry(copy.get(), static_cast<int>(text.length()), nullptr, copy);
}

void KvtStringSet::add(const KvtPlatformString& text) { add(KVTString(text)); }

void KvtStringSet::addString(const char* text, const void* object, int length) {
  if (length == -1) length = text ? static_cast<int>(std::strlen(text)) : 0;
  appendEntry(text, length, object, nullptr);
}

int KvtStringSet::containsElementWithKey(const KVTString& key) const {
  const char* k = static_cast<const char*>(key);
  for (int i = 0; i < count; ++i) {
    if (texts[i] && std::strcmp(texts[i], k) == 0) return 1;
  }
  return 0;
}

int KvtStringSet::containsElementWithKey(const KvtPlatformString& key) const {
  return containsElementWithKey(KVTString(key));
}

void KvtStringSet::addAllFrom(const KvtStringSet& other) {
  const int n = other.count;  // fixed first, so a set can take itself over
  if (capacity < count + n) increaseCapacity(count + n - capacity);
  for (int i = 0; i < n; ++i) {
    appendEntry(other.texts[i], other.lengths[i], other.objects[i], other.owners[i]);
  }
}

void KvtStringSet::swapEntries(int i, int j) {
  if (i == j) return;
  std::swap(texts[i], texts[j]);
  std::swap(lengths[i], lengths[j]);
  std::swap(objects[i], objects[j]);
  std::swap(owners[i], owners[j]);
}

void KvtStringSet::sort() {
  // Upper-cased keys (the locale's case mapping in DBCS mode), compared as
  // NUL-terminated strings of unsigned bytes; entries move with their keys.
  std::vector<KVTString> keys;
  keys.reserve(count);
  for (int i = 0; i < count; ++i) {
    keys.emplace_back(texts[i], static_cast<unsigned>(lengths[i]));
    keys.back().upperCase();
  }
  auto compare = [&keys](int a, int b) {
    return std::strcmp(static_cast<const char*>(keys[a]), static_cast<const char*>(keys[b]));
  };
  auto swap = [&keys, this](int a, int b) {
    if (a == b) return;
    std::swap(keys[a], keys[b]);
    swapEntries(a, b);
  };
  // Quicksort with the middle entry as pivot.
  auto quicksort = [&](auto& self, int lo, int hi) -> void {
    if (lo >= hi) return;
    if (hi == lo + 1) {
      if (compare(lo, hi) > 0) swap(lo, hi);
      return;
    }
    swap((lo + hi) / 2, hi);
    int i = hi;
    int j = lo;
    while (j < i) {
      while (compare(j, hi) <= 0 && j < i) ++j;
      while (compare(hi, i) <= 0 && j < i) --i;
      if (j < i) swap(j, i);
    }
    swap(i, hi);
    self(self, lo, j - 1);
    self(self, i + 1, hi);
  };
  quicksort(quicksort, 0, count - 1);
}

KVTString KvtStringSet::Cursor::element() const {
  return KVTString(set->texts[index], static_cast<unsigned>(set->lengths[index]));
}

void KvtStringSet::Cursor::setObject(const void* object) {
  if (writableSet) writableSet->objects[index] = object;
}
