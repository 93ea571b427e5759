"""Writes the pinned repaneling and flap points of tests/cpp/core/test_contour_reference.cpp.

Runs the ContourReference tests of the built test program with KESTRANE_TEST_PRINT_PINS set, which makes
them print the points they computed (a "PIN <case>" line, then "PIN x y" per point), and writes those
points over each case's table rows "{x, y},  // k", in their shortest exact form.

    python tests/pins/contour_reference.py build/dev/kestrane_tests [--check]
--check writes nothing and exits with status 1 when the test file would change.
"""
import argparse
import os
import re
import subprocess
import sys

from pinned_file import write_or_check

TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cpp", "core", "test_contour_reference.cpp")
ROW = re.compile(r"^(\s*)\{([^{},]+), ([^{},]+)\},  // (\d+)$")
CASE = re.compile(r'^\s*\{"([^"]+)", ')


def printed_cases(program):
    env = dict(os.environ, KESTRANE_TEST_PRINT_PINS="1")
    run = subprocess.run([program, "--gtest_filter=ContourReference.*"], capture_output=True, text=True, env=env)
    cases, name = {}, None
    for line in run.stdout.splitlines():
        if not line.startswith("PIN "):
            continue
        fields = line[4:].split(" ")
        if len(fields) == 2 and name is not None and _is_number(fields[0]):
            cases[name].append(tuple(repr(float(v)) for v in fields))
        else:
            name = line[4:]
            cases[name] = []
    if not cases:
        sys.exit(f"{program} printed no points:\n{run.stdout[-2000:]}")
    return cases


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("program", help="path of the built kestrane_tests")
    ap.add_argument("--check", action="store_true", help="compare only; exit 1 when the file would change")
    args = ap.parse_args()
    cases = printed_cases(args.program)
    with open(TEST) as f:
        old = f.read()
    out, points, used = [], None, set()
    for line in old.split("\n"):
        case = CASE.match(line)
        if case and case.group(1) in cases:
            points = iter(cases[case.group(1)])
            used.add(case.group(1))
        row = ROW.match(line)
        if row and points is not None:
            x, y = next(points)
            line = f"{row.group(1)}{{{x}, {y}}},  // {row.group(4)}"
        out.append(line)
    missing = set(cases) - used
    if missing:
        sys.exit(f"cases printed but not found in {TEST}: {sorted(missing)}")
    new = "\n".join(out)
    write_or_check(TEST, old, new, args.check)


if __name__ == "__main__":
    main()
