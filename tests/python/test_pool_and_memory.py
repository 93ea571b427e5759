"""The worker pool across fork, and analyses too large for the memory available."""
import json
import time

import pytest

import _kestrane

from conftest import run_child

# The parent forks while a second thread runs a batch (the pool's threads busy) or
# after its batches are done (idle). The child's batches and single calls must
# return, with the bits the parent got; the parent gives the child 60 s and kills it after that.
FORKED = """
import json, os, sys, threading, time
import _kestrane as K
N = [v for p in K.generate_naca4(2412) for v in p]
def batches():
    # single calls too: they run their row loops on the pool's threads in the parent
    return [K.analyze_inviscid_batch(N, [1.0, 2.0, 3.0]), K.analyze_faithful_batch(N, [0.0, 4.0], max_iterations=30),
            K.analyze_inviscid(N, 2.0), K.analyze_faithful(N, 4.0, max_iterations=30)]
expected = batches()
busy = sys.argv[1] == "busy"
worker = threading.Thread(target=lambda: K.analyze_faithful_batch(N, [30.0] * 16, max_iterations=100))
if busy:
    worker.start()
    time.sleep(0.3)
pid = os.fork()
if pid == 0:
    ok = batches() == expected and batches() == expected
    os._exit(0 if ok else 3)
deadline = time.time() + 60
status = "hung"
while time.time() < deadline:
    done, code = os.waitpid(pid, os.WNOHANG)
    if done:
        status = os.waitstatus_to_exitcode(code)
        break
    time.sleep(0.05)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
if busy:
    worker.join()
print(json.dumps(status))
"""


@pytest.mark.parametrize("pool", ["busy", "idle"])
def test_a_forked_child_gets_a_working_pool(pool):
    import os
    if pool == "busy" and "libasan" in os.environ.get("LD_PRELOAD", ""):
        # the sanitizer's allocator can be locked by a running thread at the fork, and the
        # child then hangs in it whatever the module does
        pytest.skip("a fork while threads allocate is not safe under the address sanitizer")
    assert json.loads(run_child(FORKED, pool, timeout=180)) == 0


# Under an address-space limit a little above what the process holds, analyses whose
# matrices would not fit are refused with a failure result that says how many points
# fit; that many points then analyse within the same limit, and so does an ordinary
# contour.
LIMITED = """
import json, os, resource, sys
import _kestrane as K
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print(json.dumps("skip"))  # sanitizer builds reserve terabytes of address space
    sys.exit()
name, n, angles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def contour(count):
    return [v for p in K.generate_naca4(2412, (count + 1) // 2) for v in p]
def run(coords):
    fn = getattr(K, name)
    viscous = name != "analyze_inviscid" and name != "analyze_inviscid_batch"
    extra = {"max_iterations": 2} if viscous else {}
    if name.endswith("_batch"):
        return fn(coords, [2.0] * angles, **extra)
    return [fn(coords, 2.0, **extra)]
# the pool's threads are made before the limit: their stacks take address space too,
# and on a loaded machine they may start a little after the batch returns
import time
K.analyze_inviscid_batch(contour(31), [0.0] * 16)
def mapped():
    return int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
vm, steady = mapped(), 0
while steady < 5:
    time.sleep(0.05)
    now = mapped()
    steady = steady + 1 if now == vm else 0
    vm = now
resource.setrlimit(resource.RLIMIT_AS, (vm + (100 << 20), resource.RLIM_INFINITY))
refused = run(contour(n))
fits = int(refused[0]["error"].split("at most ")[1].split()[0]) if not refused[0]["success"] else None
print(json.dumps({
    "refused": refused,
    "fits": fits,
    "at_fits": [r["success"] or r["error"] for r in run(contour(fits))] if fits else None,
    "ordinary": [r["success"] or r["error"] for r in run(contour(245))],
}))
"""


@pytest.mark.parametrize(
    "name,n,angles,text",
    [
        ("analyze_inviscid", 3001, 1, "an analysis of 3001 points needs about"),
        ("analyze_faithful", 1501, 1, "an analysis of 1501 points needs about"),
        ("get_bl_distribution", 1501, 1, "an analysis of 1501 points needs about"),
        # the angles share the factored system; each viscous angle solved at once
        # holds its own source-influence matrix and Newton system
        ("analyze_inviscid_batch", 2001, 3, "3 analyses of 2001 points at once need about"),
        ("analyze_faithful_batch", 1001, 3, "3 analyses of 1001 points at once need about"),
    ],
)
def test_analyses_too_large_for_the_memory_available_are_refused(monkeypatch, name, n, angles, text):
    import os
    if angles > len(os.sched_getaffinity(0)):
        pytest.skip("fewer logical processors than angles")
    # one malloc arena for all threads: a thread's own arena reserves 64 MB of address
    # space up front, which the limit would count as memory in use
    monkeypatch.setenv("MALLOC_ARENA_MAX", "1")
    out = json.loads(run_child(LIMITED, name, str(n), str(angles), timeout=120))
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    assert len(out["refused"]) == angles
    for entry in out["refused"]:
        assert entry["success"] is False
        assert entry["error"].startswith("Not enough memory: " + text)
        assert entry["error"].endswith(f"at most {out['fits']} points fit")
        assert entry["error"] == out["refused"][0]["error"]
    if name == "analyze_faithful_batch":
        assert len(out["refused"][0]) == 14 and out["refused"][0]["reynolds_eff"] == 1.0e6
    # the count it names is no empty promise, and not a needlessly small one
    assert n // 3 < out["fits"] < n
    assert out["at_fits"] == [True] * angles and out["ordinary"] == [True] * angles, out


