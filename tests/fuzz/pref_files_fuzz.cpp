// The client applications' "pref" files (UCS-2 big-endian "name: value" lines) of
// the preference pages, read and written as the pages do for a page in WINDOWS-1252
// (a character the code page lacks as its numeric reference): the shipped control
// file, the system file and a user's file, and a posted value.
// Input: the three files' bytes and the value (page text), separated by lines "--";
// without a fourth part the value is "courier 12". A value the page would take, set
// and saved at the user layer, must read back: as posted when it holds no reference,
// else as text that saves the same file again; and every other value of the user's
// file (a file without the mark, or with characters beyond UCS-2, included) reads
// back as it did before the save.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_element.h"
#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_ucs2_file_converters.h"
#include "pages/prefs/resource_group.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Below the scratch folder, as the pages find them below theirs.
const char* const kPaths[] = {"tessel/prodbase/SysDef/TL5250/pref",
                              "tessel/userbase/SysDef/TL5250/pref",
                              "tessel/userbase/users/alice/TL5250/pref"};
std::string path(int layer) { return kvt_fuzz::scratchDir() + "/" + kPaths[layer]; }

std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

Converter* gFromUcs2 = nullptr;
Converter* gToUcs2 = nullptr;
KvtUcs2FileConverters* gFiles = nullptr;

std::unique_ptr<ResourceGroup> open(PrefLayer update) {
  auto group = std::make_unique<ResourceGroup>("TL5250", path(0).c_str(), path(1).c_str(), "", path(2).c_str(), "alice",
                                  nullptr, gFiles->reader(gToUcs2, gFromUcs2), gFiles->writer(gToUcs2, gFromUcs2));
  group->setUpdateLayer(update);
  return group;
}

// The user layer's values of every name but one.
std::map<std::string, std::string> otherUserValues(const ResourceGroup& group, const KVTString& name) {
  std::map<std::string, std::string> values;
  KVTElementCursor c(group.getResources());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const Resource* r = static_cast<const Resource*>(c.element());
    if (r->getName() != name && r->getUserValue().length() != 0)
      values[bytes(r->getName())] = bytes(r->getUserValue());
  }
  return values;
}

// Saves value at the user layer and reads it back; false when the save is refused.
bool saveAndReadBack(const KVTString& name, const KVTString& value, KVTString& readBack) {
  int rc = 0;
  std::map<std::string, std::string> others;
  {
    auto group = open(PrefLayer::kUser);
    if (group->readResourceData(rc) != 0) return false;
    group->getCurrentResourceValue(name);
    others = otherUserValues(*group, name);
    group->setUserResourceValue(name, value);
    if (group->updateXServerFiles(rc) != 0) return false;
  }
  auto view = open(PrefLayer::kNone);
  if (view->readResourceData(rc) != 0) __builtin_trap();
  readBack = view->getUserResourceValue(name);
  if (otherUserValues(*view, name) != others) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int layer = 0; layer < 3; ++layer)
    std::filesystem::create_directories(std::filesystem::path(path(layer)).parent_path());
  KvtFileImpl::retryPolicy() = {1, 0};  // no waiting between deletes
  gFromUcs2 = getUCS2ToTargetConverter("CP1252");
  gToUcs2 = getTargetToUCS2Converter("CP1252");
  gFiles = new KvtUcs2FileConverters;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string parts[4] = {"", "", "", "courier 12"};
  std::size_t at = 0;
  int cut = 0;
  for (; cut < 3; ++cut) {
    std::size_t next = input.find("\n--\n", at);
    if (next == std::string::npos) break;
    parts[cut] = input.substr(at, next - at);
    at = next + 4;
  }
  parts[cut] = input.substr(at);
  for (int layer = 0; layer < 3; ++layer) kvt_fuzz::writeScratchFile(kPaths[layer], parts[layer]);

  const KVTString name("TL5250*Font");
  const KVTString value(parts[3].data(), static_cast<unsigned>(parts[3].size()));
  // The set page refuses a value with a reference the file cannot hold.
  if (kvtHoldsUnstorableReference(value, gFromUcs2, true)) return 0;
  try {
    KVTString readBack, again;
    if (saveAndReadBack(name, value, readBack)) {
      // A statement's value loses the white space at its ends.
      KVTString stored(value);
      stored.strip();
      if (bytes(value).find("&#") == std::string::npos && bytes(readBack) != bytes(stored)) __builtin_trap();
      if (!saveAndReadBack(name, readBack, again) || bytes(again) != bytes(readBack)) __builtin_trap();
    }
  } catch (const KvtConversionException&) {
    // A file that is not UCS-2, or holds a character the page cannot show, is refused as such.
  }
  KVTNoKeyElement::cleanUp();
  return 0;
}
