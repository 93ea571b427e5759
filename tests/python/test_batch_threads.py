"""The batch analyses and threads: the interpreter lock is released while the pool
solves, two callers may run batches at once, and a fault inside a task reaches the
caller as the internal-fault exception."""
import threading
import time

import pytest

import _kestrane

from conftest import flat


def run_with_ticker(call):
    """Runs call() while a second Python thread records a timestamp per loop turn;
    returns (start, end, ticks) with start and end taken around the call."""
    ticks = []
    stop = threading.Event()
    running = threading.Event()

    def ticker():
        running.set()
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0005)

    thread = threading.Thread(target=ticker)
    thread.start()
    running.wait()
    try:
        start = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    return start, end, ticks


# Each batch takes a tenth of a second or more, long enough for the ticker to turn many
# times in the middle of the call when the lock is free. A call that keeps the lock
# lets the ticker run only at the switch interval before it enters the extension and
# after it returns, never in the middle half of the call. The inviscid angles share
# one factored system, whose set-up is most of the call: a large contour makes it long.
@pytest.mark.parametrize(
    "name,points,alphas",
    [("analyze_inviscid_batch", 1201, [float(a % 20) for a in range(120)]),
     ("analyze_faithful_batch", 245, [float(a % 9) - 2.0 for a in range(16)])],
)
def test_other_python_threads_progress_in_the_middle_of_a_batch(name, points, alphas):
    fn = getattr(_kestrane, name)
    coords = flat(_kestrane.generate_naca4(2412, (points + 1) // 2))
    start, end, ticks = run_with_ticker(lambda: fn(coords, alphas))
    quarter = (end - start) / 4.0
    middle = [t for t in ticks if start + quarter < t < end - quarter]
    assert end - start > 0.02
    assert len(middle) >= 3, f"{len(middle)} ticks in the middle of a {end - start:.3f} s call"


def test_single_angle_analyses_keep_the_lock():
    # the counterpart: analyze_faithful holds the lock for its whole solve, so the
    # ticker never turns in the middle of a (long enough) call
    coords = flat(_kestrane.generate_naca4(12, 200))
    start, end, ticks = run_with_ticker(lambda: _kestrane.analyze_faithful(coords, 3.0))
    quarter = (end - start) / 4.0
    assert not [t for t in ticks if start + quarter < t < end - quarter]


def test_two_threads_run_batches_at_once(naca0012, naca2412):
    inv_alphas = [float(a) for a in range(-4, 8)]
    visc_alphas = [-2.0, 1.0, 5.0]
    expected = {
        "inv": _kestrane.analyze_inviscid_batch(naca2412, inv_alphas),
        "visc": _kestrane.analyze_faithful_batch(naca0012, visc_alphas),
        "visc2": _kestrane.analyze_faithful_batch(naca2412, visc_alphas[::-1]),
    }
    calls = {
        "inv": lambda: _kestrane.analyze_inviscid_batch(naca2412, inv_alphas),
        "visc": lambda: _kestrane.analyze_faithful_batch(naca0012, visc_alphas),
        "visc2": lambda: _kestrane.analyze_faithful_batch(naca2412, visc_alphas[::-1]),
    }
    got = {}
    errors = []
    barrier = threading.Barrier(len(calls))

    def worker(key):
        try:
            barrier.wait()
            got[key] = calls[key]()
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(k,)) for k in calls]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for key, value in expected.items():
        assert got[key] == value, key


def test_empty_angle_list_with_valid_coordinates(naca0012):
    assert _kestrane.analyze_inviscid_batch(naca0012, []) == []
    assert _kestrane.analyze_faithful_batch(naca0012, []) == []
    assert _kestrane.analyze_faithful_batch(naca0012, (), reynolds=-1.0) == []


def test_a_failure_inside_a_task_comes_back_for_its_angle(naca0012):
    # A section a millionth of unit chord builds a body, so every angle reaches its
    # task, and the viscous set-up of each solve then refuses its panels there, as the
    # single call does. (It once faulted there; no input is known to fault in a task now.)
    tiny = [v * 1e-6 for v in naca0012]
    single = _kestrane.analyze_faithful(tiny, 1.0)
    assert single["success"] is False
    for alphas in ([1.0], [float(a) for a in range(-4, 12)]):
        batch = _kestrane.analyze_faithful_batch(tiny, alphas)
        assert [(r["alpha_deg"], r["success"], r["error"]) for r in batch] == [
            (a, False, single["error"]) for a in alphas]
    # the pool goes on with the next call
    assert [r["success"] for r in _kestrane.analyze_faithful_batch(naca0012, [0.0, 2.0])] == [True, True]


@pytest.mark.parametrize("name", ["analyze_faithful_batch", "analyze_inviscid_batch"])
@pytest.mark.parametrize(
    "alphas,exc,pattern",
    [
        ("0 1 2", TypeError, r"^argument 'alphas': .*str"),
        (2.0, TypeError, r"^argument 'alphas': 'float' object cannot be converted to 'Sequence'$"),
        (None, TypeError, r"^argument 'alphas': 'NoneType' object cannot be converted to 'Sequence'$"),
        ({1.0: 2.0}, TypeError, r"^argument 'alphas': 'dict' object cannot be converted to 'Sequence'$"),
        ([0.0, "1"], TypeError, r"^argument 'alphas': must be real number, not str$"),
        ([0.0, None], TypeError, r"^argument 'alphas': must be real number, not NoneType$"),
        ([[0.0]], TypeError, r"^argument 'alphas': must be real number, not list$"),
    ],
    ids=["str", "float", "none", "dict", "str-item", "none-item", "nested"],
)
def test_alphas_conversion_errors(naca0012, name, alphas, exc, pattern):
    fn = getattr(_kestrane, name)
    with pytest.raises(exc, match=pattern) as info:
        fn(naca0012, alphas)
    assert type(info.value) is exc
    # alphas is converted before the coordinate count is tested
    with pytest.raises(exc, match=pattern):
        fn([0.0] * 5, alphas)
