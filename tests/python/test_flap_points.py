"""Flapped sections at angles whose viscous stagnation point lands on a contour node converge, to results
between those of their neighbouring angles."""
import pytest

import _kestrane


def flat(points):
    return [v for p in points for v in p]


# (section, hinge x, deflection, alpha, the two neighbouring angles)
CASES = [
    # the viscous stagnation point lies on a contour node at this angle
    (12, 0.75, 5.0, 5.0, (4.95, 5.05)),
]


@pytest.mark.parametrize("section, hinge, deflection, alpha, neighbours", CASES)
def test_converges_between_its_neighbours(section, hinge, deflection, alpha, neighbours, stagnation_move):
    coords = flat(_kestrane.deflect_flap(flat(_kestrane.generate_naca4(section)), hinge, deflection))
    r = _kestrane.analyze_faithful(coords, alpha)
    assert r["converged"], r["residual"]
    lo, hi = (_kestrane.analyze_faithful(coords, a) for a in neighbours)
    assert lo["converged"] and hi["converged"]
    assert min(lo["cl"], hi["cl"]) < r["cl"] < max(lo["cl"], hi["cl"])
    assert min(lo["cd"], hi["cd"]) * 0.9 < r["cd"] < max(lo["cd"], hi["cd"]) * 1.1
