/*
 * Fills a station's secondary boundary-layer values and their derivatives from its primary
 * variables, and adds a one-entry memo in front of that computation. compute_station_vars builds a
 * StationArguments record step by step and passes it to each closure once the fields it follows
 * are set. Each derivative is chained from the closure partials through h, hk and rt.
 * compute_station_vars_memo compares the inputs bit for bit with the stored record and copies its
 * outputs on a match; otherwise it recomputes and stores the new record.
 */
#include "bl/station.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "bl/closures.hpp"

namespace kestrane::bl {

const char* flow_type_name(FlowType flow) {
    switch (flow) {
        case FlowType::Laminar: return "Laminar";
        case FlowType::Turbulent: return "Turbulent";
        case FlowType::Wake: return "Wake";
    }
    // Reached only for a value outside the three enumerators.
    return "Laminar";
}

void compute_station_vars(BlStation& s, FlowType flow, double msq, double re) {
    const bool wake = flow == FlowType::Wake;
    const double theta = s.theta;
    const double dstar = s.dstar;
    const double ue = s.ue;
    StationArguments a{};
    a.theta = theta;
    a.dstar = dstar;
    a.ue = ue;
    a.ctau = s.ctau;
    a.msq = msq;
    a.re = re;
    PrimaryChain& ch = a.chain;

    // shape factor
    const double h = dstar / theta;
    // With h = dstar/theta, dh/dtheta = -dstar/theta^2, which is -h/theta.
    ch.h_t = -h / theta;
    ch.h_d = 1.0 / theta;
    a.h = h;

    // kinematic shape factor, floored; the derivatives stay those of hkin
    const HkinResult k = hkin(h, msq);
    const double hk_floor = wake ? 1.00005 : 1.05;
    const double hk = (hk_floor > k.hk) ? hk_floor : k.hk;
    ch.hk_t = ch.h_t * k.hk_h;
    ch.hk_d = ch.h_d * k.hk_h;
    a.hk = hk;

    // Example: re = 1e6, ue = 1, theta = 1e-3 gives rt = 1000, and drt/dtheta = re ue = 1e6.
    const double rt = re * ue * theta;
    ch.rt_t = re * ue;
    ch.rt_u = re * theta;
    a.rt = rt;

    const ClosureValue hc = density_shape(hk, msq);

    // energy shape factor
    const ClosureValue hsv =
        (flow == FlowType::Laminar) ? laminar_energy_shape(hk) : turbulent_energy_shape(hk, rt, msq);
    // hs depends on theta through both hk and rt, on dstar only through hk, and on ue only through
    // rt.
    ch.hs_t = hsv.d_hk * ch.hk_t + hsv.d_rt * ch.rt_t;
    ch.hs_d = hsv.d_hk * ch.hk_d;
    ch.hs_u = hsv.d_rt * ch.rt_u;
    a.hs = hsv;

    // normalised wall-layer velocity, capped
    const TotalValue us = wall_layer_velocity(a, flow);
    ch.us_t = us.d_theta;
    ch.us_d = us.d_dstar;
    ch.us_u = us.d_ue;
    ch.us_rt = us.d_rt;
    a.us = us.value;

    // Called after a.us is set, so a carries every value computed above it.
    const TotalValue cq = equilibrium_shear_lag(a, flow);
    s.cq = cq.value;
    s.deriv.cq_theta = cq.d_theta;
    s.deriv.cq_dstar = cq.d_dstar;
    s.deriv.cq_ue = cq.d_ue;

    s.h = h;
    s.hk = hk;
    s.hs = hsv.value;
    s.hc = hc.value;
    s.rt = rt;
    s.us = us.value;
    s.deriv.hk_h = k.hk_h;
    s.deriv.hk_msq = k.hk_msq;
    s.deriv.hs_hk = hsv.d_hk;
    s.deriv.hs_rt = hsv.d_rt;
    s.deriv.hs_msq = hsv.d_msq;
    s.deriv.hc_hk = hc.d_hk;
    s.deriv.hc_msq = hc.d_msq;
    s.deriv.us_theta = ch.us_t;
    s.deriv.us_dstar = ch.us_d;
    s.deriv.us_ue = ch.us_u;

    // Comes after every field of a is filled, including hk, rt, hs and us.
    const FrictionDissipation fd = friction_and_dissipation(a, flow);
    s.cf = fd.cf.value;
    s.deriv.cf_hk = fd.cf.d_hk;
    s.deriv.cf_rt = fd.cf.d_rt;
    s.deriv.cf_msq = fd.cf.d_msq;
    s.di = fd.di;
    s.deriv.di_hk = fd.di_hk;
    s.deriv.di_rt = fd.di_rt;
    s.deriv.di_theta = fd.di_theta;
    s.deriv.di_dstar = fd.di_dstar;
    s.deriv.di_ue = fd.di_ue;
    s.deriv.di_ctau = fd.di_ctau;

    // boundary-layer thickness estimate, capped at 12 theta
    const double g = std::fmax(hk - 1.0, 0.01);
    // Example: theta = 1, dstar = 1.5, hk = 1.5 gives g = 0.5 and de_raw = 6.59 + 1.5 = 8.09,
    // under the cap of 12.
    const double de_raw = (3.15 + 1.72 / g) * theta + dstar;
    if (de_raw > 12.0 * theta) {
        s.de = 12.0 * theta;
        s.deriv.de_theta = 12.0;
        s.deriv.de_dstar = 0.0;
    } else {
        // This is d/dhk of 1.72 theta/g, which reaches theta and dstar through hk_t and hk_d.
        const double de_hk = -1.72 * theta / (g * g);
        s.de = de_raw;
        s.deriv.de_theta = 3.15 + 1.72 / g + ch.hk_t * de_hk;
        s.deriv.de_dstar = 1.0 + ch.hk_d * de_hk;
    }

    s.mass = s.is_wake ? ue * (dstar + s.dw) : ue * dstar;
    s.deriv.h_theta = ch.h_t;
    s.deriv.h_dstar = ch.h_d;
}

namespace {

// Comparing bits treats -0.0 and 0.0 as different, and counts two NaNs with identical bits as
// equal.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The inputs compute_station_vars reads, compared bit for bit.
bool same_inputs(const BlStation& s, FlowType flow, double msq, double re, const StationVarsMemo& memo) {
    const BlStation& r = memo.record;
    // The flags other than is_wake, and xi, x, panel and ampl, are not compared, because the
    // computation never reads them.
    return memo.valid && memo.flow == flow && same_bits(memo.msq, msq) && same_bits(memo.re, re) &&
           same_bits(r.ue, s.ue) && same_bits(r.theta, s.theta) && same_bits(r.dstar, s.dstar) &&
           same_bits(r.ctau, s.ctau) && same_bits(r.dw, s.dw) && r.is_wake == s.is_wake;
}

// The fields compute_station_vars writes.
void copy_station_vars(const BlStation& from, BlStation& to) {
    copy_secondary_values(from, to);
    to.mass = from.mass;
    to.deriv = from.deriv;
}

}  // namespace

void remember_station_vars(const BlStation& station, FlowType flow, double msq, double re, StationVarsMemo& memo) {
    // The whole station is stored, so its primary fields become the inputs that the next
    // same_inputs call compares against.
    memo.record = station;
    memo.flow = flow;
    memo.msq = msq;
    memo.re = re;
    memo.valid = true;
}

void compute_station_vars_memo(BlStation& station, FlowType flow, double msq, double re, StationVarsMemo& memo) {
    if (same_inputs(station, flow, msq, re, memo)) {
        // On a hit, memo is left unchanged, since it already holds a record for these inputs.
        copy_station_vars(memo.record, station);
        return;
    }
    compute_station_vars(station, flow, msq, re);
    remember_station_vars(station, flow, msq, re, memo);
}

}  // namespace kestrane::bl
