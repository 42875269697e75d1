#!/usr/bin/env bash
# How scripts/run starts and stops its services (scripts/lib/services.sh, the very
# functions it runs, and scripts/run stop itself), on a state folder and ports of the
# test's own: the real web port's keeper, lighttpd and sign-on service kvtwebauth, and a
# stand-in tlld. The web account is Debian's "daemon"; the other account is "nobody".
#   - what a run is given: a port given twice, no port, no address: refused in words;
#   - a web port another account holds: the start refuses, names that account, exit 1,
#     and nothing of this run runs;
#   - two starts at once: exactly one of each service, each recorded;
#   - no process of the web account (lighttpd, a program it runs) holds a descriptor of
#     root's (the run's lock, the keeper's output, a file the starting shell had open);
#   - lighttpd and the programs it runs are in a session of their own, with no terminal;
#   - no process of another account holds the run's lock at any moment of whole starts
#     (lighttpd's configuration test among them) and a stop, seen by a poller; a
#     configuration lighttpd refuses is said in its words;
#   - a process of the web account that stops each configuration test the moment it may
#     stops none (the test is root's alone) and the starts go on; a configuration test
#     that does not end is ended at root's deadline (KVT_STEP_WAIT), said, and a stop
#     and a start after it succeed;
#   - the port is held at 127.0.0.1 and ::1: another account's bind on [::1]:PORT fails
#     while the system runs, and one listening on another loopback address (127.0.0.2)
#     stops a restart, named;
#   - a lighttpd that dies unasked is said and started again by the keeper;
#   - scripts/run turn-over-logs: the error log and kvtwebauth.out kept as .1, lighttpd
#     writing into the new error log, the web server still answering;
#   - the per-account limit (nftables, where there is nft): another account's
#     connections past it refused at once, root's not;
#   - a control character in the error log reaches root's terminal escaped;
#   - a pid file naming a process that has ended, or a zombie, is said as such;
#   - a restart keeps the port bound: another account trying all the while never has it;
#   - a stop over a SIGSTOPped lighttpd and a tlld that ignores SIGTERM: every service
#     stopped, the one killed named, exit 1;
#   - a pid file naming another account's process: refused in words, that process lives;
#   - a tlld present but not executable: said so (not "not built"), the start undone.
# Needs root; skipped otherwise.
set -euo pipefail
lib_dir=$1 run=$2 signon=$3
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the services run as root"; exit 77; fi
for tool in systemd-socket-activate ss /usr/sbin/lighttpd; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_run_services_XXXXXX")
chmod 0755 "$work"
state=$work/state
others=()
cleanup() {
  local p
  for p in "${others[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  nft delete table inet "$(limit_table "$state" 2>/dev/null)" 2>/dev/null || true
  nft delete table inet "kvtweb_${web_port:-0}" 2>/dev/null || true
  KVT_RUN_STATE=$state KVT_RUN_STOP_WAIT=1 "$run" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
. "$lib_dir/root-files.sh"
# shellcheck source=/dev/null
. "$lib_dir/web-signon.sh"
# shellcheck source=/dev/null
. "$lib_dir/tlld.sh"
# shellcheck source=/dev/null
. "$lib_dir/services.sh"
# shellcheck source=/dev/null
. "$(dirname "$0")/descriptors.sh"
account=daemon
keeper=$lib_dir/kvtweblisten

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'
}
# as_nobody COMMAND...: runs COMMAND in the background as the account nobody.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@" & others+=($!); }
# bind_as_nobody ADDRESS: nobody tries to listen on ADDRESS at the web port; prints
# "bound" or "refused".
bind_as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c 'import socket, sys
family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
s = socket.socket(family)
try:
    s.bind((sys.argv[1], int(sys.argv[2]))); s.listen(1); print("bound")
except OSError:
    print("refused")' "$1" "$web_port"
}

# A stand-in tlld: says it serves, then waits; with KVT_TEST_TLLD_DEAF set it ignores SIGTERM.
mkdir -p "$work/bin" "$work/docroot/tesquill"
cat >"$work/bin/tlld" <<'END'
#!/bin/bash
[ -z "${KVT_TEST_TLLD_DEAF:-}" ] || trap '' TERM
echo ready >&"$KVT_TLLD_READY_FD"
while :; do sleep 1; done
END
chmod 0755 "$work/bin/tlld"
echo hello >"$work/docroot/tesquill/index.html"
# A program the web server runs, which waits (so its descriptors can be looked at).
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n"\nexec sleep 60\n' >"$work/docroot/tesquill/wait.cgi"
chmod 0755 "$work/docroot/tesquill/wait.cgi"

