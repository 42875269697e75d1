#include "startup/kvt_file_layout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace {

bool sameText(const KVTString& a, const KVTString& b) {
  return a.length() == b.length() &&
         std::memcmp(static_cast<const char*>(a), static_cast<const char*>(b), a.length()) == 0;
}

// The statements of a list by key, each key's in list order.
std::map<std::string, std::vector<unsigned>> byKey(const KvtFileStatements& list) {
  std::map<std::string, std::vector<unsigned>> out;
  for (unsigned i = 0; i < list.size(); ++i) out[list[i].key].push_back(i);
  return out;
}

// text with every line end (CR LF or LF) made lineEnd; its last line ends in last.
KVTString withLineEnds(const KVTString& text, const KVTString& lineEnd, const KVTString& last) {
  KVTString out;
  const char* bytes = static_cast<const char*>(text);
  unsigned start = 0;
  while (start < text.length()) {
    unsigned lf = start;
    while (lf < text.length() && bytes[lf] != '\n') ++lf;
    unsigned end = lf;  // the line's text ends before its CR LF or LF
    if (lf < text.length() && end > start && bytes[end - 1] == '\r') --end;
    out += KVTString(bytes + start, end - start);
    if (lf < text.length()) out += lf + 1 < text.length() ? lineEnd : last;
    start = lf + 1;
  }
  return out;
}

