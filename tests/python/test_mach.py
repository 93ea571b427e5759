"""The Mach number in the viscous analysis, which enters only the boundary-layer closures, as its square:
the skin friction of the stations of a converged solve against a separate transcription of the closure
formulas at M^2, and the change of a whole solve from Mach 0 to Mach 0.3."""
import math

import pytest

import _kestrane

from conftest import flat

MACH = 0.3


def hkin(h, msq):
    return (h - 0.29 * msq) / (1.0 + 0.113 * msq)


def laminar_cf(hk, rt):
    if hk < 5.5:
        return (0.0727 * (5.5 - hk) ** 3 / (hk + 1.0) - 0.07) / rt
    return (0.015 * (1.0 - 1.0 / (hk - 4.5)) ** 2 - 0.07) / rt


def turbulent_cf(hk, rt, msq):
    f = math.sqrt(1.0 + 0.2 * msq)
    lr = max(math.log(rt / f), 3.0)
    c0 = 0.3 * math.exp(max(-1.33 * hk, -20.0)) * (lr / math.log(10.0)) ** (-1.74 - 0.31 * hk)
    return (c0 + 0.00011 * (math.tanh(4.0 - hk / 0.875) - 1.0)) / f


def station_cf(theta, dstar, ue, reynolds, msq, turbulent):
    """Cf of a surface station: Hk from H at msq (floored at 1.05), laminar Cf, or on a turbulent station
    the larger of the turbulent and the laminar value."""
    hk = max(hkin(dstar / theta, msq), 1.05)
    rt = reynolds * ue * theta
    lam = laminar_cf(hk, rt)
    return lam if not turbulent else max(turbulent_cf(hk, rt, msq), lam)


def test_station_skin_friction_carries_the_mach_terms_of_the_closures(naca2412):
    # Stations clearly ahead of and behind each side's transition; the reported Cf is the one of the
    # station's final theta, delta* and ue, so it must follow the closures at M^2 = 0.09. At M^2 = 0 the
    # same stations are off by far more than the tolerance (Hk moves by about 0.04, the turbulent value
    # also by its factor 1/sqrt(1 + 0.2 M^2)).
    reynolds = 1.0e6
    bl = _kestrane.get_bl_distribution(naca2412, 2.0, reynolds=reynolds, mach=MACH)
    assert bl["success"] and bl["converged"]
    checked = {False: 0, True: 0}
    for side in ("upper", "lower"):
        x_tr = bl["x_tr_" + side]
        rows = zip(bl["x_" + side], bl["theta_" + side], bl["delta_star_" + side], bl["ue_" + side],
                   bl["cf_" + side])
        for i, (x, theta, dstar, ue, cf) in enumerate(rows):
            if i == 0 or abs(x - x_tr) < 0.02:
                continue
            turbulent = x > x_tr
            want = station_cf(theta, dstar, ue, reynolds, MACH ** 2, turbulent)
            assert cf == pytest.approx(want, rel=1e-10), (side, i, x)
            incompressible = station_cf(theta, dstar, ue, reynolds, 0.0, turbulent)
            assert abs(incompressible - cf) > 1e-3 * abs(cf), (side, i, x)
            checked[turbulent] += 1
    assert checked[False] > 20 and checked[True] > 20


@pytest.mark.parametrize("section,alpha", [(12, 2.0), (2412, 4.0)])
def test_solve_at_mach_0_3_changes_drag_as_the_closures_imply(section, alpha):
    """Mach 0.3 against Mach 0, fully turbulent from 5 % chord at Re 1e6, so that the turbulent closures
    carry the change (M^2 = 0.09):

    - Friction: at the same Hk and Rtheta the turbulent Cf is divided by sqrt(1 + 0.2 M^2) = 1.009, 0.9 %
      less; the boundary layer keeps nearly the same Hk (its closures are written in Hk), so the friction
      drag falls by about that, by 0.2 % to 1.5 %.
    - Total drag: at a given Hk, H = Hk (1 + 0.113 M^2) + 0.29 M^2 is about 0.04 larger, while the
      momentum equation's shape term is H + 2 - M^2: net about -0.05 of 3.4, 1.5 % less growth of theta
      under the adverse pressure gradient of the aft part, on top of the lower friction. The drag falls by
      0.4 % to 3 %, more than the friction drag does in relative terms.
    - Lift: no compressibility correction of the inviscid solution, only the slightly thinner
      displacement thickness: within 0.5 %.

    Passing M instead of M^2 to the closures (0.3 for 0.09) roughly triples each change and leaves the
    bounds; dropping the Mach number leaves no change at all.
    """
    coords = flat(_kestrane.generate_naca4(section))
    kw = dict(reynolds=1.0e6, xstrip_upper=0.05, xstrip_lower=0.05)
    low = _kestrane.analyze_faithful(coords, alpha, mach=0.0, **kw)
    high = _kestrane.analyze_faithful(coords, alpha, mach=MACH, **kw)
    assert low["converged"] and high["converged"]
    change = {k: high[k] / low[k] - 1.0 for k in ("cl", "cd", "cd_friction")}
    assert -0.015 < change["cd_friction"] < -0.002, change
    assert -0.03 < change["cd"] < -0.004, change
    assert change["cd"] < change["cd_friction"], change
    assert abs(change["cl"]) < 0.005, change
