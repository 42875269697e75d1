/*
 * Turns registry text into a document of sections and lines, and back into text. Parsing sorts
 * each line into a decoded value or raw text kept as it stands, so a rewrite carries along
 * comments and lines it could not read. Lookups and changes go through one section search that
 * normalises the key and ignores case, and value names are compared the same way. Parsing and
 * setting both replace a value of the same name, so a section holds a name once, and finding and
 * removing rely on that by stopping at the first match.
 */
#include "ntshim/registry/registry_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "ntshim/escapes/escaped_text.h"
#include "ntshim/escapes/hex_text.h"

namespace ntshim {
namespace {

// The cast comes first because tolower is undefined for a negative char, which a UTF-8 byte can
// be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Views into the text being read: a registry file is read with no copy of its lines
// but the values and lines it keeps.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  // Taken as unsigned so that bytes from 0x80 up do not compare below 0x20: UTF-8 text passes
  // through unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          appendHex(out, &c, 1, HexCase::kUpper);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Accepts 0 to 4294967295. A leading 0 does not mean octal: "010" is ten. A bare "0x" is too short
// for the prefix test and then fails as decimal.
bool parseDword(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  int base = 10;
  std::string digits(text);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  // Checked by hand because strtoull would also take leading blanks, a sign or a second prefix:
  // "0x0x10" leaves "0x10" here, and its x is refused.
  for (char c : digits) {
    if (base == 10 ? !std::isdigit(static_cast<unsigned char>(c)) : hexDigitValue(c) < 0) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// "name"=string:"text" or "name"=dword:N
std::optional<RegValue> parseValueLine(std::string_view line) {
  RegValue v;
  size_t pos = 0;
  if (!decodeQuotedText(line, pos, v.name)) return std::nullopt;
  std::string_view rest = trim(line.substr(pos));
  if (rest.empty() || rest[0] != '=') return std::nullopt;
  rest = trim(rest.substr(1));
  if (rest.rfind("string:", 0) == 0) {
    std::string_view body = trim(rest.substr(7));
    size_t p = 0;
    // Anything after the closing quote makes the line no value, so the caller keeps it raw instead
    // of losing the tail on a rewrite.
    if (!decodeQuotedText(body, p, v.text) || p != body.size()) return std::nullopt;
    v.type = RegType::kString;
    return v;
  }
  if (rest.rfind("dword:", 0) == 0) {
    if (!parseDword(trim(rest.substr(6)), v.dword)) return std::nullopt;
    v.type = RegType::kDword;
    return v;
  }
  return std::nullopt;
}

}  // namespace

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Drops leading, trailing and repeated backslashes, so "\A\\B\" becomes "A\B". Letter case stays
// as written; comparisons ignore it.
std::string normaliseKeyPath(const std::string& key) {
  // Most paths are written plainly: no backslash first, last or doubled.
  if (!key.empty() && key.front() != '\\' && key.back() != '\\' &&
      key.find("\\\\") == std::string::npos) {
    return key;
  }
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// A path is written between brackets without escapes, so a line feed in it would split the
// heading. Names and string values need no such limit, since they are quoted.
bool validKeyPath(const std::string& key) {
  std::string k = normaliseKeyPath(key);
  if (k.empty()) return false;
  for (unsigned char c : k) {
    if (c < 0x20 || c == 0x7F || c == ']') return false;
  }
  return true;
}

bool validValueName(const std::string& name) { return name.find('\0') == std::string::npos; }

// Never fails: what cannot be read is kept as text, in the preamble as long as no section has
// begun. A repeated heading continues the first section of that path, so both parts are written
// back as one.
RegistryDocument RegistryDocument::parse(const std::string& text) {
  RegistryDocument doc;
  RegSection* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Every CR before the line feed belongs to the line end: a kept line that kept one
    // would lose it again on every rewrite.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view t = trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      const std::string path(t.substr(1, t.size() - 2));
      if (validKeyPath(path)) {
        std::string normal = normaliseKeyPath(path);
        current = nullptr;
        for (RegSection& s : doc.sections_) {
          if (equalsNoCase(s.path, normal)) {
            current = &s;
            break;
          }
        }
        if (current == nullptr) {
          doc.sections_.push_back(RegSection{std::move(normal), {}});
          // Taken after the push_back, which may move the sections and leave earlier pointers
          // dangling.
          current = &doc.sections_.back();
        }
        continue;
      }
    }
    std::optional<RegValue> value;
    if (current != nullptr && !t.empty() && t[0] == '"') value = parseValueLine(t);
    if (value) {
      // A later line of the same name replaces the earlier one, as on import.
      bool replaced = false;
      // The later line takes the earlier one's place and brings its own spelling of the name,
      // whereas set keeps the first spelling.
      for (RegLine& l : current->lines) {
        if (l.value && equalsNoCase(l.value->name, value->name)) {
          l.value = value;
          replaced = true;
          break;
        }
      }
      if (!replaced) current->lines.push_back(RegLine{value, {}});
    } else if (current != nullptr) {
      // Stores the line and not its trimmed view, so indentation survives a rewrite.
      current->lines.push_back(RegLine{std::nullopt, std::string(line)});
    } else {
      doc.preamble_.emplace_back(line);
    }
  }
  return doc;
}

// Value lines are rebuilt from their decoded form: "N" = dword:0x10 comes back as "N"=dword:16.
// Each line ends in a single line feed, even if the text read had CRLF or no final line end.
std::string RegistryDocument::serialise() const {
  // Appended piece by piece, with no joined temporaries.
  std::string out;
  for (const std::string& l : preamble_) out.append(l).append("\n");
  for (const RegSection& s : sections_) {
    out.append("[").append(s.path).append("]\n");
    for (const RegLine& l : s.lines) {
      if (!l.value) {
        out.append(l.raw).append("\n");
      } else if (l.value->type == RegType::kString) {
        out.append(quote(l.value->name))
            .append("=string:")
            .append(quote(l.value->text))
            .append("\n");
      } else {
        out.append(quote(l.value->name))
            .append("=dword:")
            .append(std::to_string(l.value->dword))
            .append("\n");
      }
    }
  }
  return out;
}

// The pointer holds only until a section is added.
RegSection* RegistryDocument::section(const std::string& key) {
  std::string k = normaliseKeyPath(key);
  for (RegSection& s : sections_) {
    if (equalsNoCase(s.path, k)) return &s;
  }
  return nullptr;
}

const RegSection* RegistryDocument::section(const std::string& key) const {
  return const_cast<RegistryDocument*>(this)->section(key);
}

// A key counts even without a section of its own: below "A", the section "A\B\C" yields "B". Names
// differing only in case are listed once, in the first spelling.
std::vector<std::string> RegistryDocument::subkeys(const std::string& key) const {
  const std::string parent = normaliseKeyPath(key) + "\\";
  std::vector<std::string> names;
  for (const RegSection& s : sections_) {
    if (s.path.size() <= parent.size() || !equalsNoCase(s.path.substr(0, parent.size()), parent)) continue;
    // Without a further backslash, find gives npos and the count stays huge; substr then stops at
    // the end of the path.
    const std::string name = s.path.substr(parent.size(), s.path.find('\\', parent.size()) - parent.size());
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return equalsNoCase(n, name); });
    if (!known) names.push_back(name);
  }
  return names;
}

