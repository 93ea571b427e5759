#pragma once
// Trace lines of the assembly's diagnostic switches. The assembly decides
// where a switch applies and asks whether it is on; these functions form the
// lines from the values it hands over and write them. None of them changes a
// value of the Newton system.
#include <cstddef>
#include <span>

#include "bl/station.hpp"
#include "bl/transition.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/assembly.hpp"

namespace kestrane::dorvo::assembly_trace {

// KESTRANE_TRANSITION_BRANCH_DEBUG: the transition check of interval q of a
// side (`ran`: whether the check ran) and, when it ran, its derivatives.
void trace_transition_branch(coupling::Side side, std::size_t q, bl::FlowType flow, bool ran,
                             const bl::TransitionCheck& tc);

// KESTRANE_TRANSITION_BLOCK_DEBUG: residuals and both Jacobians of interval q.
void trace_transition_block(coupling::Side side, std::size_t q, const bl::IntervalSystem& sys);

// KESTRANE_BLDIF_DEBUG: the stations and the system of interval q, at the
// intervals the switch covers (it reads the switch itself).
void trace_bldif(coupling::Side side, std::size_t q, bl::FlowType flow, const bl::BlStation& s1,
                 const bl::BlStation& s2, const bl::IntervalSystem& sys);

// KESTRANE_NEWTON_DEBUG: the blocks and residuals stored on line iv for
// station q, and at q = 1 the similarity terms before folding.
void trace_newton_station(const coupling::NewtonSystem& system, coupling::Side side, std::size_t q,
                          std::size_t iv, const bl::BlStation& station, bl::FlowType flow, double msq);

// KESTRANE_NEWTON_DEBUG: VDEL of stations 1 .. min(count - 1, max_station)
// of a side whose station q sits on line q + offset.
void trace_newton_vdel(const coupling::NewtonSystem& system, coupling::Side side, std::size_t offset,
                       std::size_t count, std::size_t max_station);

// KESTRANE_DUE_DEBUG: current and mass-implied edge velocities of the first
// five stations of a side.
void trace_due(std::span<const double> ue, std::span<const double> mass_ue, std::size_t count, const char* title,
               const char* tag);

// KESTRANE_RAW_RES_DEBUG, KESTRANE_NEWTON_CMP and KESTRANE_TRANS_DEBUG: the
// residuals of interval q on line iv, where each switch applies (they read
// the switches themselves).
void trace_interval_residuals(coupling::Side side, std::size_t q, std::size_t iv, const bl::IntervalSystem& sys,
                              const coupling::Vec3& res, const bl::BlStation& s2, std::size_t first_non_laminar,
                              std::size_t count);

// KESTRANE_TESYS_DEBUG: the trailing-edge combination t on the first wake line w.
void trace_te_junction(const coupling::NewtonSystem& system, std::span<const bl::BlStation> upper,
                       std::span<const bl::BlStation> lower, const TeCombination& t, std::size_t w);

// KESTRANE_FORCED_DEBUG and KESTRANE_FC_DEBUG: the forced change fc of
// station s of a side on line iv, with its terms f, the xi columns cx and the
// stagnation-point term xi_due (they read the switches themselves).
void trace_forced_station(const coupling::NewtonSystem& system, const AssemblyInputs& in, coupling::Side side,
                          std::size_t s, std::size_t iv, const ForcedTerms& f, const coupling::Vec3& fc,
                          const coupling::Vec3& cx, double xi_due);

}  // namespace kestrane::dorvo::assembly_trace