web_port=$(free_port)
echo "root's alone" >"$work/root-only"
chmod 0600 "$work/root-only"
tlld_port=$(free_port)
conf=$state/lighttpd.conf
setup_state() {
  take_state "$state" "$account"
  cat <<END | write_new "$conf" 0644
server.systemd-socket-activation = "enable"
server.bind = "127.0.0.1"
server.port = $web_port
server.document-root = "$work/docroot"
server.errorlog = "$state/error.log"
server.username = "$account"
server.groupname = "$account"
server.max-read-idle = 3
server.modules += ( "mod_cgi" )
cgi.assign = ( ".cgi" => "" )
END
  web_socket_lines 127.0.0.1 "$web_port" >>"$conf"
}
# start: one start as scripts/run makes it (its lock, then the services), in a subshell.
start() {
  (
    exec 7<"$work/root-only"  # something else of root's the starting shell has open
    take_run_lock "$state"
    start_services "$state" "$account" "$conf" 127.0.0.1 "$web_port" "$keeper" "$signon" \
      "${tlld_program:-$work/bin/tlld}" "$tlld_port" "$work/registry.ini"
  )
}
# whole_start: a start as scripts/run makes it from its lock on, with the configuration
# test before the services (web_config_takes).
whole_start() {
  (
    exec 7<"$work/root-only"
    take_run_lock "$state"
    web_config_takes "$conf" || exit 1
    start_services "$state" "$account" "$conf" 127.0.0.1 "$web_port" "$keeper" "$signon" \
      "$work/bin/tlld" "$tlld_port" "$work/registry.ini"
  )
}
# lock_poller: prints, until $work/poll.stop is there, each process of an account but
# root seen holding the run's lock ("PID PROGRAM uid UID"), each once; and one line
# "sweep" to $work/poll.sweeps for each look over every process.
lock_poller() {
  /usr/bin/python3 -c 'import os, sys
lock, stop, sweeps = os.path.realpath(sys.argv[1]), sys.argv[2], open(sys.argv[3], "a")
seen = set()
while not os.path.exists(stop):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            uid = os.stat("/proc/" + pid).st_uid
            if uid == 0:
                continue
            for fd in os.listdir("/proc/" + pid + "/fd"):
                if os.readlink("/proc/" + pid + "/fd/" + fd) == lock and (pid, fd) not in seen:
                    seen.add((pid, fd))
                    comm = open("/proc/" + pid + "/comm").read().strip()
                    print(pid, comm, "uid", uid, "descriptor", fd, flush=True)
        except OSError:
            pass
    print("sweep", file=sweeps, flush=True)' "$state/run.lock" "$work/poll.stop" "$work/poll.sweeps"
}
# ours_running: the services of this test's state folder that run, one word each, sorted.
ours_running() {
  local p
  for p in $(pgrep -f "$work" || true); do
    case $(process_name "$p") in
      kvtweblisten | systemd-socket-) echo keeper ;;
      kvtwebauth | tlld) process_name "$p" ;;
    esac
  done
  for p in $(pgrep -x lighttpd || true); do
    if grep -qF "$conf" "/proc/$p/cmdline" 2>/dev/null; then echo lighttpd; fi
  done
}
running_words() { ours_running | sort | paste -sd ' '; }
# ends_with_1 WHAT COMMAND...: runs COMMAND, its words into $said (and shown); it must
# end with exit status 1.
ends_with_1() {
  local what=$1 status=0
  shift
  said=$("$@" 2>&1) || status=$?
  echo "$said"
  [ "$status" -eq 1 ] || fail "$what ended with $status"
}
# recorded_alive NAME: the pid file NAME.pid names a process that runs.
recorded_alive() { local p; p=$(cat "$state/$1.pid" 2>/dev/null) && [ -n "$p" ] && process_lives "$p"; }

