// Keyed elements and the keyed list over KVTLinkedList.
//
// A KVTElement tells whether a key matches it (keyMatched, exact and
// case-sensitive in every kind of the system) and gives its own key (getKey).
// KVTElementList looks elements up by key with linear walks from the head and
// takes the first match; like every list it owns its nodes, never the
// elements: a replaced or removed element stays alive and registered.
#ifndef KVT_FOUNDATION_KVT_ELEMENT_H_
#define KVT_FOUNDATION_KVT_ELEMENT_H_

#include "foundation/kvt_list.h"
#include "foundation/kvt_string.h"

class KVTElement : public KVTNoKeyElement {
 public:
  KVTElement() = default;
  ~KVTElement() override = 0;
  // 1 when key matches this element's key, else 0.
  virtual int keyMatched(const KVTString& key) const = 0;
  virtual const KVTString& getKey() const = 0;
};

class KVTElementCursor;

class KVTElementList : public KVTLinkedList {
 public:
  KVTElementList() = default;
  ~KVTElementList() override = default;

  int containsElementWithKey(const KVTString& key) const;
  int containsElementWithKey(const char* key) const;
  KVTElement* elementWithKey(const KVTString& key) const;
  KVTElement* elementWithKey(const char* key) const;
  int locateElementWithKey(const KVTString& key, KVTElementCursor& cursor) const;
  int locateElementWithKey(const char* key, KVTElementCursor& cursor) const;
  int removeElementWithKey(const KVTString& key);
  int removeElementWithKey(const char* key);

  using KVTLinkedList::elementAt;
  KVTElement* elementAt(const KVTElementCursor& cursor) const;

  // Puts e in place of the first element whose keyMatched accepts e's key
  // (result 1; the old element is not deleted), else appends e (result 0).
  int addOrReplaceElementWithKey(KVTElement* e);
  int addOrReplaceElementWithKey(KVTElement* e, KVTElementCursor& cursor);
};

class KVTElementCursor : public KVTLinkCursor {
 public:
  explicit KVTElementCursor(const KVTElementList& list) : KVTLinkCursor(list) {}
  ~KVTElementCursor() override = default;
  // The current element, or null when the cursor is invalid.
  KVTElement* element() const;
};

#endif  // KVT_FOUNDATION_KVT_ELEMENT_H_
