"""Operating points of a grid of NACA sections that converge give these results to the last bit.

The table holds results recorded from the analysis as it stood before the convergence mends; any change
to the iteration must leave every point that converged then exactly as it was.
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
