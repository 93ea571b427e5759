#pragma once
// Station builders for the boundary-layer tests.
#include <cmath>

#include "bl/closures.hpp"
#include "bl/station.hpp"

namespace kestrane::test::bl {

using kestrane::bl::BlStation;
using kestrane::bl::FlowType;

// A station of the given flow type with its secondary variables filled.
// v0 is ctau on turbulent and wake stations and ampl on laminar ones.
inline BlStation make_station(FlowType flow, double xi, double ue, double theta, double dstar, double v0,
                              double dw, double msq, double re) {
    BlStation s{};
    s.xi = xi;
    s.ue = ue;
    s.theta = theta;
    s.dstar = dstar;
    s.dw = dw;
    if (flow == FlowType::Laminar) {
        s.ampl = v0;
    } else {
        s.ctau = v0;
    }
    s.is_laminar = flow == FlowType::Laminar;
    s.is_wake = flow == FlowType::Wake;
    s.is_turbulent = flow != FlowType::Laminar;
    kestrane::bl::compute_station_vars(s, flow, msq, re);
    return s;
}

// The Reynolds number that gives Rtheta = rt at ue and theta.
inline double reynolds_for(double rt, double ue, double theta) { return rt / (ue * theta); }

// The displacement thickness that gives kinematic shape factor hk at msq.
inline double dstar_for(double hk, double theta, double msq) {
    return (hk * (1.0 + 0.113 * msq) + 0.29 * msq) * theta;
}

}  // namespace kestrane::test::bl
