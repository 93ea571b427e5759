#pragma once
// What the bits of a pinned table depend on besides the code: the C library's
// elementary functions, which pick their variant by processor features (with
// or without FMA, say) and differ between C libraries and their versions. The
// dense linear algebra is fixed by the build (core/runtime/dense_blocking.hpp). The
// fingerprint names the machine kind and hashes (64-bit FNV-1a) the bits of
// sqrt, exp, log, log10, pow, tanh, sin, cos and atan2 on fixed inputs, the
// same hash as tests/python/fingerprint.py. A table pinned where the
// fingerprint was the same compares bit for bit, otherwise within tolerances
// measured for that table. Header-only and free of the test framework, so
// the pin programs use it too.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kestrane::testing {

inline std::string libm_fingerprint() {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    const auto mix = [&h](double v) {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);  // little-endian on the machines this builds for
        for (const unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ULL;
    };
    for (int k = 0; k < 4000; ++k) {
        const double x = 1e-3 + k * 0.0123456789;
        const double y = (k % 97) * 0.173 - 8.0;
        for (const double v : {std::sqrt(x), std::exp(y), std::log(x), std::log10(x), std::pow(x, 0.5 + y * 0.1),
                               std::tanh(y), std::sin(x * 3.0), std::cos(x * 3.0), std::atan2(y, x)}) {
            mix(v);
        }
    }
#if defined(__x86_64__)
    const char* machine = "x86_64";
#elif defined(__aarch64__)
    const char* machine = "aarch64";
#else
    const char* machine = "other";
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%s-libm-%016llx", machine, static_cast<unsigned long long>(h));
    return text;
}

}  // namespace kestrane::testing
