import inspect
import math

import pytest
from hypothesis import given, settings, strategies as st

import _kestrane

from conftest import flat, run_child

K = _kestrane
# a crude section of six points (twelve values)
SIX_POINTS = [1.0, 0.01, 0.5, 0.06, 0.0, 0.0, 0.5, -0.06, 1.0, -0.01, 1.2, -0.02]


class Indexy:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 0.5


def is_internal_fault(exc):
    return isinstance(exc, BaseException) and not isinstance(exc, Exception)


def test_signatures_and_docstrings():
    rp = inspect.signature(K.repanel_dorvo).parameters
    assert [(p.name, p.default) for p in rp.values()] == [
        ("coords", inspect.Parameter.empty), ("n_panels", 160), ("curv_param", 1.0), ("te_le_ratio", 0.15),
        ("te_spacing_ratio", 0.667)]
    fp = inspect.signature(K.deflect_flap).parameters
    assert [(p.name, p.default) for p in fp.values()] == [
        ("coords", inspect.Parameter.empty), ("hinge_x_frac", inspect.Parameter.empty),
        ("deflection_deg", inspect.Parameter.empty), ("hinge_y_frac", 0.5)]
    assert K.repanel_dorvo.__doc__ == (
        "Repanel airfoil using DORVO's curvature-based algorithm.\n\nReturns a list of (x, y) tuples.")
    assert K.deflect_flap.__doc__ == (
        "Deflect a flap on an airfoil by rotating points aft of the hinge.\n\n"
        "Returns a list of (x, y) tuples with the flap applied.")


def test_defaults_and_keywords(naca0012):
    base = K.repanel_dorvo(naca0012)
    assert base == K.repanel_dorvo(naca0012, 160, 1.0, 0.15, 0.667)
    assert base == K.repanel_dorvo(coords=naca0012, te_spacing_ratio=0.667, n_panels=160)
    assert base != K.repanel_dorvo(naca0012, curv_param=2.0)
    assert base != K.repanel_dorvo(naca0012, te_le_ratio=0.5)
    assert base != K.repanel_dorvo(naca0012, te_spacing_ratio=1.0)
    flap = K.deflect_flap(naca0012, 0.75, 10)
    assert flap == K.deflect_flap(naca0012, 0.75, 10, 0.5)
    assert flap == K.deflect_flap(deflection_deg=10.0, hinge_x_frac=0.75, coords=naca0012)
    assert flap != K.deflect_flap(naca0012, 0.75, 10, 0.0)


# (callable, exception type, message pattern)
CONVERSION_CASES = [
    (lambda: K.repanel_dorvo("1 2 3 4 5 6"), TypeError, r"argument 'coords': "),
    (lambda: K.repanel_dorvo(2.0), TypeError, r"argument 'coords': 'float' object cannot be converted to 'Sequence'"),
    (lambda: K.repanel_dorvo(SIX_POINTS, None), TypeError, r"argument 'n_panels': "),
    (lambda: K.repanel_dorvo(SIX_POINTS, 20.0), TypeError, r"argument 'n_panels': 'float' object cannot be interpreted"),
    (lambda: K.repanel_dorvo(SIX_POINTS, -1), OverflowError, r"^(?!argument)"),
    (lambda: K.repanel_dorvo(SIX_POINTS, 2**64), OverflowError, r"^(?!argument)"),
    (lambda: K.repanel_dorvo(SIX_POINTS, 10, "x"), TypeError, r"argument 'curv_param': must be real number, not str"),
    (lambda: K.repanel_dorvo(SIX_POINTS, 10, 1.0, None), TypeError, r"argument 'te_le_ratio': "),
    (lambda: K.repanel_dorvo(SIX_POINTS, 10, 1.0, 0.1, [1.0]), TypeError, r"argument 'te_spacing_ratio': "),
    # conversions run in parameter order, before the coordinates are counted
    (lambda: K.repanel_dorvo([1.0] * 5, n_panels=None), TypeError, r"argument 'n_panels': "),
    (lambda: K.repanel_dorvo("x", n_panels=None), TypeError, r"argument 'coords': "),
    (lambda: K.deflect_flap([(0, 0), (1, 0), (0, 1), (1, 1)], 0.75, 10), TypeError,
     r"argument 'coords': must be real number, not tuple"),
    (lambda: K.deflect_flap(SIX_POINTS, "a", 10), TypeError, r"argument 'hinge_x_frac': must be real number"),
    (lambda: K.deflect_flap(SIX_POINTS, 0.75, None), TypeError, r"argument 'deflection_deg': "),
    (lambda: K.deflect_flap([1.0] * 3, 0.75, 10, "y"), TypeError, r"argument 'hinge_y_frac': must be real number"),
]


