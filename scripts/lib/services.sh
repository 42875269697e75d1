# How scripts/run starts, checks and stops its services (the web port's keeper and
# lighttpd, the sign-on service kvtwebauth, tlld), kept apart so tests/run can run the
# same code. Sourced after root-files.sh; functions only.
#
# The rules, held here for every service alike:
#   - One run at a time: a run holds the lock STATE/run.lock (root's, 0600) from its
#     start to its end; a second run waits for it, a bounded time.
#   - Only our own processes are signalled: a recorded process id counts only while it
#     is the service's program running as the service's account; a record that names
#     another account's process is refused in words and that process left alone.
#   - A stop goes on past a process that does not stop (SIGKILL after the wait) and
#     stops every service; what it had to kill or leave is said, and the stop fails.
#   - A start that fails stops what it started, says what failed and what runs now,
#     and exits 1.
#   - What another account wrote (a log's lines, a process's name) is printed through
#     shown, escaped: it cannot act on root's terminal.
#   - Every service starts through scripts/lib/start-as (start_logged), with none of
#     root's descriptors but those it is handed; a program whose end root waits on (the
#     configuration test) starts through scripts/lib/start-within, within root's
#     deadline.

# Said and left by the stops of this run: "lighttpd (process 12) was killed", ...
stop_faults=()
# The services this run started, oldest first (weblisten, lighttpd, kvtwebauth, tlld).
run_started=()

# --- One run at a time --------------------------------------------------------------------
# take_run_lock STATE: holds STATE/run.lock (root's, 0600, lock_file) on descriptor 9
# until the run ends. No program of another account ever holds it: every start as
# another account, or of a service, passes scripts/lib/start-as, which closes it. Waits
# KVT_RUN_LOCK_WAIT seconds (default 300) for a run under way; then says so, exit 1.
take_run_lock() {
  local state=$1 wait=${KVT_RUN_LOCK_WAIT:-300}
  lock_file "$state" run.lock root
  exec 9<"$state/run.lock"
  flock -n 9 && return 0
  echo "Another scripts/run is under way on $state; waiting up to $wait seconds for it to end." >&2
  flock -w "$wait" 9 && return 0
  echo "Another scripts/run still holds $state/run.lock after $wait seconds: nothing was done." >&2
  echo "Let it end (or end it), then run again." >&2
  exit 1
}

# --- What a run is given -------------------------------------------------------------------
# check_settings WEB_PORT TLLD_PORT BIND: true when the web server's port, tlld's and the
# web server's address can be used; otherwise says what is wrong with them, false.
check_settings() {
  local value
  for value in "$1" "$2"; do
    if ! [[ $value =~ ^[0-9]{1,5}$ ]] || [ "$((10#$value))" -lt 1 ] || [ "$((10#$value))" -gt 65535 ]; then
      echo "$value is no port number (1 to 65535): give KVT_WEB_PORT and KVT_TLLD_PORT as numbers." >&2
      return 1
    fi
  done
  if [ "$((10#$1))" -eq "$((10#$2))" ]; then
    echo "The web server and tlld were both given port $((10#$1)) (KVT_WEB_PORT, KVT_TLLD_PORT):" >&2
    echo "each needs a port of its own. Nothing was started or stopped." >&2
    return 1
  fi
  if ! [[ $3 =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ || ( $3 == *:* && $3 =~ ^[0-9A-Fa-f:.]+$ ) ]]; then
    echo "KVT_WEB_BIND=$3 is no IP address: give one, such as 127.0.0.1, ::1 or 0.0.0.0." >&2
    return 1
  fi
}

# runnable NAME PROGRAM: true when PROGRAM, installed, can run (a plain file, executable);
# otherwise says what stands there instead, false.
runnable() {
  if [ -L "$2" ] || [ ! -f "$2" ] || [ ! -x "$2" ]; then
    echo "$1 is installed at $2 but cannot run: $(what_stands "$2") of mode $(stat -c %a -- "$2")." >&2
    echo "Install it again (scripts/run without start), then scripts/run start." >&2
    return 1
  fi
}

