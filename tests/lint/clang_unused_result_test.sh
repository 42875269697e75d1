#!/usr/bin/env bash
# The sanitizer build of scripts/test (clang's) stops on a dropped result of a [[nodiscard]] function,
# however the call is written: a virtual call of the file layer planted in each form that
# reading the text for it missed (its arguments wrapped, through files[0]->, after an
# if, through (*f)., through this->f_->) must stop the compile, named by its line; the
# same calls with their results used or cast to void must compile.
#   clang_unused_result_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
command -v clang++ >/dev/null || { echo "SKIP: no clang++"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kvt_unused_result_XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The flags every compile of the tree has (CMakeLists.txt).
compile() { clang++ -std=c++20 -Wall -Wextra -Werror=unused-result -fsyntax-only \
              -I"$source_dir" -I"$build/generated" "$1" >"$work/out" 2>&1; }

cat >"$work/planted.cpp" <<'CPP'
#include <vector>
#include "foundation/kvt_file.h"
struct Holder {
  KvtFile* f_;
  void close(int& rc) {
    this->f_->closeFile(rc);  // LINE this
  }
};
void planted(KvtFile* f, std::vector<KvtFile*>& files, bool x, int& rc) {
  f->closeFile(  // LINE wrapped
      rc);
  files[0]->closeFile(rc);  // LINE files0
  if (x) f->closeFile(rc);  // LINE if
  (*f).closeFile(rc);  // LINE deref
}
CPP
compile "$work/planted.cpp" && fail "the planted calls compiled"
for form in this wrapped files0 if deref; do
  line=$(grep -n "// LINE $form\$" "$work/planted.cpp" | cut -d: -f1)
  grep -q "planted.cpp:$line:.*error: ignoring return value" "$work/out" ||
    fail "the dropped result ($form, line $line) is not named: $(cat "$work/out")"
done
sed -e 's|this->f_->closeFile(rc);|(void)this->f_->closeFile(rc);|' \
    -e 's|  f->closeFile(  // LINE wrapped|  if (f->closeFile(  // LINE wrapped|' -e 's|^      rc);|      rc) != 1) return;|' \
    -e 's|files\[0\]->closeFile(rc);|(void)files[0]->closeFile(rc);|' \
    -e 's|if (x) f->closeFile(rc);|if (x \&\& f->closeFile(rc) != 1) return;|' \
    -e 's|(\*f).closeFile(rc);|(void)(*f).closeFile(rc);|' "$work/planted.cpp" >"$work/used.cpp"
compile "$work/used.cpp" || fail "the calls with their results used do not compile: $(cat "$work/out")"
echo "PASS"