@pytest.mark.parametrize("call,exc,pattern", CONVERSION_CASES)
def test_conversion_errors(call, exc, pattern):
    with pytest.raises(exc, match=pattern) as info:
        call()
    assert type(info.value) is exc


def test_accepted_argument_kinds():
    as_ints = (1, 0, 0, 0, 1, 1, 2, 0)  # tuple of ints as coordinates
    assert K.deflect_flap(as_ints, 1, 0) == [(1.0, 0.0), (0.0, 0.0), (1.0, 1.0), (2.0, 0.0)]
    out = K.repanel_dorvo(SIX_POINTS, Indexy(), 1, Floaty(), True)
    assert len(out) == 7
    assert all(type(p) is tuple and len(p) == 2 and all(type(v) is float for v in p) for p in out)


@pytest.mark.parametrize("coords", [[], [1.0] * 4, [1.0] * 5, SIX_POINTS[:7], SIX_POINTS + [0.0],
                                    SIX_POINTS[:4] + SIX_POINTS[2:4] + SIX_POINTS[4:]])
def test_repanel_unusable_coordinates_give_an_empty_list(coords):
    assert K.repanel_dorvo(coords) == []


@pytest.mark.parametrize("coords", [[], [1.0] * 4, SIX_POINTS[:6], SIX_POINTS[:7], SIX_POINTS[:9], SIX_POINTS + [2.0]])
def test_flap_unusable_coordinates_give_an_empty_list(coords):
    assert K.deflect_flap(coords, 0.75, 10) == []


def pairs(values):
    return [(float(values[i]), float(values[i + 1])) for i in range(0, len(values), 2)]


@pytest.mark.parametrize("count", [8, 10])
def test_flap_on_four_or_five_points_returns_them(count):
    coords = (SIX_POINTS + [1.0, 0.0])[:count]
    assert K.deflect_flap(coords, 0.75, 10) == pairs(coords)


def test_flap_without_deflection_returns_the_input(naca0012):
    assert K.deflect_flap(naca0012, 0.75, 0.0) == pairs(naca0012)
    assert K.deflect_flap(naca0012, 0.75, 5e-11) == pairs(naca0012)


@pytest.mark.parametrize("hinge, deg", [(1.0, 10), (1.0, -10), (1.3, 30)])
def test_flap_hinged_at_or_behind_the_trailing_edge_returns_the_input(naca0012, hinge, deg):
    assert K.deflect_flap(naca0012, hinge, deg) == pairs(naca0012)


@pytest.mark.parametrize("n", [0, 1, 2])
def test_repanel_few_panels_gives_the_two_ends(naca0012, n):
    out = K.repanel_dorvo(naca0012, n)
    assert len(out) == 2
    assert out[0] == (naca0012[0], naca0012[1])
    assert out[1] == pytest.approx((naca0012[-2], naca0012[-1]), abs=1e-12)


