"""Flapped sections: angles whose viscous stagnation point lands on a contour node converge, to results
between those of their neighbouring angles; a large deflection has two branches of solutions."""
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


def test_a_large_deflection_has_an_attached_and_a_separated_solution(stagnation_move):
    """NACA 0012 with a -20-degree flap at 0.75: at 3 degrees the iteration converges to a flow whose lower flap
    surface carries a short bubble and reattaches, at 7 degrees to one separated over most of the flap. Both are
    converged solutions of the same equations (the drag says which branch a point is on), so a polar through
    them jumps between the branches. Both angles converge, in the same number of passes, with other
    maths-function variants and other dense blocking; at 5 degrees, between them, whether the iteration
    settles on the separated branch depends on the last bits of the arithmetic."""
    coords = flat(_kestrane.deflect_flap(flat(_kestrane.generate_naca4(12)), 0.75, -20.0))
    branches = {}
    for alpha in (3.0, 7.0):
        r = _kestrane.analyze_faithful(coords, alpha)
        b = _kestrane.get_bl_distribution(coords, alpha)
        assert r["converged"] and b["converged"]
        separated = [x for x, cf in zip(b["x_lower"], b["cf_lower"]) if cf < 0.0]
        branches[alpha] = (r, max(separated) - min(separated) if separated else 0.0, b["h_lower"][-1])
    (attached, attached_run, attached_h), (separated, separated_run, separated_h) = branches[3.0], branches[7.0]
    assert attached_run < 0.02 and attached_h < 3.0            # a short bubble, reattached by the edge
    assert separated_run > 0.15 and separated_h > 4.0          # separated from the hinge to the edge
    assert separated["cd"] > 3.0 * attached["cd"]
    # the flap's negative lift: most of it attached, little of it separated
    assert attached["cl"] < -0.9 and separated["cl"] > -0.6
