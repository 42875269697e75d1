#!/usr/bin/env python3
"""tests/lint/answer-writers finds a header a page program writes another way than
through the answer's writer, and only such: each case compiles one planted object,
adds it to a page program's objects (the build's own list, copied) and runs the lint.

  answer_writers_test.py SOURCE_DIR BUILD_DIR CXX
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, the planted source, whether the lint must fail, the symbol it must name)
    ("a header by printf",
     '#include <cstdio>\nvoid planted() { std::printf("Status: 200 OK\\nCONTENT-TYPE:TEXT/HTML\\n\\n%d", 1); }\n',
     True, "printf"),
    ("a header into stdio's stream",
     '#include <cstdio>\nvoid planted() { std::fputs("CONTENT-TYPE:TEXT/HTML\\n\\n", stdout); }\n', True, "stdout"),
    ("a header by std::cout",
     '#include <iostream>\nvoid planted() { std::cout << "Location: /x\\n\\n"; }\n', True, "std::cout"),
    ("a header written to descriptor 1",
     '#include <unistd.h>\nvoid planted() { (void)!::write(1, "Status: 302\\n\\n", 13); }\n', True, "write"),
    ("a header by dprintf",
     '#include <cstdio>\nvoid planted() { dprintf(1, "Status: %d\\n\\n", 302); }\n', True, "dprintf"),
    ("a body through the answer's writer",
     '#include <cstddef>\nint writeAnswer(const char*, std::size_t);\n'
     'int planted() { return writeAnswer("<p>", 3); }\n', False, None),
]


def main():
    source, build, cxx = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    lint = os.path.join(source, "tests", "lint", "answer-writers")
    with open(os.path.join(build, "door_objects.txt"), encoding="utf-8") as f:
        listing = f.read()
    # A CGI program: one with an object of programs/.
    program = next(line.split("|")[0] for line in listing.splitlines()
                   if "/programs/" in os.path.normpath(line.split("|")[-1]))
    failures = []
    for what, code, fails, symbol in CASES:
        with tempfile.TemporaryDirectory() as work:
            src = os.path.join(work, "planted.cpp")
            obj = os.path.join(work, "planted.cpp.o")
            with open(src, "w", encoding="utf-8") as f:
                f.write(code)
            compiled = subprocess.run([cxx, "-std=c++20", "-O0", "-c", src, "-o", obj], capture_output=True, text=True)
            if compiled.returncode != 0:
                failures.append(f"{what}: does not compile\n{compiled.stderr}")
                continue
            objects = os.path.join(work, "objects.txt")
            with open(objects, "w", encoding="utf-8") as f:
                f.write(listing.rstrip("\n") + f"\n{program}|kvtweb|{obj}\n")
            run = subprocess.run([sys.executable, lint, source, build, "--objects", objects],
                                 capture_output=True, text=True)
            named = [line for line in run.stdout.splitlines() if "planted.cpp" in line]
            if (run.returncode != 0) != fails:
                failures.append(f"{what}: exit {run.returncode}\n{run.stdout}{run.stderr}")
            elif fails and not any(f"takes {symbol}," in line for line in named):
                failures.append(f"{what}: the planted object is not named for {symbol}\n{run.stdout}")
            elif not fails and named:
                failures.append(f"{what}: named\n{run.stdout}")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
