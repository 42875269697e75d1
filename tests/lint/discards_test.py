#!/usr/bin/env python3
"""tests/lint/discards fails on each way of dropping a result but the one, and only on
those: each case plants one small source into an empty tree and runs the lint over it.

  discards_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, file planted, its text, the line the lint must name, or None when it must pass)
    ("a cast with its reason beside it", "ntshim/a/x.cpp", "void g() {\n  (void)f();  // why\n}\n", None),
    ("a cast with its reason above it", "ntshim/a/x.cpp", "void g() {\n  // why\n  (void)f(1,\n         2);\n}\n",
     None),
    ("a C library call's cast with its reason", "ntshim/a/x.cpp",
     "void g(int fd) {\n  (void)!::ftruncate(fd, 0);  // why\n}\n", None),
    ("a C library call's cast without a reason", "ntshim/a/x.cpp",
     "void g(int fd) {\n  (void)!::ftruncate(fd, 0);\n}\n", "ntshim/a/x.cpp:2: a result cast"),
    ("a used result", "ntshim/a/x.cpp", "void g() {\n  if (f()) {\n    h();\n  }\n}\n", None),
    ("an empty branch with an else", "ntshim/a/x.cpp",
     "void g() {\n  if (f()) {\n    // nothing\n  } else {\n    h();\n  }\n}\n", None),
    ("an empty branch on no call", "ntshim/a/x.cpp", "void g(bool b) {\n  if (b) {\n  }\n}\n", None),
    ("a parameter list", "ntshim/a/x.h", "int f(void);\nint main(void) { return f(); }\n", None),
    ("an unused parameter", "ntshim/a/x.cpp", "void g(int n) {\n  (void)n;\n}\n", None),
    ("a cast in a comment", "ntshim/a/x.cpp", "void g() {\n  /* (void)f(); */\n  h();\n}\n", None),
    ("a test", "ntshim/a/x_test.cpp", "void g() {\n  (void)f();\n  if (f()) {}\n}\n", None),
    ("an empty if on a call", "ntshim/a/x.cpp", "void g() {\n  if (f()) {}\n}\n", "ntshim/a/x.cpp:2: an empty if"),
    ("an empty if holding a comment", "webauth/x.cpp",
     "void g(int n) {\n  if (n > 0 && ::f(n) != 0) {\n    // never mind\n  }\n}\n", "webauth/x.cpp:2: an empty if"),
    ("an if with an empty statement", "ntshim/a/x.cpp", "void g() {\n  if (f());\n}\n", "ntshim/a/x.cpp:2: an empty if"),
    ("a cast without a reason", "signon/x.h", "inline void g() {\n  (void)f();\n}\n", "signon/x.h:2: a result cast"),
    ("a reason two lines above", "ntshim/a/x.cpp", "void g() {\n  // why\n  h();\n  (void)p->f(1);\n}\n",
     "ntshim/a/x.cpp:4: a result cast"),
    ("an empty if and an empty else", "ntshim/a/x.cpp", "void g() {\n  if (f()) {} else {}\n}\n",
     "ntshim/a/x.cpp:2: an empty if"),
    ("an empty if and an else of a comment alone", "tools/x.cpp",
     "void g() {\n  if (f()) {\n  } else {\n    // nothing\n  }\n}\n", "tools/x.cpp:2: an empty if"),
    ("an empty if and an empty else statement", "ntshim/a/x.cpp", "void g() {\n  if (f()) {} else;\n}\n",
     "ntshim/a/x.cpp:2: an empty if"),
    ("a static_cast with its reason", "ntshim/a/x.cpp",
     "void g() {\n  static_cast<void>(f());  // why\n}\n", None),
    ("a static_cast of a variable", "ntshim/a/x.cpp", "void g(bool b) {\n  static_cast<void>(b);\n}\n", None),
    ("a static_cast without a reason", "ntshim/a/x.cpp",
     "void g() {\n  static_cast<void>(::f(1));\n}\n", "ntshim/a/x.cpp:2: a result cast"),
    ("a static_cast without a reason after a name", "loginsvc/x.cpp",
     "void g() {\n  if (x) static_cast < void > (p->f());\n}\n", "loginsvc/x.cpp:2: a result cast"),
    ("a comment's marks in a string", "ntshim/a/x.cpp", "void g() {\n  s = \"//\"; (void)f();\n}\n",
     "ntshim/a/x.cpp:2: a result cast"),
]


def main():
    lint = os.path.join(sys.argv[1], "tests", "lint", "discards")
    failures = []
    for what, planted, text, named in CASES:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, planted)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            run = subprocess.run([sys.executable, lint, root], capture_output=True, text=True)
            if (run.returncode != 0) != (named is not None):
                failures.append(f"{what}: exit {run.returncode}\n{run.stdout}{run.stderr}")
            elif named and not run.stdout.startswith(named):
                failures.append(f"{what}: does not name '{named}'\n{run.stdout}")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