// Pairs two sequences the way a line comparison does: the longest run of equal items
// in order stays paired as equal, and between two such items the remaining ones pair
// in order (a changed item keeps its place); pairs[i] is the item of b for a's item i,
// or -1. Very long sequences pair in order only.
template <typename Equal>
std::vector<int> pairInOrder(unsigned a, unsigned b, Equal equal) {
  std::vector<int> pairs(a, -1);
  std::vector<std::pair<unsigned, unsigned>> anchors;  // equal pairs, in order
  if (static_cast<unsigned long long>(a) * b <= 1000000ULL) {
    std::vector<unsigned> table((a + 1) * (b + 1), 0);
    auto at = [&](unsigned i, unsigned j) -> unsigned& { return table[i * (b + 1) + j]; };
    for (unsigned i = a; i-- > 0;) {
      for (unsigned j = b; j-- > 0;) {
        at(i, j) = equal(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    for (unsigned i = 0, j = 0; i < a && j < b;) {
      if (equal(i, j)) {
        anchors.emplace_back(i, j);
        ++i;
        ++j;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  anchors.emplace_back(a, b);
  unsigned i = 0, j = 0;
  for (const auto& [ai, bj] : anchors) {
    for (; i < ai && j < bj; ++i, ++j) pairs[i] = static_cast<int>(j);
    if (ai < a) pairs[ai] = static_cast<int>(bj);
    i = ai + 1;
    j = bj + 1;
  }
  return pairs;
}

}  // namespace

KVTString kvtLineEndAtEnd(const KVTString& text) {
  const unsigned n = text.length();
  if (n == 0 || text[n] != '\n') return KVTString();
  return n >= 2 && text[n - 1] == '\r' ? KVTString("\r\n") : KVTString("\n");
}

std::string kvtSetStatementKey(const KVTString& name) {
  return std::string("SET ") + std::string(static_cast<const char*>(name), name.length());
}

KVTString kvtStatementsText(const KvtFileStatements& statements) {
  KVTString text;
  for (const KvtFileStatement& s : statements) {
    text += KVTString(s.key.c_str());
    text += "\n";
    text += s.text;
  }
  return text;
}

void KvtFileLayout::reset(const KVTString& text, const char* modelLineEnd, bool firstAtEnd) {
  original = text;
  newFirstAtEnd = firstAtEnd;
  // The line end of the first line (a NUL byte before it ends no line).
  const void* lf = std::memchr(static_cast<const char*>(text), '\n', text.length());
  lineEnd = lf == nullptr ? KVTString(modelLineEnd)
                          : kvtLineEndAtEnd(text.subString(1, static_cast<unsigned>(
                                static_cast<const char*>(lf) - static_cast<const char*>(text)) + 1));
  statements.clear();
  read.clear();
  mustRewrite = false;
}

unsigned KvtFileLayout::add(unsigned begin, unsigned end) {
  Statement s;
  s.begin = begin;
  s.end = end;
  statements.push_back(s);
  return static_cast<unsigned>(statements.size() - 1);
}

void KvtFileLayout::take(unsigned statement, const std::string& key, bool lastCounts, bool outdated) {
  if (statement >= statements.size()) return;
  Statement& s = statements[statement];
  s.role = Role::kTaken;
  s.key = key;
  s.lastCounts = lastCounts;
  s.outdated = outdated;
  if (outdated) mustRewrite = true;
}

void KvtFileLayout::join(unsigned statement, unsigned owner) {
  if (statement >= statements.size()) return;
  statements[statement].role = Role::kJoined;
  statements[statement].owner = owner;
}

void KvtFileLayout::endsInDanglingMark(unsigned statement, unsigned markBegin, unsigned markEnd,
                                       const KVTString& instead) {
  if (statement >= statements.size()) return;
  Statement& s = statements[statement];
  if (markBegin < s.begin || markBegin > markEnd || markEnd > s.end) return;
  s.dangles = true;
  s.markBegin = markBegin;
  s.markEnd = markEnd;
  s.markInstead = instead;
}

void KvtFileLayout::drop(unsigned statement) {
  if (statement < statements.size()) statements[statement].role = Role::kDropped;
}

void KvtFileLayout::moveOut(unsigned statement) {
  if (statement >= statements.size()) return;
  statements[statement].role = Role::kMovedOut;
  mustRewrite = true;
}

bool KvtFileLayout::changes(const KvtFileStatements& now) const {
  if (mustRewrite) return true;
  const auto before = byKey(read);
  const auto after = byKey(now);
  if (before.size() != after.size()) return true;
  for (auto b = before.begin(), a = after.begin(); b != before.end(); ++b, ++a) {
    if (b->first != a->first || b->second.size() != a->second.size()) return true;
    for (unsigned i = 0; i < b->second.size(); ++i) {
      if (!sameText(read[b->second[i]].text, now[a->second[i]].text)) return true;
    }
  }
  return false;
}

KVTString KvtFileLayout::rewrite(const KvtFileStatements& now) const {
  const unsigned count = static_cast<unsigned>(statements.size());
  // The statements read under each key, in file order; of a key whose last statement
  // counts, only that one.
  std::map<std::string, std::vector<unsigned>> taken;
  std::vector<unsigned> shadowed;  // statements that a later one of their key overrides
  for (unsigned i = 0; i < count; ++i) {
    const Statement& s = statements[i];
    if (s.role != Role::kTaken) continue;
    std::vector<unsigned>& list = taken[s.key];
    if (s.lastCounts) {
      shadowed.insert(shadowed.end(), list.begin(), list.end());
      list.clear();
    }
    list.push_back(i);
  }
  // The statement that counts for each overridden one.
  std::vector<int> countedFor(count, -1);
  for (unsigned i : shadowed) countedFor[i] = static_cast<int>(taken[statements[i].key].back());
  const auto readByKey = byKey(read);
  const auto nowByKey = byKey(now);

  // Each statement read that stays: the statement now written in its place, and
  // whether that one means what it meant (its bytes then stay).
  std::vector<int> writtenAt(count, -1);
  std::vector<bool> unchanged(count, false);
  std::vector<int> placeOf(now.size(), -1);
  for (const auto& [key, places] : taken) {
    auto r = readByKey.find(key);
    auto n = nowByKey.find(key);
    if (n == nowByKey.end()) continue;
    const std::vector<unsigned>& nowItems = n->second;
    // The text the model read from each place; places beyond the model's statements
    // (none, unless the model counts otherwise) never stay unchanged.
    auto readText = [&](unsigned i) -> const KVTString* {
      if (r == readByKey.end() || i >= r->second.size()) return nullptr;
      return &read[r->second[i]].text;
    };
    const std::vector<int> pairs =
        pairInOrder(static_cast<unsigned>(places.size()), static_cast<unsigned>(nowItems.size()),
                    [&](unsigned i, unsigned j) {
                      const KVTString* t = readText(i);
                      return t != nullptr && sameText(*t, now[nowItems[j]].text);
                    });
    for (unsigned i = 0; i < places.size(); ++i) {
      if (pairs[i] < 0) continue;
      const unsigned j = nowItems[static_cast<unsigned>(pairs[i])];
      writtenAt[places[i]] = static_cast<int>(j);
      const KVTString* t = readText(i);
      unchanged[places[i]] = t != nullptr && sameText(*t, now[j].text) && !statements[places[i]].outdated;
      placeOf[j] = static_cast<int>(places[i]);
    }
  }

  // What the model reads into a text that does not say it (a default it fills in) is
  // written only once it differs from that default: a save of another statement
  // leaves such a key unwritten, as the file had it.
  std::vector<bool> implied(now.size(), false);
  for (const auto& [key, nowItems] : nowByKey) {
    if (taken.count(key) != 0) continue;
    auto r = readByKey.find(key);
    if (r == readByKey.end() || r->second.size() != nowItems.size()) continue;
    bool same = true;
    for (unsigned i = 0; same && i < nowItems.size(); ++i) same = sameText(read[r->second[i]].text, now[nowItems[i]].text);
    if (same) {
      for (unsigned j : nowItems) implied[j] = true;
    }
  }

  // A new statement goes after the one before it in the model's order: slot 0 is the
  // start of the text, slot i + 1 the place after statement i.
  std::vector<std::vector<unsigned>> inserted(count + 1);
  unsigned slot = 0;
  for (unsigned j = 0; j < now.size(); ++j) {
    if (placeOf[j] >= 0) {
      slot = static_cast<unsigned>(placeOf[j]) + 1;
    } else if (!implied[j]) {
      inserted[slot].push_back(j);
    }
  }

  // A text the model wrote goes on a line of its own, in the file's line ends: a last
  // line read without its line end gets one first.
  KVTString out;
  auto appendOnOwnLine = [&](const KVTString& text, const KVTString& last) {
    if (out.length() != 0 && out[out.length()] != '\n') out += lineEnd;
    out += withLineEnds(text, lineEnd, last);
  };
  auto insertAt = [&](unsigned at) {
    for (unsigned j : inserted[at]) appendOnOwnLine(now[j].text, lineEnd);
  };
  auto bytes = [&](unsigned from, unsigned to) {
    if (to > from) out += original.subString(from + 1, to - from);
  };
  // Which statements read keep their bytes.
  std::vector<bool> keepsBytes(count, false);
  for (unsigned i = 0; i < count; ++i) {
    const Statement& s = statements[i];
    switch (s.role) {
      case Role::kKept:
        keepsBytes[i] = true;
        break;
      case Role::kTaken:
        // An overridden statement stands as long as the one that counts does.
        if (countedFor[i] >= 0) {
          const unsigned counted = static_cast<unsigned>(countedFor[i]);
          keepsBytes[i] = writtenAt[counted] >= 0 && unchanged[counted];
        } else {
          keepsBytes[i] = writtenAt[i] >= 0 && unchanged[i];
        }
        break;
      case Role::kJoined:
        keepsBytes[i] = s.owner < count && writtenAt[s.owner] >= 0 && unchanged[s.owner];
        break;
      case Role::kDropped:
      case Role::kMovedOut:
        break;
    }
  }

  // In a text of no statement, slot 0 is its end when the model asks so.
  const bool firstAtEnd = newFirstAtEnd && count == 0;
  if (!firstAtEnd) insertAt(0);
  unsigned pos = 0;
  for (unsigned i = 0; i < count; ++i) {
    const Statement& s = statements[i];
    bytes(pos, s.begin);  // blank lines before it
    pos = s.end;
    if (keepsBytes[i]) {
      // A mark that joined nothing stays only before the line it stood before.
      const bool sameLineAfter = inserted[i + 1].empty() && (i + 1 == count || keepsBytes[i + 1]);
      if (s.dangles && !sameLineAfter) {
        bytes(s.begin, s.markBegin);
        out += s.markInstead;
        bytes(s.markEnd, s.end);
      } else {
        bytes(s.begin, s.end);
      }
    } else if (s.role == Role::kTaken && countedFor[i] < 0 && writtenAt[i] >= 0) {
      // In its place, ending as the line it replaces did.
      appendOnOwnLine(now[static_cast<unsigned>(writtenAt[i])].text,
                      kvtLineEndAtEnd(original.subString(s.begin + 1, s.end - s.begin)));
    }
    insertAt(i + 1);
  }
  bytes(pos, original.length());
  if (firstAtEnd) insertAt(0);
  return out;
}

KVTString KvtFileLayout::withFileLineEnds(const KVTString& text) const {
  return withLineEnds(text, lineEnd, kvtLineEndAtEnd(text).length() != 0 ? lineEnd : KVTString());
}
