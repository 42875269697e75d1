# The tests' check that no descriptor of root's crosses to another account. Sourced;
# functions only.

# crossing ACCOUNT: one line for each descriptor that a process of ACCOUNT holds on a
# file the account could not open so itself: root's run lock, a log of root's, a
# terminal of root's, a folder only root may read. "PID (PROGRAM) descriptor N: TARGET".
# Sockets, pipes and the like are the program's own or handed on purpose (the web
# port's sockets, the programs' pipes); a file of the account's, or one it may open
# so (/dev/null, a page it serves), is its own.
crossing() {
  local account=$1 uid groups pid entry target owner group mode flags need perm
  uid=$(id -u "$account")
  groups=" $(id -G "$account") "
  for pid in $(pgrep -u "$account" || true); do
    for entry in /proc/"$pid"/fd/*; do
      target=$(readlink "$entry" 2>/dev/null) || continue
      case $target in socket:* | pipe:* | anon_inode:*) continue ;; esac
      read -r owner group mode < <(stat -L -c '%u %g %a' -- "$entry" 2>/dev/null) || continue
      flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$pid/fdinfo/${entry##*/}" 2>/dev/null) || continue
      [ -n "$flags" ] || continue
      case $((8#$flags & 3)) in 0) need=4 ;; 1) need=2 ;; *) need=6 ;; esac
      if [ "$owner" = "$uid" ]; then
        perm=$((8#$mode >> 6 & 7))
      elif [[ $groups == *" $group "* ]]; then
        perm=$((8#$mode >> 3 & 7))
      else
        perm=$((8#$mode & 7))
      fi
      [ $((perm & need)) -eq "$need" ] ||
        echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null)) descriptor ${entry##*/}: $target"
    done
  done
}
