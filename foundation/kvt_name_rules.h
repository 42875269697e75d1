// Name checks for the objects a page edits. User, group and terminal names
// become parts of file paths ("tessel/userbase/users/<name>/..."), so every
// such name passes one of these checks before a page uses it.
//
// Account names (users and groups) follow the group-name rule of the account
// lists: 1 to 20 bytes, each printable and not a blank, none of
// / \ : ; * ? " < > [ ] | , +, and not "." or ".." nor holding "..".
// Terminal names are 1 to 255 letters, digits, "-", "_" and dots, where a dot is
// never first, last or next to another dot, and that do not end like the files the
// system keeps beside the terminals' files (".kvt", ".dft", ".doc", ".tll", ".cfg",
// ".tlt", ".trm", in any case). The loose form also lets ":" through:
// the get pages remove the colons of a posted terminal address before they use it.
//
// The terminal address a page carries along is an IPv4 address in dotted form or an
// IPv6 address (optionally with a zone of letters, digits, "_", "-" and dots), as
// the web server names the browser's address; nothing else.
#pragma once

#include "foundation/kvt_string.h"

int kvtIsValidAccountName(const KVTString& name);
int kvtIsValidTerminalName(const KVTString& name);
int kvtIsValidTerminalNameWithColons(const KVTString& name);
int kvtIsIpAddress(const KVTString& address);
// 1 when text holds a C0 control (a byte below 32: CR, LF, NUL and tab among them)
// or DEL: no value the pages carry or save may. The one control-character check of
// the pages; bytes above 127 pass, as they are letters of the code page or parts of
// UTF-8 characters.
int kvtHasControlCharacter(const KVTString& text);
// 1 for an environment variable's name as the terminals' shells take one: letters,
// digits and "_", not starting with a digit. Every page that writes a variable (the
// environment variables page, the hardware page's environment table) takes a new
// name by this rule.
[[nodiscard]] int kvtIsVariableName(const KVTString& name);
