#include "foundation/kvt_string_set.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> texts(const KvtStringSet& set) {
  std::vector<std::string> out;
  for (KvtStringSet::Cursor c(set); c.isValid(); c.setToNext()) out.emplace_back(c.text());
  return out;
}

TEST(KvtStringSetTest, GrowsBy200WhenFull) {
  KvtStringSet set(2);
  set.add(KVTString("a"));
  set.add(KvtPlatformString("b"));
  EXPECT_EQ(set.getCapacity(), 2);
  set.add(KVTString("c"));
  EXPECT_EQ(set.getCapacity(), 202);
  EXPECT_EQ(set.numberOfElements(), 3);
  set.removeAll();
  EXPECT_EQ(set.numberOfElements(), 0);
  EXPECT_EQ(set.getCapacity(), 202);
}

TEST(KvtStringSetTest, AddCopiesWhileAddStringSharesTheCallersText) {
  KvtStringSet set(200);
  KVTString source("abc");
  set.add(source);
  source[1] = 'X';
  char buffer[] = "mutable";
  int object = 0;
  set.addString(buffer, &object, -1);
  set.addString("withlen", nullptr, 4);
  buffer[0] = 'M';

  KvtStringSet::Cursor c(set);
  EXPECT_STREQ(c.text(), "abc");
  EXPECT_EQ(c.object(), nullptr);
  c.setToNext();
  EXPECT_STREQ(c.text(), "Mutable");  // the stored pointer is the caller's buffer
  EXPECT_EQ(c.object(), &object);
  EXPECT_EQ(c.element().length(), 7u);
  c.setToNext();
  EXPECT_EQ(c.element(), "with");  // element() uses the stored length
  c.setToNext();
  EXPECT_EQ(c.isValid(), 0);
  c.setToFirst();
  EXPECT_EQ(c.isValid(), 1);
}

TEST(KvtStringSetTest, ContainsIsExactAndCaseSensitive) {
  KvtStringSet set(200);
  set.add(KVTString("ABC"));
  EXPECT_EQ(set.containsElementWithKey(KVTString("abc")), 0);
  EXPECT_EQ(set.containsElementWithKey(KVTString("ABC")), 1);
  EXPECT_EQ(set.containsElementWithKey(KvtPlatformString("ABC")), 1);
  set.add(KVTString("a\0b", 3));  // compared as NUL-terminated strings
  EXPECT_EQ(set.containsElementWithKey(KVTString("a")), 1);
}

TEST(KvtStringSetTest, SortIsCaseInsensitiveAndMovesObjects) {
  KvtStringSet set(200);
  // Only ASCII letters fold; other bytes sort by their unsigned value ("_" after "C",
  // a Latin-1 letter after everything ASCII).
  const char* input[] = {"b", "\xe9t\xe9", "A", "_x", "a", "C"};
  int objects[6] = {};
  for (int i = 0; i < 6; ++i) set.addString(input[i], &objects[i], -1);
  set.sort();
  auto sorted = texts(set);
  EXPECT_EQ(sorted, (std::vector<std::string>{"A", "a", "b", "C", "_x", "\xe9t\xe9"}));
  // equal keys ("A", "a") keep the order they were added in
  for (KvtStringSet::Cursor c(set); c.isValid(); c.setToNext()) {
    int i = 0;
    while (std::string(input[i]) != c.text()) ++i;
    EXPECT_EQ(c.object(), &objects[i]) << c.text();
  }
}

// A sorted set with entries added behind sorts only those and merges them in: the
// result must be what a whole stable sort gives, equal keys in the order added, both
// when few entries were added and when many were.
TEST(KvtStringSetTest, SortMergesEntriesAddedBehindASortedSet) {
  struct Case {
    std::vector<std::string> added;
    std::vector<std::string> sorted;
  } cases[] = {
      {{"a", "B", "c", "d", "e", "f", "g", "h", "A"},
       {"a", "A", "B", "c", "d", "e", "f", "g", "h"}},
      {{"b", "c", "d", "e", "f", "g", "h", "i", "_", "B"},
       {"b", "B", "c", "d", "e", "f", "g", "h", "i", "_"}},
      {{"a", "C", "e", "E", "c", "A"}, {"a", "A", "C", "c", "e", "E"}},
      {{"x", "y", "Y", "z", "b", "a", "X", "Z", "y"}, {"a", "b", "x", "X", "y", "Y", "y", "z", "Z"}},
      {{"a", "ab", "b", "c", "d", "e", "f", "g", "AB"}, {"a", "ab", "AB", "b", "c", "d", "e", "f", "g"}},
  };
  for (const Case& c : cases) {
    KvtStringSet set(2);
    std::vector<int> objects(c.added.size());
    for (std::size_t i = 0; i < c.added.size(); ++i)
      set.addString(c.added[i].c_str(), &objects[i], -1);
    set.sort();
    EXPECT_EQ(texts(set), c.sorted) << c.added.size();
    // Every entry still has its own object: equal texts in the order they were added.
    std::vector<int> seen;
    for (KvtStringSet::Cursor cursor(set); cursor.isValid(); cursor.setToNext()) {
      const int at = static_cast<int>(static_cast<const int*>(cursor.object()) - objects.data());
      EXPECT_EQ(c.added[static_cast<std::size_t>(at)], cursor.text());
      for (int earlier : seen) {
        if (c.added[static_cast<std::size_t>(earlier)] == cursor.text()) {
          EXPECT_LT(earlier, at);
        }
      }
      seen.push_back(at);
    }
  }
}

