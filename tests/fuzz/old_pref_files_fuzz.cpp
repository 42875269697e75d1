// The previous release's files that the migration parses as text: a client
// application's "name: value" preference file and a browser hotlist. Input: the bytes
// of one file, fed to both parsers. The preference text built from a file must load
// back to the same text, with no line dropped, and the emulator and window-manager rewrites must not fail.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "migration/bookmark_converter.h"
#include "migration/resource_conversions.h"
#include "migration/resource_file.h"

namespace {

std::string textOf(ResourceFile& file) {
  KVTString text;
  int rc = 0;
  file.getFileText(rc, text);
  return std::string(static_cast<char*>(text), text.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVTString input(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));

  ResourceFile first("fuzz", nullptr, nullptr, nullptr);
  first.addResourceLines(input);
  std::string once = textOf(first);
  ResourceFile second("fuzz", nullptr, nullptr, nullptr);
  second.addResourceLines(KVTString(once.data(), static_cast<unsigned>(once.size())));
  if (textOf(second) != once) std::abort();
  // Every line the converter builds is a setting: loaded again, none is dropped.
  if (second.droppedLines() != 0) std::abort();
  mapDesktopResources(second);
  mapEmulatorResources(second, "TL5250", "/tessel/UserData/");
  mapEmulatorResources(second, "TL3270", "/tessel/UserData/");
  textOf(second);

  BookmarkConverter bookmarks(input, nullptr);
  KVTString out;
  bookmarks.buildBookmarkFile(out);
  return 0;
}
