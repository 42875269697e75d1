// The client applications' "pref" files (UCS-2 big-endian "name: value" lines) of
// the preference pages: the shipped control file, the system file and a user's file.
// Input: the three files' bytes, separated by lines "--". A value set and saved at
// the user layer must read back.
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_element.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file_impl.h"
#include "pages/prefs/resource_group.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Below the scratch folder, as the pages find them below theirs.
const char* const kPaths[] = {"tessel/prodbase/SysDef/TL5250/pref",
                              "tessel/userbase/SysDef/TL5250/pref",
                              "tessel/userbase/users/alice/TL5250/pref"};
std::string path(int layer) { return kvt_fuzz::scratchDir() + "/" + kPaths[layer]; }

Converter* gIn = nullptr;
Converter* gOut = nullptr;

ResourceGroup* open(PrefLayer update) {
  auto* group = new ResourceGroup("TL5250", path(0).c_str(), path(1).c_str(), "", path(2).c_str(),
                                  "alice", nullptr, gIn, gOut);
  group->setUpdateLayer(update);
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int layer = 0; layer < 3; ++layer)
    std::filesystem::create_directories(std::filesystem::path(path(layer)).parent_path());
  KvtFileImpl::retryPolicy() = {1, 0, 1, 0};  // no waiting: nothing else holds these files
  gIn = KVTFactory::createConverter("UTF-8", kKvtUcs2CodeSet);
  gOut = KVTFactory::createConverter(kKvtUcs2CodeSet, "UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    std::size_t cut = input.find("\n--\n", at);
    if (cut == std::string::npos) break;
    parts[i] = input.substr(at, cut - at);
    at = cut + 4;
  }
  parts[2] = input.substr(at);
  for (int layer = 0; layer < 3; ++layer) kvt_fuzz::writeScratchFile(kPaths[layer], parts[layer]);

  const KVTString name("TL5250*Font");
  const KVTString value("courier 12");
  bool saved = false;
  try {
    ResourceGroup* group = open(PrefLayer::kUser);
    int rc = 0;
    if (group->readResourceData(rc) == 0) {
      group->getCurrentResourceValue(name);
      group->setUserResourceValue(name, value);
      saved = group->updateXServerFiles(rc) == 0;
    }
    delete group;
    if (saved) {
      ResourceGroup* view = open(PrefLayer::kNone);
      if (view->readResourceData(rc) != 0 || !(view->getUserResourceValue(name) == value))
        __builtin_trap();
      delete view;
    }
  } catch (const KvtConversionException&) {
    // A file that is not UCS-2 is refused as such.
  }
  KVTNoKeyElement::cleanUp();
  return 0;
}
