#!/usr/bin/env bash
# scripts/lib/start-as under a terminal of root's (a pseudo-terminal the test makes, as
# the controlling terminal of the shell that starts it): the program it starts, as
# another account or as root, has no controlling terminal (/dev/tty opens nothing, its
# stat's tty_nr is 0) and none of the terminal on its descriptors; a terminal given to
# keep is refused; the program keeps the process id its caller recorded. And
# scripts/lib/start-within, beside it: a program of another account that its account
# holds stopped, or that leaves its output held open, ends within root's deadline
# (KVT_STEP_WAIT), said, with what it wrote shown and root's lock free. Needs root (to
# start a program as another account); skipped otherwise.
set -euo pipefail
start_as=$1
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: only root starts a program as another account"; exit 77; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_start_as_XXXXXX")
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What the started program sees of terminals: "tty opened|refused", its tty_nr, and
# for each of its descriptors 0-2 whether it is a terminal.
cat >"$work/looks.py" <<'END'
import os
try:
    os.close(os.open("/dev/tty", os.O_RDWR))
    tty = "opened"
except OSError:
    tty = "refused"
tty_nr = open("/proc/self/stat").read().rsplit(")", 1)[1].split()[4]
ttys = "".join("t" if os.isatty(fd) else "-" for fd in (0, 1, 2))
with open(os.environ["LOOKS"], "w") as f:
    f.write(f"{tty} {tty_nr} {ttys}\n")
