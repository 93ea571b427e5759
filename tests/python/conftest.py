import os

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
