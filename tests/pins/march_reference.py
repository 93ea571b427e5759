"""Writes the pinned results of tests/cpp/dorvo/test_march_reference.cpp (the table kReference).

Each row's inputs (section, angle, Reynolds number, Ncrit, forced upper transition) stay as they are
written; the results are those of the program pin_march_reference (tests/pins/march_reference.cpp),
built with the C++ tests, and are written with 17 significant digits, which read back as the same doubles.

    python tests/pins/march_reference.py build/dev/pin_march_reference [--check]
--check writes nothing and exits with status 1 when the test file would change.
"""
import argparse
import os
import re
import subprocess
import sys

from pinned_file import write_or_check

TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cpp", "dorvo", "test_march_reference.cpp")
BLOCK = re.compile(r"(constexpr ReferenceSolve kReference\[\] = \{\n)(.*?)(\n\};)", re.S)
ROW = re.compile(r"\{([^{}]*)\}")
PINNED_ON = re.compile(r'(constexpr char kPinnedOn\[\] = ")[^"]*(";)')


def number_text(v):
    text = "%.17g" % v
    return text if any(c in text for c in ".en") else text + ".0"


def row_text(inputs, out):
    iterations, *values = out.split()[:7]
    v = [number_text(float(x)) for x in values]
    return "{" + ", ".join(inputs + [iterations] + v[:3]) + ",\n     " + ", ".join(v[3:]) + "}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("program", help="path of the built pin_march_reference")
    ap.add_argument("--check", action="store_true", help="compare only; exit 1 when the file would change")
    args = ap.parse_args()
    with open(TEST) as f:
        old = f.read()
    block = BLOCK.search(old)
    if not block:
        sys.exit(f"no kReference table in {TEST}")
    rows = [[field.strip() for field in m.group(1).split(",")][:5] for m in ROW.finditer(block.group(2))]
    env = {k: v for k, v in os.environ.items() if k != "KESTRANE_DISABLE_STMOVE"}
    stdin = "".join(" ".join([str(int(inputs[0]))] + [repr(float(x)) for x in inputs[1:]]) + "\n" for inputs in rows)
    run = subprocess.run([args.program], input=stdin, capture_output=True, text=True, env=env, check=True)
    fingerprint, *lines = run.stdout.splitlines()
    fingerprint = fingerprint.removeprefix("fingerprint ")
    if len(lines) != len(rows):
        sys.exit(f"{len(rows)} rows, {len(lines)} results:\n{run.stderr}")
    for inputs, line in zip(rows, lines):
        if not line.endswith(" converged"):
            print(f"warning: {inputs} does not converge; the test expects every reference solve to", file=sys.stderr)
    results = iter(lines)
    rows_iter = iter(rows)
    body = ROW.sub(lambda m: row_text(next(rows_iter), next(results)), block.group(2))
    new = old[: block.start(2)] + body + old[block.end(2):]
    new = PINNED_ON.sub(f'\\g<1>{fingerprint}\\g<2>', new)
    write_or_check(TEST, old, new, args.check)


if __name__ == "__main__":
    main()
