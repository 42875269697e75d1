#!/usr/bin/env bash
# The install and restart steps of scripts/run over what the web account planted in
# tessel/prodbase and tessel/userbase: scripts/run's own functions (take_back_product
# before the install, web_folders after it) and the install's own rules
# (cmake/KvtInstallFolders.cmake: the guard, the seeds the way data/ writes them, and
# the product files written as cmake writes them). The seed writer held stopped by a
# process of its account ends at root's deadline, said. Links, hard links and FIFOs at the
# seeded names and at the folders: nothing outside changes owner, mode, access list,
# list or content; product folders end up root's, the folders the pages write the web
# account's; a folder replaced by a link is refused and named.
set -euo pipefail
lib=$1 rules=$2
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the folders are root's only when root installs"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_install_folders_XXXXXX")
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
web=nobody  # the web account's stand-in
webuid=$(id -u "$web")
other=4242  # another user, with no account here
# shellcheck source=/dev/null
. "$lib"

# --- What lies outside: root's files and folder, and another user's private file ------
# --- that gives the web account read and write (a hard link to it is then allowed). ---
victim=$work/victim
mkdir -p "$victim/dir"
echo "root's secret" >"$victim/secret"
echo "another user's file" >"$victim/private"
chmod 0600 "$victim/secret" "$victim/private"
chown "$other:$other" "$victim/private"
setfacl -m "u:$webuid:rw" "$victim/private"
echo "root's own" >"$victim/dir/own"
snapshot() {  # owner, mode, size, list, access lists and content (not the count of names)
  (cd "$victim" && find . -printf '%p %u %g %m %s %y\n' | sort && getfacl -R -p . 2>/dev/null &&
     find . -type f -exec md5sum {} + | sort)
}

# --- The install and the restart, as scripts/run runs them ----------------------------
src=$work/src
mkdir -p "$src"
for f in configd.doc defaults.kvt quorra.tll Quorra.ins startup.kvt tiles.xbm; do echo "shipped $f" >"$src/$f"; done
prefix=$work/root
tessel=$prefix/tessel
cat >"$work/install.cmake" <<EOF
include("$rules")
kvt_install_guard("$prefix")
file(INSTALL "$src/startup.kvt" "$src/tiles.xbm" DESTINATION "$tessel/prodbase/SysDef")
file(MAKE_DIRECTORY "$tessel/prodbase/proms" "$tessel/userbase/home" "$tessel/userbase/users")
kvt_install_seed("$src/configd.doc" "$prefix" tessel/prodbase/configs configd.doc replace)
kvt_install_seed("$src/defaults.kvt" "$prefix" tessel/prodbase/configs defaults.kvt keep)
kvt_install_seed("$src/quorra.tll" "$prefix" tessel/prodbase/configs quorra.tll keep)
kvt_install_seed("$src/Quorra.ins" "$prefix" tessel/userbase/SysDef Quorra.ins keep)
EOF
restart() {
  take_back_product "$tessel" "$web" &&
    timeout 180 cmake -P "$work/install.cmake" >"$work/out" 2>&1 &&
    web_folders "$tessel" "$web" 2>>"$work/out"
}
owner_mode() { stat -c '%U %a' -- "$1"; }
expect_layout() {
  for d in "" prodbase prodbase/SysDef prodbase/proms userbase userbase/home; do
    [ "$(owner_mode "$tessel/$d")" = "root 755" ] || fail "tessel/$d: $(owner_mode "$tessel/$d")"
  done
  for d in prodbase/configs userbase/SysDef userbase/users userbase/groups; do
    [ -d "$tessel/$d" ] && [ ! -L "$tessel/$d" ] || fail "tessel/$d is no folder"
    [ "$(stat -c %U "$tessel/$d")" = "$web" ] || fail "tessel/$d is not the web account's"
  done
  [ -z "$(find "$tessel/prodbase/SysDef" ! -user root)" ] || fail "the shipped data is not all root's"
  [ "$(cat "$tessel/prodbase/SysDef/startup.kvt")" = "shipped startup.kvt" ] || fail "startup.kvt not installed"
}

# A fresh install: the seeds the install made in root's new folders go to the web
# account with their folders.
mkdir -p "$prefix"
restart || fail "a fresh install failed: $(cat "$work/out")"
expect_layout
for f in prodbase/configs/configd.doc prodbase/configs/defaults.kvt userbase/SysDef/Quorra.ins; do
  [ "$(stat -c %U "$tessel/$f")" = "$web" ] || fail "$f is not the web account's"
done

