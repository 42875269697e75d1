#include "webauth/webauth_socket_folder.h"

#include <cstdio>
#include <string>

namespace webauth {
namespace {

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string socketFolderFault(const struct stat& folder, uid_t service, gid_t serviceGroup) {
  if (!S_ISDIR(folder.st_mode)) return "is not a folder";
  // Its owner may change its mode and group, and so let in whomever it likes.
  if (folder.st_uid != 0 && folder.st_uid != service)
    return "belongs to another account (uid " + std::to_string(folder.st_uid) + ")";
  if ((folder.st_mode & S_IRWXO) != 0) return "lets other accounts in (mode " + octal(folder.st_mode) + ")";
  if ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != serviceGroup)
    return "lets its group (gid " + std::to_string(folder.st_gid) + ") write it (mode " + octal(folder.st_mode) + ")";
  return std::string();
}

}  // namespace webauth
