#pragma once
// Central finite differences of a vector function and an entry-by-entry
// comparison with an analytic Jacobian, for GoogleTest.
//
//   auto f = [&](const fd::Vector& x) { return fd::Vector{...}; };
//   fd::Matrix analytic = {{...}, {...}};            // rows: outputs, columns: inputs
//   EXPECT_TRUE(fd::jacobian_matches(f, x0, analytic, {1e-6}, {"out0", "out1"}, {"in0", ...}));
//
// The step of input j is rel_step * max(|x_j|, min_scale), so each variable is
// perturbed in proportion to its own size. An entry passes when
//   |analytic - fd| <= rtol * max(|analytic|, |fd|) + atol + noise,
// where noise is the round-off floor of the difference quotient,
// noise_factor * eps * (|f(x+h)| + |f(x-h)|)/(2h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace kestrane::test::fd {

using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;  // Matrix[i][j] = d f_i / d x_j

struct Options {
    double rel_step = 1e-6;
    double min_scale = 1e-12;  // absolute step floor for variables at or near zero
};

struct Tolerance {
    double rtol = 1e-6;
    double atol = 0.0;
    double noise_factor = 1e3;
};

// Central-difference Jacobian of f at x, with the round-off floor of every
// entry in `noise` when given.
template <class F>
Matrix jacobian(F&& f, const Vector& x, Options opt = {}, Matrix* noise = nullptr) {
    const Vector f0 = f(x);
    Matrix j(f0.size(), Vector(x.size(), 0.0));
    if (noise) *noise = Matrix(f0.size(), Vector(x.size(), 0.0));
    for (std::size_t c = 0; c < x.size(); ++c) {
        const double h = opt.rel_step * std::max(std::fabs(x[c]), opt.min_scale);
        Vector xp = x;
        Vector xm = x;
        xp[c] += h;
        xm[c] -= h;
        const double h2 = xp[c] - xm[c];  // the step actually represented
        const Vector fp = f(xp);
        const Vector fm = f(xm);
        for (std::size_t r = 0; r < f0.size(); ++r) {
            j[r][c] = (fp[r] - fm[r]) / h2;
            if (noise) {
                (*noise)[r][c] = std::numeric_limits<double>::epsilon() * (std::fabs(fp[r]) + std::fabs(fm[r])) / h2;
            }
        }
    }
    return j;
}

// Compares an analytic Jacobian with a finite-difference one; the failure
// message lists every entry outside the tolerance with its row and column
// names.
inline ::testing::AssertionResult compare(const Matrix& analytic, const Matrix& numeric, const Matrix& noise,
                                          Tolerance tol, const std::vector<std::string>& rows,
                                          const std::vector<std::string>& cols, const std::string& label = "") {
    if (analytic.size() != numeric.size()) {
        return ::testing::AssertionFailure() << label << ": analytic has " << analytic.size()
                                             << " rows, finite differences " << numeric.size();
    }
    std::string msg;
    int failures = 0;
    for (std::size_t r = 0; r < analytic.size(); ++r) {
        if (analytic[r].size() != numeric[r].size()) {
            return ::testing::AssertionFailure() << label << ": row " << r << " has " << analytic[r].size()
                                                 << " analytic columns, " << numeric[r].size() << " numeric";
        }
        for (std::size_t c = 0; c < analytic[r].size(); ++c) {
            const double a = analytic[r][c];
            const double d = numeric[r][c];
            const double nz = noise.empty() ? 0.0 : tol.noise_factor * noise[r][c];
            const double allowed = tol.rtol * std::max(std::fabs(a), std::fabs(d)) + tol.atol + nz;
            const double diff = std::fabs(a - d);
            if (diff <= allowed) continue;  // NaN on either side fails here
            ++failures;
            if (failures > 24) continue;
            const std::string rn = r < rows.size() ? rows[r] : "row" + std::to_string(r);
            const std::string cn = c < cols.size() ? cols[c] : "col" + std::to_string(c);
            char line[256];
            std::snprintf(line, sizeof line, "\n  d %s / d %s: analytic % .10e  fd % .10e  |diff| %.3e  allowed %.3e",
                          rn.c_str(), cn.c_str(), a, d, diff, allowed);
            msg += line;
        }
    }
    if (failures == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << label << ": " << failures << " entries differ from finite differences"
                                         << msg << (failures > 24 ? "\n  ..." : "");
}

// Finite differences of f at x compared with `analytic`.
template <class F>
::testing::AssertionResult jacobian_matches(F&& f, const Vector& x, const Matrix& analytic, Tolerance tol,
                                            const std::vector<std::string>& rows,
                                            const std::vector<std::string>& cols, const std::string& label = "",
                                            Options opt = {}) {
    Matrix noise;
    const Matrix numeric = jacobian(f, x, opt, &noise);
    return compare(analytic, numeric, noise, tol, rows, cols, label);
}

}  // namespace kestrane::test::fd