# --- The seed writer runs as the web account with none of root's descriptors: the ----
# --- install is given root's lock (descriptor 9), and the writer waits on its source. ---
# shellcheck source=/dev/null
. "$(dirname "$0")/descriptors.sh"
echo "root's alone" >"$work/root-only"
chmod 0600 "$work/root-only"
mkfifo "$work/seed-source"
printf 'include("%s")\nkvt_install_seed("%s" "%s" tessel/prodbase/configs waiting.kvt replace)\n' \
  "$rules" "$work/seed-source" "$prefix" >"$work/seed.cmake"
timeout 120 cmake -P "$work/seed.cmake" >"$work/seed.out" 2>&1 9<"$work/root-only" &
seeding=$!
exec 6>"$work/seed-source"
for _ in $(seq 100); do pgrep -u "$web" -x cat >/dev/null && break; sleep 0.1; done
pgrep -u "$web" -x cat >/dev/null || fail "the seed writer did not start as $web: $(cat "$work/seed.out")"
crossed=$(crossing "$web")
echo "seeded while waiting" >&6
exec 6>&-
wait "$seeding" || fail "the seed failed: $(cat "$work/seed.out")"
[ -z "$crossed" ] || fail "root's descriptors in the seed writer: $crossed"
[ "$(cat "$tessel/prodbase/configs/waiting.kvt")" = "seeded while waiting" ] || fail "the waiting seed was not written"
rm -f "$tessel/prodbase/configs/waiting.kvt"

# --- The seed writer held stopped by a process of its account (one that stops it the ---
# --- moment it may): the install ends at root's deadline, said, the lock free, and  ---
# --- the seed left as it was.                                                       ---
cp "$(dirname "$0")/hold_stopped.py" "$work/hold_stopped.py"
chmod 0755 "$work/hold_stopped.py"
: >"$work/run.lock"
install -o "$web" -g "$(id -g "$web")" -m 0644 /dev/null "$work/held"  # its output is its own file
"$(dirname "$lib")/start-as" "$webuid:$(id -g "$web")" -- /usr/bin/python3 "$work/hold_stopped.py" \
  "$tessel/prodbase/configs" "$work/held.stop" >"$work/held" &
holder=$!
for _ in $(seq 300); do grep -qx ready "$work/held" && break; sleep 0.1; done
grep -qx ready "$work/held" || fail "the holder did not start"
echo "before the hold" >"$work/held-source"
printf 'include("%s")\nkvt_install_seed("%s" "%s" tessel/prodbase/configs held.kvt replace)\n' \
  "$rules" "$work/held-source" "$prefix" >"$work/held.cmake"
status=0
(exec 9<"$work/run.lock" && flock 9 && KVT_STEP_WAIT=3 cmake -P "$work/held.cmake") >"$work/held.out" 2>&1 || status=$?
touch "$work/held.stop"
wait "$holder" || true
cat "$work/held.out"
[ "$status" -ne 0 ] || fail "the install went on past the held seed writer"
# (cmake folds its message's lines)
tr -s ' \n' '  ' <"$work/held.out" |
  grep -q "writing $tessel/prodbase/configs/held.kvt failed (124): sh (process [0-9]*, started as $webuid:[0-9]*) did not end within 3 seconds (KVT_STEP_WAIT): it was killed (SIGKILL), with its process group\." ||
  fail "the held seed writer is not said"
grep -q '^[0-9]' "$work/held" || fail "the account's process stopped no seed writer"
flock -n "$work/run.lock" true || fail "the run's lock is still held after the install ended"
[ ! -e "$tessel/prodbase/configs/held.kvt" ] || fail "a seed was written by the held writer"

