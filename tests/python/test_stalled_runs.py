"""Operating points at which the iteration meets one of its convergence hazards converge, to results that
fit between those of their neighbouring angles, which converge without one.

The hazard of each case: at the first two the Newton step puts the first turbulent station just below the
critical amplification, and the next mixed-mode march makes it laminar, then turbulent again, and puts it
back where it was with the laminar reference it borrowed: without the stall guard the residual repeats
pass after pass. At the next two the transition stations go round a two-pass cycle, and the residual with
them. At the fifth the first turbulent station flips between two states with opposite full steps even
with the transition stations held, which only half steps end. At the last two the transition stations
(and at one the stagnation node) go round a three-pass cycle whose residual drifts and never repeats,
which half steps end as well.
"""
import pytest

import _kestrane

from conftest import flat

# section, Reynolds number, angle of the point, angles of its neighbours
CASES = [
    (12, 6e6, 4.0, (3.75, 4.25)),
    (4412, 1e6, 1.0, (0.75, 1.25)),
    (10, 1e6, 5.0, (4.75, 5.25)),
    (12, 9e6, 11.0, (10.75, 11.25)),
    (6412, 9e6, 6.5, (6.25, 6.75)),
    (12, 6e6, 10.0, (9.75, 10.25)),
    (21, 1e6, 11.5, (11.25, 11.75)),
]


def polar(section, reynolds, alphas):
    coords = flat(_kestrane.generate_naca4(section))
    return _kestrane.analyze_faithful_batch(coords, list(alphas), reynolds=reynolds, ncrit=9.0)


def between(value, a, b, slack, floor=0.0):
    """value lies between a and b, widened by slack times their size plus floor."""
    lo, hi = min(a, b), max(a, b)
    widen = slack * max(abs(lo), abs(hi)) + floor
    return lo - widen <= value <= hi + widen


@pytest.mark.parametrize("section,reynolds,alpha,neighbours", CASES)
def test_point_with_a_hazard_converges_between_its_neighbours(section, reynolds, alpha, neighbours):
    before, point, after = polar(section, reynolds, (neighbours[0], alpha, neighbours[1]))
    for r in (before, point, after):
        assert r["converged"] is True, (r["alpha_deg"], r["residual"])
        assert r["residual"] <= 1e-4
    assert point["iterations"] < 50  # of the 100 allowed
    # lift rises through the point, close to the mean of its neighbours (0.25 degrees either side)
    assert before["cl"] < point["cl"] < after["cl"]
    assert point["cl"] == pytest.approx(0.5 * (before["cl"] + after["cl"]), rel=0.02)
    assert between(point["cd"], before["cd"], after["cd"], 0.03)
    assert between(point["cm"], before["cm"], after["cm"], 0.03, floor=2e-4)
    assert between(point["x_tr_upper"], before["x_tr_upper"], after["x_tr_upper"], 0.0)
    assert between(point["x_tr_lower"], before["x_tr_lower"], after["x_tr_lower"], 0.0)


def test_mirror_pair_with_a_repeating_residual_gives_mirror_results():
    # NACA 0012 at Re 3e6: at both +4 and -4 degrees the residual repeats without the stall guard
    plus, minus = polar(12, 3e6, (4.0, -4.0))
    assert plus["converged"] is True and minus["converged"] is True
    # the generated contour is mirror-symmetric only to rounding, and so are the converged results
    assert minus["cl"] == pytest.approx(-plus["cl"], rel=2e-4)
    assert minus["cm"] == pytest.approx(-plus["cm"], abs=1e-5)
    assert minus["cd"] == pytest.approx(plus["cd"], rel=2e-4)
    assert minus["x_tr_upper"] == pytest.approx(plus["x_tr_lower"], rel=2e-4)
    assert minus["x_tr_lower"] == pytest.approx(plus["x_tr_upper"], rel=2e-4)