def test_repanel_naca0012_defaults(naca0012):
    out = K.repanel_dorvo(naca0012)
    assert len(out) == 160
    assert out[0] == (naca0012[0], naca0012[1])
    for a, b in zip(out, reversed(out)):
        assert a[0] == pytest.approx(b[0], abs=1e-9)
        assert a[1] == pytest.approx(-b[1], abs=1e-9)
    odd = K.repanel_dorvo(naca0012, 161)
    assert odd[80] == pytest.approx((0.0, 0.0), abs=1e-9)


def test_repanel_keeps_the_inviscid_lift(naca0012):
    original = K.analyze_inviscid(naca0012, 4.0)
    repaneled = K.analyze_inviscid(flat(K.repanel_dorvo(naca0012, 160)), 4.0)
    assert original["success"] and repaneled["success"]
    assert repaneled["cl"] == pytest.approx(original["cl"], rel=0.01)


def test_flap_moves_the_trailing_edge_and_keeps_the_front(naca0012):
    before = pairs(naca0012)
    after = K.deflect_flap(naca0012, 0.75, 10)
    assert after[0][1] < before[0][1] and after[-1][1] < before[-1][1]
    front = [p for p in before if p[0] < 0.5]
    start = after.index(front[0])
    assert after[start:start + len(front)] == front
    raised = K.deflect_flap(naca0012, 0.75, -10)
    assert raised[0][1] > before[0][1] and raised[-1][1] > before[-1][1]


def test_flap_changes_the_inviscid_lift(naca0012):
    cl = {}
    for deg in (-10.0, 0.0, 10.0):
        result = K.analyze_inviscid(flat(K.deflect_flap(naca0012, 0.75, deg)), 0.0)
        assert result["success"], result
        cl[deg] = result["cl"]
    assert cl[0.0] == pytest.approx(0.0, abs=1e-6)
    assert cl[10.0] > cl[0.0] + 0.3
    assert cl[-10.0] < cl[0.0] - 0.3
    assert cl[10.0] == pytest.approx(-cl[-10.0], rel=1e-6)


def test_flap_keeps_repeated_points(naca0012):
    coords = list(naca0012)
    coords[200:200] = coords[200:202]  # point 100 repeated, on the lower surface ahead of the hinge
    out = K.deflect_flap(coords, 0.75, 10)
    assert all(math.isfinite(v) for p in out for v in p)
    assert sum(1 for a, b in zip(out, out[1:]) if a == b) == 1
    plain = K.deflect_flap(naca0012, 0.75, 10)
    assert len(out) == len(plain) + 1
    assert out[0] == plain[0] and out[-1] == plain[-1]


def test_flap_of_a_single_repeated_point_is_empty():
    assert K.deflect_flap([0.3, 0.1] * 6, 0.75, 10) == []


@pytest.mark.parametrize("call", [
    lambda c: K.deflect_flap(c, 0.75, 10),
    lambda c: K.repanel_dorvo(c),
])
@pytest.mark.parametrize("index, value", [(101, math.nan), (100, math.nan), (101, math.inf), (0, -math.inf)])
def test_coordinates_that_are_not_numbers_give_the_empty_list(naca0012, call, index, value):
    # a contour with a value that is not a finite number is unusable: no spline or hinge comes of it
    coords = list(naca0012)
    coords[index] = value
    assert call(coords) == []
    assert len(call(list(naca0012))) > 0


@pytest.mark.parametrize("n", [2**64 - 1, 2**62, 2**40])
def test_repanel_refuses_sizes_it_cannot_hold(naca0012, n):
    with pytest.raises(ValueError, match="n_panels is too large for the memory available"):
        K.repanel_dorvo(naca0012, n)
    assert len(K.repanel_dorvo(naca0012, 12)) == 12


