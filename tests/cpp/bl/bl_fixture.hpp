#pragma once
// Station builders for the boundary-layer tests.
#include <cmath>
#include <string>
#include <vector>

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

// The eleven variables of a transition check, in the order of its xt sensitivities
// (upstream ampl, xi, theta, dstar, ue; downstream xi, theta, dstar, ue; msq, re), read from
// and written to any interval record with the fields a1, x1, t1, d1, u1, x2, t2, d2, u2,
// msq and re.
inline const std::vector<std::string> kCheckVarNames = {"ampl1", "xi1",    "theta1", "dstar1", "ue1", "xi2",
                                                        "theta2", "dstar2", "ue2",    "msq",    "re"};

template <class Record>
std::vector<double> check_vars(const Record& p) {
    return {p.a1, p.x1, p.t1, p.d1, p.u1, p.x2, p.t2, p.d2, p.u2, p.msq, p.re};
}

// p with the eleven check variables taken from v; its other fields stay.
template <class Record>
Record with_check_vars(Record p, const std::vector<double>& v) {
    p.a1 = v[0];
    p.x1 = v[1];
    p.t1 = v[2];
    p.d1 = v[3];
    p.u1 = v[4];
    p.x2 = v[5];
    p.t2 = v[6];
    p.d2 = v[7];
    p.u2 = v[8];
    p.msq = v[9];
    p.re = v[10];
    return p;
}

}  // namespace kestrane::test::bl
