"""Inviscid analyses of contours with concave corners: a point of a surface moved into the section
(a notch), large flaps whose surfaces face each other across the cove, and an extreme camber.

Some nodes of such contours lie on the outer side of another panel, between the normals at the
panel's two ends. The reference values come from an independent method written here: constant
sources on every panel and one vortex strength shared by all panels, tangential flow at the panel
midpoints, equal tangential speeds on the first and the last panel. Its lift differs from the
linear-vorticity method's by a few per cent on these contours; a failure of either is far larger.
"""
import math

import numpy as np
import pytest

import _kestrane
from conftest import flat


def solve_dense(m, rhs):
    """Gaussian elimination with partial pivoting in elementwise array operations (no threaded
    linear-algebra library, whose threads crowd a busy test machine)."""
    a = np.array(m, dtype=float)
    b = np.array(rhs, dtype=float)
    n = len(b)
    for k in range(n):
        p = k + int(np.argmax(np.abs(a[k:, k])))
        a[[k, p]], b[[k, p]] = a[[p, k]], b[[p, k]]
        f = a[k + 1:, k] / a[k, k]
        a[k + 1:, k:] -= f[:, None] * a[k, k:][None, :]
        b[k + 1:] -= f * b[k]
    x = np.zeros(n)
    for k in range(n - 1, -1, -1):
        x[k] = (b[k] - np.sum(a[k, k + 1:] * x[k + 1:])) / a[k, k]
    return x


def source_vortex_cl(points, alpha_deg):
    """Lift coefficient of the constant-source and vortex panel method on the open contour."""
    p = np.asarray(points, dtype=float)
    xa, ya, xb, yb = p[:-1, 0], p[:-1, 1], p[1:, 0], p[1:, 1]
    n = len(xa)
    length = np.hypot(xb - xa, yb - ya)
    c, s = (xb - xa) / length, (yb - ya) / length
    # Outward normal: the right-hand normal of a counter-clockwise contour.
    orient = 1.0 if np.sum(xa * yb - xb * ya) > 0 else -1.0
    nx, ny = orient * s, -orient * c
    # Collocation just outside each panel's midpoint, so its own panel takes the outer limit.
    xm = (xa + xb) / 2 + nx * 1e-10 * length
    ym = (ya + yb) / 2 + ny * 1e-10 * length
    dx, dy = xm[:, None] - xa[None, :], ym[:, None] - ya[None, :]
    X, Y = dx * c + dy * s, -dx * s + dy * c
    r1, r2 = X * X + Y * Y, (X - length) ** 2 + Y * Y
    beta = np.arctan2(Y, X - length) - np.arctan2(Y, X)
    beta = np.where(beta > math.pi, beta - 2 * math.pi, np.where(beta < -math.pi, beta + 2 * math.pi, beta))
    # Velocity of a unit source panel in its frame, then in global axes; a unit vortex panel's is
    # the same field turned by 90 degrees.
    us, vs = np.log(r1 / r2) / (4 * math.pi), beta / (2 * math.pi)
    ux, uy = us * c - vs * s, us * s + vs * c
    vx, vy = -uy, ux
    a_n = ux * nx[:, None] + uy * ny[:, None]
    a_t = ux * c[:, None] + uy * s[:, None]
    b_n = (vx * nx[:, None] + vy * ny[:, None]).sum(axis=1)
    b_t = (vx * c[:, None] + vy * s[:, None]).sum(axis=1)
    ca, sa = math.cos(math.radians(alpha_deg)), math.sin(math.radians(alpha_deg))
    m = np.zeros((n + 1, n + 1))
    rhs = np.zeros(n + 1)
    m[:n, :n], m[:n, n], rhs[:n] = a_n, b_n, -(ca * nx + sa * ny)
    m[n, :n], m[n, n] = a_t[0] + a_t[-1], b_t[0] + b_t[-1]
    rhs[n] = -(ca * (c[0] + c[-1]) + sa * (s[0] + s[-1]))
    sol = solve_dense(m, rhs)
    vt = np.sum(a_t * sol[None, :n], axis=1) + b_t * sol[n] + ca * c + sa * s
    cp = 1 - vt * vt
    fx, fy = np.sum(-cp * nx * length), np.sum(-cp * ny * length)
    return fy * ca - fx * sa


def notched(points, index, depth):
    q = list(points)
    q[index] = (q[index][0], q[index][1] - depth)
    return q


def test_the_reference_method_agrees_on_an_ordinary_section():
    q = _kestrane.generate_naca4(2412)
    ref = source_vortex_cl(q, 2.0)
    assert ref == pytest.approx(_kestrane.analyze_inviscid(flat(q), 2.0)["cl"], rel=0.05)


@pytest.mark.parametrize("depth", [0.001, 0.005, 0.01, 0.02, 0.03])
def test_a_notch_changes_the_lift_of_a_section_little(depth):
    # NACA 2412 with point 60 of the upper surface (x = 0.39) moved into the section; the points
    # are about 0.011 apart there.
    base = _kestrane.generate_naca4(2412)
    q = notched(base, 60, depth)
    clean = _kestrane.analyze_inviscid(flat(base), 2.0)["cl"]
    r = _kestrane.analyze_inviscid(flat(q), 2.0)
    assert r["success"]
    assert abs(r["cl"] - clean) < 0.03
    assert r["cl"] == pytest.approx(source_vortex_cl(q, 2.0), rel=0.1)
    # No spike: the speed in the notch stays near that of the surface around it.
    assert min(r["cp"]) > -3.0


@pytest.mark.parametrize("n_panels", [100, 160, 300])
@pytest.mark.parametrize("depth", [0.02, 0.03])
def test_a_repaneled_notch_changes_the_lift_little(n_panels, depth):
    base = _kestrane.generate_naca4(2412)
    clean = _kestrane.analyze_inviscid(flat(_kestrane.repanel_dorvo(flat(base), n_panels)), 2.0)["cl"]
    q = _kestrane.repanel_dorvo(flat(notched(base, 60, depth)), n_panels)
    r = _kestrane.analyze_inviscid(flat(q), 2.0)
    assert r["success"]
    assert abs(r["cl"] - clean) < 0.03


@pytest.mark.parametrize("deflection", [60.0, 95.0, 110.0])
def test_large_flaps_agree_with_the_reference_method(deflection):
    q = _kestrane.deflect_flap(flat(_kestrane.generate_naca4(12)), 0.7, deflection)
    r = _kestrane.analyze_inviscid(flat(q), 0.0)
    assert r["success"]
    ref = source_vortex_cl(q, 0.0)
    assert 4.0 < ref < 7.0
    assert r["cl"] == pytest.approx(ref, rel=0.1)


def test_an_extreme_camber_gives_one_lift_at_every_paneling():
    # 99 % camber at 90 % chord: the aft upper surface drops almost vertically and faces the
    # aft lower surface. Three panelings of the same section agree when the method holds.
    q = _kestrane.generate_naca4(99912)
    cls = [_kestrane.analyze_inviscid(flat(q), 0.0)["cl"]]
    for n_panels in (160, 300):
        cls.append(_kestrane.analyze_inviscid(flat(_kestrane.repanel_dorvo(flat(q), n_panels)), 0.0)["cl"])
    assert 5.0 < cls[0] < 20.0
    assert max(cls) - min(cls) < 0.01 * cls[0]
