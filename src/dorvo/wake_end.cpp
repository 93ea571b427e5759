#include "dorvo/wake_end.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "bl/closures.hpp"

namespace kestrane::dorvo {

namespace {

// Index of the last lower station when it and the station before it are wake
// stations, else 0.
std::size_t wake_end_index(const ViscousState& state) {
    const std::size_t count = std::min(state.nbl_lower, state.stations_lower.size());
    if (count < 2 || count - 2 <= state.iblte_lower) return 0;
    return count - 1;
}

// Hk of a wake station from its theta and its dstar without the wake gap.
double wake_hk(const SideStation& s, double msq) {
    const double h = (s.dstar - std::fmax(s.dw, 0.0)) / std::fmax(s.theta, 1e-12);
    return bl::hkin(h, msq).hk;
}

}  // namespace

bool wake_end_stalled(const ViscousState& state, double msq) {
    const std::size_t e = wake_end_index(state);
    if (e == 0) return false;
    const double hk = wake_hk(state.stations_lower[e], msq);
    return hk >= kStalledWakeEndHk && hk > wake_hk(state.stations_lower[e - 1], msq);
}

void restart_wake_end(ViscousState& state) {
    const std::size_t e = wake_end_index(state);
    if (e == 0) return;
    const SideStation& p = state.stations_lower[e - 1];
    SideStation& s = state.stations_lower[e];
    s.theta = p.theta;
    const double r = (s.xi - p.xi) / (10.0 * std::fmax(p.dstar, 1e-12));
    s.dstar = (p.dstar + s.theta * r) / (1.0 + r);
    s.ue = p.ue;
    s.ctau = p.ctau;
    s.mass = s.dstar * s.ue;

    const std::size_t iu = state.nbl_upper + (e - state.iblte_lower - 1);
    if (iu < state.stations_upper.size()) {
        SideStation& u = state.stations_upper[iu];
        u.theta = s.theta;
        u.dstar = s.dstar;
        u.ue = s.ue;
        u.ctau = s.ctau;
        u.mass = s.mass;
    }
}

}  // namespace kestrane::dorvo
