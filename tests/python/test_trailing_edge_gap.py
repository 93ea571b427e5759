"""A sharp trailing edge and one opened by a hair give the same viscous flow.

An edge counts as sharp below a gap of 1e-4 chord; the flow must not notice where that threshold lies:
results are continuous in the gap and, below 2e-4 chord, hardly depend on it.
"""
import os

import pytest

import _kestrane

from conftest import flat

DATA = os.path.join(os.path.dirname(__file__), "data")


def opened(points, gap):
    """The points with the trailing edge set to `gap`: their own end-point gap g0 removed and `gap` added,
    +- (gap - g0)/2 x on the upper (before the first point of smallest x) and the lower side."""
    g0 = points[0][1] - points[-1][1]
    le = min(range(len(points)), key=lambda i: points[i][0])
    side = lambda i: 1.0 if i < le else (-1.0 if i > le else 0.0)
    return [(x, y + side(i) * (gap - g0) / 2.0 * x) for i, (x, y) in enumerate(points)]


GAPS = [0.0, 1e-6, 5e-5, 9e-5, 1.1e-4, 2e-4]


@pytest.mark.parametrize(
    "designation,alpha",
    [(12, 12.0), (21, 6.0), (2412, 10.0), (4415, 0.0), (4415, 10.0)],
    ids=lambda v: str(v),
)
def test_viscous_results_are_continuous_in_the_gap(designation, alpha):
    base = _kestrane.generate_naca4(designation)
    runs = {g: _kestrane.analyze_faithful(flat(opened(base, g)), alpha, reynolds=1e6) for g in GAPS}
    assert all(r["converged"] for r in runs.values())
    sharp = runs[0.0]
    for g, r in runs.items():
        # Sharp (gap 0) against everything up to twice the threshold.
        assert r["cl"] == pytest.approx(sharp["cl"], abs=0.005), g
        assert r["cd"] == pytest.approx(sharp["cd"], rel=0.02), g
    # Across the threshold (9e-5 sharp, 1.1e-4 blunt) the lift moves as little
    # as it does over any other step of the gap.
    assert runs[1.1e-4]["cl"] == pytest.approx(runs[9e-5]["cl"], abs=0.0015)
    assert runs[1e-6]["cl"] == pytest.approx(sharp["cl"], abs=2e-4)


def test_symmetric_section_with_a_sharp_open_edge_has_no_lift_at_zero_angle():
    for g in [5e-5, 9e-5]:
        coords = flat(opened(_kestrane.generate_naca4(12), g))
        r = _kestrane.analyze_faithful(coords, 0.0, reynolds=1e6)
        assert r["converged"]
        assert abs(r["cl"]) < 1e-6, g
        assert abs(r["cm"]) < 1e-6, g


def test_real_file_with_a_closed_edge_agrees_with_it_opened():
    # The repaneled end points of this file coincide to 1e-16: a sharp edge.
    points = _kestrane.repanel_dorvo(flat(_kestrane.parse_dat_file(os.path.join(DATA, "n66021.dat"))))
    assert abs(points[0][1] - points[-1][1]) < 1e-12
    closed = _kestrane.analyze_faithful(flat(points), 10.0, reynolds=1e6)
    open_ = _kestrane.analyze_faithful(flat(opened(points, 2e-4)), 10.0, reynolds=1e6)
    assert closed["converged"] and open_["converged"]
    assert closed["cl"] == pytest.approx(open_["cl"], abs=0.005)
    assert closed["cd"] == pytest.approx(open_["cd"], rel=0.02)


def test_cusped_edge_with_drooped_tangents_converges_like_it_opened():
    # Near this file's edge both surfaces descend almost parallel (1.2e-4 apart at 0.7% chord from it), and
    # the splines' end tangents bisect to a line just outside the upper end panel.
    points = _kestrane.repanel_dorvo(flat(_kestrane.parse_dat_file(os.path.join(DATA, "fx62k131.dat"))))
    assert abs(points[0][1] - points[-1][1]) < 1e-12
    alphas = [-2.0, 2.0, 6.0]
    closed = _kestrane.analyze_faithful_batch(flat(points), alphas, reynolds=1e6)
    open_ = _kestrane.analyze_faithful_batch(flat(opened(points, 5e-5)), alphas, reynolds=1e6)
    for alpha, c, o in zip(alphas, closed, open_):
        assert c["converged"] and o["converged"], alpha
        assert c["cl"] == pytest.approx(o["cl"], abs=0.005), alpha
        assert c["cd"] == pytest.approx(o["cd"], rel=0.02), alpha