# --- An earlier layout: the web account owned all of prodbase and userbase, and ------
# --- planted there. Each row: PATH KIND (link, link-dir, hardlink, fifo).          ---
earlier_layout() {  # (the hard links to another user's file go first: chown -R follows them)
  find "$tessel" -samefile "$victim/private" -delete
  chown -R "$web:" "$tessel/prodbase" "$tessel/userbase"
}
plant() {  # PATH KIND
  local path=$tessel/$1
  rm -rf -- "$path"
  mkdir -p -- "$(dirname -- "$path")"
  case $2 in
    link) ln -s "$victim/secret" "$path" ;;
    link-dir) ln -s "$victim/dir" "$path" ;;
    hardlink) ln "$victim/private" "$path" ;;  # as where fs.protected_hardlinks is off
    fifo) mkfifo "$path" ;;
  esac
  [ "$2" = hardlink ] || chown -h "$web:" "$path"  # a second name keeps its file's owner
}
planted=(
  "prodbase/SysDef/startup.kvt link"       # a product file root writes
  "prodbase/SysDef/tiles.xbm hardlink"
  "prodbase/SysDef/inetvars.kvt fifo"
  "prodbase/SysDef/TL5250 link-dir"        # a folder in the shipped data
  "prodbase/proms/boot.bin link"
  "prodbase/mods link-dir"
  "userbase/home link-dir"
  "prodbase/configs/configd.doc link"      # the catalogue the install replaces
  "prodbase/configs/defaults.kvt hardlink" # seeds the install keeps
  "prodbase/configs/quorra.tll fifo"
  "userbase/SysDef/Quorra.ins link"
  "userbase/users/ann/TL5250/pref hardlink" # a user's settings folder
)
earlier_layout
for row in "${planted[@]}"; do plant $row; done
before=$(snapshot)
restart || fail "the restart over the planted names failed: $(cat "$work/out")"
[ "$(snapshot)" = "$before" ] || fail "something outside changed: $(diff <(echo "$before") <(snapshot))"
expect_layout
for f in inetvars.kvt TL5250; do
  [ ! -e "$tessel/prodbase/SysDef/$f" ] && [ ! -L "$tessel/prodbase/SysDef/$f" ] || fail "$f stayed in the shipped data"
done
[ "$(stat -c %h "$tessel/prodbase/SysDef/tiles.xbm")" = 1 ] || fail "tiles.xbm is still a second name"
[ "$(cat "$tessel/prodbase/SysDef/tiles.xbm")" = "shipped tiles.xbm" ] || fail "tiles.xbm not installed"
for f in prodbase/proms/boot.bin prodbase/mods; do [ ! -L "$tessel/$f" ] || fail "$f stayed in a folder of root's"; done
[ -d "$tessel/userbase/home" ] && [ ! -L "$tessel/userbase/home" ] || fail "userbase/home is no folder"
c=$tessel/prodbase/configs
[ -f "$c/configd.doc" ] && [ ! -L "$c/configd.doc" ] || fail "configd.doc is not the catalogue file"
[ "$(cat "$c/configd.doc")" = "shipped configd.doc" ] || fail "configd.doc was not replaced"
[ "$(stat -c %U "$c/configd.doc")" = "$web" ] || fail "configd.doc was written by root"
[ -p "$c/quorra.tll" ] || fail "the FIFO at quorra.tll was replaced: a seed replaces nothing"
[ "$(stat -c %u "$c/defaults.kvt")" = "$other" ] || fail "defaults.kvt changed owner: a seed replaces nothing"
[ -L "$tessel/userbase/SysDef/Quorra.ins" ] || fail "the link at Quorra.ins was replaced: a seed replaces nothing"
[ "$(stat -c %u "$tessel/userbase/users/ann/TL5250/pref")" = "$other" ] || fail "a user's file changed owner"

# --- A folder the pages write, replaced by a link or a FIFO: refused and named, -------
# --- nothing written through it, the restart fails.                              ---
for row in "prodbase/configs link-dir" "userbase/SysDef link-dir" "userbase/users link-dir" \
           "userbase/groups fifo" "prodbase/configs fifo"; do
  set -- $row
  earlier_layout
  plant "$1" "$2"
  before=$(snapshot)
  if restart; then fail "the restart went on with $2 at $1"; fi
  grep -q "$tessel/$1 is" "$work/out" || fail "the refusal does not name $1: $(cat "$work/out")"
  [ "$(snapshot)" = "$before" ] || fail "something outside changed with $2 at $1"
  rm -f -- "$tessel/$1"
done

# --- The guard: root installs no product file into a folder another account owns. ----
chown "$web:" "$tessel/prodbase/SysDef"
if cmake -P "$work/install.cmake" >"$work/out" 2>&1; then fail "the install wrote into the web account's folder"; fi
grep -q "$tessel/prodbase/SysDef" "$work/out" || fail "the guard does not name the folder: $(cat "$work/out")"
# A name the web account made there is named escaped: it cannot act on root's terminal.
chown root: "$tessel/prodbase/SysDef"
mark=$'\e]0;TITLE\a\e[2J'
echo planted >"$tessel/prodbase/SysDef/planted$mark"
chown "$web:" "$tessel/prodbase/SysDef/planted$mark"
if cmake -P "$work/install.cmake" >"$work/out" 2>&1; then fail "the install wrote beside the web account's file"; fi
grep -qF 'planted\x1b]0;TITLE\x07\x1b[2J' "$work/out" || fail "the planted name is not named escaped: $(cat -v "$work/out")"
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/out" && fail "a control character reached the terminal"
echo "PASS"