// Keys end at a NUL, as the texts the sort compares do: "a\0b" sorts as "a". Both ways
// of sorting: most of the set out of order, and one entry added behind a sorted set.
TEST(KvtStringSetTest, SortEndsAKeyAtItsFirstNul) {
  struct Case {
    std::vector<std::string> added;
    std::vector<std::string> sorted;  // the texts with their NULs
  } cases[] = {
      {{"b", std::string("a\0b", 3), "a", std::string("A\0a", 3)},
       {std::string("a\0b", 3), "a", std::string("A\0a", 3), "b"}},
      {{"a", std::string("a\0b", 3), std::string("A\0", 2), "b", "c", "d", "e", "f", "A"},
       {"a", std::string("a\0b", 3), std::string("A\0", 2), "A", "b", "c", "d", "e", "f"}},
  };
  for (const Case& c : cases) {
    KvtStringSet set(4);
    for (const std::string& text : c.added)
      set.addString(text.data(), nullptr, static_cast<int>(text.size()));
    set.sort();
    std::vector<std::string> sorted;
    for (KvtStringSet::Cursor cursor(set); cursor.isValid(); cursor.setToNext())
      sorted.emplace_back(cursor.text(), static_cast<std::size_t>(cursor.length()));
    EXPECT_EQ(sorted, c.sorted) << c.added.size();
  }
}

TEST(KvtStringSetTest, AddCopiesCopiesEveryTextAndOutlivesItsSet) {
  std::string source = "alpha,b,,gamma";
  std::vector<std::string_view> parts = {std::string_view(source).substr(0, 5),
                                         std::string_view(source).substr(6, 1),
                                         std::string_view(source).substr(8, 0),
                                         std::string_view(source).substr(9)};
  KvtStringSet keeper(1);
  {
    KvtStringSet set(1);
    set.add(KVTString("first"));
    set.addCopies(parts);
    set.addCopies({});
    source.assign(source.size(), 'x');
    EXPECT_EQ(texts(set), (std::vector<std::string>{"first", "alpha", "b", "", "gamma"}));
    KvtStringSet::Cursor c(set);
    c.setToNext();
    EXPECT_EQ(c.length(), 5);
    keeper.addAllFrom(set);
  }
  EXPECT_EQ(texts(keeper), (std::vector<std::string>{"first", "alpha", "b", "", "gamma"}));
}

TEST(KvtStringSetTest, SortOrdersManyEntries) {
  KvtStringSet set(3);
  std::vector<std::string> words = {"delta", "Alpha", "echo", "bravo", "Charlie", "zulu", "Yankee",
                                    "x-ray", "kilo", "Lima", "mike", "golf", "hotel", "India",
                                    "juliet", "foxtrot", "oscar", "Papa", "quebec", "romeo"};
  for (const auto& w : words) set.add(KVTString(w.c_str()));
  // Enough copied names, added backwards, to grow the set many times over.
  for (int i = 2000; i > 0; --i) set.add(KVTString(std::to_string(10000 + i).insert(0, "n").c_str()));
  set.sort();
  auto sorted = texts(set);
  ASSERT_EQ(sorted.size(), words.size() + 2000);
  EXPECT_EQ(sorted[words.size() - 7], "n10001");  // after "mike", before "oscar"
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    KVTString a(sorted[i - 1].c_str()), b(sorted[i].c_str());
    EXPECT_LE(std::string(static_cast<const char*>(a.upperCase())),
              std::string(static_cast<const char*>(b.upperCase())));
  }
  KvtStringSet empty(1);
  empty.sort();
  EXPECT_EQ(empty.numberOfElements(), 0);
}

TEST(KvtStringSetTest, AddAllFromAndAssignmentShareEntries) {
  KvtStringSet other(200);
  other.add(KVTString("x"));
  other.add(KVTString("y"));
  KvtStringSet set(1);
  set.add(KVTString("w"));
  set.addAllFrom(other);
  EXPECT_EQ(set.getCapacity(), 3);  // grown by exactly the shortfall
  EXPECT_EQ(texts(set), (std::vector<std::string>{"w", "x", "y"}));

  KvtStringSet::Cursor a(set);
  a.setToNext();
  KvtStringSet::Cursor b(other);
  EXPECT_EQ(a.text(), b.text());  // shared, not copied

  {
    KvtStringSet copy(1);
    copy = other;
    EXPECT_EQ(texts(copy), (std::vector<std::string>{"x", "y"}));
  }
  // The shared copies outlive the set that made them.
  KvtStringSet* maker = new KvtStringSet(200);
  maker->add(KVTString("kept"));
  KvtStringSet keeper(1);
  keeper.addAllFrom(*maker);
  delete maker;
  EXPECT_STREQ(KvtStringSet::Cursor(keeper).text(), "kept");

  keeper.addAllFrom(keeper);
  EXPECT_EQ(texts(keeper), (std::vector<std::string>{"kept", "kept"}));
}

TEST(KvtStringSetTest, OnlyAWritableCursorSetsObjects) {
  KvtStringSet set(200);
  set.add(KVTString("a"));
  KVTString shown("shown");
  KvtStringSet::Cursor readOnly(set, 0);
  readOnly.setObject(&shown);
  EXPECT_EQ(readOnly.object(), nullptr);
  KvtStringSet::Cursor writable(set, 1);
  writable.setObject(&shown);
  EXPECT_EQ(KvtStringSet::Cursor(set).object(), &shown);
}

}  // namespace