// The result points into the document, so copy the value before changing the document.
const RegValue* RegistryDocument::find(const std::string& key, const std::string& name) const {
  const RegSection* s = section(key);
  if (s == nullptr) return nullptr;
  for (const RegLine& l : s->lines) {
    if (l.value && equalsNoCase(l.value->name, name)) return &*l.value;
  }
  return nullptr;
}

void RegistryDocument::set(const std::string& key, const RegValue& value) {
  RegSection* s = section(key);
  if (s == nullptr) {
    sections_.push_back(RegSection{normaliseKeyPath(key), {}});
    s = &sections_.back();
  }
  for (RegLine& l : s->lines) {
    if (l.value && equalsNoCase(l.value->name, value.name)) {
      std::string keptName = l.value->name;  // the name keeps its first spelling
      l.value = value;
      l.value->name = keptName;
      return;
    }
  }
  // New values go before trailing blank lines, so sections stay visually apart.
  auto it = s->lines.end();
  while (it != s->lines.begin() && !std::prev(it)->value && trim(std::prev(it)->raw).empty()) --it;
  // Value lines have empty raw text too, so the loop above tests for a value first; otherwise it
  // would step over them as blank.
  s->lines.insert(it, RegLine{value, {}});
}

// The section stays when its last value goes, so its key is still listed by subkeys.
bool RegistryDocument::remove(const std::string& key, const std::string& name) {
  RegSection* s = section(key);
  if (s == nullptr) return false;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (it->value && equalsNoCase(it->value->name, name)) {
      s->lines.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace ntshim
