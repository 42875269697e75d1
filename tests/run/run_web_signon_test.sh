#!/usr/bin/env bash
# What scripts/run sets up for the web sign-on (scripts/lib/web-signon.sh, the very
# functions it runs), on account files of the test's own (usermod --prefix): a web
# account that an earlier layout put into the group shadow is taken out of it and keeps
# its other groups, and another run changes nothing; the socket's folder is root's with
# the web account's group, mode 0750, a link planted in its place removed, not followed.
set -euo pipefail
lib_dir=$1
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the account files and folders are root's"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_run_signon_XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
. "$lib_dir/root-files.sh"
# shellcheck source=/dev/null
. "$lib_dir/web-signon.sh"

# --- The web account, in shadow as an earlier scripts/run left it. ---
mkdir -p "$work/etc"
cat >"$work/etc/passwd" <<'END'
root:x:0:0:root:/root:/bin/sh
kvtweb:x:990:990:Tessel Manager web server:/nonexistent:/usr/sbin/nologin
other:x:991:991::/nonexistent:/usr/sbin/nologin
END
cat >"$work/etc/group" <<'END'
root:x:0:
shadow:x:42:other,kvtweb
kvtweb:x:990:
other:x:991:
kvtadmin:x:992:kvtweb
END
sed 's/^\([^:]*\):.*/\1:!:::/' "$work/etc/group" >"$work/etc/gshadow"
sed 's/^\([^:]*\):.*/\1:*:20000:0:99999:7:::/' "$work/etc/passwd" >"$work/etc/shadow"
chmod 0640 "$work/etc/shadow" "$work/etc/gshadow"

members() { awk -F: -v g="$1" '$1 == g { print $4 }' "$work/etc/group"; }
leave_shadow kvtweb "$work"
[ "$(members shadow)" = other ] || fail "shadow lists: $(members shadow)"
[ "$(members kvtadmin)" = kvtweb ] || fail "kvtweb lost another group: $(members kvtadmin)"
before=$(cat "$work/etc/group")
[ -z "$(leave_shadow kvtweb "$work")" ] || fail "a second run changed something"
[ "$(cat "$work/etc/group")" = "$before" ] || fail "a second run changed the groups"

# --- The socket's folder, where a link was planted. ---
mkdir -p "$work/victim" "$work/state"
ln -s "$work/victim" "$work/state/signon"
signon_folder "$work/state/signon" 65534
[ -d "$work/state/signon" ] && [ ! -L "$work/state/signon" ] || fail "the folder is no folder of its own"
[ "$(stat -c '%u %g %a' "$work/state/signon")" = "0 65534 750" ] ||
  fail "the folder is $(stat -c '%u %g %a' "$work/state/signon")"
[ "$(stat -c '%u %a' "$work/victim")" = "0 755" ] || fail "the link was followed"
echo "PASS"
