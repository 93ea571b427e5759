"""189 converged operating points of a grid of NACA sections give the tabled results to the last bit.

Every result field of every point is pinned bit for bit: refactors and speed work must keep every bit,
and a change to the iteration that is meant to act only on points that fail to converge must leave these
untouched. A change meant to move results re-pins the table with
    PYTHONPATH=build/dev python tests/pins/converged_grid_reference.py

The bits hold where the C library's maths functions are those of the machine that pinned the table (its
"pinned_on" fingerprint); elsewhere each value is compared within twenty times the largest difference
measured with other maths-function variants (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA) and with other
dense blocking (L1 16 KB to 64 KB, L2 256 KB to 2 MB), and the iteration counts and flags exactly. Points
whose iteration count moved under those perturbations are not in the table (the pin script lists them).
"""
import json
import os
from collections import defaultdict

import _kestrane

from conftest import flat
from fingerprint import compare

TABLE = os.path.join(os.path.dirname(__file__), "data", "converged_grid_reference.json")

# Absolute tolerances off the pinning machine: twenty times the largest measured difference (cl 1.7e-8,
# cd 1.4e-8, cm 2.7e-9, residual 2.8e-5, transition 4.6e-8 and 3.5e-7, friction 2.9e-10, pressure drag
# 1.5e-8), the effective Reynolds number exact.
ROUND_OFF = {"cl": 4e-7, "cd": 3e-7, "cm": 6e-8, "residual": 6e-4, "x_tr_upper": 1e-6, "x_tr_lower": 7e-6,
             "cd_friction": 6e-9, "cd_pressure": 3e-7, "reynolds_eff": 0.0,
             "absolute": ("cl", "cd", "cm", "residual", "x_tr_upper", "x_tr_lower", "cd_friction",
                          "cd_pressure", "reynolds_eff")}


def test_converged_points_are_bit_identical(stagnation_move):
    with open(TABLE) as f:
        table = json.load(f)
    keys = table["keys"]
    polars = defaultdict(list)
    for row in table["rows"]:
        polars[(row[0], row[1])].append(row)
    pairs = []
    for (section, reynolds), rows in polars.items():
        coords = flat(_kestrane.generate_naca4(section))
        results = _kestrane.analyze_faithful_batch(coords, [r[2] for r in rows], reynolds=reynolds, ncrit=9.0)
        for row, result in zip(rows, results):
            for key, want in zip(keys[3:], row[3:]):
                got = result[key]
                if isinstance(got, float):
                    want = float(want)
                pairs.append(((section, reynolds, row[2]), key, want, got))
    mismatches = compare(pairs, ROUND_OFF, table["pinned_on"], "converged grid")
    assert not mismatches, f"{len(mismatches)} values changed, first: {mismatches[:5]}"
