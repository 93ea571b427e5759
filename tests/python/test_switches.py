"""Diagnostic switches: read once per call, under the interpreter lock, for every thread of the call."""
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import _kestrane

# Runs batches while a second thread adds and removes environment variables. Run in a child process so
# that a crash shows as its exit status instead of ending the test run.
CHURN_SCRIPT = textwrap.dedent(
    """
    import os, sys, threading
    sys.path.insert(0, sys.argv[1])
    import _kestrane

    coords = [v for p in _kestrane.generate_naca4(12) for v in p]
    alphas = [0.5 * i for i in range(8)]

    def faithful():
        return _kestrane.analyze_faithful_batch(coords, alphas, max_iterations=3)

    def inviscid():
        return _kestrane.analyze_inviscid_batch(coords, alphas * 4)

    expected = {fn: fn() for fn in (faithful, inviscid)}
    stop = threading.Event()

    def churn():
        # Names come and go in a scrambled order, so the C library keeps moving its array of several
        # hundred entries to new places and reusing the old ones while the batch's workers would scan it.
        i = 0
        while not stop.is_set():
            os.environ[f"KESTRANE_TEST_CHURN_{i % 400}"] = "x" * (i % 40)
            if i % 3 == 0:
                os.environ.pop(f"KESTRANE_TEST_CHURN_{(7 * i) % 400}", None)
            i += 1

    thread = threading.Thread(target=churn)
    thread.start()
    try:
        for _ in range(int(sys.argv[2])):
            for fn, want in expected.items():
                assert fn() == want, fn.__name__
    finally:
        stop.set()
        thread.join()
    print("done")
    """
)


def test_batches_survive_environment_changes_on_another_thread():
    module_dir = os.path.dirname(os.path.abspath(_kestrane.__file__))
    child = subprocess.run([sys.executable, "-c", CHURN_SCRIPT, module_dir, "3"],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "done"


@pytest.fixture
def cl_switch(switches_off):
    return switches_off


def cl_lines(err):
    return [line for line in err.splitlines() if line.startswith("[CL DEBUG]")]


def test_switch_state_is_the_one_at_the_start_of_each_call(naca0012, cl_switch, capfd):
    # Set before a call: on for that call, on the caller's thread and on every worker of a batch.
    cl_switch.setenv("KESTRANE_CL_DEBUG", "0")
    _kestrane.analyze_faithful(naca0012, 1.0, max_iterations=1)
    _kestrane.analyze_faithful_batch(naca0012, [0.0, 1.0, 2.0], max_iterations=1)
    assert len(cl_lines(capfd.readouterr().err)) == 4
    # Unset between calls: the next call writes nothing.
    cl_switch.delenv("KESTRANE_CL_DEBUG")
    _kestrane.analyze_faithful(naca0012, 1.0, max_iterations=1)
    _kestrane.analyze_faithful_batch(naca0012, [0.0, 1.0], max_iterations=1)
    assert capfd.readouterr().err == ""


def test_switch_set_during_a_batch_waits_for_the_next_call(naca0012, cl_switch, capfd):
    alphas = [0.25 * (i % 16) for i in range(24)]
    go = threading.Lock()
    go.acquire()

    def switch_on_when_released():
        with go:
            cl_switch.setenv("KESTRANE_CL_DEBUG", "")

    # With no forced hand-over of the interpreter lock, the other thread, woken by `go`, can set the
    # variable only once the batch has read the switches and released the lock to its workers.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    thread = threading.Thread(target=switch_on_when_released)
    try:
        thread.start()
        go.release()
        _kestrane.analyze_faithful_batch(naca0012, alphas, max_iterations=1)
    finally:
        thread.join()
        sys.setswitchinterval(interval)
    assert os.environ["KESTRANE_CL_DEBUG"] == ""
    assert cl_lines(capfd.readouterr().err) == []
    _kestrane.analyze_faithful_batch(naca0012, alphas[:2], max_iterations=1)
    assert len(cl_lines(capfd.readouterr().err)) == 2


def test_disable_stmove_keeps_the_stagnation_point_in_every_viscous_function(naca2412, switches_off):
    # The switch reaches the solver through the configuration the module fills for the call, also on the
    # batch's worker threads and in get_bl_distribution.
    def run():
        single = _kestrane.analyze_faithful(naca2412, 5.0)
        batch = _kestrane.analyze_faithful_batch(naca2412, [5.0])[0]
        bl = _kestrane.get_bl_distribution(naca2412, 5.0)
        return single, batch, bl

    moving = run()
    switches_off.setenv("KESTRANE_DISABLE_STMOVE", "0")
    held = run()
    switches_off.delenv("KESTRANE_DISABLE_STMOVE")
    for result in moving + held:
        assert result["success"] is True
    for got in held:
        assert (got["iterations"], got["residual"]) != (moving[0]["iterations"], moving[0]["residual"])
    for key in ("cl", "cd", "iterations", "residual"):
        assert held[1][key] == held[0][key] and moving[1][key] == moving[0][key], key
    assert (held[2]["iterations"], held[2]["residual"]) == (held[0]["iterations"], held[0]["residual"])
    assert run() == moving
