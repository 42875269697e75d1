#include "migration/resource_file.h"

#include <cstdio>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"

ResourceFile::ResourceFile(const KVTString& name, Converter* names, Converter* in, Converter* out)
    : fileName(name), nameConverter(names), fileInConverter(in), fileOutConverter(out) {}

ResourceFile::~ResourceFile() {
  if (file != nullptr) KVTFactory::deleteKvtFile(file);
}

int ResourceFile::readResourceData(int& rc) {
  rc = 0;
  file = KVTFactory::createSimpleFile(fileName, nameConverter);
  file->setConverters(fileInConverter, fileOutConverter);
  if (file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE) != 1) return 10;
  KVTString text;
  int bytes = 0;
  if (file->readAllFile(text, bytes, rc) != 1) {
    int ignored = 0;
    file->closeFileAbort(ignored);
    return 20;
  }
  if (file->closeFile(rc) != 1) {
    int ignored = 0;
    file->closeFileAbort(ignored);
    return 50;
  }
  KVTFactory::deleteKvtFile(file);
  file = nullptr;
  addResourceLines(text);
  return 0;
}

void ResourceFile::addResourceLines(KVTString text) {
  text.stripTrailing();
  while (text.length() > 0) {
    KVTString line;
    text.parse(line, '\n');
    line.stripTrailing();
    unsigned colon = line.indexOf(':');
    if (colon == 0) continue;
    KVTString name = line.subString(1, colon - 1);
    name.strip();
    KVTString value = line.subString(colon + 1, line.length() - colon);
    value.stripLeading();
    if (name.length() > 0) entries.emplace(name, value);  // the first line of a name wins
  }
}

KVTString ResourceFile::getResourceValue(const KVTString& name) const {
  auto it = entries.find(name);
  return it == entries.end() ? KVTString() : it->second;
}

int ResourceFile::setResourceValue(const KVTString& name, const KVTString& value) {
  entries[name] = value;
  return 1;
}

int ResourceFile::deleteResource(const KVTString& name) { return entries.erase(name) > 0 ? 1 : 0; }

int ResourceFile::getFileText(int& rc, KVTString& text) {
  rc = 0;
  text = "";
  for (const auto& [name, value] : entries) {
    if (value.length() == 0) continue;
    text += name;
    text += ": ";
    text += value;
    text += '\n';
  }
  return 0;
}

void ResourceFile::printResources() {
  std::printf("Starting printResources...\n");
  std::printf("Number of resources: %d\n", static_cast<int>(entries.size()));
  int n = 0;
  for (const auto& [name, value] : entries) {
    std::printf("Resource %d: %s\n", ++n, static_cast<char*>(name));
    std::printf("  Value: %s\n", static_cast<char*>(value));
  }
}
