#pragma once
// Closure relations of the integral boundary layer: kinematic shape factor,
// laminar and turbulent skin friction, laminar dissipation and the envelope
// amplification rate of the e^n transition model. All are pure functions of
// their arguments; none allocates or fails.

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

}  // namespace kestrane::bl
