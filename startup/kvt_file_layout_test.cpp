// The layout that rewrites a file statement by statement: what it keeps, where it
// puts what the model writes, and the line ends it writes them with.
#include "startup/kvt_file_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

KVTString kstr(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// A layout over text whose non-blank lines not starting with "!" are statements
// "SET <name> <value>", keyed by name (the last of a name counts); read gives the
// model's texts for them.
struct Laid {
  KvtFileLayout layout;
  explicit Laid(const std::string& text, const char* lineEnd = "\r\n", bool firstAtEnd = false) {
    layout.reset(kstr(text), lineEnd, firstAtEnd);
    KvtFileStatements read;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t lf = text.find('\n', pos);
      std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
      std::string line = text.substr(pos, end - pos);
      if (line.rfind("SET ", 0) == 0) {
        const unsigned n = layout.add(static_cast<unsigned>(pos), static_cast<unsigned>(end));
        std::string name = line.substr(4, line.find(' ', 4) - 4);
        layout.take(n, name, true);
        std::string body = line.substr(0, line.find_first_of("\r\n"));
        body.erase(body.find_last_not_of(' ') + 1);
        // A line ending in " \\" ends in a mark that joins nothing.
        if (body.size() > 2 && body.compare(body.size() - 2, 2, " \\") == 0) {
          body.erase(body.size() - 2);
          layout.endsInDanglingMark(n, static_cast<unsigned>(pos + body.size()), static_cast<unsigned>(pos + body.size() + 2),
                                    KVTString());
        }
        read.push_back({name, kstr(body + "\r\n")});
      }
      pos = end;
    }
    layout.setRead(read);
  }
};

KvtFileStatement set(const std::string& name, const std::string& value) {
  return {name, kstr("SET " + name + " " + value + "\r\n")};
}

TEST(KvtFileLayout, WritesInTheFilesOwnLineEnds) {
  struct Case {
    const char* what;
    std::string text;
    KvtFileStatements now;
    std::string written;
    const char* lineEnd = "\r\n";
    bool firstAtEnd = false;
  } cases[] = {
      {"LF: a changed statement and a new one", "! top\nSET A 1\n\nSET B 2\n! end\n",
       {set("A", "1"), set("B", "3"), set("C", "4")}, "! top\nSET A 1\n\nSET B 3\nSET C 4\n! end\n"},
      {"CR LF: a changed statement and a new one", "! top\r\nSET A 1\r\n\r\nSET B 2\r\n",
       {set("A", "9"), set("B", "2"), set("C", "4")}, "! top\r\nSET A 9\r\n\r\nSET B 2\r\nSET C 4\r\n"},
      {"a last line without its line end stays without one", "SET A 1\nSET B 2",
       {set("A", "1"), set("B", "3")}, "SET A 1\nSET B 3"},
      {"a statement after a last line without its line end", "SET A 1", {set("A", "1"), set("B", "2")},
       "SET A 1\nSET B 2\n", "\n"},
      {"a text without line ends takes the model's", "", {set("A", "1")}, "SET A 1\n", "\n"},
      {"a text of comments only: the new statement at its start", "! only a comment\n", {set("A", "1")},
       "SET A 1\n! only a comment\n"},
      {"a text of comments only: the new statement at its end", "! only a comment\n", {set("A", "1")},
       "! only a comment\nSET A 1\n", "\r\n", true},
      {"a removed statement takes its line end along", "SET A 1\r\nSET B 2\r\n", {set("B", "2")},
       "SET B 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laid laid(c.text, c.lineEnd, c.firstAtEnd);
    EXPECT_TRUE(laid.layout.changes(c.now));
    EXPECT_EQ(str(laid.layout.rewrite(c.now)), c.written);
  }
}

TEST(KvtFileLayout, AStatementOfTheSameMeaningKeepsItsBytes) {
  Laid laid("SET A 1   \nSET B 2\n");
  const KvtFileStatements same = {set("A", "1"), set("B", "2")};
  EXPECT_FALSE(laid.layout.changes(same));
  EXPECT_EQ(str(laid.layout.rewrite({set("A", "1"), set("B", "5")})), "SET A 1   \nSET B 5\n");
}

// A default the model read without a statement of the text stays unwritten while it
// is what the model read; changed, it is written as a new statement.
TEST(KvtFileLayout, ADefaultTheTextDoesNotSayIsWrittenOnlyOnceItChanges) {
  KvtFileLayout layout;
  layout.reset(kstr("SET A 1\n"));
  layout.take(layout.add(0, 8), "A", true);
  layout.setRead({set("A", "1"), set("D", "YES")});
  EXPECT_FALSE(layout.changes({set("A", "1"), set("D", "YES")}));
  EXPECT_EQ(str(layout.rewrite({set("A", "2"), set("D", "YES")})), "SET A 2\n");
  EXPECT_EQ(str(layout.rewrite({set("A", "1"), set("D", "NO")})), "SET A 1\nSET D NO\n");
}

// A statement kept as it stood keeps a mark that joined nothing while the line after
// it is the one it had, and loses only the mark once another comes to stand there.
TEST(KvtFileLayout, AMarkThatJoinedNothingStaysOnlyBeforeTheLineItHad) {
  const struct {
    const char* what;
    KvtFileStatements now;
    std::string written;
  } cases[] = {
      {"nothing changed", {set("A", "1"), set("B", "2"), set("C", "3")}, "SET A 1 \\\n\nSET B 2\nSET C 3 \\\n"},
      {"the statement after it changed", {set("A", "1"), set("B", "3"), set("C", "3")},
       "SET A 1\n\nSET B 3\nSET C 3 \\\n"},
      {"a statement added after it", {set("A", "1"), set("N", "0"), set("B", "2"), set("C", "3")},
       "SET A 1\nSET N 0\n\nSET B 2\nSET C 3 \\\n"},
      {"the statement after it removed", {set("A", "1"), set("C", "3")}, "SET A 1\n\nSET C 3 \\\n"},
      {"a statement added after the last", {set("A", "1"), set("B", "2"), set("C", "3"), set("D", "4")},
       "SET A 1 \\\n\nSET B 2\nSET C 3\nSET D 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Laid laid("SET A 1 \\\n\nSET B 2\nSET C 3 \\\n");
    EXPECT_EQ(str(laid.layout.rewrite(c.now)), c.written);
  }
}

TEST(KvtFileLayout, ATextWrittenWholeTakesTheFilesLineEnds) {
  Laid lf("SET A 1\n");
  EXPECT_EQ(str(lf.layout.withFileLineEnds(kstr("VERSION R3M0\r\nSET A 1\r\n"))), "VERSION R3M0\nSET A 1\n");
  Laid crlf("SET A 1\r\n", "\n");
  EXPECT_EQ(str(crlf.layout.withFileLineEnds(kstr("VERSION R3M0\nSET A 1\n"))),
            "VERSION R3M0\r\nSET A 1\r\n");
}

}  // namespace