# --- What a run is given: refused in words. ---
while IFS='|' read -r web tlld bind words; do
  said=$(check_settings "$web" "$tlld" "$bind" 2>&1) && fail "check_settings took $web $tlld $bind"
  grep -qF "$words" <<<"$said" || fail "for $web $tlld $bind: $said"
done <<'END'
8080|8080|127.0.0.1|both given port 8080
8080|08080|127.0.0.1|both given port 8080
80x|256|127.0.0.1|80x is no port number
8080|0|127.0.0.1|0 is no port number
8080|65536|127.0.0.1|65536 is no port number
8080|256|localhost|KVT_WEB_BIND=localhost is no IP address
8080|256|127.0.0.1;x|is no IP address
END
check_settings 8080 256 127.0.0.1 && check_settings 8080 256 ::1 || fail "good settings refused"

# --- A web port that another account holds. ---
setup_state
as_nobody /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); time.sleep(120)' "$web_port"
holder=${others[-1]}
for _ in $(seq 100); do [ -n "$(port_holders "$web_port")" ] && break; sleep 0.1; done
ends_with_1 "the start over a held port" start
grep -qF "Port $web_port, the web server's (KVT_WEB_PORT), is held by another program: process $holder (python3) of the account nobody" <<<"$said" ||
  fail "the holder is not named"
grep -qF "The start was refused: nothing was stopped or started." <<<"$said" || fail "the refusal is not said"
[ -z "$(running_words)" ] || fail "left running from the start: $(running_words)"
kill -KILL "$holder"
wait "$holder" 2>/dev/null || true

# --- Two starts at once: one of each service, recorded. And a restart keeps the port. ---
start >"$work/a.out" 2>&1 &
a=$!
start >"$work/b.out" 2>&1 &
b=$!
wait "$a" || fail "the first start failed: $(cat "$work/a.out")"
wait "$b" || fail "the second start failed: $(cat "$work/b.out")"
[ "$(running_words)" = "keeper kvtwebauth lighttpd tlld" ] || fail "running after two starts: $(running_words)"
for name in weblisten kvtwebauth tlld; do recorded_alive "$name" || fail "$name is not recorded"; done
web_server_pid "$(cat "$state/weblisten.pid")" >/dev/null || fail "the keeper runs no lighttpd"
curl -s -m 5 "http://127.0.0.1:$web_port/tesquill/index.html" | grep -q hello || fail "the web server does not answer"

# --- None of root's descriptors in a process of the web account. ---
# The check itself finds one: a process of the account given the run's lock.
setpriv --reuid="$account" --regid="$account" --clear-groups sleep 60 9<"$state/run.lock" &
planted=$!
for _ in $(seq 50); do [ "$(process_name "$planted")" = sleep ] && break; sleep 0.1; done
crossing "$account" | grep -qF "$planted (sleep) descriptor 9: $state/run.lock" || fail "the check misses a crossing lock"
kill -KILL "$planted"
wait "$planted" 2>/dev/null || true
curl -s -m 60 "http://127.0.0.1:$web_port/tesquill/wait.cgi" >/dev/null &
others+=($!)
for _ in $(seq 100); do pgrep -u "$account" -x sleep >/dev/null && break; sleep 0.1; done
pgrep -u "$account" -x sleep >/dev/null || fail "the web server's program did not start"
[ -z "$(crossing "$account")" ] || fail "root's descriptors in the web account's processes: $(crossing "$account")"
# lighttpd and the program it runs are in a session other than the starting shell's,
# with no controlling terminal (start-as: setsid).
session_tty() {  # PID: its session and tty_nr (/proc/PID/stat), or "gone"
  sed -n 's/^.*) [A-Za-z] [0-9-]* [0-9-]* \([0-9-]*\) \([0-9-]*\) .*/\1 \2/p' "/proc/$1/stat" 2>/dev/null | grep . || echo gone
}
own_session=$(session_tty $$)
for p in $(pgrep -u "$account" -x sleep) "$(web_server_pid "$(cat "$state/weblisten.pid")")"; do
  read -r sid tty <<<"$(session_tty "$p")"
  [ "$sid" = gone ] && continue
  [ "$sid" != "${own_session% *}" ] && [ "$tty" = 0 ] ||
    fail "process $p ($(process_name "$p")) is in the starting shell's session or has a terminal: $sid $tty"
