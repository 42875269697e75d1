# What scripts/run sets up as root for the web sign-on service (kvtwebauth), kept apart
# so tests/run can run the same code. Sourced after root-files.sh; functions only.

# leave_shadow ACCOUNT [PREFIX]: ACCOUNT is no member of the group "shadow". An earlier
# layout made the web account one, so that PAM in the web server could read every
# account's password hash; the sign-on service checks the passwords now. PREFIX: the
# folder whose etc/ holds the account files instead of /etc (tests).
leave_shadow() {
  local account=$1 prefix=${2:-} members
  members=$(awk -F: '$1 == "shadow" { print $4 }' "$prefix/etc/group")
  if [[ ",$members," == *",$account,"* ]]; then
    usermod ${prefix:+--prefix "$prefix"} --remove --groups shadow "$account"
    echo "Took $account out of the group shadow: the web server reads no password hashes."
  fi
}

# signon_folder DIR ACCOUNT: DIR, the folder of the sign-on service's socket, is root's
# with ACCOUNT's group, mode 0750, so only root and the web server (running as ACCOUNT)
# reach the socket; a link or a file in its place is removed first, never followed.
signon_folder() {
  local dir=$1 account=$2
  own_folder "$dir" root 0750
  chgrp -h -- "$account" "$dir"
}

# wait_for_socket PATH PID: waits (10 seconds at most) until the service PID listens at
# PATH; false when it ended or did not.
wait_for_socket() {
  local path=$1 pid=$2
  for _ in $(seq 100); do
    [ -S "$path" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
