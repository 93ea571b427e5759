#pragma once
// The state changes of the rescue's angle continuation: a fresh boundary
// layer at another angle, and another angle's inviscid flow under the
// boundary layer the state has, both over the wake and source influences
// the operating point's set-up made for the asked angle.
#include <vector>

#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

// The angle (radians) at which the inviscid stagnation point sits on the
// node nearest the leading-edge point: cos a gamma_0 + sin a gamma_90 = 0
// there, a = atan(-gamma_0 / gamma_90). The state's own angle when that
// node's gamma_90 is 0 or the contour is empty.
double leading_edge_angle(const ViscousState& state);

// The stations of the set-up at angle `alpha` (radians): the inviscid
// solution and lift at alpha, the stagnation point, the stations laid out
// from it with the wake gap and the inviscid edge velocities, every station's
// ue its inviscid one. Wake, DIJ and the boundary-layer flag stay.
void start_at_angle(ViscousState& state, double alpha);

// The inviscid solution at angle `alpha` under the state's boundary layer:
// q_inv, the wake speeds and every station's ue_inv follow alpha; the
// stations, q_vis, gamma and gamma_d_alpha stay. `scratch` keeps the
// vorticities meanwhile.
void switch_inviscid_angle(ViscousState& state, double alpha, std::vector<double>& scratch);

}  // namespace kestrane::dorvo
