#pragma once
// The last wake station's stalled state, and its restart.
//
// The wake's source sheet ends at the last wake point: the mass defect there
// lowers the edge velocity at that point itself, where every other wake
// point's own mass defect raises it. So the discrete system has a second,
// spurious solution besides the wake that the trailing edge feeds: the last
// station on the separated branch of the shape-factor closures (Hk 2.6 to 15),
// its large mass defect decelerating the end of the wake and raising theta
// there, and the Squire-Young drag read at that station with such an H a
// third of what the wake carries (pressure drag below zero). Its Hk rises over
// the last interval from the attached branch, whereas a wake's Hk relaxes
// towards 1 downstream: converged states with a sound wake end it with Hk
// near 1, or (at a low Reynolds number of the chord) falling.
//
// The driver never accepts such a state: a pass whose residual meets the
// tolerance while the wake end is stalled is no convergence; the last wake
// station restarts from its upstream neighbour as the mixed-mode march
// restarts a later wake station that did not converge, and the iteration goes
// on. A run whose wake end is sound when its residual meets the tolerance is
// untouched.
#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

// Kinematic shape factor at and above which the last wake station is stalled:
// the switch value at which the direct march stops taking a turbulent or wake
// station's Hk as the edge velocity gives it. Over the converged points of
// real sections (repaneled, -4 to 10 degrees, Re 1e6) sound wake ends lie
// below 1.4 (1.06 typically); stalled ones at 2.6 and above, up to 15, from
// 1.05 to 2.1 at the station before. A chord of 1.2e-4 at Re 1e6 ends its
// laminar wake with Hk 2.6, falling.
inline constexpr double kStalledWakeEndHk = 2.5;

// Whether the last lower station (the wake end) is stalled: its Hk, from its
// theta and its dstar without the wake gap at Mach^2 `msq`, is at least
// kStalledWakeEndHk and above the Hk of the wake station before it. False
// with fewer than two wake stations; false for a NaN Hk.
bool wake_end_stalled(const ViscousState& state, double msq);

// Restarts the last wake station from the one before it: theta = theta_p,
// dstar = (dstar_p + theta r)/(1 + r) with r = (xi - xi_p)/(10 max(dstar_p,
// 1e-12)), ue = ue_p, ctau = ctau_p, mass = dstar ue (dstar including the wake
// gap, as the stations keep it); the upper side's copy of the station follows.
// Nothing changes with fewer than two wake stations.
void restart_wake_end(ViscousState& state);

}  // namespace kestrane::dorvo
