#pragma once
// Finite-difference form of the three integral boundary-layer equations over
// one interval, with their Jacobians with respect to both stations.
#include <array>

#include "bl/station.hpp"

namespace kestrane::bl {

// Residuals and Jacobians of one interval. Rows: 0 amplification (laminar) or
// shear lag (turbulent, wake), 1 momentum, 2 shape parameter. Columns of VS1
// (upstream station) and VS2 (downstream station): 0 ctau on turbulent and
// wake intervals or ampl on laminar ones, 1 theta, 2 dstar, 3 ue, 4 xi.
// vsrez holds the negated residuals, so that VS1 d1 + VS2 d2 = vsrez is the
// Newton step. vs_xt holds the residuals' derivatives with respect to a forced
// transition position (0 except on a forced-transition interval).
struct IntervalSystem {
    std::array<double, 3> vsrez{};
    std::array<std::array<double, 5>, 3> VS1{};
    std::array<std::array<double, 5>, 3> VS2{};
    std::array<double, 3> vs_xt{};
};

// Upwind weight w of station 2 over an interval, between 0.5 (equal Hk) and 1
// (large change of Hk): w = 1 - 0.5 exp(-min(L^2, 15) c/hk2^2) with
// L = ln(|hk2 - 1|/max(hk1 - 1, 1e-6)), c = 5, or 1 for Wake. The derivatives
// keep the L factor also where L^2 is held at 15.
struct UpwindWeight {
    double w = 0.0;
    double w_hk1 = 0.0;
    double w_hk2 = 0.0;
};
UpwindWeight upwind_weight(double hk1, double hk2, FlowType flow);

// Residuals and Jacobians of the interval from st1 to st2 (secondary variables
// filled by compute_station_vars with the same msq). `flow` selects row 0 and
// the midpoint skin friction; `simi` marks the similarity station (st1 and st2
// the same first station of a side); `ncrit` enters only the laminar
// amplification row. Never fails: a zero or non-finite station value gives
// non-finite entries, which the callers handle. vs_xt is 0.
IntervalSystem bldif(const BlStation& st1, const BlStation& st2, FlowType flow, double msq,
                     bool simi, double ncrit);

// System of the first station of a side: bldif(st, st, flow, msq, true, 9.0)
// with VS1 folded into VS2 and VS1 then zero.
IntervalSystem similarity_station_system(const BlStation& st, FlowType flow, double msq);

}  // namespace kestrane::bl
