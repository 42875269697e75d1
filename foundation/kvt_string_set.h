// KvtStringSet is a growable array of NUL-terminated texts, each with its
// length and an associated object pointer (callers store a KVTString* there:
// the text to show for the entry). It has a case-insensitive sort and a cursor.
//
// The set owns its arrays, not the objects. Texts given to addString are the
// caller's and are shared, not copied. Texts copied by add are shared with
// every set that takes the entry over (addAllFrom, assignment) and freed when
// the last set holding them is gone (the copies of one addCopies all together).
// Entries are not unique.
#ifndef KVT_FOUNDATION_KVT_STRING_SET_H_
#define KVT_FOUNDATION_KVT_STRING_SET_H_

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_string.h"

class KvtStringSet {
 public:
  explicit KvtStringSet(int n = 200);
  KvtStringSet(const KvtStringSet& other);
  KvtStringSet& operator=(const KvtStringSet& other);  // removeAll, then addAllFrom
  ~KvtStringSet();

  void add(const KVTString& text);
  void add(const KvtPlatformString& text);
  // Adds a copy of each text, as add does, all copies in one allocation.
  void addCopies(const std::vector<std::string_view>& many);
  // Stores the pointer itself; a length of -1 stands for strlen(text).
  void addString(const char* text, const void* object, int length);
  int containsElementWithKey(const KVTString& key) const;
  int containsElementWithKey(const KvtPlatformString& key) const;
  void addAllFrom(const KvtStringSet& other);
  void removeAll() { count = 0; }
  void increaseCapacity(int n);
  void sort();
  int numberOfElements() const { return count; }
  int getCapacity() const { return capacity; }

  class Cursor {
   public:
    explicit Cursor(const KvtStringSet& set) : set(&set) {}
    Cursor(KvtStringSet& set, int writable)
        : set(&set), writableSet(writable ? &set : nullptr) {}

    void setToFirst() { index = 0; }
    void setToNext() { ++index; }
    int isValid() const { return index >= 0 && index < set->count ? 1 : 0; }
    // The following are defined only while the cursor is valid.
    KVTString element() const;
    const char* text() const { return set->texts[index]; }
    int length() const { return set->lengths[index]; }
    const void* object() const { return set->objects[index]; }
    void setObject(const void* object);  // writable cursors only

   private:
    friend class KvtStringSet;
    int index = 0;
    const KvtStringSet* set;
    KvtStringSet* writableSet = nullptr;
  };

  // Adds the entry a valid cursor of another set stands on, sharing its text as
  // addAllFrom does.
  void addEntryAt(const Cursor& other);

 private:
  void appendEntry(const char* text, int length, const void* object,
                   const std::shared_ptr<char[]>& owner);

  std::vector<const char*> texts;
  std::vector<int> lengths;
  int capacity = 0;
  int count = 0;
  std::vector<const void*> objects;
  // Keeps the copies made by add alive while any set holds them; empty for
  // texts given to addString.
  std::vector<std::shared_ptr<char[]>> owners;
};

#endif  // KVT_FOUNDATION_KVT_STRING_SET_H_
