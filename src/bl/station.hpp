#pragma once
// One boundary-layer station: its primary variables, the secondary variables
// the interval equations need, and their derivatives.
#include <cstdint>

namespace kestrane::bl {

// Flow regime of a station or interval.
enum class FlowType : std::uint8_t { Laminar = 0, Turbulent = 1, Wake = 2 };

// Text form of a flow type: "Laminar", "Turbulent" or "Wake".
const char* flow_type_name(FlowType flow);

// The derivatives of a station's secondary variables, named a_b for da/db.
// hk_h, hk_msq, hs_hk, hs_rt, hs_msq, cf_hk, cf_rt, cf_msq, hc_hk, hc_msq are
// partials with respect to the closure's own arguments; the
// theta/dstar/ue/ctau ones are total derivatives with respect to the primary
// variables. Every station record carries one, and copies it whole.
struct StationDerivatives {
    double h_theta = 0.0;
    double h_dstar = 0.0;
    double hk_h = 0.0;
    double hk_msq = 0.0;
    double hs_hk = 0.0;
    double hs_rt = 0.0;
    double hs_msq = 0.0;
    double cf_hk = 0.0;
    double cf_rt = 0.0;
    double cf_msq = 0.0;
    double di_hk = 0.0;
    double di_rt = 0.0;
    double di_theta = 0.0;
    double di_dstar = 0.0;
    double di_ue = 0.0;
    double di_ctau = 0.0;
    double hc_hk = 0.0;
    double hc_msq = 0.0;
    double us_theta = 0.0;
    double us_dstar = 0.0;
    double us_ue = 0.0;
    double cq_theta = 0.0;
    double cq_dstar = 0.0;
    double cq_ue = 0.0;
    double de_theta = 0.0;
    double de_dstar = 0.0;
};

// One boundary-layer station. The primary fields (xi .. ampl, dw and the three
// flags) belong to whoever builds the station; h .. mass and the derivative
// block are written only by compute_station_vars, which writes all of them.
struct BlStation {
    double xi = 0.0;          // arc length from the stagnation point along the side
    double x = 0.0;           // x coordinate (carried for output)
    std::int64_t panel = 0;   // contour or wake node of the station, -1 at the stagnation station
    double ue = 0.0;          // edge velocity
    double theta = 0.0;       // momentum thickness
    double dstar = 0.0;       // displacement thickness, without the wake gap
    double ctau = 0.0;        // shear-lag variable (turbulent and wake stations)
    double ampl = 0.0;        // amplification exponent N (laminar stations)
    double h = 0.0;           // shape factor dstar/theta
    double hk = 0.0;          // kinematic shape factor
    double hs = 0.0;          // energy shape factor
    double hc = 0.0;          // density shape factor
    double rt = 0.0;          // Rtheta = Re ue theta
    double cf = 0.0;          // skin-friction coefficient
    double di = 0.0;          // dissipation coefficient
    double us = 0.0;          // normalised wall-layer velocity
    double cq = 0.0;          // equilibrium shear-lag value
    double de = 0.0;          // boundary-layer thickness estimate
    double mass = 0.0;        // mass defect ue (dstar + dw on wake stations)
    double dw = 0.0;          // wake gap of wake stations, 0 elsewhere

    StationDerivatives deriv;

    bool is_laminar = false;
    bool is_wake = false;       // when set, mass includes dw
    bool is_turbulent = false;  // set on turbulent and on wake stations
};

// Copies the ten secondary values hk, h, hs, hc, rt, cf, di, us, cq and de,
// which BlStation and the viscous state's station records have under the same
// names, from one record to another.
template <class From, class To>
void copy_secondary_values(const From& from, To& to) {
    to.hk = from.hk;
    to.h = from.h;
    to.hs = from.hs;
    to.hc = from.hc;
    to.rt = from.rt;
    to.cf = from.cf;
    to.di = from.di;
    to.us = from.us;
    to.cq = from.cq;
    to.de = from.de;
}

// Fills h .. mass and the whole derivative block of `station` from its ue,
// theta, dstar, ctau, dw and is_wake, for the flow regime `flow` (the caller's;
// builders keep it in agreement with the flags), Mach number squared `msq`
// and Reynolds number `re` (Rtheta = re ue theta). Primary fields and flags are
// left as they are. Hk is floored at 1.05 (1.00005 for Wake) while hk_h and
// hk_msq stay the unfloored derivatives. Divides by theta, ue, Rtheta without
// guards: the builders floor the primary variables. Never fails; NaN flows
// through.
void compute_station_vars(BlStation& station, FlowType flow, double msq, double re);

// A record as compute_station_vars left it, with the flow type, msq and re it
// was made for. Only remember_station_vars and compute_station_vars_memo
// write one, so its outputs always belong to its inputs.
struct StationVarsMemo {
    BlStation record{};
    FlowType flow = FlowType::Laminar;
    double msq = 0.0;
    double re = 0.0;
    bool valid = false;
};

// Keeps `station`, fresh from compute_station_vars(station, flow, msq, re), in memo.
void remember_station_vars(const BlStation& station, FlowType flow, double msq, double re, StationVarsMemo& memo);

// compute_station_vars(station, flow, msq, re), or, where memo holds a record
// made from the same inputs bit for bit (ue, theta, dstar, ctau, dw, is_wake,
// flow, msq, re), a copy of that record's h .. mass and derivative block,
// which the call would give again. Leaves memo holding this station's record.
void compute_station_vars_memo(BlStation& station, FlowType flow, double msq, double re, StationVarsMemo& memo);

}  // namespace kestrane::bl
