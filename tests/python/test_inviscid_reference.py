"""The stand-alone inviscid analysis gives these results to the last bit.

The panel rows are evaluated in passes over node and panel arrays, two panels at a time, and every node
entry sums its panel terms in panel order; a pass that reorders an operation, mishandles the odd panel
at the end of a pass or the panel at a node the field point sits on changes bits here first. The
sections cover an odd and an even node count, a closed sharp edge (the bisector row), a blunt edge (the
trailing-edge panel) and a real contour. Regenerate after an intended change of the numbers with
    python tests/python/test_inviscid_reference.py --write
"""
import json
import os
import sys

import _kestrane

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
        want = json.load(f)
    got = results()
    assert sorted(got) == sorted(want)
    mismatches = [(case, key) for case in want for key in ("cl", "cm", "cp") if got[case][key] != want[case][key]]
    assert not mismatches, f"{len(mismatches)} results changed, first: {mismatches[:5]}"


if __name__ == "__main__" and sys.argv[1:] == ["--write"]:
    table = results()
    with open(TABLE, "w") as f:
        json.dump(table, f, indent=0, sort_keys=True)
