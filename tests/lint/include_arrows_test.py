#!/usr/bin/env python3
"""tests/lint/include-arrows fails on each kind of include line that points the wrong
way, and only on those: each case plants one file into a small tree of two ntshim
concerns (b USES a) and a model folder, and runs the lint over it.

  include_arrows_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, file planted, its include, whether the lint must fail, what it must name)
    ("a concern includes one it uses", "ntshim/b/y.cpp", "ntshim/a/x.h", False, None),
    ("a concern includes one it does not use", "ntshim/a/z.cpp", "ntshim/b/y.h", True,
     "ntshim/a/z.cpp:1: a includes ntshim/b/y.h, a concern it does not use"),
    ("ntshim includes from outside it", "ntshim/a/z.cpp", "foundation/kvt_string.h", True,
     "ntshim/a/z.cpp:1: ntshim includes foundation/kvt_string.h, from outside ntshim"),
    ("a model includes a page", "hardware/tl_java_cgi.cpp", "pages/framework/tl_common_cgi.h", True,
     "hardware/tl_java_cgi.cpp:1: a model includes pages/framework/tl_common_cgi.h"),
    ("a model includes a program", "foundation/f.cpp", "programs/zrbkmain/zrbkmain.h", True,
     "foundation/f.cpp:1: a model includes programs/zrbkmain/zrbkmain.h"),
    ("a command stands above every concern", "ntshim/a/tool_main.cpp", "ntshim/b/y.h", False, None),
    ("a test stands above every concern", "hardware/h_test.cpp", "pages/framework/page.h", False, None),
    ("the README's Uses differ from CMake", "ntshim/README.md", "| `a/` | x | - |\n| `b/` | y | - |\n", True,
     "ntshim/README.md:2: b uses a (its CMakeLists.txt), not -"),
    ("the README leaves a concern out", "ntshim/README.md", "| `b/` | y | a |\n", True,
     "ntshim/README.md: no row for the concern a"),
]


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    lint = os.path.join(sys.argv[1], "tests", "lint", "include-arrows")
    failures = []
    for what, planted, target, fails, named in CASES:
        with tempfile.TemporaryDirectory() as root:
            write(root, "ntshim/a/CMakeLists.txt", "ntshim_concern(a)\n")
            write(root, "ntshim/a/x.h", "#pragma once\n")
            write(root, "ntshim/b/CMakeLists.txt", "ntshim_concern(b USES a LIBS m)\n")
            write(root, "ntshim/b/y.h", '#include "ntshim/a/x.h"\n#include "kvt_config.h"\n')
            write(root, "hardware/model.cpp", '#include "foundation/kvt_string.h"\n')
            write(root, "ntshim/README.md", "| `a/` | x | - |\n| `b/` | y | a |\n")
            write(root, planted, target if planted.endswith(".md") else f'#include "{target}"\n')
            run = subprocess.run([sys.executable, lint, root], capture_output=True, text=True)
            if (run.returncode != 0) != fails:
                failures.append(f"{what}: exit {run.returncode}\n{run.stdout}{run.stderr}")
            elif named and named not in run.stdout:
                failures.append(f"{what}: does not name '{named}'\n{run.stdout}")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
