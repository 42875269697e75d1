# Install-time rules for where the install writes, included by the install script's
# steps (install(CODE)) and by the tests of these rules (cmake -P).
#
# Product files (programs, templates, catalogues, shipped data) go into folders of
# root's: kvt_install_guard refuses an install by root into a product folder that
# another account owns or that a link stands for. A seed that belongs in a folder the
# pages write (the web account's) is written as that folder's owner, never by root
# through a path another account controls: kvt_install_seed.
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)

# The folders the install writes product files into, below the prefix: each folder
# itself, and (trees) all that the folder holds.
set(KVT_PRODUCT_FOLDERS . bin etc etc/lighttpd etc/pam.d lib lib/systemd lib/systemd/system
    var var/log var/log/tlld var/lib var/lib/tessel tessel tessel/prodbase tessel/prodbase/proms
    tessel/userbase tessel/userbase/home)
set(KVT_PRODUCT_TREES tessel/davirizu tessel/prodbase/SysDef)
# The one start of a program as another account that root waits on (see the script):
# scripts/lib/start-as hands the program none of the descriptors the install holds
# (scripts/run's lock among them) and no terminal, and scripts/lib/start-within ends it,
# with its process group, at root's deadline (KVT_STEP_WAIT seconds, default 60), so
# the account cannot hold the install (and scripts/run's lock) by stopping it or by
# keeping its output open.
set(_KVT_START_WITHIN "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/start-within")

