#!/usr/bin/env bash
# Set-up, build, and every test: C++ and Python, then both again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each configuration is built
# once, with warnings as errors: the tests build holds the module that the
# Python tests import, the sanitizer build its own instrumented one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/setup.sh
source scripts/venv.sh

echo "== Build: core, module and C++ tests"
cmake -S . -B build/tests -G Ninja -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_MODULE=ON -DKESTRANE_WERROR=ON
cmake --build build/tests -j "$jobs"

echo "== C++ tests"
build/tests/kestrane_tests

echo "== Python tests"
(cd /tmp && PYTHONPATH="$root/build/tests" KESTRANE_EXPECT_MODULE_DIR="$root/build/tests" \
    python -m pytest -q -p no:cacheprovider "$root/tests/python")

echo "== Both suites again on the baseline vector path"
# The runs above take the widest vector path this processor has; every pinned
# result must hold to the bit on the two-lane baseline path too.
KESTRANE_VECTOR_PATH=baseline build/tests/kestrane_tests
# Each path's objects define nothing the other paths' code could share.
(cd build/tests && ctest -R vector_path_objects --output-on-failure)
(cd /tmp && KESTRANE_VECTOR_PATH=baseline PYTHONPATH="$root/build/tests" KESTRANE_EXPECT_MODULE_DIR="$root/build/tests" \
    python -m pytest -q -p no:cacheprovider "$root/tests/python")

echo "== Sanitizer build"
cmake -S . -B build/sanitize -G Ninja -DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_MODULE=ON \
    -DKESTRANE_WERROR=ON
cmake --build build/sanitize -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
build/sanitize/kestrane_tests

echo "== Python tests under the sanitizers"
# The interpreter is not built with the sanitizers: preload their runtimes and
# leave leak checking off (the interpreter keeps memory until exit by design).
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
(cd /tmp && LD_PRELOAD="$asan:$ubsan" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    PYTHONPATH="$root/build/sanitize" KESTRANE_EXPECT_MODULE_DIR="$root/build/sanitize" \
    python -m pytest -q -p no:cacheprovider "$root/tests/python")
echo "== all tests passed"
