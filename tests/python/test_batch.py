import random
import threading
import time

import pytest

import _kestrane


def test_inviscid_batch_matches_single_calls_in_input_order(naca2412):
    alphas = [8.0, -4.0, 0.0, 3.5, 12.0, -1.0] + [random.uniform(-10, 10) for _ in range(20)]
    results = _kestrane.analyze_inviscid_batch(naca2412, alphas)
    assert len(results) == len(alphas)
    for alpha, got in zip(alphas, results):
        single = _kestrane.analyze_inviscid(naca2412, alpha)
        assert list(got) == ["cl", "cm", "cp", "cp_x", "success", "error"]
        assert got == single


@pytest.mark.parametrize(
    "coords,error",
    [([0.0] * 5, "Invalid coordinates"), ([0, 0, 0, 0, 1, 0, 0, 1], "Geometry error: Degenerate panel at index 0 (zero length)")],
)
def test_inviscid_batch_failures_before_any_task(coords, error):
    assert _kestrane.analyze_inviscid_batch(coords, []) == []
    results = _kestrane.analyze_inviscid_batch(coords, [0.0, 2.0])
    assert [list(r.items()) for r in results] == [[("success", False), ("error", error)]] * 2


def test_inviscid_batch_solver_failure_keeps_all_keys():
    results = _kestrane.analyze_inviscid_batch([0, 0, 1, 0, 0, 1], [0.0, 1.0])
    for r in results:
        assert list(r.items()) == [("cl", 0.0), ("cm", 0.0), ("cp", []), ("cp_x", []), ("success", False),
                                   ("error", "Solver error: Insufficient panels (need at least 3)")]


def test_inviscid_batch_internal_fault_raises_after_all_tasks(naca0012):
    import math

    coords = list(naca0012)
    coords[0] = math.nan  # NaN x: refused, naming it, before any task
    text = f"Geometry error: Coordinates must be finite numbers: point 0 is (NaN, {naca0012[1]!r})"
    assert _kestrane.analyze_inviscid_batch(coords, [0.0, 1.0]) == [{"success": False, "error": text}] * 2
    assert _kestrane.analyze_inviscid(coords, 0.0) == {"success": False, "error": text}
    assert _kestrane.analyze_inviscid_batch(naca0012, [1.0])[0]["success"] is True


def test_other_threads_run_during_a_batch(naca2412):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        start = time.perf_counter()
        _kestrane.analyze_inviscid_batch(naca2412, [float(a % 20) for a in range(200)])
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    assert any(start < tick < end for tick in ticks)


# The angles of a batch share one set-up of the contour (system, factors, the
# airfoil part of the source influence); every angle must still give the bits of a
# single call, whatever the edge, and in any order, an angle repeated included.
def _flat(points):
    return [v for p in points for v in p]


def _sharp_closed():
    pts = _kestrane.generate_naca4(12)
    pts[0] = pts[-1] = (1.0, 0.0)
    return _flat(pts)


def _opened(gap):
    """NACA 2412 with its edge opened to `gap` chord, repaneled: a blunt base."""
    pts = _kestrane.generate_naca4(2412)
    le = min(range(len(pts)), key=lambda i: pts[i][0])
    g0 = pts[0][1] - pts[-1][1]
    out = [(x, y + (1.0 if i < le else -1.0 if i > le else 0.0) * 0.5 * (gap - g0) * x) for i, (x, y) in enumerate(pts)]
    return _flat(_kestrane.repanel_dorvo(_flat(out)))


def _with_base():
    pts = _kestrane.generate_naca4(2412)
    return _flat(pts + pts[:1])


CONTOURS = {
    "NACA 2412": lambda: _flat(_kestrane.generate_naca4(2412)),
    "sharp closed 0012": _sharp_closed,
    "blunt, opened to 2 %": lambda: _opened(0.02),
    "written-out base": _with_base,
    "NACA 0012, 41 points": lambda: _flat(_kestrane.generate_naca4(12, 21)),
}


def _same_bits(batch_record, single):
    """Every key of the single call's result, with the same value (repr keeps the bits)."""
    return {k: repr(batch_record[k]) for k in single} == {k: repr(v) for k, v in single.items()}


@pytest.mark.parametrize("contour", CONTOURS)
def test_viscous_batch_gives_the_bits_of_single_calls(contour):
    coords = CONTOURS[contour]()
    alphas = [4.0, 0.0, -3.0, 4.0, 9.0]
    batch = _kestrane.analyze_faithful_batch(coords, alphas, max_iterations=40)
    for alpha, got in zip(alphas, batch):
        single = _kestrane.analyze_faithful(coords, alpha, max_iterations=40)
        assert single["success"], (alpha, single)
        assert _same_bits(got, single), alpha


def test_viscous_batch_fails_only_the_angles_that_fail_alone(naca0012):
    # Near zero lift a Reynolds number that varies with the lift runs past its bound;
    # the other angles of the same set-up solve as they do alone.
    alphas = [0.0, 2.0, 1e-4, -2.0, 0.0]
    batch = _kestrane.analyze_faithful_batch(naca0012, alphas, re_type=3)
    assert [r["success"] for r in batch] == [False, True, False, True, False]
    for alpha, got in zip(alphas, batch):
        single = _kestrane.analyze_faithful(naca0012, alpha, re_type=3)
        if single["success"]:
            assert _same_bits(got, single), alpha
        else:
            assert (got["alpha_deg"], got["error"]) == (alpha, single["error"])


@pytest.mark.parametrize("contour", CONTOURS)
def test_inviscid_batch_gives_the_bits_of_single_calls(contour):
    coords = CONTOURS[contour]()
    alphas = [4.0, 0.0, -90.0, float("nan"), 4.0, 1e-9, 1e300]
    batch = _kestrane.analyze_inviscid_batch(coords, alphas)
    for alpha, got in zip(alphas, batch):
        single = _kestrane.analyze_inviscid(coords, alpha)
        assert list(got) == ["cl", "cm", "cp", "cp_x", "success", "error"]
        if abs(alpha) <= 1e6:
            assert single["success"]
            assert _same_bits(got, single), alpha
        else:  # an angle that is no finite number of degrees is refused alike, naming it
            assert (got["success"], got["error"], got["cl"], got["cp"]) == (False, single["error"], 0.0, [])
            assert single["error"].startswith("alpha_deg must be a finite number of at most 1e6 degrees")
