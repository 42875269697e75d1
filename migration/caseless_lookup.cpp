// Names of the old trees looked up without regard to case (kvtmigr.h).
#include <fcntl.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvt_message.h"
#include "migration/kvtmigr.h"
#include "migration/letter_composition.h"
#include "migration/migration_plan.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "ntshim/door/tree_access.h"

using migration_run::slashes;
using migration_run::stripSeparator;

namespace {

// The C library's case mapping of a UTF-8 locale, had once whatever locale the process
// runs in (its own is "C", which maps ASCII letters alone). Null when the system has
// none: names then fold in ASCII alone.
locale_t caseLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (const locale_t found = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return found;
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

// A byte that begins no UTF-8 character (a name from a tree of another code page) is
// taken as this plus the byte: no character, so it folds to itself.
constexpr char32_t kStrayByte = 0x110000;

// The character of name at `at` (UTF-8), `at` moved past it.
char32_t nextCharacter(std::string_view name, std::size_t& at) {
  const auto byte = [&name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) {
    ++at;
    return first;
  }
  const std::size_t more = first >= 0xC2 && first < 0xE0   ? 1
                           : first >= 0xE0 && first < 0xF0 ? 2
                           : first >= 0xF0 && first < 0xF5 ? 3
                                                           : 0;
  const auto stray = [&]() -> char32_t {
    ++at;
    return kStrayByte + first;
  };
  if (more == 0 || at + more >= name.size()) return stray();
  char32_t c = first & (0x7F >> (more + 1));
  for (std::size_t k = 1; k <= more; ++k) {
    const unsigned char next = byte(at + k);
    if ((next & 0xC0) != 0x80) return stray();
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and what lies past the last character are no characters.
  if ((more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return stray();
  at += more + 1;
  return c;
}

// One character as names are compared: upper-cased by the simple case mapping of the
// C library's Unicode tables, as the old server compared names ("Ü" and "ü" are one, as
// are "Σ", "σ" and "ς"). Upper-casing never joins what the old server kept apart, as a
// lower-case fold would: "İ" stays apart from "I", the Kelvin sign from "K".
char32_t folded(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(std::toupper(static_cast<int>(c)));
  const locale_t locale = caseLocale();
  if (c >= kStrayByte || locale == nullptr) return c;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale));
}

// One character in small letters (the simple mapping of the same tables).
char32_t lowered(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(std::tolower(static_cast<int>(c)));
  const locale_t locale = caseLocale();
  if (c >= kStrayByte || locale == nullptr) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
}

void appendUtf8(std::string& out, char32_t c) {
  if (c >= kStrayByte) {
    out += static_cast<char>(c - kStrayByte);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void prepareNameFolding() {
  (void)caseLocale();  // only to load it now, before start-up points LOCPATH elsewhere; foldedName asks again
}

namespace {
std::string mapped(std::string name, char32_t (*map)(char32_t), int (*ascii)(int)) {
  // Names of ASCII alone (nearly all) are mapped in place.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : name) c = static_cast<char>(ascii(static_cast<unsigned char>(c)));
    return name;
  }
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) appendUtf8(out, map(nextCharacter(name, at)));
  return out;
}
}  // namespace

bool holdsControl(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = nextCharacter(name, at);
    // C0 and DEL, C1 as a character (U+0080 to U+009F) and as a byte of no UTF-8
    // character (raw 0x80 to 0x9F, which a terminal takes as C1 as well).
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= kStrayByte + 0x80 && c <= kStrayByte + 0x9F))
      return true;
  }
  return false;
}

std::string composedName(std::string_view name) {
  using letter_composition::Composition;
  using letter_composition::kCompositions;
  std::vector<char32_t> characters;
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = nextCharacter(name, at);
    if (!characters.empty()) {
      const Composition key{characters.back(), c, 0};
      const auto found = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key,
                                          [](const Composition& a, const Composition& b) {
                                            return a.letter != b.letter ? a.letter < b.letter : a.accent < b.accent;
                                          });
      if (found != std::end(kCompositions) && found->letter == key.letter && found->accent == key.accent) {
        characters.back() = found->composed;
        continue;
      }
    }
    characters.push_back(c);
  }
  std::string out;
  out.reserve(name.size());
  for (const char32_t c : characters) appendUtf8(out, c);
  return out;
}

