#pragma once
// Station builders for the boundary-layer tests.
#include <array>
#include <cmath>
#include <cstddef>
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
// (upstream ampl, xi, theta, dstar, ue; downstream xi, theta, dstar, ue; msq, re), as
// the fields a1, x1, t1, d1, u1, x2, t2, d2, u2, msq and re of an interval record.
inline const std::vector<std::string> kCheckVarNames = {"ampl1", "xi1",    "theta1", "dstar1", "ue1", "xi2",
                                                        "theta2", "dstar2", "ue2",    "msq",    "re"};

template <class Record>
auto check_fields(Record& p) {
    return std::array{&p.a1, &p.x1, &p.t1, &p.d1, &p.u1, &p.x2, &p.t2, &p.d2, &p.u2, &p.msq, &p.re};
}

template <class Record>
std::vector<double> check_vars(const Record& p) {
    std::vector<double> v;
    for (const double* field : check_fields(p)) v.push_back(*field);
    return v;
}

// p with the eleven check variables taken from v; its other fields stay.
template <class Record>
Record with_check_vars(Record p, const std::vector<double>& v) {
    std::size_t k = 0;
    for (double* field : check_fields(p)) *field = v[k++];
    return p;
}

}  // namespace kestrane::test::bl