done
pkill -KILL -u "$account" -x sleep || true

# --- No process of another account holds the run's lock through whole runs: the ----
# --- configuration test and a restart, a stop, a start again (a poller over /proc). ---
rm -f "$work/poll.stop" "$work/poll.sweeps"
lock_poller >"$work/poll.found" &
poller=$!
others+=("$poller")
# The poller itself sees such a holder: one of the web account given the lock.
setpriv --reuid="$account" --regid="$account" --clear-groups sleep 60 9<"$state/run.lock" &
planted=$!
for _ in $(seq 300); do grep -q "^$planted " "$work/poll.found" && break; sleep 0.1; done
grep -q "^$planted sleep uid $(id -u "$account") descriptor 9" "$work/poll.found" ||
  fail "the poller misses a process holding the lock: $(cat "$work/poll.found")"
kill -KILL "$planted"
wait "$planted" 2>/dev/null || true
: >"$work/poll.found"
# Meanwhile a process of the web account stops every configuration test it may, the
# moment it may: the test is root's alone, so it cannot, and the start goes on.
cp "$(dirname "$0")/hold_stopped.py" "$work/hold_stopped.py"
chmod 0755 "$work/hold_stopped.py"
install -o "$account" -g "$(id -g "$account")" -m 0644 /dev/null "$work/held"  # its output is its own file
"$lib_dir/start-as" "$(id -u "$account"):$(id -g "$account")" -- /usr/bin/python3 "$work/hold_stopped.py" \
  "-tt" "$work/held.stop" >"$work/held" &
held_by=$!
others+=("$held_by")
for _ in $(seq 300); do grep -qx ready "$work/held" && break; sleep 0.1; done
grep -qx ready "$work/held" || fail "the holder did not start"
KVT_STEP_WAIT=5 whole_start >"$work/w1.out" 2>&1 || fail "the start with the configuration test failed: $(cat "$work/w1.out")"
KVT_RUN_STATE=$state "$run" stop >"$work/w2.out" 2>&1 || fail "the stop failed: $(cat "$work/w2.out")"
KVT_STEP_WAIT=5 whole_start >"$work/w3.out" 2>&1 || fail "the start after the stop failed: $(cat "$work/w3.out")"
touch "$work/held.stop"
wait "$held_by" || true
grep -q '^[0-9]' "$work/held" && fail "the web account stopped a configuration test: $(cat "$work/held")"
sweeps=$(wc -l <"$work/poll.sweeps")
touch "$work/poll.stop"
wait "$poller" || true
[ -s "$work/poll.found" ] && fail "processes of another account held the run's lock: $(cat "$work/poll.found")"
[ "$sweeps" -ge 1 ] || fail "the poller looked at no process"
echo "the poller looked over every process $sweeps times"
# A configuration test that does not end (a lighttpd that waits for ever stands in for
# it) ends at root's deadline, said; the run's lock is free again.
mkdir -p "$work/slow"
printf '#!/bin/sh\nexec sleep 600\n' >"$work/slow/lighttpd"
chmod 0755 "$work/slow/lighttpd"
status=0
said=$(sed 's|/usr/sbin/lighttpd|$work/slow/lighttpd|' <<<"$(declare -f web_config_takes)" >"$work/slow/takes" &&
  . "$work/slow/takes" && take_run_lock "$state" && KVT_STEP_WAIT=2 web_config_takes "$conf" 2>&1) || status=$?
echo "$said"
[ "$status" -eq 1 ] || fail "a configuration test that does not end: status $status"
grep -qF "lighttpd (process " <<<"$said" &&
  grep -qF "did not end within 2 seconds (KVT_STEP_WAIT): it was killed (SIGKILL), with its process group." <<<"$said" ||
  fail "the configuration test's end is not said: $said"
KVT_RUN_LOCK_WAIT=1 KVT_RUN_STATE=$state "$run" stop >"$work/w4.out" 2>&1 || fail "the stop after it failed: $(cat "$work/w4.out")"
whole_start >"$work/w5.out" 2>&1 || fail "the start after it failed: $(cat "$work/w5.out")"
# A configuration lighttpd refuses: said in its words, nothing stopped or started.
cp "$conf" "$work/good.conf"
echo 'server.port = "no port"' >>"$conf"
said=$(web_config_takes "$conf" 2>&1) && fail "a configuration lighttpd refuses was taken"
grep -qF "server.port" <<<"$said" || fail "lighttpd's words are not said: $said"
cp "$work/good.conf" "$conf"

