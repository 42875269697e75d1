/*
 * Implements keyed lookup, removal and replacement on top of the plain linked list. A lookup by
 * KVTString leaves the decision to the element's keyMatched, while one by C string compares the
 * text of getKey(). The locate methods leave a cursor on the match, and removal and replacement
 * then act at that position, so a cursor must belong to the list it is used with.
 */
#include "foundation/kvt_element.h"

#include <cstring>

// A pure virtual destructor still needs a body, because the destructors of derived classes call
// it.
KVTElement::~KVTElement() = default;

namespace {

// A null text counts as empty and so matches an empty key. Bytes of key after a zero byte are not
// compared.
bool sameText(const KVTString& key, const char* text) {
  // Equal as NUL-terminated strings.
  return std::strcmp(static_cast<const char*>(key), text ? text : "") == 0;
}

}  // namespace

// The keyed walks skip entries that are not KVTElements (a KVTNoKeyElement
// added through the base class) rather than misreading them.
#define KVT_FOR_EACH_KEYED(cursor, e)                                   \
  for (int ok_ = (cursor).setToFirst(); ok_; ok_ = (cursor).setToNext()) \
    if (KVTElement* e = dynamic_cast<KVTElement*>((cursor).KVTLinkCursor::element()))

KVTElement* KVTElementList::elementWithKey(const KVTString& key) const {
  KVTElementCursor c(*this);
  KVT_FOR_EACH_KEYED(c, e) {
    if (e->keyMatched(key)) return e;
  }
  return nullptr;
}

KVTElement* KVTElementList::elementWithKey(const char* key) const {
  KVTElementCursor c(*this);
  KVT_FOR_EACH_KEYED(c, e) {
    if (sameText(e->getKey(), key)) return e;
  }
  return nullptr;
}

int KVTElementList::containsElementWithKey(const KVTString& key) const {
  return elementWithKey(key) ? 1 : 0;
}

int KVTElementList::containsElementWithKey(const char* key) const {
  return elementWithKey(key) ? 1 : 0;
}

// The walk restarts at the head wherever the cursor stood before. Only a result of 1 leaves it on
// an element.
int KVTElementList::locateElementWithKey(const KVTString& key, KVTElementCursor& cursor) const {
  KVT_FOR_EACH_KEYED(cursor, e) {
    if (e->keyMatched(key)) return 1;
  }
  cursor.invalidate();
  return 0;
}

int KVTElementList::locateElementWithKey(const char* key, KVTElementCursor& cursor) const {
  KVT_FOR_EACH_KEYED(cursor, e) {
    if (sameText(e->getKey(), key)) return 1;
  }
  cursor.invalidate();
  return 0;
}

int KVTElementList::removeElementWithKey(const KVTString& key) {
  KVTElementCursor c(*this);
  // Returning early keeps the invalidated cursor away from removeAt.
  if (!locateElementWithKey(key, c)) return 0;
  return removeAt(c);
}

int KVTElementList::removeElementWithKey(const char* key) {
  KVTElementCursor c(*this);
  if (!locateElementWithKey(key, c)) return 0;
  return removeAt(c);
}

KVTElement* KVTElementList::elementAt(const KVTElementCursor& cursor) const {
  return dynamic_cast<KVTElement*>(KVTLinkedList::elementAt(cursor));
}

int KVTElementList::addOrReplaceElementWithKey(KVTElement* e) {
  KVTElementCursor c(*this);
  return addOrReplaceElementWithKey(e, c);
}

// e must not be null, since its key is read first. Only the first match is replaced: with keys A,
// B, B, a new B takes the second place and the third stays.
int KVTElementList::addOrReplaceElementWithKey(KVTElement* e, KVTElementCursor& cursor) {
  // The existing element judges the new element's key.
  const KVTString& key = e->getKey();
  KVT_FOR_EACH_KEYED(cursor, old) {
    if (old->keyMatched(key)) {
      replaceAt(e, cursor);
      return 1;
    }
  }
  add(e, cursor);
  return 0;
}

KVTElement* KVTElementCursor::element() const {
  // The base version is named explicitly, or this method would call itself. An entry that is not a
  // KVTElement also gives null.
  return dynamic_cast<KVTElement*>(KVTLinkCursor::element());
}

#undef KVT_FOR_EACH_KEYED
