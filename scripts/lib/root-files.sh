# What scripts/run writes as root, kept apart so tests/run can run the same code on a
# folder of its own. Sourced; it defines functions only.
#
# Everything root writes belongs to root: a folder root writes into is root's (no other
# account can put a link or a file there), a name root writes is cleared of anything
# that is no plain file of root's, and a file is made new without following a link
# (under a new name, renamed into place; or opened exclusively).

# The folder of these scripts (start-as, kvtweblisten), as an absolute path.
kvt_lib=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)

# --- What another account wrote, as root prints it -----------------------------------------
# shown: standard input as root prints it when another account wrote it (the web
# server's error log, a service's output, a process's name, a name in a folder the web
# account writes): escaped as the system's logs escape text, "\xhh" in lower-case digits
# for each byte of a control character (below 0x20 but the line feed that ends a line,
# DEL, the C1 controls U+0080-U+009F), of a format character (Unicode's Cf: a
# bidirectional mark, a zero-width space), of a line or paragraph separator, and of
# what is no valid UTF-8. So nothing another account wrote acts on root's terminal
# (clears it, sets its title, types into it). A backslash stays: an escape a log wrote
# reads as it was written (tlld.out's "a\x1b[2Jb"), not escaped a second time. Every
# print of such text passes here: a name found in a folder another account writes (a
# file's and a folder's alike), a path below such a folder, an account's name.
shown() {
  LC_ALL=C perl -pe 'BEGIN {
      @format = (0xad, 0xad, 0x600, 0x605, 0x61c, 0x61c, 0x6dd, 0x6dd, 0x70f, 0x70f, 0x890, 0x891, 0x8e2, 0x8e2,
        0x180e, 0x180e, 0x200b, 0x200f, 0x2028, 0x202e, 0x2060, 0x2064, 0x2066, 0x206f, 0xfeff, 0xfeff,
        0xfff9, 0xfffb, 0x110bd, 0x110bd, 0x110cd, 0x110cd, 0x13430, 0x1343f, 0x1bca0, 0x1bca3,
        0x1d173, 0x1d17a, 0xe0001, 0xe0001, 0xe0020, 0xe007f);
      sub escaped { join "", map { sprintf "\\x%02x", ord } split //, $_[0] }
      sub character {
        my ($bytes) = @_;
        my $text = $bytes;
        utf8::decode($text);
        my $code = ord $text;
        return escaped($bytes) if $code < 0xa0;
        for (my $i = 0; $i < @format; $i += 2) {
          return escaped($bytes) if $code >= $format[$i] && $code <= $format[$i + 1];
        }
        return $bytes;
      }
    }
    s/([\x00-\x09\x0b-\x1f\x7f])|([\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})|([\x80-\xff])/defined $2 ? character($2) : escaped($&)/ge'
}

# shown_word TEXT: TEXT as shown prints it, a line feed in it escaped too (for a name in
# a sentence).
shown_word() { printf '%s' "$1" | shown | sed -z 's/\n/\\x0a/g'; }

# show_tail FILE: the last 20 lines of FILE (of its last 64 KiB at most), each indented
# two spaces, as shown prints them.
show_tail() { tail -c 65536 -- "$1" 2>/dev/null | tail -n 20 | shown | sed 's/^/  /'; }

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

