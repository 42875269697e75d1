#!/usr/bin/env bash
# scripts/check-door finds a by-path call however it is spelled: planted into a copy of a
# file that runs as root (tlld's server, the migration's held files, scripts/run's root
# helpers, the install's rules), each spelling must fail the check, named with the file;
# what only looks like one (output to standard error, a find that only prints, a sort to
# standard output) must not, and neither must the by-path room's own calls. A start as
# another account anywhere but scripts/lib/start-as (setpriv, runuser, su, ...), or of
# lighttpd (which gives up root itself, its configuration test too), fails
# it too; what start-as starts is read as any command. A start-as whose end root waits
# on (in the foreground, in $(...), in sh -c, in the install's execute_process, named
# directly or through a variable) fails it whatever the allow-list says: only
# scripts/lib/start-within, which ends the program at root's deadline, may; start-as in
# the background (a service) and starts through start-within pass. An entry for
# C or C++ in the allow-list is refused: their by-path calls live in ntshim/bypath/.
#   check_door_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
check=$source_dir/scripts/check-door
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_check_door_XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree the check reads: the root scripts, the install code and the real allow-list.
src=$work/src
mkdir -p "$src/scripts/lib" "$src/cmake" "$src/pages/framework" "$src/loginsvc" "$src/migration"
cp "$source_dir"/scripts/{run,build-locales,ensure-packages,door-allow.txt} "$src/scripts/"
cp "$source_dir"/scripts/lib/* "$src/scripts/lib/"
cp "$source_dir"/cmake/*.cmake "$src/cmake/"
cp "$source_dir"/pages/framework/kvt_tagkey_install.cmake "$src/pages/framework/"
expect() {  # OUTCOME (pass or fail) WHAT [check arguments...]
  local outcome=$1 what=$2
  shift 2
  if python3 "$check" "$src" "$@" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  [ "$got" = "$outcome" ] || fail "$what: the check said $got: $(grep -v "^note:" "$work/out")"
}
named() {  # TEXT WHAT: the check's report names TEXT
  grep -qF -- "$1" "$work/out" || fail "$2 is not named: $(cat "$work/out")"
}
expect pass "the scripts and install code as they are"

# --- C++: compiled as the build compiles them, then read as the linker would ---------
# The compile command of FILE from the build, for a planted copy of it into OBJECT.
compile_copy() {  # FILE OBJECT
  python3 - "$build" "$source_dir" "$1" "$2" "$src/$1" <<'EOF'
import json, shlex, subprocess, sys
build, source_dir, rel, obj, copy = sys.argv[1:]
entry = next(e for e in json.load(open(f"{build}/compile_commands.json"))
             if e["file"] == f"{source_dir}/{rel}")
args = shlex.split(entry["command"])
out = []
skip = False
for a in args:
    if skip:
        skip = False
        continue
    if a in ("-o", "-MF", "-MT", "-MQ"):
        skip = True
        continue
    if a in ("-MD", "-MMD") or a == entry["file"]:
        continue
    out.append(a)
# Unoptimised, so each planted call keeps the name it was written with.
sys.exit(subprocess.run(out + ["-O0", "-fno-lto", "-w", "-o", obj, copy], cwd=entry["directory"]).returncode)
EOF
}
cp "$source_dir/loginsvc/tll_server.cpp" "$src/loginsvc/tll_server.cpp"
cat >>"$src/loginsvc/tll_server.cpp" <<'EOF'
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fts.h>
#include <nl_types.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>
#define KVT_PLANTED_FIFO(p) ::mkfifo(p, 0600)
int kvtPlantedOpen(const char* p) { return open(p, O_RDONLY); }
int kvtPlantedOpen64(const char* p) { return open64(p, O_RDONLY); }
int kvtPlantedRename(const char* p) { return rename(p, "x"); }
int kvtPlantedLink(const char* p) { return link(p, "x"); }
int kvtPlantedTruncate(const char* p) { return truncate(p, 0); }
int kvtPlantedMkstemp(char* p) { return mkstemp(p); }
char* kvtPlantedMkdtemp(char* p) { return mkdtemp(p); }
int kvtPlantedUtime(const char* p) { return utime(p, nullptr); }
int kvtPlantedMknod(const char* p) { return mknod(p, S_IFREG | 0600, 0); }
int kvtPlantedSetxattr(const char* p) { return setxattr(p, "user.x", "", 0, 0); }
int kvtPlantedChdir(const char* p) { return chdir(p); }
int kvtPlantedSystem(const char* p) { return std::system(p); }
FILE* kvtPlantedPopen(const char* p) { return popen(p, "r"); }
void kvtPlantedOfstream(const char* p) { std::basic_ofstream<char> f(p); }
void kvtPlantedFilebuf(const char* p) { std::filebuf b; b.open(p, std::ios::in); }
void kvtPlantedWriteTime(const std::filesystem::path& p, std::filesystem::file_time_type t) {
  std::filesystem::last_write_time(p, t);
}
int kvtPlantedOpenat(const char* p) { return ::openat(-100, p, O_RDONLY); }
int kvtPlantedStarLine(const char* p) {
  return 2
* ::lchown(p, 0, 0);
}
int kvtPlantedDefine(const char* p) { return KVT_PLANTED_FIFO(p); }
int kvtPlantedAfterComment(const char* p) { /* a comment */ return ::rmdir(p); }
int kvtPlantedBind(int fd, const sockaddr_un& a) { return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a); }
void* kvtPlantedDlsym() { return ::dlsym(RTLD_DEFAULT, "open"); }
void* kvtPlantedAclByName(void* lib) { return ::dlsym(lib, "acl_get_file"); }
void* kvtPlantedDlopen(const char* p) { return ::dlopen(p, RTLD_NOW); }
nl_catd kvtPlantedCatopen(const char* p) { return ::catopen(p, 0); }
FTS* kvtPlantedFts(char* const* p) { return ::fts_open(p, FTS_PHYSICAL, nullptr); }
int kvtPlantedInotify(int fd, const char* p) { return ::inotify_add_watch(fd, p, IN_MODIFY); }
EOF
cp "$source_dir/migration/held_file.cpp" "$src/migration/held_file.cpp"
cat >>"$src/migration/held_file.cpp" <<'EOF'
#include <cstdio>
#include <unistd.h>
void kvtPlantedBeside(int folder, const char* temp) { ::unlinkat(folder, temp, 0); std::fopen("/etc/x", "w"); }
EOF
mkdir -p "$work/build/loginsvc/CMakeFiles/tlld_core.dir" "$work/build/migration/CMakeFiles/kvtmigr_core.dir"
server_obj=$work/build/loginsvc/CMakeFiles/tlld_core.dir/tll_server.cpp.o
held_obj=$work/build/migration/CMakeFiles/kvtmigr_core.dir/held_file.cpp.o
compile_copy loginsvc/tll_server.cpp "$server_obj" || fail "the planted copy of tll_server.cpp does not compile"
compile_copy migration/held_file.cpp "$held_obj" || fail "the planted copy of held_file.cpp does not compile"
# The by-path room's own objects, as the build made them: their calls are theirs to make.
room=$work/build/ntshim/bypath/CMakeFiles/ntshim_bypath_obj.dir
mkdir -p "$room"
cp "$build"/ntshim/bypath/CMakeFiles/ntshim_bypath_obj.dir/*.cpp.o "$room/" ||
  fail "no objects of ntshim/bypath in $build"
{
  printf 'tlld|root|%s\nkvtmigr|root|%s\n' "$server_obj" "$held_obj"
  for o in "$room"/*.cpp.o; do printf 'kvtwebauth|root|%s\n' "$o"; done
} >"$work/build/door_objects.txt"
expect fail "by-path calls in tlld's server" "$work/build"
for name in open open64 rename link truncate mkstemp mkdtemp utime mknod setxattr chdir system popen \
            "std::ofstream(path)" "std::filebuf::open" "std::filesystem::last_write_time" openat lchown \
            mkfifo rmdir bind dlsym dlopen catopen fts_open inotify_add_watch \
            "acl_get_file (by name, for the loader)"; do
  named "loginsvc/tll_server.cpp: $name " "$name in tll_server.cpp"
done
# Every call is refused outside the room: a second fopen is as much a fault as a first,
# and an unlinkat beside it is refused too (the room's removeIn makes it).
named "migration/held_file.cpp: fopen " "fopen in held_file.cpp"
named "migration/held_file.cpp: unlinkat " "unlinkat in held_file.cpp"
grep -q "^  ntshim/bypath/" "$work/out" && fail "the by-path room's own calls were named: $(cat "$work/out")"
# An allow-list entry for C or C++ is refused, whatever it names.
cp "$src/scripts/door-allow.txt" "$work/allow.txt"
echo "loginsvc/tll_server.cpp :: fopen :: a system file" >>"$src/scripts/door-allow.txt"
expect fail "an allow-list entry for C++" "$work/build"
named "C and C++ take no entry" "the C++ allow-list entry"
cp "$work/allow.txt" "$src/scripts/door-allow.txt"

# --- shell: each spelling in a copy of scripts/run's root helpers ---------------------
lib=$src/scripts/lib/root-files.sh
first=$(($(wc -l <"$lib") + 1))
cat >>"$lib" <<'EOF'
sed -i 's/a/b/' "$1"
truncate -s 0 "$1"
dd if=/dev/zero of="$1" count=1
find "$1" -name x -delete
unlink "$1"
/bin/rm -f "$1"
command rm -f "$1"
env LC_ALL=C chmod 0777 "$1"
printf '%s\n' "$1" | xargs rm -f
echo planted >"$1"
echo planted &>"$1"
scratch=$(mktemp -d)
cmake -E remove "$1"
python3 -c 'open("/etc/x", "w")'
sudo -u kvtweb ln -s /etc/shadow "$1"
sh -c 'cp /etc/shadow "$1"' sh "$1"
find "$1" -exec chown kvtweb {} +
trap 'rm -rf "$1"' EXIT
eval "rm -f $1"
RM=rm; $RM -f "$1"
sort -o "$1" "$1"
awk '{ print > "/etc/x" }' "$1"
sed 's/a/b/w /etc/x' "$1"
uniq "$1" /etc/x
flock "$1" true
kvt-planted-tool "$1"
. /tmp/elsewhere.sh
setpriv --reuid=kvtweb --regid=kvtweb --clear-groups true
runuser -u kvtweb -- true
su -s /bin/sh kvtweb -c true
start-stop-daemon --start --chuid kvtweb --exec /bin/true
chroot --userspec=kvtweb / true
"$kvt_lib/start-as" root -- rm -f "$1"
/usr/sbin/lighttpd -tt -f "$1"
said=$(timeout 5 lighttpd -D -f "$1" 2>&1)
said=$("$kvt_lib/start-as" root -- /usr/sbin/lighttpd -tt -f "$1" 2>&1)
"$kvt_lib/start-as" 999:995 -- sh -c 'cat >"$1"' sh x </dev/null
timeout 5 "$kvt_lib/start-as" 999:995 -- true
sh -c '"$1" 999:995 -- true' sh "$kvt_lib/start-as"
sh -c 'scripts/lib/start-as 999:995 -- true'
EOF
last=$(wc -l <"$lib")
expect fail "by-path commands in a root script"
for line in $(seq "$first" "$last"); do
  named "scripts/lib/root-files.sh:$line: " "line $line ($(sed -n "${line}p" "$lib"))"
done
cp "$source_dir/scripts/lib/root-files.sh" "$lib"
cat >>"$lib" <<'EOF'
echo fine >&2 2>/dev/null
find "$1" -maxdepth 1 -print
sed -n 1p "$1"
sed 's/e /w/' "$1"
cmake -E echo fine
sort -u "$1"
awk -v x=1 '{ print $1 }' "$1"
uniq -c "$1"
flock -w 5 9
trap 'echo stopped >&2' EXIT
"$kvt_lib/start-within" root --keep 3 -- cat "$1"
said=$("$kvt_lib/start-within" root -- /usr/sbin/lighttpd -tt -f "$1" 2>&1)
said=$("$kvt_lib/start-within" 999:995 -- sh -c 'cat' sh </dev/null 2>&1)
"$kvt_lib/start-as" root -- sleep 1 </dev/null &
( exec "$kvt_lib/start-as" 999:995 -- sleep 1 ) &
EOF
expect pass "output to standard error, a find that prints, sed, sort, awk and uniq that print, a lock on a descriptor, a trap that prints, starts through start-within, a service start-as starts in the background"
# A start-as root waits on is found even where the allow-list names it word for word.
cp "$source_dir/scripts/lib/root-files.sh" "$lib"
echo 'said=$("$kvt_lib/start-as" 999:995 -- cat "$1" 2>&1)' >>"$lib"
cp "$src/scripts/door-allow.txt" "$work/allow.txt"
echo 'scripts/lib/root-files.sh :: "$kvt_lib/start-as" 999:995 -- cat "$1" :: planted' >>"$src/scripts/door-allow.txt"
expect fail "a start-as in \$(...) the allow-list names"
named "scripts/lib/root-files.sh:$(wc -l <"$lib"): start-as whose end root waits on" "the start-as in \$(...)"
cp "$work/allow.txt" "$src/scripts/door-allow.txt"

# --- CMake install code ---------------------------------------------------------------
rules=$src/cmake/KvtInstallFolders.cmake
cat >>"$rules" <<'EOF'
file(REMOVE_RECURSE "${prefix}/tessel/userbase")
file(RENAME "${prefix}/a" "${prefix}/b")
execute_process(COMMAND rm -rf "${prefix}/tessel")
execute_process(COMMAND ${tool} "${prefix}/tessel")
set(_planted_as "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/start-as")
set(_planted_prefix "${_planted_as}" "999:995" --)
execute_process(COMMAND ${_planted_prefix} sh -c "cat" RESULT_VARIABLE rc)
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/start-as" 999:995 -- true TIMEOUT 5)
EOF
mkdir -p "$src/data/planted"
{
  printf 'install(CODE "\n  file(CHMOD \\"\\${prefix}/tessel\\" PERMISSIONS OWNER_READ)\n")\n'
  printf 'install(SCRIPT planted.cmake)\n'
  printf 'install(CODE "cmake_language(EVAL CODE \\"file(REMOVE_RECURSE /etc)\\")")\n'
  printf 'install(SCRIPT ${KVT_SOMEWHERE}/made.cmake)\n'
} >"$src/data/planted/CMakeLists.txt"
printf 'file(WRITE "${CMAKE_INSTALL_PREFIX}/etc/x" "y")\n' >"$src/data/planted/planted.cmake"
# A CMake build folder in the tree, whatever its name: its generated install scripts are
# the build's, not the source's, and are not read.
mkdir -p "$src/out-of-the-way/sub"
: >"$src/out-of-the-way/CMakeCache.txt"
printf 'file(WRITE "/etc/x" "y")\n' >"$src/out-of-the-way/sub/cmake_install.cmake"
printf 'file(WRITE "/etc/x" "y")\n' >"$src/out-of-the-way/sub/generated_install.cmake"
expect fail "by-path calls in the install's rules"
named "data/planted/CMakeLists.txt:2: file(CHMOD)" "file(CHMOD) in a folder's install(CODE)"
named "data/planted/planted.cmake:1: file(WRITE)" "file(WRITE) in an install(SCRIPT) not named *_install.cmake"
named "cmake_language(EVAL)" "cmake_language(EVAL CODE) in install(CODE)"
named "install(SCRIPT) of a file this check cannot read" "install(SCRIPT) of a file given by a variable"
grep -q "out-of-the-way" "$work/out" && fail "a build folder's generated scripts were read: $(cat "$work/out")"
named "file(REMOVE_RECURSE)" "file(REMOVE_RECURSE)"
named "file(RENAME)" "file(RENAME)"
named "execute_process: rm" "execute_process(COMMAND rm)"
named "execute_process: a command given by a variable" "a command given by a variable"
first=$(grep -n '_planted_prefix} sh' "$rules" | cut -d: -f1)
named "cmake/KvtInstallFolders.cmake:$first: execute_process of start-as" "an execute_process of start-as through a variable"
named "cmake/KvtInstallFolders.cmake:$((first + 1)): execute_process of start-as" "an execute_process of start-as with a TIMEOUT"
echo "PASS"
