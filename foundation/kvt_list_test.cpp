/*
 * Exercises the live-element chain, the linked lists, their cursors and the keyed lookups with a
 * small keyed element that reports its own destruction. The fixture demands an empty chain before
 * a test and then routes those reports into its own vector, so a test can tell an element that
 * merely left a list from one that was deleted. Lists are built by makeList and compared as
 * strings by keys, one letter per element. What a test leaves alive is deleted by cleanUp in
 * TearDown.
 */
#include "foundation/kvt_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/kvt_element.h"

namespace {

// Records every destruction so the tests can see what cleanUp deletes.
std::vector<std::string>* gDestroyed = nullptr;

class Item : public KVTElement {
 public:
  explicit Item(const char* key) : key_(key) {}
  ~Item() override {
    // key_ is still usable here, since members are destroyed only after the destructor's body has
    // run.
    if (gDestroyed) gDestroyed->push_back(std::string(static_cast<const char*>(key_)));
  }
  int keyMatched(const KVTString& key) const override { return key == key_ ? 1 : 0; }
  const KVTString& getKey() const override { return key_; }

 private:
  KVTString key_;
};

class ListTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tests compare the chain's head with their own elements, so a leftover would spoil them.
    // A failure here skips the test's body.
    ASSERT_EQ(KVTNoKeyElement::allElements, nullptr);
    gDestroyed = &destroyed_;
  }
  void TearDown() override {
    // The body's local elements and lists are gone by now. A stack element still in the chain
    // would be deleted here as if it came from new.
    KVTNoKeyElement::cleanUp();
    gDestroyed = nullptr;
  }

  // The keys of a list in order.
  static std::string keys(const KVTLinkedList& list) {
    std::string out;
    KVTLinkCursor c(list);
    // A failed setToFirst or setToNext leaves the cursor invalid, which ends the loop, so an empty
    // list yields "". The cast requires that the list holds Items only.
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      out += static_cast<const char*>(static_cast<Item*>(c.element())->getKey());
    }
    return out;
  }

  // makeList("abc") adds three heap Items with the keys "a", "b" and "c", in that order. The
  // chain, not the returned list, is what later frees them.
  static KVTElementList makeList(const char* keysToAdd) {
    KVTElementList list;
    for (const char* k = keysToAdd; *k; ++k) list.add(new Item(std::string(1, *k).c_str()));
    return list;
  }

  std::vector<std::string> destroyed_;
};

TEST_F(ListTest, RegistryChainsNewestFirstAndCleanUpDeletesTheRest) {
  auto* a = new Item("A");
  auto* b = new Item("B");
  auto* c = new Item("C");
  EXPECT_EQ(KVTNoKeyElement::allElements, c);
  delete b;
  KVTNoKeyElement::cleanUp();
  // "B" comes from the direct delete. Taking it out of the middle must join C to A, or cleanUp
  // would not reach A after C.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(KVTNoKeyElement::allElements, nullptr);
  (void)a;
}

// A long run frees what one part of its work made: the elements after a mark go,
// those before stay; a mark deleted meanwhile frees nothing.
TEST_F(ListTest, CleanUpSinceAMarkDeletesOnlyTheNewer) {
  auto* a = new Item("A");
  const KVTNoKeyElement* mark = KVTNoKeyElement::allElements;
  new Item("B");
  new Item("C");
  KVTNoKeyElement::cleanUpSince(mark);
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(KVTNoKeyElement::allElements, a);

  auto* d = new Item("D");
  mark = d;
  new Item("E");
  delete d;
  // Drops the earlier reports, D's included, so that only what the next call deletes would show.
  destroyed_.clear();
  // mark now holds the address of a deleted element. No element is made between the delete and
  // this call, because a new one could take over that address and pass for the mark. E is newer
  // than D and must still survive.
  KVTNoKeyElement::cleanUpSince(mark);
  EXPECT_TRUE(destroyed_.empty());
}

TEST_F(ListTest, DestroyingTheNewestMovesTheRegistryHead) {
  auto* a = new Item("A");
  auto* b = new Item("B");
  delete b;
  EXPECT_EQ(KVTNoKeyElement::allElements, a);
  {
    Item local("L");  // a local element leaves the registry at scope end
    EXPECT_EQ(KVTNoKeyElement::allElements, &local);
    // The copy registers itself as the newest. It is destroyed before local, so the head falls
    // back to local and then to a.
    Item copy(local);
    EXPECT_EQ(KVTNoKeyElement::allElements, &copy);
  }
  EXPECT_EQ(KVTNoKeyElement::allElements, a);
}

