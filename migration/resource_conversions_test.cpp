/*
 * Checks the resource rewrites on text held in memory. The lines of a case go into a ResourceFile,
 * one mapping function runs, and the text built afterwards is compared with the expected one. Path
 * lists are also converted directly as strings. The built text leaves out empty values and puts
 * shorter names first, so expected lines need not follow the input order.
 */
#include "migration/resource_conversions.h"

#include <gtest/gtest.h>

#include <string>

#include "migration/resource_file.h"

namespace {

const KVTString kOld = "/tessel/UserData/";

// The null converters are enough here because only readResourceData uses them, and these tests
// load no file.
std::string converted(const char* input, void (*map)(ResourceFile&)) {
  ResourceFile file("unused", nullptr, nullptr, nullptr);
  file.addResourceLines(input);
  map(file);
  KVTString text;
  int rc = 0;
  file.getFileText(rc, text);
  return std::string(static_cast<char*>(text), text.length());
}

// These wrappers give the mappings one signature, so a case can hold a plain function pointer
// while prefix and old folder are fixed here.
void desktop(ResourceFile& f) { mapDesktopResources(f); }
void emulator5250(ResourceFile& f) { mapEmulatorResources(f, "TL5250", kOld); }
void emulator3270(ResourceFile& f) { mapEmulatorResources(f, "TL3270", kOld); }

struct MapCase {
  const char* input;
  void (*map)(ResourceFile&);
  const char* expected;
};

class ResourceMaps : public testing::TestWithParam<MapCase> {};

TEST_P(ResourceMaps, Converts) {
  EXPECT_EQ(converted(GetParam().input, GetParam().map), GetParam().expected);
}

// The value "On" is not "on", so it maps to False. When old and new names are both present, the
// old one's value wins. A resource with an empty value is not renamed, and the built text leaves
// it out, hence the empty result.
INSTANTIATE_TEST_SUITE_P(
    Desktop, ResourceMaps,
    testing::Values(
        MapCase{"DSKwm.useIconBox: on\n", desktop, "mwm*useIconBox: True\n"},
        MapCase{"DSKwm.useIconBox: On\n", desktop, "mwm*useIconBox: False\n"},
        MapCase{"DSKwm.keyboardFocusPolicy: click\n", desktop,
                "mwm*keyboardFocusPolicy: explicit\n"},
        MapCase{"DSKwm.keyboardFocusPolicy: pointer\n", desktop,
                "mwm*keyboardFocusPolicy: pointer\n"},
        MapCase{"DSKwm.font: fixed\n", desktop,
                "mwm*fontList: fixed\nLogin*TaskButtons*fontList: fixed\n"},
        MapCase{"DSKwm.iconFont: a\nDSKwm.menuFont: b\nDSKwm.other: c\n", desktop,
                "DSKwm.other: c\n"},
        MapCase{"DSKwm.background: old\nmwm*background: new\n", desktop,
                "mwm*background: old\n"},
        MapCase{"DSKwm.background:\n", desktop, ""}));

// A single "0" is deleted, but the two absent entries keep KeymapPath from being set, so nothing
// is left to write. For TL3270 the 122 key map is not looked at, so two zeros suffice for
// KeymapPath 0, and its PlayBackPath passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Emulator, ResourceMaps,
    testing::Values(
        MapCase{"TL5250*Keymap101Path: /tessel/UserData/bob/TL5250/K/k1\n", emulator5250,
                "TL5250*KeymapPath: 1\n"
                "TL5250*Keymap101Path: /tesvane/userbase/users/bob/TL5250/K/k1\n"},
        MapCase{"TL5250*Keymap101Path: 0\nTL5250*Keymap102Path: 0\nTL5250*Keymap122Path: 0\n",
                emulator5250, "TL5250*KeymapPath: 0\n"},
        MapCase{"TL3270*Keymap101Path: 0\nTL3270*Keymap102Path: 0\nTL3270*PlayBackPath: x\n",
                emulator3270, "TL3270*KeymapPath: 0\nTL3270*PlayBackPath: x\n"},
        MapCase{"TL5250*Keymap101Path: 0\n", emulator5250, ""},
        MapCase{"TL5250*ColorMapPath: 0\n", emulator5250, "TL5250*ColorMapPath: 0\n"}));

struct PathCase {
  const char* input;
  const char* expected;
};

class PathLists : public testing::TestWithParam<PathCase> {};

TEST_P(PathLists, RewritesOnlyOldUserDataItems) {
  // convertPathList changes its argument, so it works on a copy of the case's text.
  KVTString list = GetParam().input;
  convertPathList(list, kOld);
  EXPECT_EQ(std::string(static_cast<char*>(list)), GetParam().expected);
}

// Items that do not name the old folder stay as they are, and a short item does not
// cut off the ones after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathLists,
    testing::Values(PathCase{"/tessel/UserData/a/k,/tessel/UserData/b/c",
                             "/tesvane/userbase/users/a/k,/tesvane/userbase/users/b/c"},
                    PathCase{"/tessel/UserData/", "/tesvane/userbase/users/"},
                    PathCase{"/x,/tessel/UserData/a", "/x,/tesvane/userbase/users/a"},
                    PathCase{"/tesvane/prodbase/SysDef/k", "/tesvane/prodbase/SysDef/k"},
                    PathCase{"", ""}));

}  // namespace