# --- The port held at every loopback address; another account on one stops a restart. ---
if ipv6_loopback; then
  [ "$(bind_as_nobody ::1)" = refused ] || fail "another account bound [::1]:$web_port while the system runs"
  curl -s -m 5 "http://[::1]:$web_port/tesquill/index.html" | grep -q hello || fail "the web server does not answer at ::1"
fi
[ "$(bind_as_nobody 127.0.0.1)" = refused ] || fail "another account bound 127.0.0.1:$web_port while the system runs"
as_nobody /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.2", int(sys.argv[1]))); s.listen(1); time.sleep(120)' "$web_port"
holder=${others[-1]}
for _ in $(seq 100); do [ -n "$(port_holders "$web_port" $(our_web_pids "$state" "$account"))" ] && break; sleep 0.1; done
ends_with_1 "the restart beside another account's listener" start
grep -qF "is held by another program: process $holder (python3) of the account nobody" <<<"$said" ||
  fail "the listener beside the keeper is not named"
kill -KILL "$holder"
wait "$holder" 2>/dev/null || true
start >"$work/e.out" 2>&1 || fail "the start after the listener ended failed: $(cat "$work/e.out")"

# --- The per-account limit: one account's connections past it refused, root's not. ---
# A table of the earlier naming (the port's alone) goes at the start on its port.
if command -v nft >/dev/null && nft add table inet "kvtweb_$web_port" 2>/dev/null; then
  earlier_table=yes
fi
if command -v nft >/dev/null && limit_accounts "$state" "$web_port" 5 2>"$work/limit.err" && [ ! -s "$work/limit.err" ]; then
  if [ "${earlier_table:-}" = yes ] && nft list table inet "kvtweb_$web_port" >/dev/null 2>&1; then
    fail "the table of the earlier naming stayed"
  fi
  connects_as() {  # ACCOUNT COUNT: COUNT connections held at once; prints how many were made
    setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups /usr/bin/python3 -c 'import socket, sys
held = []
for _ in range(int(sys.argv[2])):
    c = socket.socket()
    try:
        c.connect(("127.0.0.1", int(sys.argv[1]))); held.append(c)
    except OSError:
        pass
print(len(held))' "$web_port" "$2"
  }
  [ "$(connects_as nobody 8)" = 5 ] || fail "the account's connections past the limit were not refused"
  # The connections closed count no more once the server has closed its side too.
  for _ in $(seq 50); do [ "$(connects_as nobody 5)" = 5 ] && break; sleep 0.1; done
  [ "$(connects_as nobody 5)" = 5 ] || fail "the account's closed connections still count"
  [ "$(connects_as root 8)" = 8 ] || fail "root's connections were limited"
  # Another install's stop (another state folder, its ports file naming this port) and
  # its failed start leave this install's table; this install's stop takes it away.
  table=$(limit_table "$state")
  mkdir -p "$work/other"
  printf 'KVT_WEB_PORT=%s\nKVT_TLLD_PORT=%s\n' "$web_port" "$tlld_port" >"$work/other/ports"
  KVT_RUN_STATE=$work/other "$run" stop >"$work/other.out" 2>&1 || fail "the other stop failed: $(cat "$work/other.out")"
  nft list table inet "$table" >/dev/null 2>&1 || fail "another state folder's stop removed this install's table"
  [ "$(connects_as nobody 8)" = 5 ] || fail "the limit went with another state folder's stop"
  (run_started=(); fail_start "$work/other" "$account" "a test") >/dev/null 2>&1 || true
  nft list table inet "$table" >/dev/null 2>&1 || fail "another install's failed start removed this install's table"
  [ "$(limit_table "$work/other")" != "$table" ] || fail "two state folders share one table"
  [ "$(limit_table "$state/.")" = "$table" ] || fail "one state folder, two names of its table"
  KVT_RUN_STATE=$state "$run" stop >"$work/own.out" 2>&1 || fail "the stop failed: $(cat "$work/own.out")"
  nft list table inet "$table" >/dev/null 2>&1 && fail "the install's own stop left its table"
  start >"$work/f.out" 2>&1 || fail "the start after the stop failed: $(cat "$work/f.out")"
  [ "$(connects_as nobody 8)" = 8 ] || fail "the limit stayed after it was taken away"
