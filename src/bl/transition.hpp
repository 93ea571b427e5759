#pragma once
// Laminar-turbulent transition inside one interval (e^n method or a forced
// position) and the interval equations of an interval that contains it.
#include <cstdint>

#include "bl/bldif.hpp"
#include "bl/station.hpp"

namespace kestrane::bl {

// Result of trchek. The q_t of theta, dstar and ue at xt are w1 q1 + w2 q2.
// The xt group and the tt/dt/ut groups list their variables in different
// orders (see the field names).
struct TransitionCheck {
    double ncrit = 0.0;     // critical exponent used
    double xt = 0.0;        // transition arc length; without transition, where the last weight puts it
    double ampl2 = 0.0;     // amplification exponent at the downstream station
    double ax = 0.0;        // interval amplification rate of the last pass
    std::uint64_t iterations = 0;
    double w1 = 0.0;        // 1 - w, weight of the upstream station at xt
    double w2 = 0.0;        // w = (xt - xi1)/(xi2 - xi1)

    // dxt/d(ampl1, xi1, theta1, dstar1, ue1, xi2, theta2, dstar2, ue2, Mach^2, Re)
    double xt_a1 = 0.0, xt_x1 = 0.0, xt_t1 = 0.0, xt_d1 = 0.0, xt_u1 = 0.0;
    double xt_x2 = 0.0, xt_t2 = 0.0, xt_d2 = 0.0, xt_u2 = 0.0, xt_ms = 0.0, xt_re = 0.0;

    // dtheta_t/d(ampl1, xi1, xi2, theta1, theta2, dstar1, dstar2, ue1, ue2, Mach^2, Re)
    double tt_a1 = 0.0, tt_x1 = 0.0, tt_x2 = 0.0, tt_t1 = 0.0, tt_t2 = 0.0, tt_d1 = 0.0;
    double tt_d2 = 0.0, tt_u1 = 0.0, tt_u2 = 0.0, tt_ms = 0.0, tt_re = 0.0;
    // ddstar_t/d(same order as tt)
    double dt_a1 = 0.0, dt_x1 = 0.0, dt_x2 = 0.0, dt_t1 = 0.0, dt_t2 = 0.0, dt_d1 = 0.0;
    double dt_d2 = 0.0, dt_u1 = 0.0, dt_u2 = 0.0, dt_ms = 0.0, dt_re = 0.0;
    // due_t/d(same order as tt)
    double ut_a1 = 0.0, ut_x1 = 0.0, ut_x2 = 0.0, ut_t1 = 0.0, ut_t2 = 0.0, ut_d1 = 0.0;
    double ut_d2 = 0.0, ut_u1 = 0.0, ut_u2 = 0.0, ut_ms = 0.0, ut_re = 0.0;

    bool transition = false;  // transition occurs in this interval
    bool forced = false;      // the transition is the forced one
    bool converged = false;   // the Newton iteration on N2 converged
};

// Transition check of the interval xi1 .. xi2 from the upstream station st1
// (laminar) to the downstream station st2: their xi, theta, dstar, ue, hk and
// rt fields (subscripts 1 and 2 below) and the upstream exponent ampl1 =
// st1.ampl; xforce the forced-transition arc length (used when `forced`).
// Solves for the downstream exponent N2 by at most 30 Newton passes and
// returns the transition position with the sensitivities of xt and of the
// state at xt. A forced position counts only when it lies inside the interval
// (xi1 < xforce <= xi2); one at or upstream of xi1 does not limit the weight.
// An interval with xi2 - xi1 <= 1e-20 gives an all-zero record. Never fails;
// a Newton iteration that does not converge is reported by `converged`.
TransitionCheck trchek(const BlStation& st1, const BlStation& st2, double ncrit, bool forced, double xforce,
                       double msq, double re);

// Initial shear-lag value at a transition point and its sensitivities to the
// state there: ctau = max(1.8 exp(-3.3/g) Cq, 1e-4) with g = max(Hk - 1, 0.1),
// from a station computed with flow Turbulent. The sensitivities ignore both
// floors.
struct InitialShearLag {
    double ctau = 0.0;
    double ctau_theta = 0.0;
    double ctau_dstar = 0.0;
    double ctau_ue = 0.0;
};
InitialShearLag initial_shear_lag(const BlStation& turbulent_at_xt);

// Interval equations of the interval st1 (laminar) .. st2 (turbulent) split at
// the transition point of `tc`: a laminar part st1 .. xt and a turbulent part
// xt .. st2, chained through the sensitivities of tc. Row 0 is the shear-lag
// row of the turbulent part. vs_xt carries the derivatives with respect to a
// forced transition position. When xi2 - xi1 <= 1e-20 or tc has no
// transition, returns the turbulent bldif of the two stations.
IntervalSystem transition_interval_system(const BlStation& st1, const BlStation& st2,
                                          const TransitionCheck& tc, double ncrit, double msq, double re);

}  // namespace kestrane::bl