def repaneled(name):
    return _kestrane.repanel_dorvo(flat(_kestrane.parse_dat_file(os.path.join(DATA, name + ".dat"))))


# Sharp-edged sections (repaneled end points within 1e-16) whose lift stepped by 1.5e-3 to 2e-3
# (inviscid) and 3e-3 to 8e-3 (viscous) where the edge, opened by 1e-4 chord, turned blunt.
STEPPED = ["fxs03182", "e399", "e66", "fx601001"]
# Gap pairs 2e-6 apart: at the closed edge, across the sharp threshold (1e-4 chord), and at 2e-4.
PAIRS = [0.0, 0.99e-4, 1.98e-4]
# The viscous system blends its edge rows up to 3e-4 chord: the end of that range too.
VISCOUS_PAIRS = PAIRS + [2.99e-4]


@pytest.mark.parametrize("name", STEPPED)
def test_inviscid_lift_is_continuous_and_rises_with_the_gap(name):
    # Opening the edge from 0 to 2e-4 chord raises the lift of these sections steadily, by about 3e-6 per
    # 1e-6 of gap; 2e-6 of gap moves it by at most 2e-5 anywhere, across the sharp threshold too.
    points = repaneled(name)
    cl = lambda g: _kestrane.analyze_inviscid(flat(opened(points, g)), 8.0)["cl"]
    for g in PAIRS:
        assert abs(cl(g + 2e-6) - cl(g)) <= 2e-5, g
    table = [cl(i * 1e-5) for i in range(21)]
    steps = [b - a for a, b in zip(table, table[1:])]
    assert min(steps) > 0.0, steps
    assert max(steps) <= 1e-4, steps


def test_inviscid_lift_of_a_cambered_section_is_continuous_at_the_threshold():
    # NACA 9512 with its gap removed, 8 degrees: cl fell from 2.18278 (closed) to 2.17882 at 1e-4 chord
    # and came back to 2.18282 at 1.05e-4. The whole range now spans about 2e-4 in cl.
    base = _kestrane.generate_naca4(9512)
    cl = lambda g: _kestrane.analyze_inviscid(flat(opened(base, g)), 8.0)["cl"]
    closed = cl(0.0)
    for g in [1e-6, 9e-5, 0.99e-4, 1e-4, 1.01e-4, 1.05e-4, 2e-4]:
        assert cl(g) == pytest.approx(closed, abs=3e-4), g
    for g in PAIRS:
        assert abs(cl(g + 2e-6) - cl(g)) <= 2e-5, g
    # Rising but for a dip of 1.4e-6 near the closed edge (the closed edge's bisector row lies 2.5e-4 above
    # the open edge's rows there, so the blend takes back some of what the opening adds); without the
    # closing panel's velocity in the bisector row the dip is 3e-5.
    table = [cl(i * 1e-5) for i in range(21)]
    assert max(max(table[: i + 1]) - v for i, v in enumerate(table)) <= 5e-6, table


@pytest.mark.parametrize("name", ["fxs03182", "e399"])
def test_viscous_lift_is_continuous_across_the_sharp_threshold(name):
    # 2e-6 of gap moves the viscous lift by at most 1e-4 (by 7.6e-3 and 3.8e-3 across 1e-4 chord before).
    points = repaneled(name)
    for g in VISCOUS_PAIRS:
        a, b = (_kestrane.analyze_faithful(flat(opened(points, h)), 8.0, reynolds=1e6) for h in (g, g + 2e-6))
        assert a["converged"] and b["converged"], g
        assert abs(b["cl"] - a["cl"]) <= 1e-4, g
        assert b["cd"] == pytest.approx(a["cd"], rel=2e-3), g
