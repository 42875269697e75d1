#!/usr/bin/env bash
# How scripts/run starts tlld (scripts/lib/tlld.sh, the very function it runs), over a
# small installation of the test's own: a start that serves is said to; a port another
# program holds, and a FIFO at either settings file, end the start with the cause in
# tlld's own words (the port named, the file named), no tlld left and no pid file, and
# without waiting on the FIFO.
set -euo pipefail
lib_dir=$1 tlld=$2 kvtreg=$3 catalogue=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_run_tlld_XXXXXX")
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  if [ -f "$work/state/tlld.pid" ]; then kill "$(cat "$work/state/tlld.pid")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
. "$lib_dir/root-files.sh"
# shellcheck source=/dev/null
. "$lib_dir/tlld.sh"

tessel="$work/tessel"
mkdir -p "$tessel/davirizu/bin" "$tessel/prodbase/configs" "$tessel/userbase/home" \
         "$tessel/userbase/users" "$work/log" "$work/state"
good_settings() {
  cat >"$tessel/davirizu/bin/tlldnt.cfg" <<'END'
kvt_userconfig_mount_type = MOUNT_TFTP
kvt_userconfig_directory = /tessel/userbase/users
kvt_prod_sysdefaults_directory = /tessel/prodbase
home_mount_type = MOUNT_RFS
home_directory = /tessel/userbase/home/%s
END
  rm -f "$tessel/prodbase/configs/tllduser.cfg"
  echo "loop = server-lo 127.0.0.0 255.0.0.0" >"$tessel/prodbase/configs/tllduser.cfg"
}
export KVT_REGISTRY="$work/registry.ini"
product='SOFTWARE\Corvel\Corvel Tessel Manager\CurrentVersion'
"$kvtreg" set "$product" Location string "$tessel"
"$kvtreg" set "$product" InstallLcid dword 0x0409
"$kvtreg" set "$product" EventLogDir string "$work/log"
"$kvtreg" set 'SYSTEM\CurrentControlSet\Control\ProductOptions' ProductType string ServerNT
"$kvtreg" set 'SYSTEM\CurrentControlSet\Services\EventLog\Application\tlld' EventMessageFile string "$catalogue"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'
}

# --- A start that serves. ---
good_settings
port=$(free_port)
KVT_TLLD_PORT=$port start_tlld "$work/state" "$tlld" "$port" || fail "a good start was taken for failed"
pid=$(cat "$work/state/tlld.pid")
[ "$(cat "/proc/$pid/comm")" = tlld ] || fail "no tlld behind the pid file"
kill "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
rm -f "$work/state/tlld.pid"

# expect_no_start PORT TEXT: the start fails, says so with TEXT from tlld's output, and
# leaves neither a tlld nor its pid file.
expect_no_start() {
  local port=$1 text=$2 said status=0
  said=$(KVT_TLLD_PORT=$port start_tlld "$work/state" "$tlld" "$port" 2>&1) || status=$?
  echo "$said"
  [ "$status" -ne 0 ] || fail "the start was said to succeed ($text)"
  [[ $said =~ tlld\ \(process\ ([0-9]+)\)\ did\ not\ start\ on\ port\ $port\;\ what\ it\ wrote ]] ||
    fail "no word that tlld did not start"
  ! kill -0 "${BASH_REMATCH[1]}" 2>/dev/null || fail "the tlld started is left"
  grep -qF "$text" <<<"$said" || fail "the cause is not named: $text"
  [ ! -e "$work/state/tlld.pid" ] || fail "a pid file stayed"
}

# --- A port another program listens on. ---
port=$(free_port)
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("", int(sys.argv[1]))); s.listen(1); print("held", flush=True); time.sleep(300)' \
  "$port" >"$work/holder.out" &
holder=$!
for _ in $(seq 100); do grep -q held "$work/holder.out" && break; sleep 0.1; done
expect_no_start "$port" "TLL7170: Port $port is already in use"
kill "$holder"
holder=""

# --- A FIFO at either settings file (the subnet table lies in the web account's folder). ---
for file in prodbase/configs/tllduser.cfg davirizu/bin/tlldnt.cfg; do
  good_settings
  rm -f "$tessel/$file"
  mkfifo "$tessel/$file"
  expect_no_start "$(free_port)" "TLL7171: The settings file $tessel/$file could not be read: it is a FIFO"
done
echo "PASS"
