import os
import subprocess
import sys

import pytest

import _kestrane


def pytest_configure(config):
    # The sanitizer run points the tests at its own build of the module.
    expected = os.environ.get("KESTRANE_EXPECT_MODULE_DIR")
    if expected:
        actual = os.path.dirname(os.path.abspath(_kestrane.__file__))
        assert os.path.samefile(actual, expected), f"testing {_kestrane.__file__}, not the build in {expected}"


def flat(points):
    return [v for p in points for v in p]


@pytest.fixture(scope="session")
def naca0012():
    return flat(_kestrane.generate_naca4(12))


@pytest.fixture(scope="session")
def naca2412():
    return flat(_kestrane.generate_naca4(2412))


@pytest.fixture
def stagnation_move(monkeypatch):
    """The stagnation-point move on for the test, whatever the caller's environment says."""
    monkeypatch.delenv("KESTRANE_DISABLE_STMOVE", raising=False)


@pytest.fixture
def switches_off(monkeypatch):
    """Every switch cleared for the test, so captured output holds only the traces it turns on."""
    for name in [n for n in os.environ if n.startswith("KESTRANE_") and n != "KESTRANE_EXPECT_MODULE_DIR"]:
        monkeypatch.delenv(name)
    return monkeypatch


def run_child(script, *args, timeout=30):
    """Runs `script` in a fresh interpreter that imports this build of the module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(_kestrane.__file__), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", script, *args], env=env, capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()
