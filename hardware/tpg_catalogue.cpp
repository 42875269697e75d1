// TerminalPreferenceGroup: reading the catalogue "configd.doc".
//
// The catalogue is a list of entries. An entry is a "NAME" line naming a preference,
// table or column, followed by its attribute lines: "EFFECT" and "TYPE" (each with a
// second word, both required), "BEGIN" (the entry is a table; the entries after it are
// its columns), "END" (the entry is the table's last column), and "CHOICES", "MIN" and
// "MAX", which never make an entry wrong: the entry keeps their words as advice the
// pages show (ConfigdResource::getChoices). Only the first two words of a line count,
// but for "CHOICES", whose words all do.
//
// Blank lines and a leading byte-order mark are skipped wherever they stand, so the
// whole catalogue is always read; a catalogue that does not begin with an entry is an
// error, never an empty success. A short read would otherwise make every later rewrite
// silently drop the settings the lost entries named. A NUL byte anywhere makes the
// catalogue malformed too.
#include <memory>
#include <string_view>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_internal.h"

namespace {

struct FileDeleter {
  void operator()(KvtFile* file) const { KVTFactory::deleteKvtFile(file); }
};

// The non-blank lines of a text, in order.
// Word n of the line, empty when it has fewer words. A view, not a copy: the catalogue
// is read on every load, and most of its words are only compared.
std::string_view wordOf(const KVTString& line, unsigned n) {
  unsigned end = 0;
  unsigned start = 0;
  if (!line.locateWord(n, end, start)) return {};
  return std::string_view(static_cast<const char*>(line) + start, end - start);
}

class LineReader {
 public:
  explicit LineReader(const KVTString& text) : text(text) {
    // A byte-order mark in UTF-8 form, as editors put it before the first line.
    if (text.length() >= 3 && static_cast<unsigned char>(text[1]) == 0xEF &&
        static_cast<unsigned char>(text[2]) == 0xBB &&
        static_cast<unsigned char>(text[3]) == 0xBF) {
      pos = 4;
    }
  }

  // The next line holding a word, and its first word (a view into line); false at the
  // end of the text.
  bool next(KVTString& line, std::string_view& first) {
    while (pos <= text.length()) {
      const unsigned end = tpg::nextLineFeed(text, pos);
      const unsigned stop = end == 0 ? text.length() + 1 : end;
      line = text.subString(pos, stop - pos);
      pos = stop + 1;
      first = wordOf(line, 1);
      if (!first.empty()) return true;
    }
    first = {};
    return false;
  }

 private:
  const KVTString& text;
  unsigned pos = 1;
};

}  // namespace

int TerminalPreferenceGroup::createResources(int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(10));
  std::unique_ptr<KvtFile, FileDeleter> file(makeFile(configdFile));
  if (!file) {
    rc = kFileErrOther;
    closeAbort();
    return 40;
  }
  if (!file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
    tpg::traceFailure(tpg::functionId(10), 1, "OPENCONFIGDFAIL", rc, configdFile);
    file.reset();
    closeAbort();
    return 40;
  }
  KVTString text;
  int bytesRead = 0;
  if (!file->readAllFile(text, bytesRead, rc)) {
    tpg::traceFailure(tpg::functionId(10), 2, "READCONFIGDFAIL", rc, configdFile);
    int closeRc = 0;
    (void)file->closeFile(closeRc);  // opened to read: a failed close loses nothing
    file.reset();
    closeAbort();
    return 41;
  }
  if (readCatalogueText(text) != 0) {
    rc = 0;
    int closeRc = 0;
    (void)file->closeFile(closeRc);  // opened to read: a failed close loses nothing
    file.reset();
    closeAbort();
    return 42;
  }
  (void)file->closeFile(rc);  // opened to read: a failed close loses nothing
  return 0;
}

