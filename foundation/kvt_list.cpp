/*
 * Keeps ordered lists of element pointers, and apart from them one chain of all living elements.
 * An element joins the chain when it is constructed and leaves it when destroyed, whether or not a
 * list holds it, and cleanUp deletes through that chain. A list is singly linked with head, tail
 * and count; copying it copies the pointers, so both lists share the elements. Cursors pair a
 * position counted from 1 with a node, and the list's functions keep the two in step.
 */
#include "foundation/kvt_list.h"

// The newest element; nextElement leads to older ones. cleanUpSince depends on this order.
KVTNoKeyElement* KVTNoKeyElement::allElements = nullptr;

void KVTNoKeyElement::registerSelf() {
  nextElement = allElements;
  previousElement = nullptr;
  if (allElements) allElements->previousElement = this;
  allElements = this;
}

KVTNoKeyElement::KVTNoKeyElement() { registerSelf(); }

// The copy takes its own place in the chain: with the source's links copied, its destructor would
// unhook the wrong neighbours.
KVTNoKeyElement::KVTNoKeyElement(const KVTNoKeyElement&) { registerSelf(); }

KVTNoKeyElement::~KVTNoKeyElement() {
  if (previousElement) previousElement->nextElement = nextElement;
  if (nextElement) nextElement->previousElement = previousElement;
  // The head has no previous element to patch, so the chain's start moves on instead.
  if (allElements == this) allElements = nextElement;
  nextElement = nullptr;
  previousElement = nullptr;
}

// Every element still registered is deleted, so all of them must have come from new by then.
void KVTNoKeyElement::cleanUp() {
  // Each delete unregisters the element, so allElements moves to the next.
  while (allElements) delete allElements;
}

// Deletes what was created after mark and keeps mark itself: with D, C, B, A from newest to oldest
// and mark B, D and C go. A null mark is found at the chain's end, so everything goes.
void KVTNoKeyElement::cleanUpSince(const KVTNoKeyElement* mark) {
  // A mark deleted meanwhile leaves unknown which elements came after it: none goes.
  const KVTNoKeyElement* at = allElements;
  while (at != mark && at != nullptr) at = at->nextElement;
  if (at != mark) return;
  while (allElements != mark) delete allElements;
}

// ---------------------------------------------------------------------------

KVTLinkedList::KVTLinkedList(const KVTLinkedList& other) : KVTLinkedList() { other.clone(*this); }

KVTLinkedList& KVTLinkedList::operator=(const KVTLinkedList& other) {
  if (this != &other) other.clone(*this);
  return *this;
}

KVTLinkedList::~KVTLinkedList() { removeAll(); }

// The guard of the functions that work at a cursor: another list's cursor, a position out of range
// or a missing node is refused.
bool KVTLinkedList::owns(const KVTLinkCursor& cursor) const {
  return cursor.list == this && cursor.isValid() && cursor.link != nullptr;
}

void KVTLinkedList::append(KVTLink* node) {
  node->next = nullptr;
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  ++count;
}

int KVTLinkedList::add(KVTNoKeyElement* e) {
  append(new KVTLink(e));
  return 1;
}

// The cursor is not checked, only moved, so it must already belong to this list. append has raised
// count by then, so the third element gets position 3.
int KVTLinkedList::add(KVTNoKeyElement* e, KVTLinkCursor& cursor) {
  KVTLink* node = new KVTLink(e);
  append(node);
  cursor.position = count;
  cursor.link = node;
  return 1;
}

int KVTLinkedList::prepend(KVTNoKeyElement* e) {
  KVTLink* node = new KVTLink(e);
  node->next = head;
  head = node;
  if (!tail) tail = node;
  ++count;
  return 1;
}

int KVTLinkedList::insertAfter(KVTNoKeyElement* e, KVTLinkCursor& cursor) {
  if (!owns(cursor)) {
    cursor.invalidate();
    return 0;
  }
  // Behind the tail, add does the work, because tail has to move as well.
  if (cursor.link == tail) return add(e, cursor);
  KVTLink* node = new KVTLink(e);
  node->next = cursor.link->next;
  cursor.link->next = node;
  ++count;
  cursor.link = node;
  ++cursor.position;
  return 1;
}

