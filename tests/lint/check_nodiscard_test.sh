#!/usr/bin/env bash
# scripts/check-nodiscard finds a function that returns a status without [[nodiscard]]
# by what clang reads of the declarations: planted into a copy of a header of the file
# layer, a free function, a member and a const member that takes arguments are named;
# a marked one, a const query without arguments and an operator are not. The pending list
# only shrinks: a new overload of a pending function is named, not absorbed, and a line
# that joins the list fails the check.
#   check_nodiscard_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
command -v clang-query >/dev/null || { echo "SKIP: no clang-query"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_nodiscard_XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/src/scripts" "$work/build"
for folder in ntshim platform foundation pages startup hardware programs signon loginsvc webauth migration tools libs; do
  [ -d "$source_dir/$folder" ] || continue
  (cd "$source_dir" && find "$folder" -name '*.h' -exec cp --parents -t "$work/src" {} +)
done
cp "$source_dir"/scripts/{check-nodiscard,nodiscard-allow.txt,nodiscard-pending.txt} "$work/src/scripts/"
cp -r "$build/generated" "$work/build/"
check() { python3 "$work/src/scripts/check-nodiscard" "$work/src" "$work/build" >"$work/out" 2>&1; }
check || fail "the headers as they are: $(cat "$work/out")"
# The copy as a history of its own: main holds the list as it is.
git -C "$work/src" init -q -b main
git -C "$work/src" -c user.name=t -c user.email=t@t add -A
git -C "$work/src" -c user.name=t -c user.email=t@t commit -qm base
pristine=$work/pristine
cp -r "$work/src" "$pristine"
header=$work/src/ntshim/rewrite/pending_file.h
cat >>"$header" <<'CPP'
namespace ntshim {
int plantedFreeStatus(int fd);
[[nodiscard]] int plantedMarked(int fd);
struct PlantedHolder {
  bool plantedMember(const std::string& name);
  std::optional<int> plantedConstWithArgument(int n) const;
  int plantedQuery() const;
  bool operator==(const PlantedHolder&) const;
};
}  // namespace ntshim
CPP
sed -i '0,/#include/s//#include <optional>\n#include/' "$header"
check && fail "the planted functions passed: $(cat "$work/out")"
for name in plantedFreeStatus plantedMember plantedConstWithArgument; do
  grep -q "ntshim/rewrite/pending_file.h:[0-9]*: $name .* returns a status" "$work/out" || fail "$name is not named: $(cat "$work/out")"
done
grep -q "plantedMarked\|plantedQuery\|operator" "$work/out" && fail "a marked function, a query or an operator was named: $(cat "$work/out")"

# A new overload beside a pending function is a new function.
rm -rf "$work/src" && cp -r "$pristine" "$work/src"
# awk reads the file itself: a pipe into head would end its writer with SIGPIPE, which
# pipefail turns into a silent exit whenever the writer is still writing.
pending_line=$(awk '!/^#/ && / :: .* :: / { print; exit }' "$work/src/scripts/nodiscard-pending.txt")
pending_header=${pending_line%% :: *}
pending_name=$(echo "$pending_line" | awk -F' :: ' '{print $2}')
case $pending_name in *::*|*'<'*) fail "the first pending entry is not a plain name: $pending_line" ;; esac
printf '\nstruct PlantedOverloadArgument {};\nint %s(PlantedOverloadArgument);\n' "$pending_name" \
  >>"$work/src/$pending_header"
check && fail "a new overload of the pending $pending_name passed: $(cat "$work/out")"
grep -q "$pending_header:[0-9]*: $pending_name '.*PlantedOverloadArgument" "$work/out" ||
  fail "the new overload of $pending_name is not named: $(cat "$work/out")"

# A new unmarked function with a new line in the pending list: the list grew.
grow() {  # the planted function and its line in the pending list
  rm -rf "$work/src" && cp -r "$pristine" "$work/src"
  printf '\nnamespace ntshim {\nint plantedNewStatus(int fd);\n}\n' >>"$work/src/ntshim/rewrite/pending_file.h"
  echo "ntshim/rewrite/pending_file.h :: plantedNewStatus :: int (int)" >>"$work/src/scripts/nodiscard-pending.txt"
}
grow
check && fail "a line that joined the pending list passed (working tree): $(cat "$work/out")"
grep -q "plantedNewStatus :: int (int) joined the list" "$work/out" || fail "the joined line is not named: $(cat "$work/out")"
# Committed on main, as a clean clone of main in CI sees it.
git -C "$work/src" -c user.name=t -c user.email=t@t commit -qam grow
check && fail "a line that joined the pending list passed (committed on main): $(cat "$work/out")"
grep -q "plantedNewStatus :: int (int) joined the list (not in the list before" "$work/out" ||
  fail "the joined line is not named against the commit before: $(cat "$work/out")"
# Committed on a branch, with a later commit on top that leaves the list alone.
grow
git -C "$work/src" checkout -q -b topic
git -C "$work/src" -c user.name=t -c user.email=t@t commit -qam grow
echo >>"$work/src/scripts/check-nodiscard"
git -C "$work/src" -c user.name=t -c user.email=t@t commit -qam later
check && fail "a line that joined the pending list passed (on a branch): $(cat "$work/out")"
grep -q "plantedNewStatus :: int (int) joined the list" "$work/out" || fail "the joined line is not named on a branch: $(cat "$work/out")"
echo "PASS"