@pytest.mark.parametrize("name, value, text", [
    ("curv_param", math.nan, "curv_param must be a finite number of at most 1e6 in magnitude, not NaN"),
    ("curv_param", -math.inf, "curv_param must be a finite number of at most 1e6 in magnitude, not -inf"),
    ("te_le_ratio", math.inf, "te_le_ratio must be a finite number of at most 1e6 in magnitude, not inf"),
    ("te_le_ratio", 1e300, "te_le_ratio must be a finite number of at most 1e6 in magnitude, not 1e300"),
    ("te_spacing_ratio", math.nan, "te_spacing_ratio must be a finite number of at most 1e6 in magnitude, not NaN"),
    # 2 r + 5 N - 9 = 0 for N = 160: the initial node spacing would divide by zero
    ("te_spacing_ratio", -197.75, "te_spacing_ratio must be positive, not -197.75"),
    ("te_spacing_ratio", 0.0, "te_spacing_ratio must be positive, not 0.0"),
])
def test_repanel_refuses_parameters_it_cannot_use(naca0012, name, value, text):
    with pytest.raises(ValueError) as info:
        K.repanel_dorvo(naca0012, 160, **{name: value})
    assert str(info.value) == text


@pytest.mark.parametrize("name, value", [("curv_param", -1e6), ("curv_param", 1e6), ("te_le_ratio", -1e6),
                                         ("te_spacing_ratio", 1e6), ("te_spacing_ratio", 5e-324)])
def test_repanel_takes_parameters_up_to_the_bound(naca0012, name, value):
    out = K.repanel_dorvo(naca0012, 161, **{name: value})
    assert len(out) == 161 and all(math.isfinite(v) for p in out for v in p)


def test_generate_naca4_refuses_no_points_per_side():
    with pytest.raises(ValueError, match="n_points_per_side must be at least 1"):
        K.generate_naca4(12, 0)
    assert len(K.generate_naca4(12, 1)) == 1


# Under an address-space limit a little above what the process holds, n_panels whose
# node arrays would not fit is refused before anything is allocated; a small n_panels
# still works.
LIMITED_REPANEL = """
import os, resource, sys
import _kestrane
coords = [v for p in _kestrane.generate_naca4(12) for v in p]
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print("skip")  # sanitizer builds reserve terabytes of address space
    sys.exit()
resource.setrlimit(resource.RLIMIT_AS, (vm + (64 << 20), resource.RLIM_INFINITY))
print(len(_kestrane.repanel_dorvo(coords, 1000)))
try:
    _kestrane.repanel_dorvo(coords, int(sys.argv[1]))
    print("repaneled")
except BaseException as e:
    print(type(e).__name__, e.args[0] if e.args else "")
"""


@pytest.mark.parametrize("n", [250_000, 1_000_000])
def test_repanel_refuses_sizes_beyond_the_memory_available(n):
    # node arrays of 64 bytes per node, five nodes per panel: 80 MB and 320 MB
    out = run_child(LIMITED_REPANEL, str(n))
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    count, outcome = out.splitlines()
    assert count == "1000"
    assert outcome == "ValueError n_panels is too large for the memory available"



@pytest.mark.parametrize("hinge, deg", [(-1.0, 10), (-0.5, 30), (0.0, 10), (-1e300, -20)])
def test_flap_hinged_at_or_ahead_of_the_leading_edge_returns_the_input(naca2412, hinge, deg):
    assert K.deflect_flap(naca2412, hinge, deg) == pairs(naca2412)