# _kvt_shown(OUT TEXT): TEXT as root's terminal may show it when another account named
# what it holds (a name found in a folder the web account owned, what the seed writer
# said): each byte of a control character (below 0x20 but the line feed, DEL) and each
# byte above 0x7f (a C1 control, a byte of UTF-8 or none) written "\xhh", so no name
# acts on the terminal (clears it, sets its title). scripts/lib/root-files.sh's shown
# does the same for the scripts, keeping valid UTF-8 letters.
function(_kvt_shown out text)
  foreach(code RANGE 1 255)
    if((code LESS 32 AND NOT code EQUAL 10) OR code GREATER 126)
      string(ASCII ${code} byte)
      math(EXPR hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
      string(REGEX REPLACE "^0x" "" hex "${hex}")
      string(LENGTH "${hex}" digits)
      if(digits EQUAL 1)
        set(hex "0${hex}")
      endif()
      string(REPLACE "${byte}" "\\x${hex}" text "${text}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_kvt_current_uid out)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${uid}" PARENT_SCOPE)
endfunction()

# kvt_install_guard(PREFIX): when root installs, every product folder that is there is a
# folder of root's (no link, no other account's), and what the product trees hold is
# root's with one name each; otherwise the install stops and names what it found.
function(kvt_install_guard prefix)
  _kvt_current_uid(uid)
  if(NOT uid STREQUAL "0")
    return()
  endif()
  set(folders)
  foreach(rel IN LISTS KVT_PRODUCT_FOLDERS)
    if(EXISTS "${prefix}/${rel}" OR IS_SYMLINK "${prefix}/${rel}")
      list(APPEND folders "${prefix}/${rel}")
    endif()
  endforeach()
  set(trees)
  foreach(rel IN LISTS KVT_PRODUCT_TREES)
    if(EXISTS "${prefix}/${rel}" OR IS_SYMLINK "${prefix}/${rel}")
      list(APPEND trees "${prefix}/${rel}")
    endif()
  endforeach()
  set(found "")
  if(folders)
    execute_process(COMMAND find ${folders} -maxdepth 0 "(" -type l -o ! -type d -o ! -uid 0 ")" -print
                    OUTPUT_VARIABLE found_folders RESULT_VARIABLE rc)
    string(APPEND found "${found_folders}")
  endif()
  if(trees)
    execute_process(COMMAND find ${trees} "(" ! "(" -type f -o -type d ")" -o ! -uid 0 -o -links +1 ! -type d ")" -print
                    OUTPUT_VARIABLE found_trees RESULT_VARIABLE rc)
    string(APPEND found "${found_trees}")
  endif()
  if(NOT "${found}" STREQUAL "")
    _kvt_shown(found "${found}")
    message(FATAL_ERROR "The install writes product files only into folders of root's, and "
            "these are not root's, or are links, FIFOs or second names of files:\n${found}"
            "An earlier layout gave them to the web account: scripts/run takes them back "
            "before it installs (see docs/administration.md). Nothing was installed.")
  endif()
endfunction()

# The seed's writer, run as the account that owns the folder: the file is made under a
# new name and linked into place when none is there (keep), or renamed over what is
# there (replace); a link at the name is never followed.
set(_KVT_SEED_WRITER [=[
set -eu
how=$1 dir=$2 name=$3 mode=$4
mkdir -p -- "$dir"
if [ "$how" = keep ] && { [ -e "$dir/$name" ] || [ -L "$dir/$name" ]; }; then exit 0; fi
work=$(mktemp -- "$dir/.$name.XXXXXX")
trap 'rm -f -- "$work"' EXIT
cat >"$work"
chmod "$mode" -- "$work"
if [ "$how" = keep ]; then
  ln -T -- "$work" "$dir/$name" 2>/dev/null || [ -e "$dir/$name" ] || [ -L "$dir/$name" ]
else
  mv -f -T -- "$work" "$dir/$name"
fi
]=])

# kvt_install_seed(SOURCE PREFIX REL NAME HOW [MODE]): the file SOURCE goes to
# PREFIX/REL/NAME, written by the account that owns the deepest folder of REL that is
# there (root starts the writer as that account, through scripts/lib/start-within, with
# the source on its standard input, its output to the install, nothing else of root's,
# and root's deadline);
# HOW is "keep" (only when nothing is at NAME: the administrator's file stays) or
# "replace" (product data every install lays anew). A link or a file on the way from
# PREFIX is refused and named.
function(kvt_install_seed source prefix rel name how)
  set(mode 0644)
  if(ARGC GREATER 5)
    set(mode "${ARGV5}")
  endif()
  set(at "${prefix}")
  set(owner_at "${prefix}")
  string(REPLACE "/" ";" parts "${rel}")
  foreach(part IN LISTS parts)
    set(at "${at}/${part}")
    if(IS_SYMLINK "${at}" OR (EXISTS "${at}" AND NOT IS_DIRECTORY "${at}"))
      message(FATAL_ERROR "${at} is no folder (a symbolic link or a file stands there): "
              "${name} was not written through it. Put the folder itself there and install again.")
    endif()
    if(IS_DIRECTORY "${at}")
      set(owner_at "${at}")
    endif()
  endforeach()
  execute_process(COMMAND stat -c "%u %g" -- "${owner_at}" OUTPUT_VARIABLE ids
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the owner of ${owner_at}")
  endif()
  string(REPLACE " " ";" ids "${ids}")
  list(GET ids 0 owner)
  list(GET ids 1 group)
  _kvt_current_uid(uid)
  set(as)
  if(NOT owner STREQUAL uid)
    if(NOT uid STREQUAL "0")
      message(FATAL_ERROR "${owner_at} belongs to another account: ${name} cannot be written there")
    endif()
    set(as "${_KVT_START_WITHIN}" "${owner}:${group}" --)
  endif()
  if(how STREQUAL "keep")
    message(STATUS "Seeding (an existing file stays): ${prefix}/${rel}/${name}")
  else()
    message(STATUS "Installing: ${prefix}/${rel}/${name}")
  endif()
  # Its output comes back through start-within's reader: no terminal of root's is handed
  # to the account, and no pipe of the install's.
  execute_process(COMMAND ${as} sh -c "${_KVT_SEED_WRITER}" sh ${how} "${prefix}/${rel}" ${name} ${mode}
                  INPUT_FILE "${source}" RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    _kvt_shown(said "${said}")
    message(FATAL_ERROR "writing ${prefix}/${rel}/${name} failed (${rc}): ${said}")
  endif()
endfunction()

# kvt_install_lock(PATH): PATH is a lock file only its holders can open (a plain file of
# the installing account's with one name and mode 0600) or nothing: anything else that
# stands there (an earlier layout's lock that every account could open and so hold, a
# link, a FIFO, another account's file) is removed, and the program that takes the lock
# makes it anew. A link is removed, never followed.
function(kvt_install_lock path)
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    return()
  endif()
  _kvt_current_uid(uid)
  set(found "symbolic link")
  if(NOT IS_SYMLINK "${path}")
    execute_process(COMMAND stat -c "%F %u %h %a" -- "${path}" OUTPUT_VARIABLE found
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # The rule of ntshim/locks/lock_file.h: a plain file with one name, root's here, and no
  # access for group or others (mode xx00; the owner's own bits are the owner's).
  if(NOT found MATCHES "^regular (empty )?file ${uid} 1 ([0-7]*00|0)$")
    message(STATUS "Removing ${path}: a lock file that other accounts could open (${found}); it is made anew")
    file(REMOVE_RECURSE "${path}")
  endif()
endfunction()
