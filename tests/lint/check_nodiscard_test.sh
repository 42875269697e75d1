#!/usr/bin/env bash
# scripts/check-nodiscard finds a function that returns a status without [[nodiscard]]
# by what clang reads of the declarations: planted into a copy of a header of the file
# layer, a free function, a member and a const member that takes arguments are named;
# a marked one, a const query without arguments and an operator are not.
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
  grep -q "ntshim/rewrite/pending_file.h:[0-9]*: $name returns a status" "$work/out" || fail "$name is not named: $(cat "$work/out")"
done
grep -q "plantedMarked\|plantedQuery\|operator" "$work/out" && fail "a marked function, a query or an operator was named: $(cat "$work/out")"
echo "PASS"
