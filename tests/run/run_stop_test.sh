#!/usr/bin/env bash
# scripts/run stop: the recorded services (web server, sign-on service, tlld) end and their pid files go; a recorded id
# that now belongs to another program is left alone; a second stop has nothing to do.
set -euo pipefail
run=$1
# Never start the whole system from a test: only a run script that knows "stop".
grep -q '"${1:-}" = stop' "$run" || { echo "FAIL: $run has no stop command" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_run_stop_XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Stand-ins whose process names are the services' own.
mkdir -p "$work/bin" "$work/state"
for name in lighttpd kvtwebauth tlld other; do cp "$(command -v sleep)" "$work/bin/$name"; done
"$work/bin/lighttpd" 300 & web=$!; pids+=("$web")
"$work/bin/kvtwebauth" 300 & signon=$!; pids+=("$signon")
"$work/bin/tlld" 300 & tlld=$!; pids+=("$tlld")
"$work/bin/other" 300 & other=$!; pids+=("$other")
for p in "$web" "$signon" "$tlld" "$other"; do
  for _ in $(seq 50); do [ -r "/proc/$p/comm" ] && [ "$(cat /proc/$p/comm)" != sleep ] && break; sleep 0.1; done
done
echo "$web" > "$work/state/lighttpd.pid"
echo "$signon" > "$work/state/kvtwebauth.pid"
echo "$tlld" > "$work/state/tlld.pid"

out=$(KVT_RUN_STATE="$work/state" "$run" stop)
echo "$out"
wait "$web" 2>/dev/null || true
wait "$tlld" 2>/dev/null || true
wait "$signon" 2>/dev/null || true
kill -0 "$web" 2>/dev/null && fail "lighttpd still runs"
kill -0 "$signon" 2>/dev/null && fail "kvtwebauth still runs"
[ -e "$work/state/kvtwebauth.pid" ] && fail "kvtwebauth's pid file stayed"
grep -q "Stopped kvtwebauth (process $signon)" <<<"$out" || fail "no word of kvtwebauth"
kill -0 "$tlld" 2>/dev/null && fail "tlld still runs"
[ -e "$work/state/lighttpd.pid" ] && fail "lighttpd's pid file stayed"
[ -e "$work/state/tlld.pid" ] && fail "tlld's pid file stayed"
grep -q "Stopped lighttpd (process $web)" <<<"$out" || fail "no word of lighttpd"
grep -q "Stopped tlld (process $tlld)" <<<"$out" || fail "no word of tlld"

# A stale record naming another program's process: that process lives on.
echo "$other" > "$work/state/tlld.pid"
KVT_RUN_STATE="$work/state" "$run" stop
kill -0 "$other" 2>/dev/null || fail "a process of another program was stopped"
[ -e "$work/state/tlld.pid" ] && fail "the stale pid file stayed"

# Nothing recorded: nothing to do, and no failure.
KVT_RUN_STATE="$work/state" "$run" stop
echo "PASS"