# --- Whose process --------------------------------------------------------------------------
# process_name PID: the program the process runs (its comm), or nothing when it is gone.
process_name() { cat "/proc/$1/comm" 2>/dev/null || true; }

# process_account PID: the account the process runs as, or nothing when it is gone.
process_account() { stat -c %U -- "/proc/$1" 2>/dev/null || true; }

# recorded_pid NAMES FILE ACCOUNT...: prints the process id FILE records, status 0, when
# that process runs a program NAMES matches (an extended regular expression) as one of
# ACCOUNTs. Status 1 when nothing of ours is recorded: no file, an id that names no
# process or one that has ended (a zombie), or an id now another program's (ids are
# reused); the stale record is removed, and said on standard error. Status 2 when the
# process is a NAMES of another account: refused in words, the process left alone, the
# record removed (the caller adds it to stop_faults: this runs in a subshell).
recorded_pid() {
  local names=$1 file=$2 pid comm="" account="" want
  shift 2
  [ -f "$file" ] && [ ! -L "$file" ] || return 1
  pid=$(head -c 32 -- "$file" | head -1)
  if [[ $pid =~ ^[0-9]+$ ]]; then
    comm=$(process_name "$pid")
    account=$(process_account "$pid")
  fi
  if ! [[ $pid =~ ^[0-9]+$ ]]; then
    echo "$file names no process (it holds no process id): the record was removed." >&2
  elif [ -z "$comm" ] || [ -z "$account" ]; then
    echo "$file names process $pid, which has ended: the record was removed." >&2
  elif [ "$(process_state "$pid")" = Z ]; then
    echo "$file names process $pid, $(shown_word "$comm"), which has ended (a zombie its parent has not" \
         "yet reaped): the record was removed." >&2
  elif ! [[ $comm =~ ^($names)$ ]]; then
    echo "$file names process $pid, now another program ($(shown_word "$comm")): that process was not" \
         "signalled, and the record was removed." >&2
  else
    comm=ours
  fi
  if [ "$comm" != ours ]; then
    remove_name "$file"
    return 1
  fi
  comm=$(process_name "$pid")
  for want in "$@"; do
    if [ "$account" = "$want" ]; then
      echo "$pid"
      return 0
    fi
  done
  echo "Refused: $file names process $pid, $(shown_word "$comm") run by the account $account, not by $*;" \
       "that process was not signalled, and the record was removed." >&2
  remove_name "$file"
  return 2
}

# stop_process NAME PID: sends SIGTERM (and SIGCONT, so a process stopped by SIGSTOP acts
# on it) and waits KVT_RUN_STOP_WAIT seconds (default 10) for PID to end; then SIGKILL.
# Says which; one that had to be killed, or that outlived SIGKILL, is added to stop_faults.
stop_process() {
  local name=$1 pid=$2 wait=${KVT_RUN_STOP_WAIT:-10} tries
  kill -TERM "$pid" 2>/dev/null || true
  kill -CONT "$pid" 2>/dev/null || true
  tries=$((wait * 10))
  while [ "$tries" -gt 0 ] && process_lives "$pid"; do
    sleep 0.1
    tries=$((tries - 1))
  done
  if ! process_lives "$pid"; then
    echo "Stopped $name (process $pid)."
    return 0
  fi
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 50); do process_lives "$pid" || break; sleep 0.1; done
  if process_lives "$pid"; then
    stop_faults+=("$name (process $pid) outlived SIGKILL and still runs")
    echo "$name (process $pid) did not end even on SIGKILL: it still runs." >&2
    return 1
  fi
  stop_faults+=("$name (process $pid) did not stop within $wait seconds and was killed (SIGKILL)")
  echo "$name (process $pid) did not stop within $wait seconds: killed it (SIGKILL)." >&2
}