int KVTLinkedList::insertBefore(KVTNoKeyElement* e, KVTLinkCursor& cursor) {
  if (!owns(cursor)) {
    cursor.invalidate();
    return 0;
  }
  // The first node has no predecessor to link from; prepend moves head instead, and position 1
  // stays right.
  if (cursor.position == 1) {
    prepend(e);
    cursor.link = head;
    return 1;
  }
  KVTLink* before = head;
  // Nodes have no backward link, so the predecessor is found from head: for position 4 two steps
  // lead to node 3.
  for (int i = 1; i < cursor.position - 1; ++i) before = before->next;
  KVTLink* node = new KVTLink(e);
  node->next = before->next;
  before->next = node;
  ++count;
  cursor.link = node;  // the position stays: the new node took it
  return 1;
}

// Puts a new node in the old one's place, so count and the cursor's position stay as they are.
// head, the predecessor and tail are all redirected before the old node is deleted.
int KVTLinkedList::replaceAt(KVTNoKeyElement* e, KVTLinkCursor& cursor) {
  if (!owns(cursor)) {
    cursor.invalidate();
    return 0;
  }
  KVTLink* node = new KVTLink(e);
  KVTLink* old = cursor.link;
  node->next = old->next;
  if (old == head) {
    head = node;
  } else {
    KVTLink* before = head;
    while (before->next != old) before = before->next;
    before->next = node;
  }
  if (old == tail) tail = node;
  delete old;
  cursor.link = node;
  return 1;
}

int KVTLinkedList::remove(int position) {
  if (position < 1 || position > count) return 0;
  KVTLink* previous = nullptr;
  KVTLink* node = head;
  for (int i = 1; i < position; ++i) {
    previous = node;
    node = node->next;
  }
  if (previous) {
    previous->next = node->next;
  } else {
    head = node->next;
  }
  // previous is null when the only node goes, which leaves head and tail both null.
  if (tail == node) tail = previous;
  delete node;
  --count;
  return 1;
}

int KVTLinkedList::removeAt(KVTLinkCursor& cursor) {
  if (!owns(cursor)) {
    cursor.invalidate();
    return 0;
  }
  int result = remove(cursor.position);
  // The cursor's node is gone, so a walk that removes cannot go on from this cursor; it has to be
  // set again.
  cursor.invalidate();
  return result;
}

void KVTLinkedList::removeAll() {
  KVTLink* node = head;
  while (node) {
    KVTLink* next = node->next;
    delete node;
    node = next;
  }
  head = tail = nullptr;
  count = 0;
}

KVTNoKeyElement* KVTLinkedList::elementAt(const KVTLinkCursor& cursor) const {
  return owns(cursor) ? cursor.link->element : nullptr;
}

// An empty list leaves the cursor untouched; KVTLinkCursor::setToFirst invalidates it in that
// case.
int KVTLinkedList::setToFirst(KVTLinkCursor& cursor) const {
  if (count == 0) return 0;
  cursor.position = 1;
  cursor.link = head;
  return 1;
}

// Stepping past the last node invalidates the cursor, which is how a walk that tests isValid ends.
int KVTLinkedList::setToNext(KVTLinkCursor& cursor) const {
  if (!owns(cursor) || cursor.link->next == nullptr) {
    cursor.invalidate();
    return 0;
  }
  cursor.link = cursor.link->next;
  ++cursor.position;
  return 1;
}

void KVTLinkedList::clone(KVTLinkedList& target) const {
  // Without this, removeAll would empty the list before it is read.
  if (&target == this) return;
  target.removeAll();
  for (KVTLink* node = head; node; node = node->next) target.add(node->element);
}

KVTLinkedList& KVTLinkedList::operator+=(const KVTLinkedList& other) {
  // Counted walk, so appending a list to itself doubles it once.
  KVTLink* node = other.head;
  for (int n = other.count; n > 0 && node; --n, node = node->next) add(node->element);
  return *this;
}

// ---------------------------------------------------------------------------

int KVTLinkCursor::setToFirst() {
  if (list->setToFirst(*this)) return 1;
  invalidate();
  return 0;
}

int KVTLinkCursor::setToNext() { return list->setToNext(*this); }

// Tests the position alone against the present count, so no cursor is valid in an empty list; owns
// checks the node as well.
int KVTLinkCursor::isValid() const {
  return position >= 1 && position <= list->numberOfElements() ? 1 : 0;
}

KVTNoKeyElement* KVTLinkCursor::element() const { return list->elementAt(*this); }
