"""Inviscid refusals over a folder of real airfoil coordinate files.

Each file is read with parse_dat_file and analysed as read and after repanel_dorvo with its defaults: by
analyze_inviscid at 2 degrees and by the viscous set-up (get_bl_distribution with one iteration, which
factors the viscous path's panel system). Prints how many contours each analysis accepted and every
failure with its text; a panel system refused as ill-conditioned (or singular) is listed under its own
heading, and none of the collection's files should be. Exit status 1 when any is.

Run after installing the module (or with the build folder on PYTHONPATH):
    python3 bench/conditioning_files.py [--dir DIR] [--glob '*.dat']
"""
import argparse
import collections
import sys
import time
from pathlib import Path

import _kestrane

MATRIX_TEXTS = ("Influence matrix is", "Ill-conditioned influence matrix", "Singular influence matrix")


def default_dir():
    repo = Path(__file__).resolve().parent.parent
    for candidate in (repo.parent / "shared" / "airfoils", Path("/work/shared/airfoils")):
        if candidate.is_dir():
            return str(candidate)
    return "."


def flat(points):
    return [v for p in points for v in p]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default=default_dir())
    ap.add_argument("--glob", default="*.dat")
    args = ap.parse_args()
    files = sorted(Path(args.dir).glob(args.glob))
    accepted = collections.Counter()
    failures = []
    start = time.time()
    for f in files:
        try:
            q = _kestrane.parse_dat_file(str(f))
        except (OSError, ValueError) as e:
            failures.append((f.name, "read", str(e)))
            continue
        for form, c in (("as read", flat(q)), ("repaneled", flat(_kestrane.repanel_dorvo(flat(q))))):
            r = _kestrane.analyze_inviscid(c, 2.0)
            if r["success"]:
                accepted["inviscid " + form] += 1
            else:
                failures.append((f.name, "inviscid " + form, r["error"]))
            v = _kestrane.get_bl_distribution(c, 2.0, max_iterations=1)
            if v["error"] is None:
                accepted["viscous set-up " + form] += 1
            else:
                failures.append((f.name, "viscous set-up " + form, v["error"]))
    print(f"{len(files)} files in {time.time() - start:.0f} s")
    for key in sorted(accepted):
        print(f"  {key}: {accepted[key]} accepted")
    matrix = [x for x in failures if any(t in x[2] for t in MATRIX_TEXTS)]
    print(f"refused for their panel system: {len(matrix)}")
    for name, where, text in matrix:
        print(f"  {name} ({where}): {text}")
    print(f"other failures: {len(failures) - len(matrix)}")
    for name, where, text in failures:
        if (name, where, text) not in matrix:
            print(f"  {name} ({where}): {text}")
    return 1 if matrix else 0


if __name__ == "__main__":
    sys.exit(main())
