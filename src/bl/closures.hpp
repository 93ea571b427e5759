#pragma once
// Closure relations of the integral boundary layer: kinematic, energy and
// density shape factors, the normalised wall-layer velocity, the equilibrium
// shear-lag value, skin friction and dissipation of laminar, turbulent and
// wake flow, and the envelope amplification rate of the e^n transition model.
// All are pure functions of their arguments; none allocates or fails.
// compute_station_vars (bl/station.hpp) applies them to a station in order.
#include "bl/station.hpp"

namespace kestrane::bl {

// A closure's value with its partial derivatives with respect to the
// closure's own arguments Hk, Rtheta and Mach^2 (d_msq is 0 for the laminar
// closures). `amplification_rate` reuses this shape with other arguments; see
// there.
struct ClosureValue {
    double value = 0.0;
    double d_hk = 0.0;
    double d_rt = 0.0;
    double d_msq = 0.0;
};

// The interval amplification rate and its derivatives with respect to Hk,
// theta, Rtheta and N of the upstream station (…1), then the downstream
// station (…2).
struct IntervalAmplification {
    double ax = 0.0;
    double ax_hk1 = 0.0;
    double ax_t1 = 0.0;
    double ax_rt1 = 0.0;
    double ax_a1 = 0.0;
    double ax_hk2 = 0.0;
    double ax_t2 = 0.0;
    double ax_rt2 = 0.0;
    double ax_a2 = 0.0;
};

// Kinematic shape factor with its derivatives dHk/dH and dHk/dmsq.
struct HkinResult {
    double hk = 0.0;
    double hk_h = 0.0;
    double hk_msq = 0.0;
};

// Hk = (h - 0.29 msq)/(1 + 0.113 msq), with dHk/dH and dHk/dmsq. No floor.
HkinResult hkin(double h, double msq);

// Laminar skin friction Cf(Hk, Rtheta); two branches split at Hk = 5.5 (a NaN
// hk takes the upper one). d_msq = 0.
ClosureValue laminar_skin_friction(double hk, double rt);

// Turbulent skin friction Cf(Hk, Rtheta, msq). ln(Rtheta/F) is held at 3 or
// more and the exponent -1.33 Hk at -20 or more; the derivatives are those of
// the unclamped expressions (d_rt and the -1.33 term stay in the held regions).
ClosureValue turbulent_skin_friction(double hk, double rt, double msq);

// Laminar dissipation coefficient Di(Hk, Rtheta) = 2 Cd/H*; two branches
// split at Hk = 4. d_msq = 0.
ClosureValue laminar_dissipation(double hk, double rt);

// Envelope amplification rate dN/dxi of a station. The result uses the
// ClosureValue shape with different meanings of the derivative slots:
//   value = rate, d_hk = d rate/dHk, d_rt = d rate/dtheta, d_msq = d rate/dRtheta.
// All four are 0 for hk <= 1, theta <= 0, rt <= 0 or log10 rt below the
// critical value Gc(Hk) - 0.08; the rate ramps smoothly in over the band of
// width 0.16 above that.
ClosureValue amplification_rate(double hk, double theta, double rt);

// Interval amplification rate: the RMS of the two station rates plus a
// near-critical term 0.002 exp(-y)/(t1 + t2), y = min(20 (ncrit - mean N), 20).
// The y-derivative is kept also where y is held at 20.
IntervalAmplification interval_amplification_rate(double hk1, double t1, double rt1, double a1,
                                                   double hk2, double t2, double rt2, double a2,
                                                   double ncrit);

// Laminar energy shape factor Hs(Hk) with dHs/dHk; two branches split at
// Hk = 4.35 (a NaN hk takes the upper one). Also the laminar reference value
// of the wake dissipation. d_rt = d_msq = 0.
ClosureValue laminar_energy_shape(double hk);

// Turbulent and wake energy shape factor Hs(Hk, Rtheta, msq) with its exact
// partials, through Hn(Rtheta) = 3 + 400/Rtheta (4 up to Rtheta = 400) and
// Rm = max(Rtheta, 200), and the compressibility correction
// (Hs + 0.028 msq)/(1 + 0.014 msq).
ClosureValue turbulent_energy_shape(double hk, double rt, double msq);

// Density shape factor Hc = msq (0.064/(Hk - 0.8) + 0.251) with d_hk and
// d_msq; d_rt = 0.
ClosureValue density_shape(double hk, double msq);

// Derivatives of the closures' arguments H, Hk (unfloored), Rtheta, Hs and Us
// with respect to the station's primary variables theta (_t), dstar (_d) and
// ue (_u); us_rt is dUs/dRtheta at fixed Hk and H.
struct PrimaryChain {
    double h_t = 0.0, h_d = 0.0;
    double hk_t = 0.0, hk_d = 0.0;
    double rt_t = 0.0, rt_u = 0.0;
    double hs_t = 0.0, hs_d = 0.0, hs_u = 0.0;
    double us_t = 0.0, us_d = 0.0, us_u = 0.0;
    double us_rt = 0.0;
};

// The arguments of the closures at one station as compute_station_vars forms
// them, in its order: the primary variables, msq and Re, then H, the floored
// Hk, Rtheta, Hs with its partials and Us, with their chain. A relation reads
// only what is formed before it (Us reads up to Hs; Cq, Cf and Di all of it).
struct StationArguments {
    double theta = 0.0, dstar = 0.0, ue = 0.0, ctau = 0.0;
    double msq = 0.0, re = 0.0;
    double h = 0.0, hk = 0.0, rt = 0.0;
    ClosureValue hs;
    double us = 0.0;
    PrimaryChain chain;
};

// A value with its total derivatives with respect to theta, dstar and ue
// (d_rt: its derivative with respect to Rtheta at fixed Hk and H, where stated).
struct TotalValue {
    double value = 0.0;
    double d_theta = 0.0;
    double d_dstar = 0.0;
    double d_ue = 0.0;
    double d_rt = 0.0;
};

// Normalised wall-layer velocity Us = 0.5 Hs (1 - (Hk - 1)/(0.75 H)), with its
// totals and d_rt. Above 0.95 it is held at 0.98 (Wake: above 0.99995, at
// 0.99995) with zero derivatives. Reads h, hk, hs and the chain up to Hs.
TotalValue wall_layer_velocity(const StationArguments& a, FlowType flow);

// Equilibrium shear-lag value Cq = sqrt(K Hs (Hk - 1) Hx^2/((1 - Us) H Hk^2)),
// K = 0.5/(6.7^2 * 0.75), Hx = Hk - 1 - 18/max(Rtheta, 1) floored at 0.01 for
// Turbulent, Hk - 1 otherwise, with its totals (d_rt 0). 0 with zero
// derivatives when the radicand is not positive (or NaN); a root of at most
// 1e-12 has zero derivatives.
TotalValue equilibrium_shear_lag(const StationArguments& a, FlowType flow);

// Skin friction and dissipation of a station: Cf with its partials, Di with
// its sensitivities to Hk and Rtheta and its totals with respect to theta,
// dstar, ue and ctau.
struct FrictionDissipation {
    ClosureValue cf;
    double di = 0.0;
    double di_hk = 0.0;
    double di_rt = 0.0;
    double di_theta = 0.0;
    double di_dstar = 0.0;
    double di_ue = 0.0;
    double di_ctau = 0.0;
};

// Laminar: laminar Cf and Di. Turbulent: the larger of the turbulent and the
// laminar Cf (the laminar one only when strictly larger); Di the larger of the
// laminar value and the turbulent one (outer stress, wall layer with the
// turbulent Cf alone, laminar stress), the turbulent one on ties and NaN, with
// di_hk and di_rt recovered from its totals. Wake: Cf = 0; Di twice the larger
// of the laminar wake value and the outer value (the outer one on ties and
// NaN). Reads every field of `a`.
FrictionDissipation friction_and_dissipation(const StationArguments& a, FlowType flow);

}  // namespace kestrane::bl