# remove_name PATH: PATH, a name in a folder of root's (a pid file of the state folder),
# is gone; a link there is removed, never followed.
remove_name() {
  local path=$1
  rm -f -- "$path"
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

# lock_is_safe PATH UID: the lock file rule of ntshim/locks/lock_file.h (unsafeBecause):
# a plain file with one name, UID's, and no access for group or others (its owner's own
# bits are its owner's: 0600 as made, 0400 or 0700 as well).
lock_is_safe() {
  local owner links mode
  read -r owner links mode < <(stat -c '%u %h %a' -- "$1")
  [ "$owner" = "$2" ] && [ "$links" = 1 ] && (((8#$mode & 8#077) == 0))
}

# lock_file DIR NAME ACCOUNT: in DIR, a folder of root's, NAME is a lock file only its
# holders can open: a plain file of ACCOUNT's with one name and mode 0600 (so only
# ACCOUNT and root can open it, and no other account can hold the lock). One that is
# already so stays, with whoever holds it now; anything else there (a file others can
# open, another account's, a link, a FIFO) is removed and the lock file made anew.
lock_file() {
  local path=$1/$2 account=$3 uid
  uid=$(id -u -- "$account")
  if [ -e "$path" ] || [ -L "$path" ]; then
    if [ -L "$path" ] || [ ! -f "$path" ] || ! lock_is_safe "$path" "$uid"; then
      echo "Made the lock $(shown_word "$path") anew: $(what_stands "$path") stood there, which other accounts could open or hold." >&2
      rm -rf -- "$path"
    fi
  fi
  if [ ! -e "$path" ]; then
    (set -o noclobber; umask 077; : >"$path")
    chown -h "$account:$account" -- "$path"
    chmod 0600 -- "$path"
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
  clear_names "$state" lighttpd.pid tlld.pid kvtwebauth.pid weblisten.pid lighttpd.conf tlld.out tlld.out.1
  root_folder "$state/docroot"
  own_folder "$state/upload" "$account" 0700
  account_file "$state" error.log "$account" 0640
}

# turn_over DIR NAME ACCOUNT: the log DIR/NAME, a file of ACCOUNT's that a program opens
# once it has given up root (lighttpd's error log), is kept as NAME.1, replacing the
# one before, and NAME starts anew, empty (account_file). For a program
# that is stopped, or that is told to open its log again (lighttpd: SIGHUP).
turn_over() {
  local dir=$1 name=$2 account=$3
  account_file "$dir" "$name" "$account" 0640
  clear_name "$dir/$name.1" "$(id -u -- "$account")"
  mv -f -T -- "$dir/$name" "$dir/$name.1"
  account_file "$dir" "$name" "$account" 0640
}

# start_logged STATE NAME COMMAND...: starts COMMAND in the background with its output
# in STATE/NAME.out, made new and exclusively (noclobber: a name that exists fails),
# readable by root's group only; the output of the run before is kept as NAME.out.1,
# the name tlld itself turns its output over to. The output is written at the file's
# end, so the file can be emptied while COMMAND runs (a copy, then truncate) without
# leaving a hole where the old lines were. The process id goes to STATE/NAME.pid.
# COMMAND starts through start-as (scripts/lib/start-as), handed its standard input
# (/dev/null), its output and the descriptor keep_fd names, if set, and nothing else of
# the run's (its lock, what the caller had open).
start_logged() {
  local state=$1 name=$2
  shift 2
  clear_names "$state" "$name.out" "$name.out.1" "$name.pid"
  if [ -f "$state/$name.out" ]; then mv -f -T -- "$state/$name.out" "$state/$name.out.1"; fi
  (
    set -o noclobber
    umask 027
    : >"$state/$name.out"
    exec nohup "$kvt_lib/start-as" root --keep "${keep_fd:-0}" -- "$@" </dev/null >>"$state/$name.out" 2>&1
  ) &
  echo $! | write_new "$state/$name.pid" 0644
}

# kept_outputs STATE NAME...: those of NAME... (a NAME.1 or NAME.out.1 of turn_over,
# start_logged or tlld's own turnover) that stand in STATE holding something, joined
# by ", "; nothing when none does, as after a first run. What root says was kept from
# the run before names only these.
kept_outputs() {
  local state=$1 name kept=
  shift
  for name in "$@"; do
    if [ -s "$state/$name" ]; then kept+="${kept:+, }$name"; fi
  done
  printf '%s' "$kept"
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
    # Only a plain file with one name moves, given its owner while it is still in the
    # common folder (root's): once in the source's folder, its name is that folder
    # owner's to change.
    if [ "$folder" != "$common" ] && [ -f "$old" ] && [ ! -L "$old" ] && [ "$(stat -c %h -- "$old")" = 1 ] &&
       [ ! -e "$folder/$source.evt" ] && [ ! -L "$folder/$source.evt" ]; then
      chown -h "$owner:$owner" -- "$old"
      chmod 0640 -- "$old"
      mv -T -- "$old" "$folder/$source.evt"
    fi
  done
}

# --- The install's folders -------------------------------------------------------------
# The install lays out product files in folders of root's; the web account owns only the
# folders the pages write (web_folders below). An earlier layout gave the web account
# the whole of tessel/prodbase and tessel/userbase, so product files were written into
# folders it could change: take_back gives root's folders back before the install runs.

# what_stands PATH: what is at PATH, in words, not followed.
what_stands() {
  if [ -L "$1" ]; then echo "a symbolic link"
  elif [ -p "$1" ]; then echo "a FIFO"
  elif [ -d "$1" ]; then echo "a folder of $(shown_word "$(stat -c %U -- "$1")")'s"
  elif [ -f "$1" ] && [ "$(stat -c %h -- "$1")" != 1 ]; then echo "a second name of a file (a hard link)"
  elif [ -f "$1" ]; then echo "a file"
  elif [ -e "$1" ]; then echo "a device or socket"
  else echo "nothing"; fi
}

# take_back DIR UID: DIR, in a folder of root's, is root's again with all it holds, the
# folders taken from the top down: a folder is root's (mode 0755, no access list) before
# its entries are looked at, so no other account can change them meanwhile. Whatever
# stands at a name that is no folder and no plain file with one name (a link, a FIFO, a
# second name of a file) is removed: the name only, never what it names. A plain file of
# UID's is copied into a new file of root's and renamed over the old one, so a
# descriptor UID kept open writes into nothing root keeps; the copy keeps the file's
# holes (cp --sparse=always, which finds them by SEEK_DATA and SEEK_HOLE), so a sparse
# file of terabytes UID planted takes no more of root's blocks than it holds data. What
# another account owns is left as it is and named. With TOP, only DIR itself is taken,
# not what it holds.
take_back() {
  local dir=$1 uid=$2 top=${3:-} entry owner work
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    echo "Removed $(what_stands "$dir") at $(shown_word "$dir"), a folder of root's." >&2
    rm -f -- "$dir"
    return 0
  fi
  [ -d "$dir" ] || return 0
  owner=$(stat -c %u -- "$dir")
  if [ "$owner" != 0 ] && [ "$owner" != "$uid" ]; then
    echo "Left $(shown_word "$dir") as it is: it belongs to $(shown_word "$(stat -c %U -- "$dir")"), not to root or the web account." >&2
    return 0
  fi
  chown -h root:root -- "$dir"
  setfacl -b -- "$dir"
  chmod 0755 -- "$dir"
  [ -z "$top" ] || return 0
  while IFS= read -r -d '' entry; do
    if [ -d "$entry" ] && [ ! -L "$entry" ]; then take_back "$entry" "$uid"; continue; fi
    if [ -L "$entry" ] || [ ! -f "$entry" ] || [ "$(stat -c %h -- "$entry")" != 1 ]; then
      echo "Removed $(what_stands "$entry") at $(shown_word "$entry"), a folder of root's." >&2
      rm -f -- "$entry"
      continue
    fi
    owner=$(stat -c %u -- "$entry")
    if [ "$owner" = "$uid" ]; then
      work=$(mktemp -- "$entry.XXXXXX")
      cp --sparse=always --no-preserve=all -T -- "$entry" "$work"
      chmod --reference="$entry" -- "$work"
      chmod go-w,ug-s -- "$work"
      touch -r "$entry" -- "$work"
      mv -f -T -- "$work" "$entry"
    elif [ "$owner" != 0 ]; then
      echo "Left $(shown_word "$entry") as it is: it belongs to $(shown_word "$(stat -c %U -- "$entry")")." >&2
    fi
  done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0)
}

# take_back_product TESSEL ACCOUNT: the folders of TESSEL (the install's "tessel"
# folder, root's) that an earlier layout gave ACCOUNT and that the pages do not write are
# root's again before the install writes into them: prodbase and userbase themselves,
# the shipped data prodbase/SysDef, the boot files prodbase/proms, the terminal modules
# prodbase/mods, and userbase/home, where the login service makes each user's home.
take_back_product() {
  local tessel=$1 uid
  uid=$(id -u -- "$2" 2>/dev/null) || uid=-1
  take_back "$tessel/prodbase" "$uid" top
  take_back "$tessel/userbase" "$uid" top
  take_back "$tessel/prodbase/SysDef" "$uid"
  take_back "$tessel/prodbase/proms" "$uid"
  take_back "$tessel/prodbase/mods" "$uid"
  take_back "$tessel/userbase/home" "$uid" top
}

# web_folder DIR ACCOUNT: DIR, in a folder of root's, is a folder of ACCOUNT's, which the
# pages write. Made when missing; one the install made (root's) is handed over with the
# files the install put there (plain files of root's with one name) while it is still
# root's, so nothing else can stand there. Anything but a folder at DIR (a link put
# there, a file) is refused and named: nothing is written through it.
web_folder() {
  local dir=$1 account=$2 uid owner entry
  uid=$(id -u -- "$account")
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    echo "$(shown_word "$dir") is $(what_stands "$dir"), where a folder of $account's belongs: nothing was written there." >&2
    echo "Put the folder itself there (or remove what stands there) and run again." >&2
    return 1
  fi
  if [ ! -e "$dir" ]; then mkdir -m 0755 -- "$dir"; fi
  owner=$(stat -c %u -- "$dir")
  if [ "$owner" = 0 ]; then
    while IFS= read -r -d '' entry; do
      if [ -f "$entry" ] && [ ! -L "$entry" ] && [ "$(stat -c '%u %h' -- "$entry")" = "0 1" ]; then
        chown -h "$account:" -- "$entry"
      fi
    done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0)
    chown -h "$account:" -- "$dir"
  elif [ "$owner" != "$uid" ]; then
    echo "$(shown_word "$dir") is $(what_stands "$dir"), where a folder of $account's belongs: nothing was written there." >&2
    return 1
  fi
}

# web_folders TESSEL ACCOUNT: the folders the pages write, ACCOUNT's: the terminals'
# hardware files prodbase/configs, and the system's, groups' and users' settings
# userbase/SysDef, userbase/groups and userbase/users.
web_folders() {
  local tessel=$1 account=$2 dir
  for dir in prodbase/configs userbase/SysDef userbase/groups userbase/users; do
    web_folder "$tessel/$dir" "$account" || return 1
  done
}
