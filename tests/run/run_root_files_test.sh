#!/usr/bin/env bash
# What scripts/run writes as root (scripts/lib/root-files.sh, the very functions it
# runs), on a state folder and an event-log folder that the web account had owned and
# planted links in: nothing is followed, what root writes ends up root's, the web
# account keeps only its upload folder, the web server's error log and the pages' log
# folder, tlld's log folder is root's with the records it had, a restart keeps
# tlld's previous output as tlld.out.1, and only outputs a run before left are named;
# a sparse file the web account planted in a folder root takes back stays sparse.
set -euo pipefail
lib=$1
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the files are root's only when root writes them"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_run_files_XXXXXX")
chmod 0755 "$work"
started=()
cleanup() {
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
web=65534  # the web account's stand-in
# shellcheck source=/dev/null
. "$lib"

owner_mode() { stat -c '%u %a' -- "$1"; }
is_plain() { [ -f "$1" ] && [ ! -L "$1" ]; }

# Root's own files and folder, which the planted links point to.
victim=$work/victim
mkdir -p "$victim"
for v in conf out old log pid; do
  echo "root's $v" >"$victim/$v"
  chmod 0600 "$victim/$v"
done
victim_before=$(ls -lAi --time-style=+%s "$victim")

# A stand-in tlld: says which run it is, then waits.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "run $1"\nexec sleep 300\n' >"$work/bin/tlld"
chmod 0755 "$work/bin/tlld"
wait_for_output() {  # FILE TEXT
  for _ in $(seq 100); do grep -qx "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "$1 never said: $2"
}

# --- The state folder, as an earlier layout left it: the web account's, with links. ---
state=$work/state
mkdir -p "$state"
ln -s "$victim/conf" "$state/lighttpd.conf"
ln -s "$victim/out" "$state/tlld.out"
ln -s "$victim/old" "$state/tlld.out.1"
ln -s "$victim/log" "$state/error.log"
ln -s "$victim/pid" "$state/tlld.pid"
ln -s "$victim" "$state/upload"
mkfifo "$state/lighttpd.pid"
chown -hR "$web:$web" "$state"

take_state "$state" "$web"
echo "kept" >"$state/error.log"
take_state "$state" "$web"  # run again: the web server's own log is kept
[ "$(cat "$state/error.log")" = "kept" ] || fail "the web server's error log was not kept"
echo "server.port = 8080" | write_new "$state/lighttpd.conf" 0644
start_logged "$state" tlld "$work/bin/tlld" first
started+=("$(cat "$state/tlld.pid")")
wait_for_output "$state/tlld.out" "run first"

[ "$(ls -lAi --time-style=+%s "$victim")" = "$victim_before" ] || fail "a file a link pointed to was touched: $(ls -la "$victim")"
for v in conf out old log pid; do
  [ "$(cat "$victim/$v")" = "root's $v" ] || fail "$victim/$v was written"
done
[ "$(owner_mode "$state")" = "0 755" ] || fail "the state folder is not root's: $(owner_mode "$state")"
[ "$(owner_mode "$state/docroot")" = "0 755" ] || fail "the document root is not root's"
for f in lighttpd.conf tlld.out tlld.pid; do
  is_plain "$state/$f" || fail "$f is no plain file"
  [ "$(stat -c %u "$state/$f")" = 0 ] || fail "$f is not root's"
done
[ "$(cat "$state/lighttpd.conf")" = "server.port = 8080" ] || fail "the configuration was not written"
[ "$(owner_mode "$state/tlld.out")" = "0 640" ] || fail "tlld.out: $(owner_mode "$state/tlld.out")"
for f in lighttpd.pid tlld.out.1; do
  [ -e "$state/$f" ] || [ -L "$state/$f" ] && fail "$f was kept: it was planted"
done
# A first run has no output of a run before: what root says was kept names none (an
# empty file, as a first turnover leaves, is none either).
: >"$state/kvtwebauth.out.1"
kept=$(kept_outputs "$state" error.log.1 kvtwebauth.out.1 tlld.out.1)
[ -z "$kept" ] || fail "a first run names outputs of a run before: $kept"
is_plain "$state/error.log" || fail "the web server's error log is no plain file"
[ "$(owner_mode "$state/error.log")" = "$web 640" ] || fail "error.log: $(owner_mode "$state/error.log")"
[ -d "$state/upload" ] && [ ! -L "$state/upload" ] || fail "the upload folder is a link"
[ "$(owner_mode "$state/upload")" = "$web 700" ] || fail "upload: $(owner_mode "$state/upload")"

# A restart keeps the previous output as tlld.out.1, tlld's own name for it.
kill "${started[0]}"
start_logged "$state" tlld "$work/bin/tlld" second
started+=("$(cat "$state/tlld.pid")")
wait_for_output "$state/tlld.out" "run second"
[ "$(cat "$state/tlld.out.1")" = "run first" ] || fail "the previous output was not kept as tlld.out.1"
is_plain "$state/tlld.out" || fail "tlld.out is no plain file after a restart"
# The output is written at the file's end (O_APPEND), so emptying the file while the
# service runs leaves no hole where the old lines were.
flags=$(awk '$1 == "flags:" { print $2 }' "/proc/${started[1]}/fdinfo/1")
(( 8#$flags & 8#2000 )) || fail "tlld.out is not written at its end (flags $flags)"

# A start turns the web server's error log over: the run before's as error.log.1 (what
# stood there, a link, is replaced, not followed), then a new, empty one of the web
# account's, which lighttpd opens once it has given up root.
echo "the run before" >"$state/error.log"
ln -s "$victim/log" "$state/error.log.1"
turn_over "$state" error.log "$web"
[ "$(ls -lAi --time-style=+%s "$victim")" = "$victim_before" ] || fail "turning the error log over wrote through a link"
is_plain "$state/error.log.1" || fail "error.log.1 is no plain file"
[ "$(cat "$state/error.log.1")" = "the run before" ] || fail "the run before's error log was not kept as error.log.1"
is_plain "$state/error.log" && [ ! -s "$state/error.log" ] || fail "error.log did not start empty"
[ "$(owner_mode "$state/error.log")" = "$web 640" ] || fail "error.log after turning over: $(owner_mode "$state/error.log")"
# Now the run before's outputs are there, and named.
kept=$(kept_outputs "$state" error.log.1 kvtwebauth.out.1 tlld.out.1)
[ "$kept" = "error.log.1, tlld.out.1" ] || fail "the run before's outputs named: $kept"

# --- The event log: the common folder the web account's, tlld's records in it, and a ---
# --- link in place of tlld's own folder.                                            ---
log=$work/var/log
mkdir -p "$log"
echo "a tlld record" >"$log/tlld.evt"
echo "a page record" >"$log/kvtcgi.evt"
ln -s "$victim" "$log/tlld"
chown -hR "$web:$web" "$log"

event_log_folders "$log" "$web" "$log/kvtcgi" "$log/tlld"

[ "$(ls -lAi --time-style=+%s "$victim")" = "$victim_before" ] || fail "the folder a link pointed to was written"
[ "$(owner_mode "$log")" = "0 755" ] || fail "the common log folder is not root's"
[ -d "$log/tlld" ] && [ ! -L "$log/tlld" ] || fail "tlld's log folder is a link"
[ "$(owner_mode "$log/tlld")" = "0 755" ] || fail "tlld's log folder: $(owner_mode "$log/tlld")"
[ "$(owner_mode "$log/tlld/tlld.evt")" = "0 640" ] || fail "tlld's log: $(owner_mode "$log/tlld/tlld.evt")"
[ "$(cat "$log/tlld/tlld.evt")" = "a tlld record" ] || fail "tlld's records were not carried over"
[ "$(owner_mode "$log/kvtcgi")" = "$web 750" ] || fail "the pages' log folder: $(owner_mode "$log/kvtcgi")"
[ "$(stat -c %u "$log/kvtcgi/kvtcgi.evt")" = "$web" ] || fail "the pages' log is not the web account's"
[ ! -e "$log/tlld.evt" ] && [ ! -e "$log/kvtcgi.evt" ] || fail "records stayed in the common folder"

# --- Names the web account and another account made in a folder root takes back: each ---
# --- said escaped, folders as files; the other account's folder and file left as they are. ---
taken=$work/taken
mark=$'\e]0;TITLE\a\e[2J'  # sets the terminal's title and clears it, if printed raw
mkdir -p "$taken/folder$mark" "$taken/web$mark"
echo "another's" >"$taken/file$mark"
ln -s "$victim/conf" "$taken/link$mark"
chown -h 4242:4242 "$taken/folder$mark" "$taken/file$mark"
chown -hR "$web:$web" "$taken/web$mark" "$taken/link$mark"
# A sparse file of a gigabyte the web account planted, a few bytes of data in it.
truncate -s 1G "$taken/sparse"
printf 'data past the hole' | dd of="$taken/sparse" bs=1 seek=$((1 << 29)) conv=notrunc status=none
chown -h "$web:$web" "$taken/sparse"
chown -h "$web:$web" "$taken"
said=$(take_back "$taken" "$web" 2>&1)
echo "$said"
escaped='\x1b]0;TITLE\x07\x1b[2J'
for line in "Left $taken/folder$escaped as it is: it belongs to" "Left $taken/file$escaped as it is: it belongs to" \
            "Removed a symbolic link at $taken/link$escaped"; do
  grep -qF -- "$line" <<<"$said" || fail "not said escaped: $line"
done
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$said" && fail "a control character reached the terminal"
[ "$(stat -c %u "$taken/folder$mark")" = 4242 ] || fail "another account's folder was taken"
[ "$(owner_mode "$taken/web$mark")" = "0 755" ] || fail "the web account's folder was not taken back"
# Taken back with its holes: root's, of the same size and data, with no more blocks
# than the data needs.
[ "$(stat -c '%u %s' "$taken/sparse")" = "0 $((1 << 30))" ] || fail "the sparse file: $(stat -c '%u %s' "$taken/sparse")"
[ "$(dd if="$taken/sparse" bs=1 skip=$((1 << 29)) count=18 status=none)" = "data past the hole" ] ||
  fail "the sparse file's data was not carried over"
[ "$(($(stat -c '%b * %B' "$taken/sparse")))" -le $((1 << 20)) ] ||
  fail "the sparse file was written out whole: $(stat -c '%b blocks of %B' "$taken/sparse")"
echo "PASS"
