/*
 * Rewrites the entries of a loaded ResourceFile in place, without opening or writing a file. The
 * desktop pass walks a rename table, moves each non-empty value to its new name and translates
 * some values on the way. The emulator pass runs convertPathList over the path resources and
 * derives a KeymapPath switch from the key-map entries. Both passes see an absent resource as an
 * empty value.
 */
#include "migration/resource_conversions.h"

#include "migration/resource_file.h"

namespace {

const char* const kNewUserPrefix = "/tesvane/userbase/users/";

enum class ValueRule { kKeep, kOnToTrue, kClickToExplicit };

struct DesktopRename {
  const char* oldName;
  const char* newName;
  const char* secondName;  // the font also becomes the task buttons' font
  ValueRule rule;
};

const DesktopRename kDesktopRenames[] = {
    {"DSKwm.background", "mwm*background", nullptr, ValueRule::kKeep},
    {"DSKwm.foreground", "mwm*foreground", nullptr, ValueRule::kKeep},
    {"DSKwm.highlightColor", "mwm*activeBackground", nullptr, ValueRule::kKeep},
    {"DSKwm.useIconBox", "mwm*useIconBox", nullptr, ValueRule::kOnToTrue},
    {"DSKwm.iconPlacement", "mwm*iconPlacement", nullptr, ValueRule::kKeep},
    {"DSKwm.keyboardFocusPolicy", "mwm*keyboardFocusPolicy", nullptr,
     ValueRule::kClickToExplicit},
    {"DSKwm.font", "mwm*fontList", "Login*TaskButtons*fontList", ValueRule::kKeep},
};

}  // namespace

void mapDesktopResources(ResourceFile& file) {
  for (const DesktopRename& rename : kDesktopRenames) {
    KVTString value = file.getResourceValue(rename.oldName);
    // An absent or empty old resource leaves an existing target alone; a non-empty one overwrites
    // it.
    if (value.length() == 0) continue;
    file.deleteResource(rename.oldName);
    if (rename.rule == ValueRule::kOnToTrue) value = value == "on" ? "True" : "False";
    if (rename.rule == ValueRule::kClickToExplicit && value == "click") value = "explicit";
    file.setResourceValue(rename.newName, value);
    if (rename.secondName != nullptr) file.setResourceValue(rename.secondName, value);
  }
  file.deleteResource("DSKwm.iconFont");
  file.deleteResource("DSKwm.menuFont");
}

void mapEmulatorResources(ResourceFile& file, const KVTString& prefix,
                          const KVTString& oldUserDataPrefix) {
  const bool is5250 = prefix == "TL5250";
  int changed = 0;
  // Stays 1 only while each key-map entry looked at is "0"; an absent entry clears it just as a
  // path does.
  int allZero = 1;
  for (const char* suffix : {"*Keymap101Path", "*Keymap102Path", "*Keymap122Path"}) {
    if (!is5250 && KVTString(suffix) == "*Keymap122Path") continue;
    KVTString name = prefix + suffix;
    KVTString value = file.getResourceValue(name);
    if (value.length() == 0) {
      allZero = 0;
    } else if (value == "0") {
      file.deleteResource(name);
    } else {
      convertPathList(value, oldUserDataPrefix);
      file.setResourceValue(name, value);
      changed = 1;
      allZero = 0;
    }
  }
  // One converted path is enough for "1". A mix of "0" and absent entries sets neither value, so
  // an existing KeymapPath stays as it was.
  if (changed == 1)
    file.setResourceValue(prefix + "*KeymapPath", "1");
  else if (allZero == 1)
    file.setResourceValue(prefix + "*KeymapPath", "0");

  for (const char* suffix : {"*ColorMapPath", "*DefaultColorMapPath", "*PlayBackPath"}) {
    if (!is5250 && KVTString(suffix) == "*PlayBackPath") continue;
    KVTString name = prefix + suffix;
    KVTString value = file.getResourceValue(name);
    if (value.length() == 0 || value == "0") continue;
    convertPathList(value, oldUserDataPrefix);
    file.setResourceValue(name, value);
  }
}

void convertPathList(KVTString& list, const KVTString& oldUserDataPrefix) {
  // The added comma gives the last item a delimiter like the others.
  KVTString rest = list + ",";
  KVTString result;
  const unsigned n = oldUserDataPrefix.length();
  while (rest.length() > 0) {
    KVTString item;
    rest.parse(item, ',');
    // An empty old prefix turns the rewriting off. Positions count from 1: with the 17-character
    // "/tessel/UserData/", the item "/tessel/UserData/a" keeps subString(18, 1), which is "a",
    // behind the new prefix.
    if (n > 0 && item.length() >= n && item.subString(1, n) == oldUserDataPrefix)
      item = KVTString(kNewUserPrefix) + item.subString(n + 1, item.length() - n);
    if (result.length() > 0) result += ",";
    result += item;
  }
  list = result;
}