else
  echo "SKIP (part): no per-account limit here: $(cat "$work/limit.err" 2>/dev/null)"
fi

# --- A lighttpd that dies unasked: said, and started again. ---
web=$(web_server_pid "$(cat "$state/weblisten.pid")")
kill -KILL "$web"
for _ in $(seq 100); do
  again=$(web_server_pid "$(cat "$state/weblisten.pid")" || true)
  [ -n "$again" ] && [ "$again" != "$web" ] && break
  sleep 0.1
done
[ -n "$again" ] && [ "$again" != "$web" ] || fail "the keeper did not start lighttpd again"
grep -qF "lighttpd (process $web) ended unasked on signal KILL (status 137); started again." "$state/weblisten.out" ||
  fail "the keeper did not say that lighttpd ended: $(cat "$state/weblisten.out")"
curl -s -m 5 "http://127.0.0.1:$web_port/tesquill/index.html" | grep -q hello || fail "the web server does not answer again"

# --- The logs turned over while the services run (scripts/run turn-over-logs): ----
# --- lighttpd writes a new error log, kvtwebauth a new output. ---
echo "written before the turnover" >>"$state/kvtwebauth.out"
said=$(KVT_RUN_STATE=$state "$run" turn-over-logs 2>&1) || fail "the turnover failed: $said"
echo "$said"
grep -q "server started" "$state/error.log.1" || fail "the error log before is not kept: $(cat "$state/error.log.1")"
[ "$(stat -c '%U %a' "$state/error.log")" = "$account 640" ] || fail "the new error log: $(stat -c '%U %a' "$state/error.log")"
for _ in $(seq 100); do grep -q "logfiles cycled" "$state/error.log" && break; sleep 0.1; done
grep -q "logfiles cycled" "$state/error.log" || fail "lighttpd does not write the new error log: $(cat "$state/error.log")"
grep -q "logfiles cycled" "$state/error.log.1" && fail "lighttpd still writes the error log before"
grep -qx "written before the turnover" "$state/kvtwebauth.out.1" || fail "kvtwebauth's output before is not kept"
grep -q "written before the turnover" "$state/kvtwebauth.out" && fail "kvtwebauth's output was not emptied"
curl -s -m 5 "http://127.0.0.1:$web_port/tesquill/index.html" | grep -q hello || fail "the web server does not answer after the turnover"

keeper_before=$(cat "$state/weblisten.pid")
as_nobody /usr/bin/python3 -c 'import socket, sys, time
port, end, got = int(sys.argv[1]), time.time() + 60, 0
while time.time() < end:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port)); s.listen(1); print("bound", flush=True); time.sleep(0.5)
    except OSError:
        pass
    s.close(); time.sleep(0.002)' "$web_port" >"$work/grab.out"
grabber=${others[-1]}
start >"$work/c.out" 2>&1 || fail "the restart failed: $(cat "$work/c.out")"
kill -KILL "$grabber"
wait "$grabber" 2>/dev/null || true
[ ! -s "$work/grab.out" ] || fail "another account bound the web port during the restart"
[ "$(cat "$state/weblisten.pid")" = "$keeper_before" ] || fail "the restart did not keep the keeper"
[ "$(running_words)" = "keeper kvtwebauth lighttpd tlld" ] || fail "running after the restart: $(running_words)"

# --- A stop over a SIGSTOPped lighttpd and a tlld that ignores SIGTERM. ---
# What the restart left is stopped with the usual wait: on a loaded machine a lighttpd
# may take more than a second to end, and a stop that has to kill ends with status 1.
KVT_RUN_STATE=$state "$run" stop >/dev/null
KVT_TEST_TLLD_DEAF=1 start >"$work/d.out" 2>&1 || fail "the start failed: $(cat "$work/d.out")"
web=$(web_server_pid "$(cat "$state/weblisten.pid")")
tlld=$(cat "$state/tlld.pid")
kill -STOP "$web"
ends_with_1 "a stop that had to kill" env KVT_RUN_STATE="$state" KVT_RUN_STOP_WAIT=3 "$run" stop
grep -qF "tlld (process $tlld) did not stop within 3 seconds and was killed (SIGKILL)" <<<"$said" ||
  fail "the kill is not named"
