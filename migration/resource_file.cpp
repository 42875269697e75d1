/*
 * Turns a preference file into a sorted map of names and values, and the map back into text.
 * readResourceData does the file work and hands the text to addResourceLines, which also accepts
 * text that came from elsewhere. Look-ups, changes and deletions touch only the map, and
 * getFileText builds its result from whatever the map holds at that moment.
 */
#include "migration/resource_file.h"

#include <cstdio>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "migration/migration_trace.h"

namespace {
std::uint16_t traceId(std::uint16_t number) { return kvtFunctionId(kTraceUnitResourceFile, number); }
// Traced by setResourceValue when the name is new, and by getResourceValue when the name is not
// found.
const std::int32_t kAdded = 1;

// A failed load adds its stage (1 open, 2 read or close) and the error code to the
// load's second record.
void traceLoadFailure(std::int32_t stage, std::int32_t rc) {
  if (!gIsTraceOn) return;
  zrbk_FFDCTraceBytes(&stage, sizeof stage);
  zrbk_FFDCTraceBytes(&rc, sizeof rc);
}
}  // namespace

ResourceFile::ResourceFile(const KVTString& name, Converter* names, Converter* in, Converter* out)
    : fileName(name), nameConverter(names), fileInConverter(in), fileOutConverter(out) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x00));
  migrationTraceRecord(traceId(0x00), 1, {&fileName});
}

const KVTString& ResourceFile::getFileName() const {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x02));
  return fileName;
}

ResourceFile::~ResourceFile() {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x01));
  // Still set only when a load stopped early, by an error or an exception; a completed load
  // deletes the file object itself.
  if (file != nullptr) KVTFactory::deleteKvtFile(file);
}

int ResourceFile::readResourceData(int& rc) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x07));
  migrationTraceRecord(traceId(0x07), 5, {}, {rc});
  migrationTraceRecord(traceId(0x07), 6, {});
  rc = 0;
  file = KVTFactory::createSimpleFile(fileName, nameConverter);
  file->setConverters(fileInConverter, fileOutConverter);
  // The file layer answers 1 for success, whereas this method answers 0.
  if (file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE) != 1) {
    traceLoadFailure(1, rc);
    return 10;
  }
  KVTString text;
  int bytes = 0;
  if (file->readAllFile(text, bytes, rc) != 1) {
    traceLoadFailure(2, rc);
    // The abort reports into its own variable, so rc still holds the error of the failed read.
    int ignored = 0;
    file->closeFileAbort(ignored);
    return 20;
  }
  if (file->closeFile(rc) != 1) {
    traceLoadFailure(2, rc);
    int ignored = 0;
    file->closeFileAbort(ignored);
    return 50;
  }
  KVTFactory::deleteKvtFile(file);
  // Cleared so that the destructor does not delete the file object a second time.
  file = nullptr;
  addResourceLines(text);
  return 0;
}

// Taken by value because parse consumes the text line by line until it is empty.
void ResourceFile::addResourceLines(KVTString text) {
  text.stripTrailing();
  unsigned number = 0;
  while (text.length() > 0) {
    KVTString line;
    text.parse(line, '\n');
    // Counted before a line can be skipped, so blank and comment lines count too and firstDropped
    // is a position in the text as given.
    ++number;
    line.stripTrailing();
    // Positions count from 1, and 0 means no colon. In "time: 12:30:00" the first colon is at 5,
    // so the name is characters 1 to 4 and the value is the rest from 6, inner colons included.
    unsigned colon = line.indexOf(':');
    if (colon == 0) {
      KVTString bare = line;
      bare.stripLeading();
      // A comment or a blank line says nothing; any other line without a colon is a
      // setting that lost its form, counted so the step can name it.
      if (bare.length() > 0 && bare[1] != '!' && bare[1] != '#' && dropped++ == 0) firstDropped = number;
      continue;
    }
    KVTString name = line.subString(1, colon - 1);
    name.strip();
    KVTString value = line.subString(colon + 1, line.length() - colon);
    value.stripLeading();
    // A line with a colon but no name is skipped here without being counted in dropped.
    if (name.length() > 0) entries.emplace(name, value);  // the first line of a name wins
  }
}

KVTString ResourceFile::getResourceValue(const KVTString& name) const {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x03));
  migrationTraceRecord(traceId(0x03), 9, {&name});
  auto it = entries.find(name);
  migrationTraceRecord(traceId(0x03), 10, {});
  // The caller gets an empty string both for an absent name and for one stored with an empty
  // value.
  if (it == entries.end()) {
    if (gIsTraceOn) zrbk_FFDCTraceBytes(&kAdded, sizeof kAdded);
    return KVTString();
  }
  return it->second;
}

int ResourceFile::setResourceValue(const KVTString& name, const KVTString& value) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x04));
  migrationTraceRecord(traceId(0x04), 11, {&name, &value});
  migrationTraceRecord(traceId(0x04), 12, {});
  // try_emplace leaves an existing value alone and reports it, so the value is replaced below. A
  // set thus overrides, while a load keeps the first value of a name.
  auto [it, added] = entries.try_emplace(name, value);
  if (added) {
    if (gIsTraceOn) zrbk_FFDCTraceBytes(&kAdded, sizeof kAdded);
  } else {
    it->second = value;
  }
  return 1;
}

int ResourceFile::deleteResource(const KVTString& name) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x08));
  migrationTraceRecord(traceId(0x08), 17, {&name});
  return entries.erase(name) > 0 ? 1 : 0;
}

int ResourceFile::getFileText(int& rc, KVTString& text) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x05));
  migrationTraceRecord(traceId(0x05), 13, {}, {rc});
  migrationTraceRecord(traceId(0x05), 14, {});
  rc = 0;
  text = "";
  for (const auto& [name, value] : entries) {
    // The entry stays in the map, so setting a resource to an empty value removes it from the text
    // but not from the count in printResources.
    if (value.length() == 0) continue;
    text += name;
    text += ": ";
    text += value;
    text += '\n';
  }
  return 0;
}

void ResourceFile::printResources() {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResourceFile, 0x06));
  std::printf("Starting printResources...\n");
  std::printf("Number of resources: %d\n", static_cast<int>(entries.size()));
  int n = 0;
  for (const auto& [name, value] : entries) {
    std::printf("Resource %d: %s\n", ++n, static_cast<char*>(name));
    std::printf("  Value: %s\n", static_cast<char*>(value));
  }
}
