// The in-memory form of the registry file and its text format (see registry.h).
//
// RegistryDocument is what registry.cpp reads, changes and writes back: sections in file
// order, each holding its values and the lines that are not values (comments, blank
// lines and lines that cannot be parsed), so that a rewrite keeps everything it does not
// understand. Sections whose paths differ only in case, or only in surrounding or doubled
// backslashes, are one key and are merged on parsing. The document owns all its strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ntshim {

enum class RegType { kString, kDword };

struct RegValue {
  std::string name;
  RegType type = RegType::kString;
  std::string text;         // kString
  std::uint32_t dword = 0;  // kDword
};

// One line below a section header: a value, or a line kept verbatim.
struct RegLine {
  std::optional<RegValue> value;
  std::string raw;  // when value is empty
};

struct RegSection {
  std::string path;  // as first written, normalised (see normaliseKeyPath)
  std::vector<RegLine> lines;
};

class RegistryDocument {
 public:
  static RegistryDocument parse(const std::string& text);
  std::string serialise() const;

  const RegValue* find(const std::string& key, const std::string& name) const;
  // The names of the keys directly below key that hold values or keys of their own,
  // as first written, in file order, each once (names that differ only in case are one).
  std::vector<std::string> subkeys(const std::string& key) const;
  // Adds or replaces the value (the key is created when missing).
  void set(const std::string& key, const RegValue& value);
  bool remove(const std::string& key, const std::string& name);
  bool empty() const { return preamble_.empty() && sections_.empty(); }
  // A line before the first section (e.g. "; what this file is").
  void addPreambleLine(const std::string& line) { preamble_.push_back(line); }

 private:
  RegSection* section(const std::string& key);
  const RegSection* section(const std::string& key) const;

  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<RegSection> sections_;
};

// "\\A\\\\B\\" -> "A\\B": the key path as stored.
std::string normaliseKeyPath(const std::string& key);
// ASCII comparison without regard to case (the registry's own rule for names).
bool equalsNoCase(const std::string& a, const std::string& b);
// True when a key path or value name can be stored: no control characters, and a key
// path not empty after normalising and free of "]" (which would end the section line).
bool validKeyPath(const std::string& key);
bool validValueName(const std::string& name);

}  // namespace ntshim
