#!/usr/bin/env bash
# scripts/check-door finds a by-path call in code that runs as root or as the web
# account, in C++ and in a script, and lets it pass only when the allow-list gives it a
# reason; a call in test-only code or in the door itself is not its business.
set -euo pipefail
check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_check_door_XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/pages" "$work/scripts/lib" "$work/ntshim/files"
: >"$work/scripts/door-allow.txt"
expect() {  # OUTCOME (pass or fail) WHAT
  if python3 "$check" "$work" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  [ "$got" = "$1" ] || fail "$2: the check said $got: $(cat "$work/out")"
}
expect pass "an empty tree"
printf 'int f(const char* p) { return ::open(p, O_RDONLY); }\n' >"$work/pages/save.cpp"
printf 'void g() { std::ofstream("x") << 1; }\n' >"$work/pages/save_test.cpp"
printf 'int h(const char* p) { return ::open(p, O_RDONLY); }\n' >"$work/ntshim/files/tree_access.cpp"
printf 'int KVTList::remove(int n) { return remove(n - 1); }\n' >"$work/pages/list.cpp"
expect fail "::open by path in a page"
grep -q "pages/save.cpp:1:" "$work/out" || fail "the call is not named: $(cat "$work/out")"
grep -q "save_test.cpp\|tree_access.cpp\|list.cpp" "$work/out" && fail "test code, the door or a member was named"
echo 'pages/save.cpp :: ::open(p, O_RDONLY) :: a reason' >"$work/scripts/door-allow.txt"
expect pass "a listed call"
printf '#!/bin/sh\nchown -R kvtweb "$1"\n' >"$work/scripts/lib/steps.sh"
expect fail "chown -R in a script"
grep -q "scripts/lib/steps.sh:2:" "$work/out" || fail "the script's call is not named"
printf '#!/bin/sh\necho hi >"$1/file"\n' >"$work/scripts/lib/steps.sh"
expect fail "a redirection into a path"
printf '#!/bin/sh\necho hi >&2 2>/dev/null\n' >"$work/scripts/lib/steps.sh"
expect pass "output to standard error"
echo "PASS"
