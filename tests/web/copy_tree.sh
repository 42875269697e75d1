#!/usr/bin/env bash
# Test fixture: a tree of its own for one test program (or browser family) over which it
# may write, from the installation FROM (the fixture "web_install"), so programs that
# write a tree's files need not take turns with each other.
#   copy_tree.sh FROM TO
# The programs and libraries (every file with an execute bit: most of the tree's size)
# are hard links to FROM's, which no test writes; every other file is a copy of its own,
# with its owner, mode and access list, so a test writing it in place changes this tree
# alone; the registry names this tree's folders.
set -euo pipefail
from=$1
to=$2
rm -rf -- "$to" "$to.partial"
mkdir -p -- "$(dirname -- "$to")"
cp -al -- "$from" "$to.partial"
find "$to.partial" -type f ! -perm /111 -delete
(cd -- "$from" && find . -type f ! -perm /111 -print0 | xargs -0r cp -a --parents -t "$to.partial")
# The registry names the tree's folders: this tree's own, written in place (it keeps its
# owner, mode and access list).
python3 - "$from" "$to" "$to.partial/etc/kvt_registry.ini" <<'PY'
import re, sys
old, new, path = (a.encode() for a in sys.argv[1:])
with open(path, "r+b") as f:
    text = re.sub(re.escape(old) + rb'(?=["/])', new.replace(b"\\", b"\\\\"), f.read())
    f.seek(0)
    f.write(text)
    f.truncate()
PY
mv -- "$to.partial" "$to"
