# How scripts/run starts tlld and learns whether it serves, kept apart so tests/run can
# run the same code. Sourced after root-files.sh; functions only.

# start_tlld STATE PROGRAM PORT: starts tlld (start_logged: its output in STATE/tlld.out, its
# process id in STATE/tlld.pid) and waits, 30 seconds at most, until it says that it
# serves: it listens on its port and has read its settings files. tlld writes "ready"
# to the descriptor KVT_TLLD_READY_FD names only then, into STATE/tlld.ready, a file
# made new (empty) in the state folder (root's) at each start. True once it serves. Otherwise false, with the
# pid file gone and no tlld left: it ended, or it did not say so in time and was
# stopped; either way it says so on standard error, with what tlld wrote on why (a port
# taken, a settings file it could not read). PORT is the port tlld was given
# (KVT_TLLD_PORT), for the words.
start_tlld() {
  local state=$1 program=$2 port=$3 ready=$1/tlld.ready pid
  : | write_new "$ready" 0600  # empty: what a run before left is replaced, not followed
  KVT_TLLD_READY_FD=3 keep_fd=3 start_logged "$state" tlld "$program" 3>>"$ready"
  pid=$(cat "$state/tlld.pid")
  for _ in $(seq 300); do
    [ -s "$ready" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "tlld (process $pid) did not say within 30 seconds that it serves; it was stopped." >&2
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f -- "$state/tlld.pid"
  echo "tlld (process $pid) did not start on port $port; what it wrote ($state/tlld.out):" >&2
  show_tail "$state/tlld.out" >&2
  return 1
}