END
chmod 0644 "$work/looks.py"
# under_terminal COMMAND...: runs COMMAND with a new pseudo-terminal as its controlling
# terminal and on its standard input, output and error; its exit status. The terminal
# stays open until COMMAND ends, as a terminal of root's does.
under_terminal() {
  /usr/bin/python3 -c 'import os, sys
pid, master = os.forkpty()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
while True:
    try:
        if not os.read(master, 1024):
            break
    except OSError:
        break
status = os.waitpid(pid, 0)[1]
os.close(master)
sys.exit(os.waitstatus_to_exitcode(status))' "$@"
}
fresh_looks() { rm -f "$work/looks"; : >"$work/looks"; chmod 0666 "$work/looks"; }  # any account writes it
looks() {  # ACCOUNT...: what a program started so sees (start-as ACCOUNT, or plain)
  fresh_looks
  if [ $# -eq 0 ]; then
    LOOKS=$work/looks under_terminal /usr/bin/python3 "$work/looks.py"
  else
    LOOKS=$work/looks under_terminal "$start_as" "$1" -- /usr/bin/python3 "$work/looks.py"
  fi
  cat "$work/looks"
}

# The test's terminal is there: a program started plainly under it opens /dev/tty.
plain=$(looks)
[[ $plain == "opened "[1-9]*" ttt" ]] || fail "the test has no controlling terminal to hand on: $plain"
# Started by start-as, as another account or as root: no terminal at all.
for account in 65534:65534 "$(id -u daemon):$(id -g daemon)" root; do
  seen=$(looks "$account")
  [ "$seen" = "refused 0 ---" ] || fail "start-as $account handed on the terminal: $seen (plainly: $plain)"
done
# The same from a shell without job control, as scripts/run and the keeper start it.
fresh_looks
LOOKS=$work/looks under_terminal bash -c '"$1" 65534:65534 -- /usr/bin/python3 "$2" & wait $!' sh \
  "$start_as" "$work/looks.py"
[ "$(cat "$work/looks")" = "refused 0 ---" ] || fail "started in the background: $(cat "$work/looks")"

# A terminal given to keep is refused, and nothing runs.
status=0
LOOKS=$work/looks under_terminal bash -c 'exec 3<>/dev/tty; "$1" root --keep 3 -- touch "$2" 2>"$3"' sh \
  "$start_as" "$work/ran" "$work/refusal" || status=$?
[ "$status" -eq 2 ] || fail "a terminal to keep: exit status $status"
grep -qF "descriptor 3 is a terminal" "$work/refusal" || fail "the refusal is not said: $(cat "$work/refusal")"
[ ! -e "$work/ran" ] || fail "the program ran with a terminal to keep"

# The process id its caller recorded is the program's own (a pid file names it).
"$start_as" root -- sh -c 'echo $$ >"$1"; exec sleep 30' sh "$work/pid" &
started=$!
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.1; done
[ "$(cat "$work/pid")" = "$started" ] || fail "the program runs as process $(cat "$work/pid"), not $started"
[ "$(ps -o sid= -p "$started" | tr -d ' ')" = "$started" ] || fail "the program has no session of its own"
kill "$started"
wait "$started" 2>/dev/null || true

# --- start-within: what root starts and waits on ends within root's deadline. ---
start_within=$(dirname "$start_as")/start-within
# within STATUS COMMAND...: runs start-within COMMAND as nobody, as scripts/run does:
# holding its lock (descriptor 9), with the deadline 3 seconds; what it printed goes
# to $said, and its exit status must be STATUS.
: >"$work/run.lock"
within() {
  local want=$1 status=0
  shift
  said=$(exec 9<"$work/run.lock" && flock 9 && KVT_STEP_WAIT=3 "$start_within" 65534:65534 -- "$@" </dev/null 2>&1) ||
    status=$?
  echo "$said"
  [ "$status" -eq "$want" ] || fail "start-within $*: exit status $status, not $want"
  # Nothing it started holds the run's lock now: another run takes it at once.
  flock -n "$work/run.lock" true || fail "the run's lock is still held after start-within $*"
}
# A program that ends: its output and error in the order written, its exit status.
within 3 sh -c 'echo out; echo err >&2; exit 3'
[ "$said" = $'out\nerr' ] || fail "what the program wrote: $said"
# A program its account holds stopped (a process of nobody that stops it the moment it
# may): killed with its process group at the deadline, and said.
mark=kvt-held-$$
cp "$(dirname "$0")/hold_stopped.py" "$work/hold_stopped.py"
chmod 0755 "$work/hold_stopped.py"
install -o 65534 -g 65534 -m 0644 /dev/null "$work/held"  # its output is its own file
"$start_as" 65534:65534 -- /usr/bin/python3 "$work/hold_stopped.py" "$mark" "$work/held.stop" \
  >"$work/held" &
holder=$!
for _ in $(seq 300); do grep -qx ready "$work/held" && break; sleep 0.1; done
grep -qx ready "$work/held" || fail "the holder did not start"
# The mark comes to its command line once it has written (the holder stops it from then).
KVT_MARK=$mark within 124 sh -c 'echo before; exec sh -c "sleep 600 & while :; do sleep 1; done" "$KVT_MARK"'
touch "$work/held.stop"
wait "$holder" || true
program=$(sed -n 's/^sh (process \([0-9]*\), started as 65534:65534) did not end within 3 seconds (KVT_STEP_WAIT): it was killed (SIGKILL), with its process group\.$/\1/p' <<<"$said")
[ -n "$program" ] || fail "the kill is not said: $said"
grep -qx before <<<"$said" || fail "what the program wrote before it was stopped is not shown: $said"
grep -qx "$program" "$work/held" || fail "the account's process did not hold the program stopped: $(cat "$work/held")"
group_lives() {  # PGID: the processes of the group that have not ended (zombies aside)
  local p
  for p in $(pgrep -g "$1" || true); do
    [ "$(sed 's/^.*) \([A-Za-z]\).*/\1/' "/proc/$p/stat" 2>/dev/null)" = Z ] || echo "$p"
  done
}
# SIGKILL takes a moment to end each of them: wait for it.
for _ in $(seq 100); do [ -z "$(group_lives "$program")" ] && break; sleep 0.1; done
[ -z "$(group_lives "$program")" ] || fail "processes of the program's group live on: $(group_lives "$program")"
# A program that ends but leaves a process, in a session of its own, holding its output
# open: its output up to the deadline shown, and said.
: >"$work/left"
chmod 0666 "$work/left"
within 124 sh -c 'echo first; setsid sh -c "echo \$\$ >\"\$1\"; exec sleep 600" sh "$1" & echo second' sh "$work/left"
kill -KILL "$(cat "$work/left")"
grep -qx first <<<"$said" && grep -qx second <<<"$said" || fail "the program's output is not shown: $said"
grep -qF "sh (process " <<<"$said" && grep -qF "ended, but another process held its output open past 3 seconds (KVT_STEP_WAIT)" <<<"$said" ||
  fail "the held output is not said: $said"
# A deadline that is no number of seconds is refused, and nothing runs.
status=0
KVT_STEP_WAIT=soon "$start_within" root -- touch "$work/ran-late" 2>"$work/refusal" || status=$?
[ "$status" -eq 2 ] && [ ! -e "$work/ran-late" ] || fail "KVT_STEP_WAIT=soon: exit status $status"
grep -qF "KVT_STEP_WAIT=soon is no number of seconds" "$work/refusal" || fail "the refusal is not said: $(cat "$work/refusal")"
echo "PASS"
