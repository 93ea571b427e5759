#pragma once
// The Newton update of one viscous iteration: the solution of the global
// Newton system becomes new boundary-layer variables and new edge velocities.
// The changed mass defects give new edge velocities through DIJ, their lift
// gives one operating-variable change and a starting relaxation, every
// station's normalised changes limit the relaxation further, and the relaxed
// changes are applied with the shape factor kept above a floor.
//
// Lines: upper station i is line i, lower station k (wake included) is line
// nbl_upper - 1 + k; station 0 of each side has no line.
#include <cstddef>
#include <span>
#include <vector>

#include "bl/station.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/row_kernels.hpp"
#include "dorvo/solve.hpp"
#include "inviscid/dij.hpp"

namespace kestrane::dorvo {

// The edge velocities the changed mass defects imply, and their changes per
// unit operating variable, one entry per station of each side.
struct NewUe {
    std::vector<double> upper;
    std::vector<double> lower;
    std::vector<double> upper_d_op;
    std::vector<double> lower_d_op;
};


// Station 0 of a side keeps its ue (d_op 0). Station i >= 1 with node p_i and
// side sign s_i (+1 upper, -1 lower):
//   ue_new[i]    = ue_inv[i] + sum_j (-s_i s_j) DIJ(p_i, p_j) (mass_j + dm_j)
//   ue_new_d_op[i] = base[i] + sum_j (-s_i s_j) DIJ(p_i, p_j) (-dm'_j)
// over the stations j >= 1 of both sides (upper first) whose node is a column
// of DIJ; dm_j and dm'_j are the mass components of line j in the first and
// second solution column (0 beyond a column). A station whose node is not a
// row of DIJ keeps its ue with d_op 0. Writes the KESTRANE_LE_UPDATE_DEBUG
// lines. Throws InternalFault when an ue_inv or base list is shorter than its
// station list. Into caller-owned lists: `sources` is scratch, `out` the result.
void compute_new_ue_into(std::span<const bl::BlStation> upper, std::span<const bl::BlStation> lower,
                         std::span<const coupling::Vec3> first, std::span<const coupling::Vec3> second,
                         std::size_t nbl_upper, const inviscid::DijMatrix& dij,
                         std::span<const double> ue_inv_upper, std::span<const double> ue_inv_lower,
                         std::span<const double> base_upper, std::span<const double> base_lower,
                         std::vector<NewUeSource>& sources, NewUe& out);

// Node speeds of n contour nodes from station values: n zeros; then upper
// station i >= 1 (paired with upper_values[i]) sets entry[node] = value, lower
// stations entry[node] = -value, skipping wake stations and nodes outside
// 0 .. n - 1; last, entry[n - 1] = 0. Into the caller-owned list q (n
// entries on return).
void panel_velocity_from_stations_into(std::span<const bl::BlStation> upper, std::span<const bl::BlStation> lower,
                                       std::span<const double> upper_values, std::span<const double> lower_values,
                                       std::size_t n, std::vector<double>& q);

// Raises dstar so that Hk = hkin(dstar / t, msq) is at least 1.00005 on a
// wake station and 1.02 elsewhere, t = max(theta, 1e-12), by one linear step
// dstar += t max(Hk_min - Hk, 0) / (dHk/dH); nothing when |dHk/dH| <= 1e-12.
void limit_dstar_by_hk(bl::BlStation& station, double msq);

// compute_station_vars on every station of the list but the first, with the
// flow type from the station's flags (Wake, else Turbulent, else Laminar);
// station i through memo[i] where memo reaches (bl::compute_station_vars_memo),
// so that an empty memo computes every station afresh.
void recompute_station_vars(std::span<bl::BlStation> stations, double msq, double re,
                            std::span<bl::StationVarsMemo> memo);

// Starting relaxation from the operating-variable change: 1 when
// |dac| <= 1e-12; otherwise r = 0.5/dac for dac > 0.5 (else 1), then
// r = -0.5/dac when r dac < -0.5, clamped to [0, 1].
double starting_relaxation(double dac);

// The change of one station as the update applies it: d1, d2, d3 the changes
// of ctau-or-ampl, theta and mass (first column minus dac times the second),
// due the edge-velocity change, dd the displacement thickness it acts on
// (dstar + dw on wake stations, dstar elsewhere).
struct StationChange {
    double d1 = 0.0;
    double d2 = 0.0;
    double d3 = 0.0;
    double due = 0.0;
    double dd = 0.0;
};

// The change of a station from its line's triples, dac, its new edge velocity
// u and u's change per unit operating variable.
StationChange station_change(const bl::BlStation& station, const coupling::Vec3& first,
                             const coupling::Vec3& second, double dac, double u, double u_d_op);

// Normalised changes: dn1 = d1/10 (laminar) or d1/ctau (ctau 0.03 when
// |ctau| <= 1e-10); dn2 = d2/theta (0 when |theta| <= 1e-12);
// dn3 = ((d3 - due D)/max(ue, 1e-12))/D (0 when |D| <= 1e-12); dn4 = 4 |due|.
struct NormalisedChanges {
    double dn1 = 0.0;
    double dn2 = 0.0;
    double dn3 = 0.0;
    double dn4 = 0.0;
};
NormalisedChanges normalised_changes(const bl::BlStation& station, const StationChange& change);

// rlx lowered so that rlx dn stays within [-0.5, 1.5] for dn1, dn2, dn3 (in
// this order) and rlx dn4 <= 1.5; a change that is not a number leaves rlx
// unchanged. Not clamped.
double limit_relaxation(double rlx, const NormalisedChanges& dn);

// Applies the relaxed change to one station: ampl += rlx d1 (laminar) or
// ctau = min(ctau + rlx d1, 0.25); theta += rlx d2; ue += rlx due;
// D_new = D + rlx (d3 - due D)/ue_old; dstar = D_new - dw, the displacement
// thickness without the wake gap that the closures see, then
// limit_dstar_by_hk on it. Secondary values are not recomputed.
void apply_station_change(bl::BlStation& station, const StationChange& change, double rlx, double msq);

// The scalars of one update, as its trace line prints them.
struct UpdateSummary {
    double cl_new = 0.0;   // lift of the new edge velocities
    double cl_a = 0.0;     // its alpha derivative (central difference, trace only)
    double cl_ac = 0.0;    // its change per unit operating variable
    double dac = 0.0;      // operating-variable change
    double rlx = 0.0;      // relaxation applied, after its clamp to [0, 1]
};

// Scratch lists of newton_update, sized by the first pass of a solve and
// reused by the others, so that a pass allocates nothing.
struct UpdateWorkspace {
    std::vector<double> ue_inv_upper, ue_inv_lower;  // inviscid edge velocities of the stations
    std::vector<double> base_upper, base_lower;      // operating bases (0)
    std::vector<NewUeSource> sources;
    NewUe ue;
    std::vector<double> q_new, q_new_d_op, trial;    // node speeds for the lift
};

// The flow of one update: Mach^2, the effective Reynolds number, and the
// largest relaxation the update may apply (the iteration guard's).
struct UpdateConditions {
    double msq = 0.0;
    double re = 0.0;
    double relaxation_cap = 1.0;
};

// The station records the update starts from and changes in place: those of
// the state as build_bl_stations forms them over min(size, nbl) stations of
// each side with the update's msq and re (setbl_into hands them back; the
// state must not have changed since), and the memos through which station
// i's new secondary values are computed where they reach
// (bl::compute_station_vars_memo; empty memos compute every station afresh,
// with the same records).
struct UpdateRecords {
    std::span<bl::BlStation> upper;
    std::span<bl::BlStation> lower;
    std::span<bl::StationVarsMemo> memo_upper;
    std::span<bl::StationVarsMemo> memo_lower;
};

// The relaxed Newton update of `state` from the two solution columns of the
// block elimination: new stations 1 .. nbl - 1 of both sides (primary and
// secondary values), the upper side's wake copies, q_vis, gamma and
// gamma_d_alpha. The relaxation is at most conditions.relaxation_cap. The
// scratch lists are those of `workspace`. Throws InternalFault when the
// records do not match the state's station counts. Writes the
// KESTRANE_LE_UPDATE_DEBUG and KESTRANE_UPDATE_DEBUG lines. Reports no error;
// values that are not numbers are carried on.
UpdateSummary newton_update(ViscousState& state, const NewtonSolution& solution, const UpdateConditions& conditions,
                            const UpdateRecords& records, UpdateWorkspace& workspace);

}  // namespace kestrane::dorvo
