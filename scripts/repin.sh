#!/usr/bin/env bash
# Regenerates the tables that tests pin bit for bit from the sources as they
# are: the converged grid (tests/python/data/converged_grid_reference.json),
# the march reference (kReference in tests/cpp/dorvo/test_march_reference.cpp)
# and the repaneling and flap points of tests/cpp/core/test_contour_reference.cpp.
# Builds the module and the C++ tests in build/repin first. With --check it
# writes nothing and fails when a table would change.
# Needs cmake, ninja, a C++ compiler and Python with the project's tools on the
# path (source .venv/bin/activate after scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
check=()
if [ "${1:-}" = "--check" ]; then check=(--check); fi
build="$root/build/repin"

cmake -S . -B "$build" -G Ninja -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_MODULE=ON >/dev/null
cmake --build "$build" -j "${KESTRANE_JOBS:-4}" --target _kestrane pin_march_reference kestrane_tests
status=0
PYTHONPATH="$build" python tests/pins/converged_grid_reference.py "${check[@]}" || status=1
python tests/pins/march_reference.py "$build/pin_march_reference" "${check[@]}" || status=1
python tests/pins/contour_reference.py "$build/kestrane_tests" "${check[@]}" || status=1
exit $status
