"""197 converged operating points of a grid of NACA sections give the tabled results to the last bit.

Every result field of every point is pinned bit for bit: refactors and speed work must keep every bit,
and a change to the iteration that is meant to act only on points that fail to converge must leave these
untouched. A change meant to move results re-pins the table with
    PYTHONPATH=build/dev python tests/pins/converged_grid_reference.py
"""
import json
import os
from collections import defaultdict

import _kestrane

from conftest import flat

TABLE = os.path.join(os.path.dirname(__file__), "data", "converged_grid_reference.json")


def test_converged_points_are_bit_identical(stagnation_move):
    with open(TABLE) as f:
        table = json.load(f)
    keys = table["keys"]
    polars = defaultdict(list)
    for row in table["rows"]:
        polars[(row[0], row[1])].append(row)
    mismatches = []
    for (section, reynolds), rows in polars.items():
        coords = flat(_kestrane.generate_naca4(section))
        results = _kestrane.analyze_faithful_batch(coords, [r[2] for r in rows], reynolds=reynolds, ncrit=9.0)
        for row, result in zip(rows, results):
            for key, want in zip(keys[3:], row[3:]):
                got = result[key]
                got = repr(got) if isinstance(got, float) else got
                if got != want:
                    mismatches.append((section, reynolds, row[2], key, want, got))
    assert not mismatches, f"{len(mismatches)} values changed, first: {mismatches[:5]}"
