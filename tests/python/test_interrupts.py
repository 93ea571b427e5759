"""Long calls give way to the signal handlers: a SIGINT from outside the process
(as Ctrl-C sends it) ends a viscous analysis between two passes, a batch within a
fraction of a second, and the read of a file without end; the module works as
before afterwards."""
import pytest

from conftest import run_child

# The interpreter lock stays held by a single analysis, so no thread of the process
# could send the signal: a small shell process sends it after `delay` seconds.
PRELUDE = """
import json, os, signal, subprocess, sys, time
import _kestrane as K
# a process started with SIGINT ignored (a background job of a shell) keeps it ignored
signal.signal(signal.SIGINT, signal.default_int_handler)
N = [v for p in K.generate_naca4(2412) for v in p]
def interrupt_soon(delay=0.3):
    subprocess.Popen(["sh", "-c", "sleep %s; kill -INT %d" % (delay, os.getpid())])
def timed(call):
    start = time.perf_counter()
    try:
        call()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    return outcome, time.perf_counter() - start
"""

# Angle 30 never converges: the calls run their whole limit (minutes) unless stopped.
LONG_CALLS = {
    "analyze_faithful": "K.analyze_faithful(N, 30.0, max_iterations=10**6)",
    "get_bl_distribution": "K.get_bl_distribution(N, 30.0, max_iterations=10**6)",
    "analyze_faithful_batch": "K.analyze_faithful_batch(N, [30.0] * 2000, max_iterations=3000)",
    "analyze_inviscid_batch": "K.analyze_inviscid_batch(N, [float(a % 20) for a in range(20000)])",
}

INTERRUPTED = PRELUDE + """
before = K.analyze_faithful_batch(N, [0.0, 3.0, 6.0], max_iterations=50)
before_inviscid = K.analyze_inviscid_batch(N, [1.0, 5.0])
interrupt_soon()
outcome, seconds = timed(lambda: CALL)
# the pool and the solver work on, with the same bits as before
same = (K.analyze_faithful_batch(N, [0.0, 3.0, 6.0], max_iterations=50) == before
        and K.analyze_inviscid_batch(N, [1.0, 5.0]) == before_inviscid)
print(json.dumps([outcome, seconds, same]))
"""


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_sigint_ends_a_long_analysis_soon_and_the_module_works_on(name):
    import json
    outcome, seconds, same = json.loads(run_child(INTERRUPTED.replace("CALL", LONG_CALLS[name]), timeout=120))
    assert outcome == "KeyboardInterrupt"
    assert seconds < 0.3 + 2.0, f"interrupted only after {seconds:.2f} s"
    assert same


# A handler that does not raise lets the analysis run to its end, with the result it
# gives without any signal.
HANDLED = PRELUDE + """
import signal
calls = []
signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
interrupt_soon(0.05)
kept = K.analyze_faithful(N, 30.0, max_iterations=300)
time.sleep(0.2)
print(json.dumps([kept == K.analyze_faithful(N, 30.0, max_iterations=300), kept["iterations"], len(calls)]))
"""


def test_a_handler_that_returns_lets_the_analysis_finish():
    import json
    same, iterations, calls = json.loads(run_child(HANDLED, timeout=120))
    assert same and iterations == 300
    assert calls == 1


# /dev/zero never ends: under an address-space limit its read fails with the text of
# a file too large for the memory available, and a SIGINT stops it long before that.
DEVICE_READ = """
import os, resource, signal, subprocess, sys, time
import _kestrane as K
signal.signal(signal.SIGINT, signal.default_int_handler)
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print("skip")  # sanitizer builds reserve terabytes of address space
    sys.exit()
def read_with_room(room):
    resource.setrlimit(resource.RLIMIT_AS, (vm + room, resource.RLIM_INFINITY))
    start = time.perf_counter()
    try:
        K.parse_dat_file("/dev/zero")
        outcome = "read"
    except BaseException as e:
        outcome = type(e).__name__ + ": " + str(e)
    return outcome, time.perf_counter() - start
print(read_with_room(256 << 20)[0])
subprocess.Popen(["sh", "-c", "sleep 0.3; kill -INT %d" % os.getpid()])
outcome, seconds = read_with_room(8 << 30)
print(outcome, seconds < 2.0)
"""


def test_reading_a_device_without_end_is_bounded_and_interruptible():
    out = run_child(DEVICE_READ, timeout=120)
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    too_large, interrupted = out.splitlines()
    assert too_large == "OSError: file too large to read into the memory available"
    assert interrupted == "KeyboardInterrupt:  True"


# The set-up of an analysis of many points (the matrix fill, its factorisation, the
# source influence) and the contour functions at huge sizes run for seconds before any
# pass begins: they run the signal handlers between their blocks. Uninterrupted, each
# call here runs for several seconds past the signal, which comes while it is still
# setting up. The contours P3000 and P5000 are made before the clock starts.
SETUP_CALLS = {
    "analyze_faithful": "K.analyze_faithful(P3000, 30.0, max_iterations=10**6)",
    "get_bl_distribution": "K.get_bl_distribution(P3000, 30.0, max_iterations=10**6)",
    "analyze_faithful_batch": "K.analyze_faithful_batch(P3000, [30.0, 31.0, 32.0], max_iterations=10**6)",
    "analyze_inviscid": "K.analyze_inviscid(P5000, 2.0)",
    "analyze_inviscid_batch": "K.analyze_inviscid_batch(P5000, [2.0, 4.0])",
    "repanel_dorvo": "K.repanel_dorvo(N, 3 * 10**6)",
    "generate_naca4": "K.generate_naca4(12, 2**23)",
}

INTERRUPTED_SETUP = PRELUDE + """
before = K.analyze_faithful(N, 3.0, max_iterations=50)
if "P3000" in "CALL": P3000 = [v for p in K.repanel_dorvo(N, 3000) for v in p]
if "P5000" in "CALL": P5000 = [v for p in K.repanel_dorvo(N, 5000) for v in p]
interrupt_soon(0.4)
outcome, seconds = timed(lambda: CALL)
# the module works on, with the same bits as before
print(json.dumps([outcome, seconds - 0.4, K.analyze_faithful(N, 3.0, max_iterations=50) == before]))
"""


@pytest.mark.parametrize("name", list(SETUP_CALLS))
def test_sigint_during_a_long_set_up_ends_the_call_soon(name):
    import json
    outcome, delay, same = json.loads(run_child(INTERRUPTED_SETUP.replace("CALL", SETUP_CALLS[name]), timeout=300))
    assert outcome == "KeyboardInterrupt"
    assert delay < 1.5, f"interrupted only {delay:.2f} s after the signal"
    assert same
