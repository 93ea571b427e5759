"""Writes tests/python/data/converged_grid_reference.json from the module as it is built now.

The table's operating points (NACA section, Reynolds number, angle) stay the ones it lists; every result
value is computed again, each polar of a section and Reynolds number in one analyze_faithful_batch call as
test_converged_reference.py makes it. Floats are kept as their shortest exact text (repr), so the file
compares bit for bit where the maths functions are those of the machine that pinned it; the file records
their fingerprint (tests/python/fingerprint.py).

Run with the module to pin on the path:
    PYTHONPATH=build/dev python tests/pins/converged_grid_reference.py [--check]
--check writes nothing and exits with status 1 when the file would change.
"""
import argparse
import json
import os
import sys
from collections import defaultdict

import _kestrane

from pinned_file import write_or_check

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from fingerprint import libm_fingerprint  # noqa: E402

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "data",
                     "converged_grid_reference.json")
KEYS = ["section", "reynolds", "alpha_deg", "cl", "cd", "cm", "converged", "iterations", "residual",
        "x_tr_upper", "x_tr_lower", "cd_friction", "cd_pressure", "reynolds_eff"]


# Points whose iteration count moves with the last bits of the arithmetic (other maths-function variants,
# other dense blocking): no test of behaviour, so they are left out of the table.
KNIFE_EDGES = {(6, 300000.0, 4.0), (6, 1000000.0, 4.0), (12, 1000000.0, 9.0), (21, 300000.0, 6.5),
               (21, 300000.0, 11.5), (2412, 300000.0, 11.5), (4412, 300000.0, 11.5), (6412, 300000.0, 11.5)}


def flat(points):
    return [v for p in points for v in p]


def value_text(v):
    return repr(v) if isinstance(v, float) else v


def table_text(points):
    """The file's text for `points`, a list of (section, reynolds, alpha) in the table's order."""
    polars = defaultdict(list)
    for section, reynolds, alpha in points:
        polars[(section, reynolds)].append(alpha)
    results = {}
    for (section, reynolds), alphas in polars.items():
        coords = flat(_kestrane.generate_naca4(section))
        batch = _kestrane.analyze_faithful_batch(coords, alphas, reynolds=reynolds, ncrit=9.0)
        for alpha, r in zip(alphas, batch):
            results[(section, reynolds, alpha)] = r
    rows = [json.dumps([section, reynolds, alpha] + [value_text(results[(section, reynolds, alpha)][k])
                                                     for k in KEYS[3:]])
            for section, reynolds, alpha in points]
    return ('{"keys": ' + json.dumps(KEYS) + ',\n "pinned_on": ' + json.dumps(libm_fingerprint()) +
            ',\n "rows": [\n' + ",\n".join(rows) + "\n]}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="compare only; exit 1 when the file would change")
    args = ap.parse_args()
    os.environ.pop("KESTRANE_DISABLE_STMOVE", None)  # the table holds results of the stagnation move
    with open(TABLE) as f:
        old = f.read()
    table = json.loads(old)
    if table["keys"] != KEYS:
        sys.exit(f"unexpected keys in {TABLE}")
    new = table_text([tuple(row[:3]) for row in table["rows"] if tuple(row[:3]) not in KNIFE_EDGES])
    write_or_check(TABLE, old, new, args.check)


if __name__ == "__main__":
    main()
