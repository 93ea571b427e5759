/*
 * Several wrappers chain instead of calling the library directly: setbl goes through the
 * setbl_into wrapper here, which packs its arguments into SetblConditions, and the short
 * newton_update overload forms station records and passes them to the longer one, which supplies
 * empty memos. Nothing is kept between calls, so a test's result cannot depend on buffers an
 * earlier call left behind. build_dij is the only wrapper that computes anything itself: it fills
 * wake-row kernels with psilin_into before handing them to the library's build_dij.
 */
#pragma once
// Value-returning calls of the library's `_into` functions for tests: each
// makes its own workspace and result, calls the `_into` form and returns the
// result, so that a test reads as the computation it checks. The library
// itself keeps only the `_into` forms, which the module calls with buffers it
// reuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "bl/station.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/update.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/influence.hpp"

namespace kestrane::dorvo {

// The workspace and solution start default-constructed on every call, so blsolv_into always begins
// from empty buffers.
inline NewtonSolution blsolv(const coupling::NewtonSystem& system) {
    BlsolvWorkspace workspace;
    NewtonSolution solution;
    blsolv_into(system, workspace, solution);
    return solution;
}

inline std::vector<bl::FlowType> classify_station_regimes(std::span<const SideStation> stations, std::size_t iblte,
                                                          std::size_t itran) {
    std::vector<bl::FlowType> regimes;
    classify_station_regimes_into(stations, iblte, itran, regimes);
    return regimes;
}

inline std::vector<bl::BlStation> build_bl_stations(std::span<const SideStation> stations, std::size_t count,
                                                    std::size_t iblte, std::size_t itran, double msq,
                                                    double reynolds) {
    std::vector<bl::BlStation> out;
    build_bl_stations_into(stations, count, iblte, itran, msq, reynolds, out);
    return out;
}

inline std::vector<OutputStation> to_output_stations(std::span<const bl::BlStation> bl_stations) {
    std::vector<OutputStation> out;
    to_output_stations_into(bl_stations, out);
    return out;
}

inline MassImpliedUe mass_implied_ue(const ViscousState& state, std::size_t count_upper, std::size_t count_lower) {
    MassImpliedUeScratch scratch;
    MassImpliedUe out;
    mass_implied_ue_into(state, count_upper, count_lower, scratch, out);
    return out;
}

// The system comes back sized from the state alone, with nothing assembled into it.
inline coupling::NewtonSystem sized_newton_system(const ViscousState& state) {
    coupling::NewtonSystem system;
    sized_newton_system_into(state, system);
    return system;
}

// setbl_into with its own workspace; the station records it hands back go
// to `bl_upper` and `bl_lower`.
inline void setbl_into(ViscousState& state, double reynolds, double ncrit, double mach, std::uint64_t iteration,
                       double xstrip_upper, double xstrip_lower, coupling::NewtonSystem& system,
                       std::vector<bl::BlStation>& bl_upper, std::vector<bl::BlStation>& bl_lower,
                       const MarchOptions& march = {}) {
    // A new SetblWorkspace is made on every call. The designated initializers carry the positional
    // arguments into SetblConditions by name, and march defaults to a value-initialized
    // MarchOptions.
    SetblWorkspace workspace;
    setbl_into(state,
               SetblConditions{.reynolds = reynolds,
                               .ncrit = ncrit,
                               .mach = mach,
                               .iteration = iteration,
                               .xstrip_upper = xstrip_upper,
                               .xstrip_lower = xstrip_lower,
                               .march = march},
               system, bl_upper, bl_lower, workspace);
}

// The station records that setbl_into hands back are dropped here and only the assembled system is
// kept; a test that needs the records calls the overload above.
inline coupling::NewtonSystem setbl(ViscousState& state, double reynolds, double ncrit, double mach,
                                    std::uint64_t iteration, double xstrip_upper, double xstrip_lower,
                                    const MarchOptions& march = {}) {
    coupling::NewtonSystem system;
    std::vector<bl::BlStation> bl_upper, bl_lower;
    setbl_into(state, reynolds, ncrit, mach, iteration, xstrip_upper, xstrip_lower, system, bl_upper, bl_lower,
               march);
    return system;
}

// newton_update from the given station records with its own workspace and
// without memos.
inline UpdateSummary newton_update(ViscousState& state, const NewtonSolution& solution, double msq, double re,
                                   std::vector<bl::BlStation>& upper, std::vector<bl::BlStation>& lower,
                                   double relaxation_cap = 1.0) {
    // With empty memos, newton_update works from the given records alone. upper and lower are
    // bound by reference, so whatever newton_update does to them is visible to the caller.
    UpdateWorkspace workspace;
    return newton_update(state, solution, UpdateConditions{.msq = msq, .re = re, .relaxation_cap = relaxation_cap},
                         UpdateRecords{.upper = upper, .lower = lower, .memo_upper = {}, .memo_lower = {}},
                         workspace);
}

// newton_update from the state's station records as build_bl_stations forms
// them over min(size, nbl) stations of each side with msq and re.
inline UpdateSummary newton_update(ViscousState& state, const NewtonSolution& solution, double msq, double re,
                                   double relaxation_cap = 1.0) {
    // min keeps the count within the stations actually stored when nbl is larger; for example, 40
    // stored stations with nbl_upper 45 give 40 records.
    const std::size_t count_upper = std::min(state.stations_upper.size(), state.nbl_upper);
    const std::size_t count_lower = std::min(state.stations_lower.size(), state.nbl_lower);
    std::vector<bl::BlStation> upper, lower;
    // Each side is built separately, with its own trailing-edge and transition indices but the
    // same msq and re.
    build_bl_stations_into(state.stations_upper, count_upper, state.iblte_upper, state.itran_upper, msq, re, upper);
    build_bl_stations_into(state.stations_lower, count_lower, state.iblte_lower, state.itran_lower, msq, re, lower);
    // Both overloads end in the same update call; the records formed here live only for the length
    // of this call.
    return newton_update(state, solution, msq, re, upper, lower, relaxation_cap);
}

inline NewUe compute_new_ue(std::span<const bl::BlStation> upper, std::span<const bl::BlStation> lower,
                            std::span<const coupling::Vec3> first, std::span<const coupling::Vec3> second,
                            std::size_t nbl_upper, const inviscid::DijMatrix& dij,
                            std::span<const double> ue_inv_upper, std::span<const double> ue_inv_lower,
                            std::span<const double> base_upper, std::span<const double> base_lower) {
    // sources is scratch for compute_new_ue_into and is dropped on return.
    std::vector<NewUeSource> sources;
    NewUe out;
    compute_new_ue_into(upper, lower, first, second, nbl_upper, dij, ue_inv_upper, ue_inv_lower, base_upper,
                        base_lower, sources, out);
    return out;
}

inline std::vector<double> panel_velocity_from_stations(std::span<const bl::BlStation> upper,
                                                        std::span<const bl::BlStation> lower,
                                                        std::span<const double> upper_values,
                                                        std::span<const double> lower_values, std::size_t n) {
    std::vector<double> q;
    panel_velocity_from_stations_into(upper, lower, upper_values, lower_values, n, q);
    return q;
}

// Unlike the other wrappers, this one fills the caller's system in place instead of returning one;
// only the workspace is made here.
inline void build_newton_system(coupling::NewtonSystem& system, const AssemblyInputs& inputs) {
    AssemblyWorkspace workspace;
    build_newton_system(system, inputs, workspace);
}

}  // namespace kestrane::dorvo