int TerminalPreferenceGroup::readCatalogueText(const KVTString& text) {
  KVT_TRACE_FUNCTION(tpg::functionId(11));
  // A catalogue is text: a NUL byte would cut names short where they are compared.
  if (tpg::holdsNul(text)) {
    tpg::traceText(tpg::functionId(11), 5, "PARSETAG", KVTString());
    return 42;
  }
  LineReader lines(text);
  KVTString line;
  std::string_view tag;  // the line's first word
  if (!lines.next(line, tag) || tag != "NAME") {
    tpg::traceText(tpg::functionId(11), 1, "PARSETAG", line);
    return 42;
  }
  // The table being read: its columns follow its own entry.
  bool inTable = false;
  bool headerDone = false;
  bool endSeen = false;
  int columnCount = 0;
  TableDescriptor* currentTable = nullptr;

  bool more = true;
  while (more) {
    const KVTString name = line.word(2);
    if (name.length() == 0) {
      tpg::traceText(tpg::functionId(11), 2, "PARSENAME", line);
      return 42;
    }
    KVTString effectiveTime;
    KVTString type;
    KVTString choices, minimum, maximum;
    while ((more = lines.next(line, tag)) && tag != "NAME") {
      if (tag == "CHOICES") {
        // The words after the tag, as the line gives them.
        KVTString words(line);
        words.strip();
        const unsigned second = words.numWords() > 1 ? words.indexOfWord(2) : 0;
        choices = second != 0 ? words.subString(second) : KVTString();
        choices.strip();
      } else if (tag == "MIN") {
        minimum = line.word(2);
      } else if (tag == "MAX") {
        maximum = line.word(2);
      } else if (tag == "EFFECT") {
        effectiveTime = line.word(2);
      } else if (tag == "TYPE") {
        type = line.word(2);
      } else if (tag == "BEGIN") {
        inTable = true;
        headerDone = false;
        endSeen = false;
        columnCount = 0;
      } else if (tag == "END") {
        endSeen = true;
      } else {
        tpg::traceText(tpg::functionId(11), 3, "PARSETAG", line);
        return 42;
      }
    }
    if (effectiveTime.length() == 0 || type.length() == 0) {
      tpg::traceText(tpg::functionId(11), 4, "TAGMISSING", name);
      return 42;
    }
    const KVTString noControlValue;
    if (!inTable) {
      auto* resource = new ConfigdResource(name, noControlValue, effectiveTime, type, 1);
      resource->setAdvice(choices, minimum, maximum);
      addResource(resource);
    } else if (!headerDone) {
      currentTable = new TableDescriptor(name, noControlValue, effectiveTime, type, 1);
      tables.add(currentTable);
      headerDone = true;
    } else {
      ++columnCount;
      currentTable->addColumn(
          new ColumnResource(name, noControlValue, effectiveTime, type, columnCount));
      if (endSeen) {
        inTable = false;
        headerDone = false;
        endSeen = false;
        columnCount = 0;
      }
    }
  }
  return 0;
}

void TerminalPreferenceGroup::copyCatalogue(const TerminalPreferenceGroup& source) {
  KVT_TRACE_FUNCTION(tpg::functionId(12));
  KVTLinkCursor r(source.resources);
  for (r.setToFirst(); r.isValid(); r.setToNext()) {
    const auto* e = static_cast<const ConfigdResource*>(r.element());
    auto* copy = new ConfigdResource(e->getName(), e->getControlValue(), e->getEffectiveTime(),
                                     e->getType(), e->isEnabled());
    copy->setAdvice(e->getChoices(), e->getMinimum(), e->getMaximum());
    addResource(copy);
  }
  KVTLinkCursor t(source.tables);
  for (t.setToFirst(); t.isValid(); t.setToNext()) {
    const auto* from = static_cast<const TableDescriptor*>(t.element());
    const ConfigdResource* h = from->getTableHeader();
    auto* table = new TableDescriptor(h->getName(), h->getControlValue(), h->getEffectiveTime(),
                                      h->getType(), h->isEnabled());
    KVTLinkCursor c(from->getTableColumnSet());
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      const auto* col = static_cast<const ColumnResource*>(c.element());
      table->addColumn(new ColumnResource(col->getName(), col->getControlValue(),
                                          col->getEffectiveTime(), col->getType(),
                                          col->getPosition()));
    }
    tables.add(table);
  }
}
