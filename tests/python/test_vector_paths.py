"""The module gives the same bits on the baseline vector path as on the widest one the processor has.

The hot loops are compiled for several lane widths and the widest available is chosen when the module
loads; KESTRANE_VECTOR_PATH=baseline narrows a fresh interpreter to the two-lane path. The results of
that child must equal those of this process to the last bit.
"""
import os
import subprocess
import sys

import _kestrane

from conftest import flat

CHILD = r"""
import sys
import _kestrane as K
coords = [v for p in K.generate_naca4(2412) for v in p]
thin = [v for p in K.generate_naca4(6, 81) for v in p]
results = [K.analyze_faithful_batch(coords, [-2.0, 4.0, 9.5]),
           K.analyze_faithful(thin, 3.0, reynolds=3e5),
           K.analyze_faithful(coords, 1.0, reynolds=2e6, mach=0.3, ncrit=7.0),
           K.get_bl_distribution(coords, 2.0)]
sys.stdout.write(repr(results))
"""


def results_on(path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRANE_")}
    if path is not None:
        env["KESTRANE_VECTOR_PATH"] = path
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(_kestrane.__file__), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


def test_baseline_path_gives_the_bits_of_the_widest():
    widest = results_on(None)
    assert "'converged': True" in widest
    for path in ("baseline", "avx2"):
        assert results_on(path) == widest, path