# The megabytes a refused batch of 1 and of 3 angles names: the angles share the
# factored system (and the viscous angles the airfoil part of the source
# influence), so the shared matrices count once, not once per angle.
NEEDS = """
import json, os, resource, sys
import _kestrane as K
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print(json.dumps("skip"))
    sys.exit()
def contour(count):
    return [v for p in K.generate_naca4(2412, (count + 1) // 2) for v in p]
K.analyze_inviscid_batch(contour(31), [0.0] * 16)
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (vm + (100 << 20), resource.RLIM_INFINITY))
def need(name, n, angles):
    extra = {"max_iterations": 2} if name == "analyze_faithful_batch" else {}
    error = getattr(K, name)(contour(n), [2.0] * angles, **extra)[0]["error"]
    return int(error.split(" about ")[1].split()[0])
print(json.dumps({name: [need(name, n, 1), need(name, n, 3)]
                  for name, n in (("analyze_inviscid_batch", 3001), ("analyze_faithful_batch", 1501))}))
"""


def test_a_batch_counts_its_shared_matrices_once(monkeypatch):
    import os
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("fewer logical processors than angles")
    monkeypatch.setenv("MALLOC_ARENA_MAX", "1")
    out = json.loads(run_child(NEEDS, timeout=120))
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    # inviscid: 2 (n+1)^2 doubles shared, only vectors per angle
    one, three = out["analyze_inviscid_batch"]
    assert 180 <= one and three - one < 0.25 * one
    # viscous: 2 (n+1)^2 shared, 4 (n + wake)^2 per angle
    one, three = out["analyze_faithful_batch"]
    shared = 1.25 * 8 * 2 * 1502 ** 2 / 2 ** 20
    assert three == pytest.approx(3 * one - 2 * shared, abs=3)


# In a fresh process (no pool threads yet, the C library's own arenas) under an
# address-space limit: the count a refusal names runs at the next call, though
# the pool's threads, started by that call, reserve stacks and arenas; and a
# batch's results count in its estimate.
FRESH_LIMITED = """
import json, os, resource, sys
import _kestrane as K
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print(json.dumps("skip"))  # sanitizer builds reserve terabytes of address space
    sys.exit()
name, n, angles, room = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def contour(count):
    return [v for p in K.generate_naca4(2412, (count + 1) // 2) for v in p]
resource.setrlimit(resource.RLIMIT_AS, (vm + (room << 20), resource.RLIM_INFINITY))
fn = getattr(K, name)
extra = {"max_iterations": 2} if name == "analyze_faithful_batch" else {}
refused = fn(contour(n), [2.0] * angles, **extra)
error = refused[0]["error"]
fits = int(error.split("at most ")[1].split()[0]) if not refused[0]["success"] else None
try:
    at_fits = fits and sorted({r["success"] for r in fn(contour(fits), [2.0] * angles, **extra)})
except BaseException as e:
    at_fits = type(e).__name__ + ": " + str(e)
print(json.dumps({"error": error, "fits": fits, "at_fits": at_fits}))
"""


@pytest.mark.parametrize("name,n,angles,room,text", [
    ("analyze_faithful_batch", 12000, 3, 1400, "3 analyses of 11999 points at once need about"),
    ("analyze_inviscid_batch", 1000, 20000, 1200, "analyses of 999 points at once, with the results of 20000 angles"),
])
def test_the_count_a_fresh_process_is_told_runs(name, n, angles, room, text):
    import os
    if 3 > len(os.sched_getaffinity(0)):
        pytest.skip("fewer logical processors than angles")
    out = json.loads(run_child(FRESH_LIMITED, name, str(n), str(angles), str(room), timeout=300))
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    assert out["error"].startswith("Not enough memory: ") and text in out["error"], out
    assert out["fits"] and out["at_fits"] == [True], out


def comb(points):
    """A serpentine of horizontal strokes from 0.05 to 0.95, stacked in y: every
    stroke overlaps every other along x, the worst case of a sweep along x."""
    coords = [1.0, 0.0]
    for k in range((points - 2) // 2):
        y = 1e-4 * (k + 1)
        xs = (0.95, 0.05) if k % 2 == 0 else (0.05, 0.95)
        coords += [xs[0], y, xs[1], y]
    return coords + [1.0, -1e-4]


@pytest.mark.parametrize("call", [
    lambda c: _kestrane.analyze_inviscid(c, 2.0),
    lambda c: _kestrane.analyze_faithful(c, 2.0),
    lambda c: _kestrane.analyze_inviscid_batch(c, [2.0])[0],
    lambda c: _kestrane.analyze_faithful_batch(c, [2.0])[0],
])
def test_a_contour_too_large_is_refused_before_its_shape_is_checked(call):
    # 200k points need terabytes; the refusal once waited 50 s for the crossing check
    start = time.perf_counter()
    result = call(comb(200_000))
    assert result["success"] is False and result["error"].startswith("Not enough memory: "), result["error"]
    assert time.perf_counter() - start < 5.0