# process_state PID: the state letter of /proc/PID/stat (R, S, T, Z, ...).
process_state() { sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$1/stat" 2>/dev/null || true; }

# process_lives PID: true while PID runs (a zombie, ended and waiting to be reaped, does not).
# Judged by the state alone: a process reaped between a look at its folder and the read of
# its state has no state, and has ended.
process_lives() {
  local state
  state=$(process_state "$1")
  [ -n "$state" ] && [ "$state" != Z ]
}

# refused_record STATUS FILE: true when recorded_pid's STATUS found a process of ours;
# a record it refused (another account's process) is added to stop_faults.
refused_record() {
  [ "$1" -eq 2 ] && stop_faults+=("$2 named another account's process, which was left alone")
  [ "$1" -eq 0 ]
}

# stop_recorded NAMES LABEL FILE ACCOUNT...: stops the process FILE records, if it is ours
# (recorded_pid), and removes the record.
stop_recorded() {
  local names=$1 label=$2 file=$3 pid status=0
  shift 3
  pid=$(recorded_pid "$names" "$file" "$@") || status=$?
  refused_record "$status" "$file" || return 0
  stop_process "$label" "$pid" || true
  remove_name "$file"
}

# --- The web port's keeper and lighttpd ------------------------------------------------------
# web_config_takes CONFIG: true when lighttpd takes the configuration CONFIG (its test,
# lighttpd -tt, which loads the modules); otherwise prints what lighttpd said, escaped
# (shown), and is false. The test needs no other account: lighttpd reads CONFIG, root's,
# from its standard input without the lines that name the account it gives up root
# for (server.username, server.groupname), so it stays root's process from start to end
# and no other account can signal or trace it and so hold root's run. It starts through
# start-within as every program root waits on: within root's deadline (KVT_STEP_WAIT),
# with none of the run's descriptors (its lock, descriptor 9) and no terminal of root's.
web_config_takes() {
  local said status=0
  said=$(grep -Ev '^[[:space:]]*server\.(username|groupname)[[:space:]]*=' -- "$1" |
    "$kvt_lib/start-within" root -- /usr/sbin/lighttpd -tt -f - 2>&1) || status=$?
  [ "$status" -eq 0 ] && return 0
  printf '%s\n' "$said" | shown >&2
  return 1
}

# The keeper (scripts/lib/kvtweblisten) runs as systemd-socket-activate until the first
# connection, then as itself, under the same process id.
listener_names='kvtweblisten|systemd-socket-'

# listener_pid STATE: the keeper of the web port, if one of ours runs (recorded_pid).
listener_pid() { recorded_pid "$listener_names" "$1/weblisten.pid" root; }

# web_server_pid LISTENER: the lighttpd the keeper LISTENER (root's) started, if it runs.
web_server_pid() {
  local pid
  pid=$(pgrep -P "$1" -x lighttpd | head -1 || true)
  [ -n "$pid" ] && echo "$pid"
}

# listen_address BIND PORT: the address systemd-socket-activate listens on.
listen_address() {
  if [[ $1 == *:* ]]; then echo "[$1]:$2"; else echo "$1:$2"; fi
}

# ipv6_loopback: true when this machine has the IPv6 loopback address ::1.
ipv6_loopback() { grep -q '^0\{31\}1 ' /proc/net/if_inet6 2>/dev/null; }

# web_addresses BIND PORT: the addresses the web port's keeper holds and lighttpd serves,
# one a line, sorted, as listen_address writes them: BIND, and each loopback address a
# browser may reach for "localhost" that BIND does not take in already: 127.0.0.1, and
# ::1 when the machine has IPv6 (a browser tries it first where /etc/hosts gives
# localhost both). So no other account can listen on the port where a browser sends
# the administrators' passwords. "::" takes in 127.0.0.1 unless IPv6 sockets are
# IPv6 only on this machine (net.ipv6.bindv6only).
web_addresses() {
  local bind=$1 port=$2
  {
    listen_address "$bind" "$port"
    case $bind in
      127.0.0.1 | 0.0.0.0) ;;
      ::) [ "$(cat /proc/sys/net/ipv6/bindv6only 2>/dev/null)" != 1 ] || listen_address 127.0.0.1 "$port" ;;
      *) listen_address 127.0.0.1 "$port" ;;
    esac
    if [ "$bind" != ::1 ] && [ "$bind" != :: ] && ipv6_loopback; then listen_address ::1 "$port"; fi
  } | sort -u
}