TEST_F(ListTest, ListsNeverDeleteTheirElements) {
  {
    KVTElementList list = makeList("abc");
    // Positions count from 1, so this takes out "b". It is still among the three elements that
    // cleanUp deletes below.
    list.remove(2);
    list.removeAll();
  }
  EXPECT_TRUE(destroyed_.empty());
  KVTNoKeyElement::cleanUp();
  EXPECT_EQ(destroyed_.size(), 3u);
}

TEST_F(ListTest, CursorWalkAndInvalidation) {
  KVTElementList list = makeList("abc");
  KVTLinkCursor c(list);
  EXPECT_EQ(c.isValid(), 0);
  EXPECT_EQ(list.elementAt(c), nullptr);
  ASSERT_EQ(c.setToFirst(), 1);
  EXPECT_EQ(c.setToNext(), 1);
  EXPECT_EQ(c.setToNext(), 1);
  EXPECT_EQ(c.setToNext(), 0);  // past the last node
  EXPECT_EQ(c.isValid(), 0);
  EXPECT_EQ(list.elementAt(c), nullptr);
  // Stepping an invalid cursor fails again; it does not start over at the first node.
  EXPECT_EQ(c.setToNext(), 0);

  KVTLinkedList empty;
  KVTLinkCursor e(empty);
  EXPECT_EQ(e.setToFirst(), 0);
  EXPECT_EQ(e.isValid(), 0);
  EXPECT_EQ(empty.isEmpty(), 1);
}

TEST_F(ListTest, InsertBeforeAndAfter) {
  KVTElementList list = makeList("abcde");
  KVTLinkCursor c(list);
  c.setToFirst();
  c.setToNext();
  c.setToNext();  // position 3: "c"
  auto* x = new Item("X");
  ASSERT_EQ(list.insertBefore(x, c), 1);
  EXPECT_EQ(keys(list), "abXcde");
  // The cursor moves to the inserted element, so one step further is "c" again.
  EXPECT_EQ(c.element(), x);
  c.setToNext();
  EXPECT_EQ(static_cast<Item*>(c.element())->getKey(), "c");

  KVTLinkCursor last(list);
  last.setToFirst();
  while (last.setToNext()) {
  }
  // Y is never linked into the list, but it is in the chain, so TearDown frees it.
  EXPECT_EQ(list.insertAfter(new Item("Y"), last), 0);  // invalid cursor
  EXPECT_EQ(last.isValid(), 0);
  last.setToFirst();
  // The list holds six elements here, so five steps from the first reach "e", the last.
  for (int i = 1; i < list.numberOfElements(); ++i) last.setToNext();
  auto* z = new Item("Z");
  ASSERT_EQ(list.insertAfter(z, last), 1);  // at the last node: appends
  EXPECT_EQ(last.element(), z);
  // Shows that insertAfter moved the tail to Z. With a stale tail, W would be linked behind "e"
  // and Z would be lost.
  list.add(new Item("W"));
  EXPECT_EQ(keys(list), "abXcdeZW");

  KVTLinkCursor first(list);
  first.setToFirst();
  // Inserting before the first node must move the head, which the prepend that follows then builds
  // on.
  list.insertBefore(new Item("F"), first);
  list.prepend(new Item("P"));
  EXPECT_EQ(keys(list), "PFabXcdeZW");
  first.setToFirst();
  first.setToNext();
  list.insertAfter(new Item("G"), first);
  EXPECT_EQ(keys(list), "PFGabXcdeZW");
}

TEST_F(ListTest, RemoveKeepsHeadTailAndCount) {
  KVTElementList list = makeList("abc");
  EXPECT_EQ(list.remove(0), 0);
  EXPECT_EQ(list.remove(4), 0);
  EXPECT_EQ(list.remove(3), 1);
  // The tail must have gone back to "b" when "c" was removed, or this node would not be reachable
  // from the head.
  list.add(new Item("d"));
  EXPECT_EQ(keys(list), "abd");
  EXPECT_EQ(list.remove(1), 1);
  EXPECT_EQ(keys(list), "bd");

  KVTLinkCursor c(list);
  EXPECT_EQ(list.removeAt(c), 0);  // invalid cursor removes nothing
  EXPECT_EQ(list.numberOfElements(), 2);
  c.setToFirst();
  EXPECT_EQ(list.removeAt(c), 1);
  EXPECT_EQ(c.isValid(), 0);
  EXPECT_EQ(keys(list), "d");
  list.removeAll();
  EXPECT_EQ(list.isEmpty(), 1);
  list.prepend(new Item("e"));  // an emptied list takes new nodes again
  list.add(new Item("f"));
  EXPECT_EQ(keys(list), "ef");
}

