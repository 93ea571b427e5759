#pragma once
// Per-iteration set-up of the viscous Newton iteration: the boundary layer of
// both sides is marched to the current edge velocities (direct/inverse once
// per solve, mixed mode on every pass), the mass defect is recomputed, the
// per-side inputs of the assembly are built (stations, edge velocities,
// regimes, the edge velocities the mass defect implies through DIJ), and a
// fresh Newton system is sized and assembled.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coupling/global_newton.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/march.hpp"
#include "dorvo/state_ops.hpp"

namespace kestrane::dorvo {

// Theta, dstar and the ctau-or-amplification slot of station `iblte` of the
// other side, handed to a march; (0, 0, 0.03) when the list ends at or
// before iblte.
TeTriple trailing_edge_triple(std::span<const SideStation> stations, std::size_t iblte);

// The edge velocities the current mass defects imply, per side for stations
// 0 .. count - 1: entry 0 is station 0's stored ue, entry i >= 1
// ueset(ue_inv, panel, side sign, n, sources, DIJ) with the sources
// (+1, panel, dstar ue) of upper stations 1 .. nbl_upper - 1 and
// (-1, panel, dstar ue) of lower stations 1 .. nbl_lower - 1 (as far as the
// lists reach; the upper wake copies are no sources). The state is not
// changed. Throws InternalFault when a count exceeds its list or a source
// station has a negative node.
struct MassImpliedUe {
    std::vector<double> upper;
    std::vector<double> lower;
};

// Scratch lists of mass_implied_ue_into, reused from call to call.
struct MassImpliedUeScratch {
    std::vector<UesetSource> sources;
    std::vector<double> ue_inv, ue;
    std::vector<std::size_t> nodes, at;
};
// The edge velocities the mass defects imply (MassImpliedUe) into the
// caller-owned `out`, with its scratch lists in `scratch`.
void mass_implied_ue_into(const ViscousState& state, std::size_t count_upper, std::size_t count_lower,
                          MassImpliedUeScratch& scratch, MassImpliedUe& out);

// A zeroed Newton system for the state's current counts: line_count =
// (nbl_upper - 1) + (nbl_lower - 1), every per-line array line_count + 1
// long, vti 1.0, xi_te_sum 1.0, te_block 0, both forced positions absent;
// counts, trailing-edge indices and te_gap_normal copied from the state, the
// stagnation-point sensitivities too, each 0.0 when not finite.
// Throws InternalFault when a side has no stagnation station (nbl 0). Into a
// caller-owned system, reusing its storage.
void sized_newton_system_into(const ViscousState& state, coupling::NewtonSystem& system);

// The flow and the pass of one set-up: the effective Reynolds number, the
// critical amplification exponent, the Mach number, the pass (1-based; for
// the trace lines only), each side's forced-transition position xstrip (none
// at or beyond kFreeTransitionXstrip, march.hpp) and the mixed-mode march's
// options.
struct SetblConditions {
    double reynolds = 0.0;
    double ncrit = 0.0;
    double mach = 0.0;
    std::uint64_t iteration = 1;
    double xstrip_upper = 1.0;
    double xstrip_lower = 1.0;
    MarchOptions march{};
};

// The conditions of pass `iteration` of a solve with `config` at the
// effective Reynolds number re_eff, with the march options `march`.
SetblConditions setbl_conditions(const SolverConfig& config, double re_eff, std::uint64_t iteration,
                                 const MarchOptions& march = {});

// The assembly inputs setbl_into forms besides the station records, kept from
// pass to pass so that a pass allocates nothing.
struct SetblWorkspace {
    std::vector<double> ue_upper, ue_lower;              // edge velocities of the stations
    std::vector<bl::FlowType> regimes_upper, regimes_lower;
    MassImpliedUe mass_ue;
    MassImpliedUeScratch mass_ue_scratch;
    std::vector<double> op_upper, op_lower;              // operating-variable lists (0)
    AssemblyWorkspace assembly;
    // Each station's record from the last march, which the set-up's station
    // records take where their inputs match it bit for bit.
    std::vector<bl::StationVarsMemo> memo_upper, memo_lower;
};

// The per-iteration set-up. On the first call for a state (bl_initialised
// clear) both sides are marched by mrchue (incompressible), upper side
// first, and bl_initialised is set; on every call both are then marched by
// march_mixed_mode with Mach^2 = mach^2 and the options `march` from the
// stored transition stations.
// Each march gets the other side's trailing-edge triple as it stands at that
// moment and stores its itran and transition xi. Then the mass defect is
// recomputed and the Newton system assembled with Mach^2 = mach^2 and the
// effective Reynolds number `reynolds`; a side's forced transition position
// is present only for xstrip < kFreeTransitionXstrip. Writes the
// KESTRANE_SETBL_HANDOFF_DEBUG and KESTRANE_SETBL_DEBUG lines.
// Into a caller-owned system that keeps its storage from pass to pass; hands
// back in caller-owned lists the station records the system was assembled
// from (build_bl_stations of both sides over min(size, nbl) stations with
// Mach^2 = mach^2 and `reynolds`, as the state stands on return), with its
// scratch lists in `workspace`.
void setbl_into(ViscousState& state, const SetblConditions& conditions, coupling::NewtonSystem& system,
                std::vector<bl::BlStation>& bl_upper, std::vector<bl::BlStation>& bl_lower,
                SetblWorkspace& workspace);

}  // namespace kestrane::dorvo
