#!/usr/bin/env bash
# Set-up, build, and every test: C++ and Python, both again on the baseline
# vector path, again with the maths functions of a processor without FMA and
# with Eigen told of other cache sizes, then both under AddressSanitizer and
# UndefinedBehaviorSanitizer. Each configuration is built once, with warnings
# as errors: the tests build holds the module that the Python tests import,
# the sanitizer build its own instrumented one. A failing stage does not stop
# the later ones; the script fails at the end if any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
failed=()

# Runs one test stage, named by its first argument; records a failure and goes on.
stage() {
    local name=$1
    shift
    echo "== $name"
    if ! "$@"; then
        echo "== FAILED: $name"
        failed+=("$name")
    fi
}

# The Python tests against the module in build directory $1, with the environment assignments that follow.
python_tests() {
    local build=$1
    shift
    (cd /tmp && env "$@" PYTHONPATH="$root/$build" KESTRANE_EXPECT_MODULE_DIR="$root/$build" \
        python -m pytest -q -p no:cacheprovider "$root/tests/python")
}

scripts/setup.sh
source scripts/venv.sh

echo "== Build: core, module and C++ tests"
cmake -S . -B build/tests -G Ninja -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_MODULE=ON -DKESTRANE_WERROR=ON
cmake --build build/tests -j "$jobs"

stage "C++ tests" build/tests/kestrane_tests
stage "Python tests" python_tests build/tests

# The runs above take the widest vector path this processor has; every pinned
# result must hold to the bit on the two-lane baseline path too.
stage "C++ tests on the baseline vector path" env KESTRANE_VECTOR_PATH=baseline build/tests/kestrane_tests
# Each path's objects define nothing the other paths' code could share.
stage "Vector path objects" bash -c "cd build/tests && ctest -R vector_path_objects --output-on-failure"
stage "Python tests on the baseline vector path" python_tests build/tests KESTRANE_VECTOR_PATH=baseline

# Another processor: the C library's maths functions without FMA (whose last
# bits differ: pinned tables then compare within their measured tolerances),
# and Eigen told of the cache sizes of a smaller core (the library plans its
# dense blocking from fixed sizes, so every bit stays).
other_cpu=(GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA)
stage "C++ tests with other maths functions and Eigen told of other cache sizes" \
    env "${other_cpu[@]}" KESTRANE_TEST_EIGEN_CACHE_SIZES=32768,524288,33554432 build/tests/kestrane_tests
stage "Python tests with other maths functions" python_tests build/tests "${other_cpu[@]}"

echo "== Sanitizer build"
cmake -S . -B build/sanitize -G Ninja -DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_MODULE=ON \
    -DKESTRANE_WERROR=ON
cmake --build build/sanitize -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage "C++ tests under the sanitizers" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 build/sanitize/kestrane_tests

# The interpreter is not built with the sanitizers: preload their runtimes and
# leave leak checking off (the interpreter keeps memory until exit by design).
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
stage "Python tests under the sanitizers" python_tests build/sanitize LD_PRELOAD="$asan:$ubsan" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1

if [ "${#failed[@]}" -gt 0 ]; then
    printf '== failed stages:\n'
    printf '   %s\n' "${failed[@]}"
    exit 1
fi
echo "== all tests passed"
