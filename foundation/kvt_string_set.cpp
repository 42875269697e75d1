#include "foundation/kvt_string_set.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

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
  // Growing by half again (at least a step) keeps a list of thousands of names from
  // being copied over and over as it fills.
  if (count >= capacity) increaseCapacity(capacity / 2 > kGrowStep ? capacity / 2 : kGrowStep);
  texts[count] = text;
  lengths[count] = length;
  objects[count] = object;
  owners[count] = owner;
  ++count;
}

void KvtStringSet::add(const KVTString& text) {
  // One allocation for the text and its count.
  std::shared_ptr<char[]> copy = std::make_shared<char[]>(text.length() + 1);
  std::memcpy(copy.get(), static_cast<const char*>(text), text.length());
  copy[text.length()] = '\0';
  appendEntry(copy.get(), static_cast<int>(text.length()), nullptr, copy);
}

void KvtStringSet::add(const KvtPlatformString& text) { add(KVTString(text)); }

void KvtStringSet::addCopies(const std::vector<std::string_view>& many) {
  if (many.empty()) return;
  std::size_t total = 0;
  for (std::string_view text : many) total += text.size() + 1;
  // One block for thousands of names instead of one allocation each; every entry
  // keeps the block alive.
  std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(total);
  const int n = static_cast<int>(many.size());
  if (capacity < count + n) increaseCapacity(count + n - capacity);
  char* at = block.get();
  for (std::string_view text : many) {
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    appendEntry(at, static_cast<int>(text.size()), nullptr, block);
    at += text.size() + 1;
  }
}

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

void KvtStringSet::addEntryAt(const Cursor& other) {
  const KvtStringSet& from = *other.set;
  const int i = other.index;
  appendEntry(from.texts[i], from.lengths[i], from.objects[i], from.owners[i]);
}

namespace {

// The sort's order of two entries, compared as upper-cased (ASCII letters) NUL-terminated
// strings of unsigned bytes without making the keys: enough to see a set is in order.
// Equal bytes fold alike, so only where the bytes differ are they folded.
unsigned char folded(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool foldedBefore(const char* a, int aLength, const char* b, int bLength) {
  if (a == nullptr) aLength = 0;
  if (b == nullptr) bLength = 0;
  const int common = aLength < bLength ? aLength : bLength;
  for (int i = 0; i < common; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) {
      if (x == 0) return false;  // both keys end here
      continue;
    }
    if (folded(x) != folded(y)) return folded(x) < folded(y);
  }
  // One text is the other's start: the shorter key ends there, unless the longer one
  // ends at the same place with a NUL.
  return aLength < bLength && b[aLength] != '\0';
}

}  // namespace

void KvtStringSet::sort() {
  // Entries compare as their upper-cased keys (ASCII letters; the locale's case mapping
  // in DBCS mode) taken as NUL-terminated strings of unsigned bytes. Entries of equal
  // keys keep their order, and a set already in order is left as it is.
  //
  // Sorting, and only then, goes through the places of the entries; the entries move
  // once at the end. A set in order with a few entries added behind (the usual case: a
  // sorted list that gets a second one's extras) sorts only what was added and merges
  // it in; the merge is stable too, so the order is the one a whole stable sort gives.
  // Outside DBCS mode the keys are folded while comparing, unless much is out of order:
  // then they are made once into one buffer, as in DBCS mode.
  const bool dbcs = KvtPlatformString::isDBCSMode() != 0;
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  std::string keys;
  std::vector<std::size_t> keyAt;
  auto folded = [this](int a, int b) { return foldedBefore(texts[a], lengths[a], texts[b], lengths[b]); };
  auto byKey = [&keys, &keyAt](int a, int b) {
    return std::strcmp(keys.data() + keyAt[a], keys.data() + keyAt[b]) < 0;
  };
  auto sortedEnd = order.begin();
  if (!dbcs) {
    sortedEnd = std::is_sorted_until(order.begin(), order.end(), folded);
    if (sortedEnd == order.end()) return;
  }
  if (dbcs || order.end() - sortedEnd > count / 4) {
    keyAt.resize(count);
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<std::size_t>(lengths[i]) + 1;
    keys.reserve(total);
    for (int i = 0; i < count; ++i) {
      keyAt[i] = keys.size();
      if (dbcs) {
        KVTString key(texts[i], static_cast<unsigned>(lengths[i]));
        key.upperCase();
        keys.append(static_cast<const char*>(key), key.length());
      } else if (texts[i] != nullptr) {
        keys.append(texts[i], static_cast<std::size_t>(lengths[i]));
        for (std::size_t b = keyAt[i]; b < keys.size(); ++b) {
          if (keys[b] >= 'a' && keys[b] <= 'z') keys[b] = static_cast<char>(keys[b] - 'a' + 'A');
        }
      }
      keys.push_back('\0');
    }
    if (dbcs) {
      sortedEnd = std::is_sorted_until(order.begin(), order.end(), byKey);
      if (sortedEnd == order.end()) return;
    }
    std::stable_sort(sortedEnd, order.end(), byKey);
    std::inplace_merge(order.begin(), sortedEnd, order.end(), byKey);
  } else {
    std::stable_sort(sortedEnd, order.end(), folded);
    std::inplace_merge(order.begin(), sortedEnd, order.end(), folded);
  }
  std::string().swap(keys);
  // One array at a time, so a long list is never held twice over.
  auto permute = [&order](auto& entries) {
    std::remove_reference_t<decltype(entries)> sorted;
    sorted.reserve(order.size());
    for (int i : order) sorted.push_back(std::move(entries[i]));
    std::move(sorted.begin(), sorted.end(), entries.begin());
  };
  permute(texts);
  permute(lengths);
  permute(objects);
  permute(owners);
}

KVTString KvtStringSet::Cursor::element() const {
  return KVTString(set->texts[index], static_cast<unsigned>(set->lengths[index]));
}

void KvtStringSet::Cursor::setObject(const void* object) {
  if (writableSet) writableSet->objects[index] = object;
}
