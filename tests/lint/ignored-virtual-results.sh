#!/usr/bin/env bash
# GCC checks [[nodiscard]] on a call it resolves at compile time, but not on a virtual
# call through a pointer or reference (file->closeFile(rc);), which is how the file
# layer and the folder lister are used. This finds such a call standing alone as a
# statement, so an ignored result of theirs stops the tests as any other stops the
# build. A deliberate ignore says why and is written "(void)file->closeFile(rc);".
set -euo pipefail
cd "${1:?the source folder}"
methods='getFileSize|openFile|closeFile|readAllFile|readFile|setPosition|writeFile|clearFile|deleteFile|getAuthorities|returnTempFileContents|fileExist|isDirectory|openDir|readDir'
# A call that starts a statement: the line before it ends one (";", "{", "}", ":") or
# is a comment.
found=$(find foundation hardware libs migration pages platform programs startup tools ntshim \
          loginsvc tests -name '*.cpp' -o -name '*.h' | sort |
        xargs awk -v methods="$methods" '
          FNR == 1 { previous = ";" }
          {
            if ($0 ~ "^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*(->|[.])(" methods ")[(].*[)];[[:space:]]*(//.*)?$" &&
                previous ~ /([;{}:]|\*\/|^[[:space:]]*\/\/.*)[[:space:]]*$/)
              print FILENAME ":" FNR ": " $0
            if ($0 !~ /^[[:space:]]*$/) previous = $0
          }')
if [ -n "$found" ]; then
  echo "results of the file layer dropped without (void) and a reason:"
  echo "$found"
  exit 1
fi
echo "1 passed, 0 failed"
