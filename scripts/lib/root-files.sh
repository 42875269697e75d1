# What scripts/run writes as root, kept apart so tests/run can run the same code on a
# folder of its own. Sourced; it defines functions only.
#
# Everything root writes belongs to root: a folder root writes into is root's (no other
# account can put a link or a file there), a name root writes is cleared of anything
# that is no plain file of root's, and a file is made new without following a link
# (under a new name, renamed into place; or opened exclusively).

# own_folder DIR ACCOUNT MODE: DIR, in a folder of root's, is a folder of ACCOUNT's and
# nothing else; a link or a file in its place is removed first, never followed.
own_folder() {
  local dir=$1 account=$2 mode=$3
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then rm -f -- "$dir"; fi
  mkdir -p -- "$dir"
  chown -h "$account:$account" -- "$dir"
  chmod "$mode" -- "$dir"
}

# root_folder DIR: DIR is a folder of root's (mode 0755).
root_folder() { own_folder "$1" root 0755; }

# clear_name PATH UID: PATH is a plain file of UID's with one link, or nothing: whatever
# else stands there (a link, a FIFO, a folder, another account's file, a second name of
# another file) is removed.
clear_name() {
  local path=$1 uid=$2
  if [ -L "$path" ]; then
    rm -f -- "$path"
  elif [ -e "$path" ] && { [ ! -f "$path" ] || [ "$(stat -c '%u %h' -- "$path")" != "$uid 1" ]; }; then
    rm -rf -- "$path"
  fi
}

# clear_names DIR NAME...: in DIR, a folder of root's, each NAME is a plain file of
# root's with one link, or nothing: whatever else stands there (a link, a FIFO, a
# folder, another account's file, a second name of another file) is removed.
clear_names() {
  local dir=$1 name
  shift
  for name in "$@"; do clear_name "$dir/$name" 0; done
}

# account_file DIR NAME ACCOUNT MODE: in DIR, a folder of root's, NAME is a plain file of
# ACCOUNT's with one link, made empty (exclusively) when anything else stood there: for
# a file that a program writes after it has given up root (lighttpd's error log).
account_file() {
  local path=$1/$2 account=$3 mode=$4
  clear_name "$path" "$(id -u -- "$account")"
  if [ ! -e "$path" ]; then
    (set -o noclobber; : >"$path")
    chown -h "$account:$account" -- "$path"
    chmod "$mode" -- "$path"
  fi
}

# write_new FILE MODE: standard input becomes FILE, made under a new name beside it
# (mktemp makes it exclusively) and renamed over it, so a link at FILE is replaced,
# never followed.
write_new() {
  local file=$1 mode=$2 work
  work=$(mktemp -- "$file.XXXXXX")
  cat >"$work"
  chmod "$mode" -- "$work"
  mv -f -T -- "$work" "$file"
}

# take_state STATE ACCOUNT: the web server's and tlld's state folder is root's, with
# the empty document root; the web server's upload folder and its error log (which it
# opens once it runs as ACCOUNT) are ACCOUNT's. An earlier layout gave the folder to
# ACCOUNT: it is taken back and the names root writes there are cleared.
take_state() {
  local state=$1 account=$2
  root_folder "$state"
  clear_names "$state" lighttpd.pid tlld.pid lighttpd.conf tlld.out tlld.out.1
  root_folder "$state/docroot"
  own_folder "$state/upload" "$account" 0700
  account_file "$state" error.log "$account" 0640
}

# start_logged STATE NAME COMMAND...: starts COMMAND in the background with its output
# in STATE/NAME.out, made new and exclusively (noclobber: a name that exists fails),
# readable by root's group only; the output of the run before is kept as NAME.out.1,
# the name tlld itself turns its output over to. The process id goes to STATE/NAME.pid.
start_logged() {
  local state=$1 name=$2
  shift 2
  clear_names "$state" "$name.out" "$name.out.1" "$name.pid"
  if [ -f "$state/$name.out" ]; then mv -f -T -- "$state/$name.out" "$state/$name.out.1"; fi
  (
    set -o noclobber
    umask 027
    exec nohup "$@" >"$state/$name.out" 2>&1
  ) &
  echo $! | write_new "$state/$name.pid" 0644
}

# event_log_folders COMMON ACCOUNT PAGES TLLD: the event log's common folder COMMON is
# root's; the pages write their records into PAGES, a folder of ACCOUNT's, and tlld
# into TLLD, a folder of root's, so the web account cannot rewrite the login service's
# records. A source's records that an earlier layout kept in COMMON move to its folder.
event_log_folders() {
  local common=$1 account=$2 pages=$3 tlld=$4 source folder old owner
  root_folder "$common"
  for source in kvtcgi tlld; do
    if [ "$source" = kvtcgi ]; then
      folder=$pages owner=$account
      own_folder "$folder" "$account" 0750
    else
      folder=$tlld owner=root
      root_folder "$folder"
    fi
    old="$common/$source.evt"
    if [ "$folder" != "$common" ] && [ -f "$old" ] && [ ! -L "$old" ] && [ ! -e "$folder/$source.evt" ]; then
      mv -T -- "$old" "$folder/$source.evt"
      chown -h "$owner:$owner" -- "$folder/$source.evt"
      chmod 0640 -- "$folder/$source.evt"
    fi
  done
}
