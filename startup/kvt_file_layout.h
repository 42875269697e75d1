// KvtFileLayout remembers where each statement of a startup or environment file
// stood as it was read, so that a save rewrites only what changed: a statement
// whose meaning is unchanged keeps its bytes, a changed one is written in its own
// line's place, and comments, blank lines and statements the model does not know
// stay where they stood, above or below the statements they were beside. A new
// statement goes after the one that comes before it in the model's own order. A
// statement kept as it stood whose continuation mark joined nothing loses that mark
// when another line comes to stand after it.
//
// The model that reads a file tells the layout, statement by statement, what it
// made of each: kept as it stands (the default), taken as the model's statement of
// a key, dropped on purpose, or moved into another file. The model's statements are
// keyed: "VERSION", "SOURCE", "SET <name>" (where the last statement of a name
// counts), and a program key for each statement type and kind, whose statements
// form a sequence. Statement texts are the model's own texts, each ending in CR LF.
//
// The file keeps its line ends: what the model writes (its texts end their lines in CR
// LF or LF alike) is written with the line end of the file's first line, or, in a text
// without one, the model's own; a statement rewritten in its place ends as the line it
// replaces did (a last line without a line end stays without one).
//
// Whether the file changes at all is the model's meaning: the statements a model
// would write now are compared, key by key and in order within a key, with those
// it would have written for the file as read. Equal lists, and no statement moving
// out, mean the file keeps its meaning and is not rewritten. A key the model read
// without any statement of the text (a default it fills in) is written only once its
// statements differ from those it read: a rewrite for another change leaves it out.
//
// A plain value owned by its model; it keeps a copy of the text read. The startup,
// environment and client preference files are all rewritten through it.
#ifndef KVT_STARTUP_KVT_FILE_LAYOUT_H_
#define KVT_STARTUP_KVT_FILE_LAYOUT_H_

#include <string>
#include <vector>

#include "foundation/kvt_string.h"

// One statement a model writes: its key and its text (one or more lines, each
// ending in CR LF or LF).
struct KvtFileStatement {
  std::string key;
  KVTString text;
};
using KvtFileStatements = std::vector<KvtFileStatement>;

// The line end that text's last line ends in: CR LF, LF, or none (empty).
KVTString kvtLineEndAtEnd(const KVTString& text);

// The key of the statement that sets the variable name: "SET <name>".
std::string kvtSetStatementKey(const KVTString& name);

// The statements as one text, each key on a line of its own before its text: what a
// page shows of a file, for its form's fingerprint.
KVTString kvtStatementsText(const KvtFileStatements& statements);

class KvtFileLayout {
 public:
  // Starts over for a text: the statements added next are its statements. lineEnd is
  // the model's own, for a text that has none. A new statement with no statement of the
  // model before it goes at the text's start, or, with newFirstAtEnd, at its end when
  // the text holds no statement at all (after the comments of a file of none).
  void reset(const KVTString& text, const char* lineEnd = "\r\n", bool newFirstAtEnd = false);
  // The next statement of the text, its bytes from begin up to end (0-based, end
  // after its last line's LF or at the text's end); kept as it stands until one of
  // the calls below says otherwise. Returns its number.
  unsigned add(unsigned begin, unsigned end);
  // The statement is the model's statement of key. For a key whose last statement
  // counts (a variable set twice), the earlier ones stay while that one is unchanged,
  // and go with it when it is rewritten or removed. An outdated one
  // (an older form the model always writes in the current one) is rewritten in that
  // form, and makes the file change.
  void take(unsigned statement, const std::string& key, bool lastCounts, bool outdated = false);
  // The statement is part of the later statement owner (the xhost line of an rsh
  // statement): kept while owner is unchanged, and gone when owner is rewritten.
  void join(unsigned statement, unsigned owner);
  // The statement's last line ends in a continuation mark that joins nothing as the
  // file stands (bytes markBegin up to markEnd, 0-based: the mark and the blanks before
  // it): kept as it stands while the line after it is the one it had, and written with
  // instead in the mark's place before any other (a new statement after it, or another
  // line once the one after it goes or changes), so that it takes in no line.
  void endsInDanglingMark(unsigned statement, unsigned markBegin, unsigned markEnd, const KVTString& instead);
  // Read and not kept: written again as it stands only while the file keeps its
  // meaning, and gone at a rewrite.
  void drop(unsigned statement);
  // Read into the other file of the scope: the file must be rewritten without it.
  void moveOut(unsigned statement);
  // The statements the model would write for the text as read.
  void setRead(KvtFileStatements statements) { read = std::move(statements); }

  // True when a model that would now write `now` changes the file: its statements
  // differ from those read, or a statement moves out.
  bool changes(const KvtFileStatements& now) const;
  // The text read with now's statements in the places of those read.
  KVTString rewrite(const KvtFileStatements& now) const;
  // A text the model wrote whole, with the file's line ends.
  KVTString withFileLineEnds(const KVTString& text) const;
  // The file's line end: that of its first line, or the model's own.
  const KVTString& fileLineEnd() const { return lineEnd; }

 private:
  enum class Role : unsigned char { kKept, kTaken, kJoined, kDropped, kMovedOut };
  struct Statement {
    unsigned begin = 0;
    unsigned end = 0;
    Role role = Role::kKept;
    bool lastCounts = false;
    bool outdated = false;
    unsigned owner = 0;  // of a joined statement
    std::string key;     // of a taken statement
    // A continuation mark ending it that joins nothing (endsInDanglingMark).
    bool dangles = false;
    unsigned markBegin = 0;
    unsigned markEnd = 0;
    KVTString markInstead;
  };

  KVTString original;
  KVTString lineEnd;
  bool newFirstAtEnd = false;
  std::vector<Statement> statements;
  KvtFileStatements read;
  bool mustRewrite = false;  // a statement moves out, or one read is outdated
};

#endif  // KVT_STARTUP_KVT_FILE_LAYOUT_H_