# web_socket_lines BIND PORT: lighttpd's configuration for the addresses beside BIND that
# the keeper holds (web_addresses), so that lighttpd serves each socket it is handed.
web_socket_lines() {
  local address
  for address in $(web_addresses "$1" "$2"); do
    [ "$address" = "$(listen_address "$1" "$2")" ] && continue
    echo "\$SERVER[\"socket\"] == \"$address\" { }"
  done
}

# listener_addresses PID: the addresses the keeper PID listens on, one a line, sorted, as
# listen_address writes them.
listener_addresses() {
  ss -Htlnp 2>/dev/null | grep -F "pid=$1," | awk '{ a = $4; sub(/^\*:/, "[::]:", a); print a }' | sort -u
}

# probe_host BIND: where this machine reaches a server listening on BIND.
probe_host() {
  case $1 in 0.0.0.0) echo 127.0.0.1 ;; ::) echo ::1 ;; *) echo "$1" ;; esac
}

# web_answers HOST PORT: true when a web server answers an HTTP request there (3 s at most).
web_answers() {
  local host=$1 port=$2
  (
    exec 2>/dev/null
    exec 8</dev/tcp/"$host"/"$port" || exit 1
    printf 'GET /tesquill/ HTTP/1.0\r\nHost: %s\r\n\r\n' "$host" >&8 || exit 1
    IFS= read -r -t 3 line <&8 || exit 1
    [[ $line == HTTP/* ]]
  )
}

# port_holders PORT [PID...]: one line for each process but PIDs with a TCP socket on
# local port PORT, at any address: "process PID (PROGRAM) of the account ACCOUNT";
# nothing when none shows.
port_holders() {
  local port=$1 pid
  shift
  for pid in $(ss -Htanp "( sport = :$port )" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -un); do
    [[ " $* " == *" $pid "* ]] && continue
    echo "process $pid ($(shown_word "$(process_name "$pid")")) of the account $(process_account "$pid")"
  done
}

# say_port_taken PORT WHAT HOLDERS: says that PORT is held by another program, naming its
# processes and their accounts (HOLDERS, from port_holders; empty: none shows).
say_port_taken() {
  local port=$1 what=$2 holders=$3
  if [ -n "$holders" ]; then
    echo "Port $port, $what, is held by another program: $(echo "$holders" | paste -sd ';' | sed 's/;/; /g')." >&2
    echo "Nothing was started on it: an account that holds the web port would receive the" >&2
    echo "administrators' passwords. End that program (or give another port, KVT_WEB_PORT)," >&2
    echo "then start again; a port below 1024 no other account can take (docs/administration.md)." >&2
  else
    echo "Port $port, $what, is taken (a socket that names no process: bound and not listening," >&2
    echo "or closing). Nothing was started on it; ss -tanp shows what holds it." >&2
  fi
}

# our_web_pids STATE ACCOUNT: the processes of ours that hold the web port: the keeper and
# the lighttpd it started, and a lighttpd an earlier layout started alone.
our_web_pids() {
  local listener pid
  if listener=$(listener_pid "$1"); then
    echo "$listener"
    pgrep -P "$listener" || true
  fi
  if pid=$(recorded_pid lighttpd "$1/lighttpd.pid" "$2" root); then echo "$pid"; fi
}

# web_port_free STATE PORT ACCOUNT: true when no process but ours (our_web_pids) has a
# socket on the web server's port PORT, at any address; otherwise says who does
# (say_port_taken). Asked at every start and restart, also while our keeper holds the
# port: an account that listens on an address the keeper does not hold (another
# loopback address) is found too.
web_port_free() {
  local holders
  # shellcheck disable=SC2046 # one word per process id
  holders=$(port_holders "$2" $(our_web_pids "$1" "$3"))
  [ -z "$holders" ] && return 0
  say_port_taken "$2" "the web server's (KVT_WEB_PORT)" "$holders"
  return 1
}

# hold_keeper LISTENER: the keeper LISTENER starts no lighttpd until SIGUSR1 (it would
# start one again when the one it runs ends). A keeper that is still
# systemd-socket-activate has started none yet.
hold_keeper() {
  [ "$(process_name "$1")" != kvtweblisten ] || kill -USR2 "$1" 2>/dev/null || true
}

# stop_web STATE ACCOUNT [KEEP]: stops lighttpd and, without KEEP, the web port's keeper
# (so the port is free), and a lighttpd an earlier layout started alone (lighttpd.pid).
stop_web() {
  local state=$1 account=$2 keep=${3:-} listener pid status=0
  listener=$(listener_pid "$state") || status=$?
  if refused_record "$status" "$state/weblisten.pid"; then
    hold_keeper "$listener"
    if pid=$(web_server_pid "$listener"); then stop_process lighttpd "$pid" || true; fi
    if [ -z "$keep" ]; then
      stop_process "the web port's keeper" "$listener" || true
      remove_name "$state/weblisten.pid"
    fi
  fi
  stop_recorded lighttpd lighttpd "$state/lighttpd.pid" "$account" root
}

# web_hosts ADDRESSES: where this machine reaches a server listening on each of ADDRESSES
# (web_addresses), one a line: "HOST PORT".
web_hosts() {
  local address host
  for address in $1; do
    host=${address%:*}
    host=${host#[}
    host=${host%]}
    echo "$(probe_host "$host") ${address##*:}"
  done
}

# start_web STATE CONFIG BIND PORT ACCOUNT KEEPER: lighttpd serving CONFIG on BIND:PORT
# and the loopback addresses (web_addresses) behind the web port's keeper KEEPER
# (scripts/lib/kvtweblisten). Another account with a socket on the port, at any address,
# stops it first (web_port_free). A keeper of ours that already holds those addresses
# keeps the port while its lighttpd is stopped and a new one is started; otherwise the
# keeper before (other addresses) and any lighttpd of an earlier layout are stopped, and
# a new keeper binds the port. True once the new lighttpd answers at every address.
# Otherwise said, with what was started in run_started for fail_start: status 2 when
# another program holds the port, else 1.
start_web() {
  local state=$1 config=$2 bind=$3 port=$4 account=$5 keeper=$6 addresses listener="" old="" pid host
  local address listen=() answered at_port deadline
  addresses=$(web_addresses "$bind" "$port")
  web_port_free "$state" "$port" "$account" || return 2
  if listener=$(listener_pid "$state") && [ "$(listener_addresses "$listener")" != "$addresses" ]; then
    stop_web "$state" "$account"
    listener=""
  fi
  if [ -n "$listener" ]; then
    hold_keeper "$listener"
    if old=$(web_server_pid "$listener"); then stop_process lighttpd "$old" || true; fi
  fi
  stop_recorded lighttpd lighttpd "$state/lighttpd.pid" "$account" root
  if [ -n "$listener" ]; then
    # A keeper that has had no connection yet is still systemd-socket-activate: it
    # starts lighttpd once the probe below connects.
    [ "$(process_name "$listener")" != kvtweblisten ] || kill -USR1 "$listener"
  else
    web_port_free "$state" "$port" "$account" || return 2
    for address in $addresses; do listen+=(-l "$address"); done
    start_logged "$state" weblisten systemd-socket-activate "${listen[@]}" "$keeper" "$config" "$state/error.log"
    listener=$(cat "$state/weblisten.pid")
    run_started+=(weblisten)
    for _ in $(seq 100); do
      [ "$(grep -c '^Listening on' "$state/weblisten.out")" -ge $((${#listen[@]} / 2)) ] && break
      process_lives "$listener" || break
      sleep 0.1
    done
    if [ "$(grep -c '^Listening on' "$state/weblisten.out")" -lt $((${#listen[@]} / 2)) ]; then
      echo "The web port's keeper (process $listener) could not listen on $(echo "$addresses" | paste -sd ' '); what it wrote:" >&2
      show_tail "$state/weblisten.out" >&2
      say_port_taken "$port" "the web server's (KVT_WEB_PORT)" "$(port_holders "$port" "$listener")"
      return 2
    fi
  fi
  run_started+=(lighttpd)
  # The first connection also hands the sockets to the keeper (systemd-socket-activate).
  # 15 seconds at most: a lighttpd that ends at once is started again meanwhile.
  deadline=$((SECONDS + 15))
  while [ "$SECONDS" -lt "$deadline" ]; do
    answered=yes
    while read -r host at_port; do
      web_answers "$host" "$at_port" || answered=no
    done < <(web_hosts "$addresses")
    if [ "$answered" = yes ] && pid=$(web_server_pid "$listener") && [ "$pid" != "$old" ]; then
      return 0
    fi
    process_lives "$listener" || break
    sleep 0.3
  done
  echo "lighttpd did not start on $(echo "$addresses" | paste -sd ' '); what it wrote ($state/weblisten.out, $state/error.log):" >&2
  show_tail "$state/weblisten.out" >&2
  show_tail "$state/error.log" >&2
  return 1
}

# --- The logs, turned over while the services run -----------------------------------------
# turn_over_logs STATE: turns the web server's error log and the sign-on service's output
# over while they run (scripts/run turn-over-logs), each replacing the one before:
# error.log is kept as error.log.1 and made anew, empty, a file of the account lighttpd
# runs as (turn_over), and the lighttpd the web port's keeper runs is told to open it
# again (SIGHUP; it opens it as that account). scripts/run records the keeper, not
# lighttpd (lighttpd writes no pid file here), so lighttpd is found as the keeper's
# child. kvtwebauth.out is copied to kvtwebauth.out.1 and emptied: kvtwebauth writes at
# its end, so it goes on from the start (a line written between the copy and the
# emptying is lost). With no lighttpd of ours running, its log is left to the next
# start, which turns it over.
turn_over_logs() {
  local state=$1 listener web uid account out=$1/kvtwebauth.out
  if listener=$(listener_pid "$state" 2>/dev/null) && web=$(web_server_pid "$listener"); then
    # lighttpd's own account, as the kernel has it (once it gives up root, /proc/PID
    # itself may stay root's).
    uid=$(awk '/^Uid:/ { print $3 }' "/proc/$web/status" 2>/dev/null)
    if ! account=$(id -nu -- "$uid" 2>/dev/null); then
      echo "lighttpd (process $web) has ended or runs as no account: its error log was left as it is." >&2
      return 1
    fi
    turn_over "$state" error.log "$account"
    kill -HUP "$web"
    echo "The web server's error log is $state/error.log.1 now; lighttpd (process $web) writes a new $state/error.log."
  else
    echo "lighttpd does not run: its error log ($state/error.log) is turned over at the next start."
  fi
  if [ -f "$out" ] && [ ! -L "$out" ]; then
    write_new "$out.1" 0640 <"$out"
    truncate -s 0 -- "$out"
    echo "The sign-on service's output is $out.1 now; kvtwebauth.out goes on empty."
  fi
}

# --- What one local account may hold of the web server -----------------------------------------
# limit_table STATE: the name of the nftables table of the install whose state folder is
# STATE: "kvtweb_" and the first 16 hexadecimal digits of the SHA-256 of the folder's
# absolute path. Each checkout's run has its own, whatever port it serves: another
# checkout's start or stop never touches it.
limit_table() {
  local digest
  digest=$(printf '%s' "$(realpath -m -- "$1")" | sha256sum)
  echo "kvtweb_${digest:0:16}"
}

# limit_accounts STATE PORT LIMIT: each local account but root opens at most LIMIT
# connections at once to the web port PORT, at any address of this machine: one more is
# refused at once (a TCP reset). The kernel counts them (nftables, the table inet
# named after the state folder STATE, limit_table: conntrack's count of a connection's
# packets sent by a socket of the account, meta skuid), so one account can hold no more
# than LIMIT of lighttpd's connections however it opens them (slow heads, idle
# connections opened again, from any loopback address). Clients from other machines
# have no local account and are not counted. A start gives its LIMIT (the table made
# anew for its PORT); LIMIT 0 takes the table away (a stop, a start without a limit, a
# start that failed with nothing left running): only this install's own table, so
# one a failed start left goes at the next start or stop, and another checkout's stays.
# A table of the earlier naming for PORT (inet kvtweb_PORT) goes at a start on PORT:
# this start holds the port, so no other system serves it. Without nft, or when the
# kernel refuses the table, says so and goes on: lighttpd's own bounds are then all
# there is.
limit_accounts() {
  local state=$1 port=$2 limit=$3 table said
  table=$(limit_table "$state")
  if ! command -v nft >/dev/null; then
    [ "$limit" -eq 0 ] || echo "No per-account limit on port $port: nft (package nftables) is not installed." >&2
    return 0
  fi
  if [ "$limit" -eq 0 ]; then
    nft delete table inet "$table" 2>/dev/null || true
    return 0
  fi
  nft delete table inet "kvtweb_$((10#$port))" 2>/dev/null || true
  # One already there with this limit stays, with the connections it counts; another is
  # made anew in one step (the table emptied and filled again).
  nft list table inet "$table" 2>/dev/null | grep -qF "tcp dport $port meta skuid != 0 ct state new add @per_account { meta skuid ct count over $limit }" && return 0
  if ! said=$(nft -f - 2>&1 <<END
table inet $table
delete table inet $table
table inet $table {
  set per_account {
    type uid
    size 65536
    flags dynamic
  }
  chain output {
    type filter hook output priority filter; policy accept;
    tcp dport $port meta skuid != 0 ct state new add @per_account { meta skuid ct count over $limit } reject with tcp reset
  }
}
END
  ); then
    echo "No per-account limit on port $port: nft refused the table inet $table: $(shown_word "$said")" >&2
  fi
}

# --- What runs, and a start that fails -----------------------------------------------------
# running_services STATE ACCOUNT: one line for each service of ours that runs now.
running_services() {
  local state=$1 account=$2 listener="" web="" pid
  if listener=$(listener_pid "$state" 2>/dev/null); then
    if web=$(web_server_pid "$listener"); then
      echo "  lighttpd (process $web), the web administration, behind the web port's keeper (process $listener)"
    else
      echo "  the web port's keeper (process $listener) holds $(listener_addresses "$listener" | paste -sd ' ') with no web server behind it"
    fi
  fi
  if pid=$(recorded_pid lighttpd "$state/lighttpd.pid" "$account" root 2>/dev/null) && [ "$pid" != "$web" ]; then
    echo "  lighttpd (process $pid), started alone by an earlier scripts/run"
  fi
  if pid=$(recorded_pid kvtwebauth "$state/kvtwebauth.pid" root 2>/dev/null); then
    echo "  the sign-on service kvtwebauth (process $pid)"
  fi
  if pid=$(recorded_pid tlld "$state/tlld.pid" root 2>/dev/null); then
    echo "  tlld (process $pid)"
  fi
}

# fail_start STATE ACCOUNT WHAT: the start failed (WHAT, in words; the cause was said
# before): stops what this run started, newest first, says what runs now, exits 1.
fail_start() {
  local state=$1 account=$2 what=$3 i running
  echo >&2
  echo "The start failed: $what." >&2
  for ((i = ${#run_started[@]} - 1; i >= 0; i--)); do
    case ${run_started[i]} in
      lighttpd) stop_web "$state" "$account" keep >&2 ;;
      weblisten) stop_web "$state" "$account" >&2 ;;
      kvtwebauth) stop_recorded kvtwebauth kvtwebauth "$state/kvtwebauth.pid" root >&2 ;;
      tlld) stop_recorded tlld tlld "$state/tlld.pid" root >&2 ;;
    esac
  done
  running=$(running_services "$state" "$account")
  if [ -n "$running" ]; then
    echo "What this run started was stopped again. Running now:" >&2
    echo "$running" >&2
  else
    limit_accounts "$state" 0 0  # nothing of this install runs: its limit goes too
    echo "What this run started was stopped again: nothing of Tessel Manager runs now." >&2
  fi
  exit 1
}

# --- The start -------------------------------------------------------------------------------
# start_services STATE ACCOUNT CONFIG BIND PORT KEEPER SIGNON TLLD TLLD_PORT REGISTRY [LIMIT]:
# (re)starts the sign-on service SIGNON (its socket STATE/signon/socket), lighttpd with
# CONFIG on BIND:PORT behind the keeper KEEPER (start_web), and tlld TLLD on TLLD_PORT with
# the registry REGISTRY, when it is installed; each checked to be up, once no other
# program holds the web port. LIMIT: each local account's connections to the port
# (limit_accounts; none given: left as it is). Sets tlld_runs (yes or no: not
# installed). A start that fails ends the run (fail_start, exit 1).
start_services() {
  local state=$1 account=$2 config=$3 bind=$4 port=$5 keeper=$6 signon=$7 tlld=$8 tlld_port=$9
  local registry=${10} limit=${11:-} socket=$1/signon/socket status=0
  # A port another program holds, at any address, stops the start before anything is
  # stopped or started; so it does while our keeper holds the port (a restart).
  if ! web_port_free "$state" "$port" "$account"; then
    echo "The start was refused: nothing was stopped or started." >&2
    exit 1
  fi
  [ -z "$limit" ] || limit_accounts "$state" "$port" "$limit"
  stop_recorded kvtwebauth kvtwebauth "$state/kvtwebauth.pid" root
  signon_folder "$state/signon" "$account"
  remove_name "$socket"  # a socket left by a run before
  start_logged "$state" kvtwebauth "$signon" -s "$socket"
  run_started+=(kvtwebauth)
  if ! wait_for_socket "$socket" "$(cat "$state/kvtwebauth.pid")"; then
    echo "The sign-on service kvtwebauth did not start; what it wrote ($state/kvtwebauth.out):" >&2
    show_tail "$state/kvtwebauth.out" >&2
    fail_start "$state" "$account" "the sign-on service kvtwebauth did not start"
  fi

  # The web port's keeper (root) holds the port across restarts: no other account can
  # take it while lighttpd starts again (scripts/lib/kvtweblisten).
  start_web "$state" "$config" "$bind" "$port" "$account" "$keeper" || status=$?
  if [ "$status" -eq 2 ]; then
    fail_start "$state" "$account" "another program holds the web server's port $port"
  elif [ "$status" -ne 0 ]; then
    fail_start "$state" "$account" "the web server did not start on port $port"
  fi

  stop_recorded tlld tlld "$state/tlld.pid" root
  tlld_runs=no
  [ -e "$tlld" ] || [ -L "$tlld" ] || return 0
  runnable tlld "$tlld" || fail_start "$state" "$account" "tlld cannot run, so the terminals could not sign on"
  # The output of the run before stays as tlld.out.1.
  run_started+=(tlld)
  if ! KVT_REGISTRY=$registry start_tlld "$state" "$tlld" "$tlld_port"; then
    echo "Mend what tlld names (a port another program holds: stop that program, or give" >&2
    echo "another port, KVT_TLLD_PORT=2561 scripts/run start), then scripts/run start again." >&2
    fail_start "$state" "$account" "tlld did not start on port $tlld_port"
  fi
  tlld_runs=yes
}