TEST_F(ListTest, CloneCopyAndAppendShareTheElements) {
  KVTElementList source = makeList("ab");
  KVTElementList target = makeList("xyz");
  // clone replaces what the target held: "xyz" is gone from the list, though those elements stay
  // alive.
  source.clone(target);
  EXPECT_EQ(keys(target), "ab");
  KVTLinkCursor s(source), t(target);
  s.setToFirst();
  t.setToFirst();
  EXPECT_EQ(s.element(), t.element());

  target += source;
  EXPECT_EQ(keys(target), "abab");
  // Appending a list to itself must stop after the four elements it had at the start, not chase
  // its own growing end.
  target += target;
  EXPECT_EQ(keys(target), "abababab");

  KVTElementList copy(source);
  copy.add(new Item("c"));
  EXPECT_EQ(keys(source), "ab");
  EXPECT_EQ(keys(copy), "abc");
  copy = source;
  EXPECT_EQ(keys(copy), "ab");
}

TEST_F(ListTest, KeyedLookups) {
  KVTElementList list = makeList("abc");
  EXPECT_EQ(list.containsElementWithKey(KVTString("b")), 1);
  EXPECT_EQ(list.containsElementWithKey("c"), 1);
  EXPECT_EQ(list.containsElementWithKey("B"), 0);  // exact, case-sensitive
  ASSERT_NE(list.elementWithKey("b"), nullptr);
  EXPECT_EQ(list.elementWithKey(KVTString("b"))->getKey(), "b");
  EXPECT_EQ(list.elementWithKey("q"), nullptr);

  KVTElementCursor c(list);
  ASSERT_EQ(list.locateElementWithKey("c", c), 1);
  EXPECT_EQ(list.elementAt(c)->getKey(), "c");
  EXPECT_EQ(c.element()->getKey(), "c");
  // A failed lookup also invalidates the cursor, which stood on "c" before.
  EXPECT_EQ(list.locateElementWithKey(KVTString("q"), c), 0);
  EXPECT_EQ(c.isValid(), 0);

  KVTElement* b = list.elementWithKey("b");
  EXPECT_EQ(list.removeElementWithKey(KVTString("b")), 1);
  EXPECT_EQ(list.removeElementWithKey("b"), 0);
  EXPECT_EQ(keys(list), "ac");
  EXPECT_TRUE(destroyed_.empty());  // removed, still alive
  delete b;
}

TEST_F(ListTest, AddOrReplaceElementWithKey) {
  KVTElementList empty;
  // The result tells which case occurred, not success: 0 when the element was added, 1 when it
  // took another's place.
  EXPECT_EQ(empty.addOrReplaceElementWithKey(new Item("n")), 0);
  EXPECT_EQ(keys(empty), "n");

  KVTElementList list = makeList("abc");
  KVTElement* oldC = list.elementWithKey("c");
  auto* newC = new Item("c");
  KVTElementCursor cursor(list);
  EXPECT_EQ(list.addOrReplaceElementWithKey(newC, cursor), 1);
  EXPECT_EQ(list.numberOfElements(), 3);
  EXPECT_EQ(cursor.element(), newC);
  EXPECT_EQ(list.elementWithKey("c"), newC);
  // The replaced node was the last one, so this add works only if the tail was moved to the new
  // node.
  list.add(new Item("d"));
  EXPECT_EQ(keys(list), "abcd");
  EXPECT_TRUE(destroyed_.empty());  // the replaced element is still alive
  EXPECT_EQ(oldC->getKey(), "c");

  // The same for the first node: the head must point to the replacement.
  auto* newA = new Item("a");
  EXPECT_EQ(list.addOrReplaceElementWithKey(newA), 1);
  KVTElementCursor first(list);
  first.setToFirst();
  EXPECT_EQ(first.element(), newA);
  EXPECT_EQ(list.addOrReplaceElementWithKey(new Item("e")), 0);
  EXPECT_EQ(keys(list), "abcde");
}

}  // namespace
