#pragma once
// From a contour to a viscous state ready for the Newton iteration: the
// validated configuration, the inviscid set-up of the viscous path, and the
// set-up phase of one operating point (inviscid solution at the angle,
// streamline wake, inviscid lift, stagnation point, stations and the
// source-influence matrix of airfoil and wake).
#include <expected>
#include <vector>

#include "core/point.hpp"
#include "dorvo/canonical_state.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/system.hpp"

namespace kestrane::dorvo {

// What every operating point of one contour shares, whatever its angle: the
// factored system with its 0 and 90 degree unit solutions, and the airfoil
// part of the source-influence matrix. The system keeps no unit-source
// right-hand sides (source_rhs is empty): the shared part holds what the
// wakes' matrices need of them. Read-only once built; any number of
// operating points may read one set-up at once.
struct ViscousSetup {
    inviscid::InviscidSystem system;
    inviscid::AirfoilSourceInfluence airfoil_sources;
};

// The state of an operating point with the set-up it was started from; the
// caller owns both.
struct ViscousStart {
    ViscousState state;
    ViscousSetup setup;
};

// A Message when a panel between two nodes (arc lengths s[i] to s[i + 1]) is too
// short to hold the stagnation point (stagnation_panel_fits): every panel may come
// to hold it during the iteration, whose search would then meet no ordered clamp.
// With the 1e-7 clamp this is the smallest scale the viscous path takes: the
// leading-edge panels of a 123-per-side NACA section are about 1.7e-3 of its
// chord, so such a section needs a chord above about 1.2e-4. Arc lengths that are
// not numbers pass.
std::expected<void, ViscousError> check_stagnation_panels(const std::vector<double>& s);

// validate_config first; then the panel geometry, check_stagnation_panels, the
// factored system with the 0 and 90 degree unit solutions, and the airfoil
// part of the source-influence matrix. Fails with the first validation
// Message, a panel too short for the stagnation point, or an InviscidSolver
// error carrying the geometry or factorisation failure.
std::expected<ViscousSetup, ViscousError> build_viscous_setup(const core::PointList& nodes,
                                                              const SolverConfig& config);

// The initial state of an operating point at alpha_deg: contour fields copied
// from the set-up's geometry, unit solutions copied, node arrays zero, no
// wake, no stations, no DIJ.
ViscousState start_operating_point(const ViscousSetup& setup, double alpha_deg);

// build_viscous_setup and start_operating_point for one angle; fails as
// build_viscous_setup does.
std::expected<ViscousStart, ViscousError> init_viscous_state(const core::PointList& nodes, double alpha_deg,
                                                             const SolverConfig& config);

// The set-up phase of an operating point, once per state: set_alpha, the
// streamline wake and its inviscid speeds, cl := the inviscid lift at the
// angle, stfind, iblpan, layout_stations, set_wake_gap, station_inviscid_ue
// with ue := ue_inv on stations 1 .. nbl - 1 of both sides, and DIJ for the
// wake over the set-up's airfoil part, into state.dij (whose storage is kept
// when it has the size already). Fails only when DIJ cannot be built (an
// InviscidSolver error).
std::expected<void, ViscousError> viscal_setup(ViscousState& state, const ViscousSetup& setup,
                                               const SolverConfig& config);

}  // namespace kestrane::dorvo
