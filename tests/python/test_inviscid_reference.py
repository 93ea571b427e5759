"""The stand-alone inviscid analysis gives these results to the last bit.

The panel rows are evaluated in passes over node and panel arrays, two panels at a time, and every node
entry sums its panel terms in panel order; a pass that reorders an operation, mishandles the odd panel
at the end of a pass or the panel at a node the field point sits on changes bits here first. The
sections cover an odd and an even node count, a closed sharp edge (the bisector row), a blunt edge (the
trailing-edge panel) and a real contour. Regenerate after an intended change of the numbers with
    python tests/python/test_inviscid_reference.py --write

The bits hold where the C library's maths functions are those of the machine that pinned the table (its
"pinned_on" fingerprint); elsewhere cl, cm and cp are compared within twenty times the largest difference
measured with other maths-function variants (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA): cl 7.4e-15,
cm 1.8e-15, cp 2.4e-13.
"""
import json
import os
import sys

import _kestrane

from fingerprint import compare, libm_fingerprint

TABLE = os.path.join(os.path.dirname(__file__), "data", "inviscid_reference.json")
DATA = os.path.dirname(TABLE)


def flat(points):
    return [v for p in points for v in p]


def sections():
    closed = list(_kestrane.generate_naca4(2412, 60))
    closed[-1] = closed[0]
    blunt = [p for p in _kestrane.generate_naca4(4412, 90) if p[0] <= 0.95]
    return {
        "NACA 2412": flat(_kestrane.generate_naca4(2412)),
        "NACA 0012, 40 per side": flat(_kestrane.generate_naca4(12, 40)),
        "NACA 2412 closed": flat(closed),
        "NACA 4412 cut at 0.95": flat(blunt),
        "E387": flat(_kestrane.parse_dat_file(os.path.join(DATA, "e387.dat"))),
    }


ALPHAS = (-2.0, 5.0)
ROUND_OFF = {"cl": 2e-13, "cm": 4e-14, "cp": 5e-12, "absolute": ("cl", "cm", "cp")}


def results():
    table = {}
    for name, coords in sections().items():
        for alpha in ALPHAS:
            r = _kestrane.analyze_inviscid(coords, alpha)
            assert r["success"], (name, alpha, r["error"])
            table[f"{name} at {alpha}"] = {"cl": repr(r["cl"]), "cm": repr(r["cm"]),
                                           "cp": [repr(v) for v in r["cp"]]}
    return table


def test_inviscid_results_are_bit_identical():
    with open(TABLE) as f:
        table = json.load(f)
    want = table["cases"]
    got = results()
    assert sorted(got) == sorted(want)
    pairs = []
    for case in want:
        for key in ("cl", "cm"):
            pairs.append((case, key, float(want[case][key]), float(got[case][key])))
        assert len(got[case]["cp"]) == len(want[case]["cp"])
        for i, (w, g) in enumerate(zip(want[case]["cp"], got[case]["cp"])):
            pairs.append((f"{case}, node {i}", "cp", float(w), float(g)))
    mismatches = compare(pairs, ROUND_OFF, table["pinned_on"], "inviscid reference")
    assert not mismatches, f"{len(mismatches)} results changed, first: {mismatches[:5]}"


if __name__ == "__main__" and sys.argv[1:] == ["--write"]:
    with open(TABLE, "w") as f:
        json.dump({"pinned_on": libm_fingerprint(), "cases": results()}, f, indent=0, sort_keys=True)