# SIGCONT lets the stopped lighttpd act on SIGTERM; on a loaded machine it may yet be killed.
grep -qE "Stopped lighttpd \(process $web\)|lighttpd \(process $web\) did not stop" <<<"$said" ||
  fail "the stopped lighttpd is not said"
[ -z "$(running_words)" ] || fail "left running after the stop: $(running_words)"
for name in weblisten kvtwebauth tlld; do [ ! -e "$state/$name.pid" ] || fail "$name.pid stayed"; done
[ -n "$(port_holders "$web_port")" ] && fail "the web port is still held"

# --- A pid file naming another account's process. ---
cp "$(command -v sleep)" "$work/bin/kvtwebauth"
as_nobody "$work/bin/kvtwebauth" 120
stranger=${others[-1]}
for _ in $(seq 50); do [ "$(process_name "$stranger")" = kvtwebauth ] && break; sleep 0.1; done
echo "$stranger" >"$state/kvtwebauth.pid"
ends_with_1 "the stop over another account's process" env KVT_RUN_STATE="$state" "$run" stop
grep -qF "names process $stranger, kvtwebauth run by the account nobody" <<<"$said" || fail "the refusal is not said"
process_lives "$stranger" || fail "another account's process was signalled"
kill -KILL "$stranger"
wait "$stranger" 2>/dev/null || true

# --- A pid file naming a process that has ended, or a zombie: said as such. ---
true &
ended=$!
wait "$ended" || true
echo "$ended" >"$state/weblisten.pid"
cp "$(command -v sleep)" "$work/bin/kvtweblisten"
("$work/bin/kvtweblisten" 0 & echo $! >"$work/zombie" && exec sleep 60) &
others+=($!)
for _ in $(seq 50); do [ -s "$work/zombie" ] && [ "$(process_state "$(cat "$work/zombie")")" = Z ] && break; sleep 0.1; done
zombie=$(cat "$work/zombie")
[ "$(process_state "$zombie")" = Z ] || fail "no zombie to record"
echo "$zombie" >"$state/kvtwebauth.pid"
said=$(KVT_RUN_STATE=$state "$run" stop 2>&1) || fail "the stop over ended processes failed: $said"
echo "$said"
grep -qF "weblisten.pid names process $ended, which has ended: the record was removed." <<<"$said" ||
  fail "the ended keeper is not said"
grep -qF "kvtwebauth.pid names process $zombie, kvtweblisten, which has ended (a zombie" <<<"$said" ||
  fail "the zombie is not said"
grep -q "run by the account" <<<"$said" && fail "an ended process was called another account's"

# --- A control character in the error log reaches root's terminal escaped. ---
setup_state
echo 'server.port = "no port"' >>"$conf"  # lighttpd refuses it when it starts
setpriv --reuid="$account" --regid="$account" --clear-groups \
  sh -c 'printf "planted \033[2J\033]0;TITLE\007 \302\233 end\n" >>"$1"' sh "$state/error.log"
ends_with_1 "the start of a lighttpd that does not start" start
grep -qF 'planted \x1b[2J\x1b]0;TITLE\x07 \xc2\x9b end' <<<"$said" || fail "the error log's line is not shown escaped"
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]\|\xc2\x9b' <<<"$said" && fail "a control character reached the terminal"
setup_state

# --- A tlld that is there but cannot run. ---
cp "$work/bin/tlld" "$work/bin/tlld-off"
chmod 0644 "$work/bin/tlld-off"
tlld_program=$work/bin/tlld-off
ends_with_1 "the start with a tlld that cannot run" start
grep -qF "tlld is installed at $work/bin/tlld-off but cannot run: a file of mode 644" <<<"$said" ||
  fail "not said why tlld cannot run"
grep -q "not built" <<<"$said" && fail "said to be not built"
[ -z "$(running_words)" ] || fail "left running from the start: $(running_words)"
echo "PASS"