namespace kestrane::inviscid {

// The same value-returning pattern applied to the panel-influence routines follows.
inline PsilinResult psilin(const PanelGeometry& geometry, std::size_t field_index, double x, double y, double nx,
                           double ny) {
    PsilinResult out;
    psilin_into(geometry, field_index, x, y, nx, ny, out);
    return out;
}

inline PsilinResult psilin_stream(const PanelGeometry& geometry, std::size_t field_index, double x, double y,
                                  bool with_sources) {
    PsilinResult out;
    psilin_stream_into(geometry, field_index, x, y, with_sources, out);
    return out;
}

inline WakeSourceInfluence wake_source_influence(std::span<const double> x_all, std::span<const double> y_all,
                                                 std::span<const double> apanel_all, std::size_t first_wake,
                                                 std::size_t field_index, double x, double y, double nx,
                                                 double ny) {
    WakeSourceInfluence out;
    wake_source_influence_into(x_all, y_all, apanel_all, first_wake, field_index, x, y, nx, ny, out);
    return out;
}

// DIJ of a wake from the wake rows' airfoil kernels that psilin gives at each
// wake point along its normal (row 0 unread and left 0), the way a caller
// without a traced wake forms them; lists of unequal lengths are evaluated
// as far as all reach, for build_dij to reject.
inline std::expected<DijMatrix, InviscidError> build_dij(const InviscidSystem& system, const WakePoints& wake) {
    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    const std::size_t nw = wake.x.size();
    // reach is the length of the shortest of the four wake lists, so no list is read past its end.
    // For example, 30 x values but only 28 ny values give a reach of 28.
    const std::size_t reach = std::min({nw, wake.y.size(), wake.nx.size(), wake.ny.size()});
    WakeRowKernels rows;
    rows.n = n;
    rows.nw = nw;
    // The kernels are sized by nw, not by reach, so rows at or past reach stay zero while the
    // table still matches wake.x in size for the inner build_dij to check.
    rows.vel_d_source.assign(nw * n, 0.0);
    rows.vel_d_gamma.assign(nw * n, 0.0);
    // The panel frames are computed once and reused for every wake row instead of once per psilin
    // call.
    const AirfoilPanelFrames frames = airfoil_panel_frames(g);
    PsilinResult buffer;
    // Starting at l = 1 leaves row 0 at zero. The field index n + l numbers each wake point after
    // the n airfoil nodes.
    for (std::size_t l = 1; l < reach; ++l) {
        psilin_into(g, frames, n + l, wake.x[l], wake.y[l], wake.nx[l], wake.ny[l], buffer);
        // Row l starts at offset l * n. The buffer is reused on the next pass, so its values are
        // copied out before psilin_into overwrites them.
        std::copy(buffer.vel_d_source.begin(), buffer.vel_d_source.end(), rows.vel_d_source.begin() + l * n);
        std::copy(buffer.vel_d_gamma.begin(), buffer.vel_d_gamma.end(), rows.vel_d_gamma.begin() + l * n);
    }
    // The library overload that takes precomputed kernels decides whether the wake and its rows
    // are acceptable.
    return build_dij(system, wake, rows);
}

}  // namespace kestrane::inviscid