# Deflections that would damage the contour: (hinge_x_frac, deflection_deg, message pattern).
FLAP_REFUSALS = [
    # the flap is shorter than the break its deflection needs
    (0.9999, 5.0, r"a flap of 5 degrees about a hinge at 0\.9999 of the chord is too short for its deflection: "
                  r"the break of its upper surface falls beyond the trailing edge; move the hinge forward"),
    (0.99995, 1.0, r"too short for its deflection"),
    (0.999, 90.0, r"the break of its lower surface falls beyond the trailing edge"),
    (0.998, 179.0, r"the break of its lower surface falls beyond the trailing edge"),
    # the gap of the opening upper surface would merge the fixed part away point after point
    (0.3, 60.0, r"^a flap of 60 degrees about a hinge at 0\.3 of the chord opens a gap that would merge away the "
                r"fixed part of the contour point after point; use a smaller deflection or a denser contour$"),
    (0.2, 50.0, r"opens a gap that would merge away the fixed part"),
    (0.5, 90.0, r"opens a gap that would merge away the fixed part"),
    (0.5, -90.0, r"opens a gap that would merge away the fixed part"),
    # a half turn or more lays the flap over the fixed part
    (0.75, 180.0, r"^a flap of 180 degrees about a hinge at 0\.75 of the chord would fold into the fixed part of "
                  r"the contour; use a smaller deflection$"),
    (0.75, -1e300, r"would fold into the fixed part"),
    # the break points of the two surfaces pass each other around the nose
    (0.01, 10.0, r"^a flap of 10 degrees about a hinge at 0\.01 of the chord would leave no fixed part ahead of the "
                 r"hinge; put the hinge further aft$"),
]


@pytest.mark.parametrize("hinge, deg, pattern", FLAP_REFUSALS)
def test_flap_refuses_deflections_that_would_damage_the_contour(naca2412, hinge, deg, pattern):
    with pytest.raises(ValueError, match=pattern) as info:
        K.deflect_flap(naca2412, hinge, deg)
    assert type(info.value) is ValueError


# The break checks on sections of fewer points: a hinge this close to the nose leaves no
# point of the contour between the two surfaces' fixed break points.
@pytest.mark.parametrize("designation, per_side, hinge, deg, pattern", [
    (12, 40, 0.002, 10.0, r"^a flap of 10 degrees about a hinge at 0\.002 of the chord would leave no fixed part "
                          r"ahead of the hinge; put the hinge further aft$"),
])
def test_flap_refuses_a_hinge_that_leaves_no_fixed_point(designation, per_side, hinge, deg, pattern):
    with pytest.raises(ValueError, match=pattern):
        K.deflect_flap(flat(K.generate_naca4(designation, per_side)), hinge, deg)


# Large deflections whose corner or gap takes in the fixed point next to it once: the
# splinter merge takes it, and stops there, so the contour comes back whole (the count is
# that of the input less the buried and merged points), crossing nowhere, and analyses
# with more lift than the plain section.
@pytest.mark.parametrize("designation, hinge, deg, count", [(2412, 0.3, 45.0, 240), (12, 0.05, 30.0, 241)])
def test_flap_merge_takes_in_one_fixed_point(designation, hinge, deg, count):
    plain = flat(K.generate_naca4(designation))
    out = K.deflect_flap(plain, hinge, deg)
    assert len(out) == count
    assert not segments_cross(out)
    deflected = K.analyze_inviscid(flat(out), 2.0)
    assert deflected["success"] is True
    assert math.isfinite(deflected["cl"]) and deflected["cl"] > K.analyze_inviscid(plain, 2.0)["cl"] + 1.0


@pytest.mark.parametrize("hinge, deg, yfrac, name", [
    (math.nan, 10.0, 0.5, "hinge_x_frac"), (0.75, math.nan, 0.5, "deflection_deg"),
    (0.75, 10.0, math.nan, "hinge_y_frac")])
def test_flap_parameters_that_are_not_numbers_are_refused(naca2412, hinge, deg, yfrac, name):
    with pytest.raises(ValueError, match=f"^{name} is not a number$"):
        K.deflect_flap(naca2412, hinge, deg, yfrac)
    # an infinite vertical fraction is clamped like any other
    assert K.deflect_flap(naca2412, 0.75, 10.0, math.inf) == K.deflect_flap(naca2412, 0.75, 10.0, 1.0)


