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
    coords[0] = math.nan  # NaN x: the body build faults before any task
    with pytest.raises(BaseException) as info:
        _kestrane.analyze_inviscid_batch(coords, [0.0, 1.0])
    assert not isinstance(info.value, Exception)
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