bool isCarriedName(std::string_view name) { return tree_access::isSingleName(name) && !holdsControl(name); }

std::string foldedName(std::string name) { return mapped(std::move(name), folded, [](int c) { return std::toupper(c); }); }

std::string smallLetters(std::string name) {
  return mapped(std::move(name), lowered, [](int c) { return std::tolower(c); });
}

bool foldedLess(std::string_view a, std::string_view b) {
  const auto ascii = [](std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // The folded names' byte order, as foldedName gives them: a byte of no UTF-8
  // character is ordered as that byte, among the characters' own first bytes.
  if (!ascii(a) || !ascii(b)) return foldedName(std::string(a)) < foldedName(std::string(b));
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
  });
}

bool sameFolded(std::string_view a, std::string_view b) { return !foldedLess(a, b) && !foldedLess(b, a); }

namespace {

// The index's order: by folded name, and names that fold to one as spelled (the order
// they are named in when they clash).
bool indexLess(std::string_view a, std::string_view b) {
  if (foldedLess(a, b)) return true;
  if (foldedLess(b, a)) return false;
  return a < b;
}

}  // namespace

CaselessIndex::CaselessIndex(const std::string& folder) : folder_(stripSeparator(folder)) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(folder_, refusal);
  // A folder that cannot be listed, or only in part (a share that fails half way),
  // would drop the folders it did not list without a word: it is named (KVT7043, with
  // the cause), and the run ends as failed. What was read is still indexed, and a name
  // not found is taken as written.
  if (at.valid() && !tree_access::eachName(at.get(), [this](std::string_view name) {
        names_.emplace_back(name);
        return true;
      })) {
    listed_ = false;
    reportErrorNumber(errno != 0 ? errno : EIO);
    KvtMessage failed("KVT7043");
    KVTString shown = shownName(folder_).c_str();
    failed.addParm(shown, 255);
    reportMessage(failed, "KVT7043");
  }
  std::sort(names_.begin(), names_.end(), indexLess);
}

std::string CaselessIndex::find(const std::string& name, bool* clash) const {
  std::vector<std::string> matches;
  for (auto at = std::lower_bound(names_.begin(), names_.end(), name, foldedLess);
       at != names_.end() && !foldedLess(name, *at); ++at)
    matches.push_back(*at);
  if (matches.empty()) return folder_ + "/" + name;
  if (matches.size() > 1) {
    for (const std::string& twin : matches) reportLeftAlone(folder_ + "/" + twin, EEXIST);
    if (clash != nullptr) *clash = true;
    return folder_ + "/" + name;
  }
  return folder_ + "/" + matches.front();
}

std::string findCaseless(const std::string& base, const std::string& relative, bool* clash) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(base, refusal);
  std::string path = stripSeparator(base);
  bool matching = at.valid();
  const std::string parts = slashes(relative);
  for (std::size_t begin = 0; begin <= parts.size();) {
    std::size_t end = parts.find('/', begin);
    if (end == std::string::npos) end = parts.size();
    std::string name = parts.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty()) continue;
    if (matching) {
      const std::string found = tree_access::caselessName(at.get(), name, refusal);
      if (refusal.error == EEXIST) {
        std::vector<std::string> names;
        // Only names the twins in the report; the clash is reported whatever it reads.
        (void)tree_access::listNames(at.get(), names);
        for (const std::string& twin : names)
          if (::strcasecmp(twin.c_str(), name.c_str()) == 0) reportLeftAlone(path + "/" + twin, EEXIST);
        if (clash != nullptr) *clash = true;
      }
      if (found.empty()) {
        matching = false;
      } else {
        name = found;
        tree_access::Fd next = tree_access::openEntry(at.get(), name, O_RDONLY | O_DIRECTORY, refusal);
        matching = next.valid();
        if (matching) at = std::move(next);
      }
    }
    path += (path.empty() || path.back() != '/' ? "/" : "") + name;
  }
  return path;
}