def segments_cross(p):
    """True when two segments of the closed polygon through p, other than neighbours and
    other than segments sharing an end point by value, cross or touch."""
    m = len(p)
    seg = [(p[i], p[(i + 1) % m]) for i in range(m)]

    def orient(a, b, c):
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])

    order = sorted(range(m), key=lambda i: min(seg[i][0][0], seg[i][1][0]))
    for u, i in enumerate(order):
        a, b = seg[i]
        hi = max(a[0], b[0])
        for j in order[u + 1:]:
            c, d = seg[j]
            if min(c[0], d[0]) > hi:
                break
            if abs(i - j) <= 1 or abs(i - j) == m - 1 or {a, b} & {c, d}:
                continue
            if max(a[1], b[1]) < min(c[1], d[1]) or max(c[1], d[1]) < min(a[1], b[1]):
                continue
            if orient(a, b, c) * orient(a, b, d) <= 0 and orient(c, d, a) * orient(c, d, b) <= 0:
                return True
    return False



# Any finite hinge, deflection and section: the call never ends in an internal fault; it
# refuses with ValueError, returns the contour unchanged, or returns a contour that crosses
# nowhere and keeps every point of the fixed part (the points well ahead of any break or
# corner that the deflection makes) as one unchanged run.
@settings(max_examples=400, deadline=None, derandomize=True)
@given(camber=st.integers(0, 6), position=st.integers(2, 6), thickness=st.integers(6, 21),
           per_side=st.integers(12, 160), hinge=st.floats(-0.25, 1.25), deg=st.floats(-200.0, 200.0),
           yfrac=st.floats(-0.5, 1.5))
def test_flap_never_returns_a_damaged_contour(camber, position, thickness, per_side, hinge, deg, yfrac):
    designation = camber * 1000 + (position * 100 if camber else 0) + thickness
    points = K.generate_naca4(designation, per_side)
    try:
        out = K.deflect_flap(flat(points), hinge, deg, yfrac)
    except ValueError:
        return
    if out == points:
        return
    assert all(math.isfinite(v) for q in out for v in q)
    assert not segments_cross(out)
    # the fixed part: points ahead of the hinge by more than the break a closing surface
    # needs (local thickness t times tan(|a| / 2)) or an opening surface needs (the foot
    # of the perpendicular from the hinge, less than t ahead of it where the surface
    # slopes towards the nose), plus a few panels for the corner points
    xh = hinge  # chord 1 from x = 0
    upper = min(points[:per_side], key=lambda q: abs(q[0] - xh))
    lower = min(points[per_side:], key=lambda q: abs(q[0] - xh))
    reach = (upper[1] - lower[1]) * (math.tan(math.radians(min(abs(deg), 170.0)) / 2) + 1.0)
    longest = max(math.dist(a, b) for a, b in zip(points, points[1:]))
    fixed = [i for i, q in enumerate(points) if q[0] < xh - reach - 3 * longest]
    if not fixed:
        return
    run = points[fixed[0]:fixed[-1] + 1]
    start = out.index(run[0]) if run[0] in out else -1
    assert start >= 0 and out[start:start + len(run)] == run


# The same for generate_naca4: a point count whose stations, points and Python objects
# would not fit is refused before anything is allocated; a small count still works.
LIMITED_NACA = """
import os, resource, sys
import _kestrane
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print("skip")  # sanitizer builds reserve terabytes of address space
    sys.exit()
resource.setrlimit(resource.RLIMIT_AS, (vm + (64 << 20), resource.RLIM_INFINITY))
print(len(_kestrane.generate_naca4(12, 10000)))
try:
    _kestrane.generate_naca4(12, int(sys.argv[1]))
    print("generated")
except BaseException as e:
    print(type(e).__name__, e.args[0] if e.args else "")
"""


@pytest.mark.parametrize("n", [1_000_000, 2**24])
def test_naca_points_beyond_the_memory_available_are_refused(n):
    # about 150 bytes per point with its tuple and floats: 300 MB and 5 GB
    out = run_child(LIMITED_NACA, str(n))
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    count, outcome = out.splitlines()
    assert count == "19999"
    assert outcome == "ValueError n_points_per_side is too large for the memory available"
