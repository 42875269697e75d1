// The element family's base and its singly linked list.
//
// KVTNoKeyElement is the base of every list element. Elements are heap objects
// that register themselves in one process-wide chain of live elements on
// construction and leave it when destroyed; KVTNoKeyElement::cleanUp deletes
// every element still registered (the programs call it at their end).
//
// KVTLinkedList chains elements through KVTLink nodes. The list owns its nodes
// and never its elements: removing, replacing or clearing entries, and
// destroying the list, free nodes only. KVTLinkCursor walks a list by 1-based
// position; it is invalid until setToFirst succeeds and does not notice nodes
// removed through other cursors. Results are 1 for success, 0 for failure.
#ifndef KVT_FOUNDATION_KVT_LIST_H_
#define KVT_FOUNDATION_KVT_LIST_H_

class KVTNoKeyElement {
 public:
  KVTNoKeyElement();
  // A copy is a new element: it registers itself and takes no chain links.
  KVTNoKeyElement(const KVTNoKeyElement&);
  KVTNoKeyElement& operator=(const KVTNoKeyElement&) { return *this; }
  virtual ~KVTNoKeyElement() = 0;

  // Deletes every registered element, newest first, through its virtual
  // destructor. Every element still alive then must have been made with new.
  static void cleanUp();
  // Deletes the elements registered after mark (an element, or null for none), newest
  // first, when mark is still registered; nothing otherwise. A long run (the
  // migration, over thousands of files) frees what each part of its work left so.
  static void cleanUpSince(const KVTNoKeyElement* mark);

  // The newest live element; null when none is alive.
  static KVTNoKeyElement* allElements;

 private:
  void registerSelf();

  KVTNoKeyElement* nextElement = nullptr;      // registered just before (older)
  KVTNoKeyElement* previousElement = nullptr;  // registered just after (newer)
};

class KVTLink {
 public:
  explicit KVTLink(KVTNoKeyElement* e) : element(e) {}
  ~KVTLink() = default;  // never touches the element
  KVTLink(const KVTLink&) = delete;
  KVTLink& operator=(const KVTLink&) = delete;

  KVTNoKeyElement* element;
  KVTLink* next = nullptr;
};

class KVTLinkCursor;

class KVTLinkedList {
 public:
  KVTLinkedList() = default;
  // Copies get nodes of their own for the same elements.
  KVTLinkedList(const KVTLinkedList& other);
  KVTLinkedList& operator=(const KVTLinkedList& other);
  virtual ~KVTLinkedList();

  int add(KVTNoKeyElement* e);
  int add(KVTNoKeyElement* e, KVTLinkCursor& cursor);
  int prepend(KVTNoKeyElement* e);
  int insertAfter(KVTNoKeyElement* e, KVTLinkCursor& cursor);
  int insertBefore(KVTNoKeyElement* e, KVTLinkCursor& cursor);
  void append(KVTLink* node);
  int remove(int position);
  int removeAt(KVTLinkCursor& cursor);
  void removeAll();

  KVTNoKeyElement* elementAt(const KVTLinkCursor& cursor) const;
  int numberOfElements() const { return count; }
  int isEmpty() const { return count == 0 ? 1 : 0; }

  int setToFirst(KVTLinkCursor& cursor) const;
  int setToNext(KVTLinkCursor& cursor) const;

  void clone(KVTLinkedList& target) const;
  KVTLinkedList& operator+=(const KVTLinkedList& other);

 protected:
  // Puts a new node for e in place of the cursor's node, which is freed; the
  // cursor then designates the new node. 0 with an invalid cursor.
  int replaceAt(KVTNoKeyElement* e, KVTLinkCursor& cursor);

 private:
  bool owns(const KVTLinkCursor& cursor) const;

  int count = 0;
  KVTLink* head = nullptr;
  KVTLink* tail = nullptr;
};

class KVTLinkCursor {
 public:
  explicit KVTLinkCursor(const KVTLinkedList& list) : list(&list) {}
  virtual ~KVTLinkCursor() = default;

  int setToFirst();
  int setToNext();
  int isValid() const;
  void invalidate() {
    position = 0;
    link = nullptr;
  }
  KVTNoKeyElement* element() const;

 private:
  friend class KVTLinkedList;

  int position = 0;
  KVTLink* link = nullptr;
  const KVTLinkedList* list;
};

#endif  // KVT_FOUNDATION_KVT_LIST_H_
