#pragma once
// Value-returning calls of the library's `_into` functions for tests: each
// makes its own workspace and result, calls the `_into` form and returns the
// result, so that a test reads as the computation it checks. The library
// itself keeps only the `_into` forms, which the module calls with buffers it
// reuses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bl/station.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/influence.hpp"

namespace kestrane::dorvo {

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

inline coupling::NewtonSystem sized_newton_system(const ViscousState& state) {
    coupling::NewtonSystem system;
    sized_newton_system_into(state, system);
    return system;
}

inline coupling::NewtonSystem setbl(ViscousState& state, double reynolds, double ncrit, double mach,
                                    std::uint64_t iteration, double xstrip_upper, double xstrip_lower,
                                    const MarchOptions& march = {}) {
    coupling::NewtonSystem system;
    setbl_into(state, reynolds, ncrit, mach, iteration, xstrip_upper, xstrip_lower, system, march);
    return system;
}

inline void build_newton_system(coupling::NewtonSystem& system, const AssemblyInputs& inputs) {
    AssemblyWorkspace workspace;
    build_newton_system(system, inputs, workspace);
}

}  // namespace kestrane::dorvo

namespace kestrane::inviscid {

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

}  // namespace kestrane::inviscid
