#!/usr/bin/env bash
# The lock files scripts/run makes (scripts/lib/root-files.sh lock_file): whatever
# stands at a lock's name (nothing, the lock as it should be, a lock an earlier layout
# left that every account could open and one holds, a link, a FIFO), afterwards the
# name holds a plain file of its account's with one name and no access for group or
# others (0600 when made), which an account in neither product group cannot even open;
# a lock already right (0600, or 0400: the owner's bits are the owner's) is kept, with
# whoever holds it. Then root's kvtreg completes, where before it waited for good on an
# account that held the registry's lock (scripts/run start's "kvtreg set" step).
set -euo pipefail
lib=$1 kvtreg=$2
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the locks are root's only when root makes them"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_run_locks_XXXXXX")
chmod 0755 "$work"
holders=()
cleanup() {
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
. "$lib"

outsider=(setpriv --reuid=2004 --regid=2000 --clear-groups)  # in neither product group
web=65534                                                    # the web account's stand-in
echo "root's secret" >"$work/secret"
chmod 0600 "$work/secret"

# hold FILE: an account in neither group holds FILE's lock (it can open the file), as
# `flock -x FILE -c 'sleep 90'` does; its process id goes to holders.
hold() {
  # The lock on a descriptor of the process itself, which then becomes the sleep: the
  # process id recorded is the holder's, and nothing else keeps the test's output open.
  "${outsider[@]}" sh -c 'exec 9<"$1" && flock -x 9 && exec sleep 300' sh "$1" >/dev/null 2>&1 &
  holders+=("$!")
  for _ in $(seq 100); do flock -n -x "$1" true 2>/dev/null || return 0; sleep 0.1; done
  fail "the outsider did not take $1's lock"
}

# case NAME SETUP ACCOUNT: SETUP puts something at $work/NAME, then lock_file runs.
check_case() {
  local name=$1 setup=$2 account=$3 uid path=$work/$1
  uid=$(id -u -- "$account")
  eval "$setup"
  lock_file "$work" "$name" "$account" 2>"$work/said"
  [ -f "$path" ] && [ ! -L "$path" ] || fail "$name: no plain file at the lock's name"
  read -r owner links mode < <(stat -c '%u %h %a' -- "$path")
  [ "$owner $links" = "$uid 1" ] && (((8#$mode & 8#077) == 0)) || fail "$name: $owner $links $mode"
  if "${outsider[@]}" cat -- "$path" 2>/dev/null; then fail "$name: an outsider could open the lock"; fi
  "${outsider[@]}" sh -c "exec 3<'$path'" 2>"$work/open" && fail "$name: opened"
  grep -q "Permission denied" "$work/open" || fail "$name: the outsider's open failed otherwise: $(cat "$work/open")"
}

check_case missing ':' root
: >"$work/right" && chmod 0600 "$work/right"
before=$(stat -c %i -- "$work/right")
check_case right ':' root
[ "$(stat -c %i -- "$work/right")" = "$before" ] || fail "a lock already right was made anew"
: >"$work/owner_only" && chmod 0400 "$work/owner_only"
before=$(stat -c %i -- "$work/owner_only")
check_case owner_only ':' root
[ "$(stat -c '%i %a' -- "$work/owner_only")" = "$before 400" ] || fail "a 0400 lock, safe by the rule, was made anew"
check_case earlier 'echo >"$path"; chmod 0644 "$path"; hold "$path"' root
grep -q "Made the lock $work/earlier anew" "$work/said" || fail "the lock made anew was not said"
check_case link 'ln -s "$work/secret" "$path"' root
[ "$(cat "$work/secret")" = "root's secret" ] && [ "$(stat -c %a "$work/secret")" = 600 ] || fail "the link was followed"
check_case fifo 'mkfifo "$path"' root
check_case web ':' "$web"
check_case web_other 'echo >"$path"; chown 2004 "$path"; chmod 0600 "$path"' "$web"

# scripts/run start: the registry's lock, left by an earlier layout and held by an
# outsider, is made anew, and kvtreg set completes.
mkdir -p "$work/etc"
echo >"$work/etc/kvt_registry.ini.lock"
chmod 0644 "$work/etc/kvt_registry.ini.lock"
hold "$work/etc/kvt_registry.ini.lock"
lock_file "$work/etc" kvt_registry.ini.lock root 2>/dev/null
# timeout: a guard only; kvtreg's own wait has an end.
KVT_REGISTRY="$work/etc/kvt_registry.ini" timeout 120 "$kvtreg" set 'SOFTWARE\Corvel\Corvel Tessel Manager\CurrentVersion' \
  ServiceAccount string kvtweb || fail "kvtreg set did not complete"
[ "$(KVT_REGISTRY="$work/etc/kvt_registry.ini" "$kvtreg" get 'SOFTWARE\Corvel\Corvel Tessel Manager\CurrentVersion' ServiceAccount)" = kvtweb ] ||
  fail "the value was not stored"
echo "PASS"
