#pragma once
// The records that carry one viscous operating point through the viscous
// solver, and the small conversions between them: the settings with their
// validation, the state of the operating point, its boundary-layer stations,
// the station record of the force step, the result and the error.
//
// All records are plain data owned by one solve on one thread. n is the number
// of contour nodes, nw the number of wake points.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bl/station.hpp"
#include "core/runtime/row_runner.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/inviscid_error.hpp"

namespace kestrane::dorvo {

// Settings of one operating point; defaults are those of the Python module's
// omitted arguments, whose parameter table (src/python/signatures.hpp) fills
// the fields it names whether or not an argument is given.
struct SolverConfig {
    double reynolds = 1.0e6;            // chord Reynolds number
    double mach = 0.0;                  // free-stream Mach number
    double ncrit = 9.0;                 // critical amplification exponent
    std::uint64_t max_iterations = 100; // iteration limit of the operating-point iteration
    double tolerance = 1e-4;            // convergence limit of the residual RMS
    double wake_length = 1.0;           // wake length in chords
    double xstrip_upper = 1.0;          // forced-transition x, upper surface (1.0: free transition)
    double xstrip_lower = 1.0;          // forced-transition x, lower surface
    std::uint8_t re_type = 0;           // re_type_code: 0 fixed, 1 Re/sqrt|cl|, 2 Re/|cl|
    bool move_stagnation = true;        // stagnation-point move after each update (false: the stations
                                        // stay on the stagnation node of the set-up)
    core::RowRunner rows;               // runs the loops over independent rows (set-up matrices, the
                                        // elimination); any runner gives the same bits, the empty one
                                        // runs them on the calling thread
};

// The code the configuration keeps for the Python argument `re_type`:
// 2 gives 1, 3 gives 2, every other value 0.
std::uint8_t re_type_code(std::uint8_t python_re_type);

// The operating variable held fixed during the iteration.
enum class OperatingMode : std::uint8_t { AlphaPrescribed };

// One boundary-layer station as the state keeps it.
struct SideStation {
    double xi = 0.0;               // arc length from the stagnation point along the side
    double x = 0.0;                // station position
    double y = 0.0;
    std::int64_t panel = 0;        // contour node, n + k for wake point k, -1 for station 0
    double ue = 0.0;               // edge velocity
    double ue_inv = 0.0;           // inviscid edge velocity (+q upper, -q lower and wake)
    double ue_inv_d_alpha = 0.0;   // alpha derivative of ue_inv
    double theta = 0.0;            // momentum thickness
    double dstar = 0.0;            // displacement thickness, with the wake gap on wake stations
    double mass = 0.0;             // mass defect ue dstar
    double ctau = 0.0;             // shear-lag value; on laminar stations a copy of ampl
    double ampl = 0.0;             // amplification exponent
    double hk = 0.0;               // secondary variables as in BlStation
    double h = 0.0;
    double hs = 0.0;
    double hc = 0.0;
    double rt = 0.0;
    double cf = 0.0;
    double di = 0.0;
    double us = 0.0;
    double cq = 0.0;
    double de = 0.0;
    double dw = 0.0;               // wake gap, 0 on surface stations

    bl::StationDerivatives deriv;  // as in BlStation

    bool is_laminar = false;
    bool is_turbulent = false;     // also set on wake stations
    bool is_wake = false;
};

// bl::copy_secondary_values serves the state's station records too.
using bl::copy_secondary_values;

// A station as the force step reads it (made from a BlStation).
struct OutputStation {
    double xi = 0.0;
    double x = 0.0;
    double y = 0.0;                // always 0
    std::int64_t panel = 0;
    double ue = 0.0;
    double ue_inv = 0.0;           // a copy of ue
    double ue_inv_d_alpha = 0.0;   // always 0
    double theta = 0.0;
    double dstar = 0.0;            // without the wake gap
    double ctau_or_ampl = 0.0;     // ctau on turbulent (or not laminar) stations, else ampl
    double ctau = 0.0;
    double ampl = 0.0;
    double mass = 0.0;
    double h = 0.0;
    double hk = 0.0;
    double hs = 0.0;
    double hc = 0.0;
    double rt = 0.0;
    double cf = 0.0;
    double di = 0.0;
    double us = 0.0;
    double cq = 0.0;
    double de = 0.0;
    double dw = 0.0;

    bl::StationDerivatives deriv;

    bool is_laminar = false;
    bool is_turbulent = false;
    bool is_wake = false;
};

// Everything the viscous solver knows about one operating point.
struct ViscousState {
    // operating point
    double alpha = 0.0;                        // angle of attack, radians
    OperatingMode mode = OperatingMode::AlphaPrescribed;

    // contour, copied from the panel geometry
    std::vector<double> x, y;                  // node coordinates (n)
    std::vector<double> s;                     // node arc length (n)
    std::vector<double> xp, yp;                // spline dx/ds, dy/ds (n)
    double le_x = 0.0, le_y = 0.0;             // leading-edge point
    double te_x = 0.0, te_y = 0.0;             // trailing-edge midpoint
    bool sharp_te = false;
    double te_gap_normal = 0.0;                // gap normal to the mean trailing-edge direction

    // inviscid solution
    std::vector<double> q_inv_0, q_inv_90;     // node speeds of the 0 and 90 degree unit solutions (n)
    std::vector<double> gamma_0, gamma_90;     // node vorticities of the same solutions (n)
    std::vector<double> q_inv, q_inv_d_alpha;  // inviscid node speed at alpha and its alpha derivative (n)
    std::vector<double> q_vis;                 // viscous speed of nodes and wake points (n + nw)
    std::vector<double> gamma, gamma_d_alpha;  // node vorticity (signed surface speed) and its alpha derivative (n)

    // wake
    std::vector<double> wake_x, wake_y;        // wake points (nw)
    std::vector<double> wake_s;                // arc length from the first wake point
    std::vector<double> wake_nx, wake_ny;      // unit normal along which the wake speed is measured
    std::vector<double> wake_apanel;           // panel angle of each wake point
    std::vector<double> wake_q_0, wake_q_90;   // wake speed of the unit solutions
    std::vector<double> q_inv_wake, q_inv_wake_d_alpha;  // wake speed at alpha and its alpha derivative
    std::vector<double> wake_gap;              // dead-air gap dw at each wake point

    // mass influence: rows and columns the n nodes, then the nw wake points
    inviscid::DijMatrix dij;
    std::uint64_t dij_generation = 0;          // of dij's values (inviscid::next_dij_generation), 0: unknown

    // stagnation point
    std::size_t ist = 0;                       // gamma[ist] >= 0 > gamma[ist + 1]
    // The stagnation point lies on node ist itself: that node carries no
    // station, the upper side starts at node ist - 1.
    bool stagnation_on_node = false;
    double stagnation_arc = 0.0;
    double stagnation_arc_d_gamma_ist = 0.0;
    double stagnation_arc_d_gamma_next = 0.0;

    // sides
    std::size_t nbl_upper = 0, nbl_lower = 0;      // station counts (upper: surface only)
    std::size_t iblte_upper = 0, iblte_lower = 0;  // trailing-edge station of each side
    std::size_t itran_upper = 0, itran_lower = 0;  // transition station, 1-based
    double xi_transition_upper = 0.0, xi_transition_lower = 0.0;
    // the side's transition is the forcing at its trailing-edge station that
    // stands for free transition: no real transition
    bool te_forcing_upper = false, te_forcing_lower = false;
    bool bl_initialised = false;
    std::vector<std::int64_t> station_node_upper, station_node_lower;  // -1 at station 0, n + k for wake point k
    std::vector<SideStation> stations_upper, stations_lower;

    // results
    double cl = 0.0, cd = 0.0, cm = 0.0;       // cl holds the inviscid lift until the first force step
    double cd_pressure = 0.0, cd_friction = 0.0;
    std::uint64_t iterations = 0;
    double residual = 0.0;
    bool converged = false;
};

// The outcome of one operating point.
struct ViscousResult {
    double alpha_deg = 0.0;
    double cl = 0.0;
    double cd = 0.0;
    double cm = 0.0;
    double x_tr_upper = 1.0;       // transition as chord fraction, 1.0 where a side has none
    double x_tr_lower = 1.0;
    std::uint64_t iterations = 0;
    double residual = 0.0;
    double cd_friction = 0.0;
    double cd_pressure = 0.0;
    double reynolds_eff = 0.0;
    bool converged = false;
};

// A validation failure; displays as its text alone.
struct Message {
    std::string text;
};
// A failure of the inviscid set-up or of the source-influence matrix build;
// carries the inviscid error's display text.
struct InviscidSolver {
    std::string text;
};
// An iteration whose lift-dependent Reynolds number (re_type code 1 or 2)
// went above kMaxReynolds, the bound a configured Reynolds number gets: near
// zero lift it runs away, and past the bound the iteration breaks down.
struct EffectiveReynoldsTooLarge {
    double reynolds_eff;
};
// What of a pass came out not a number or infinite, in the order the driver
// looks at them.
enum class NonFiniteQuantity : std::uint8_t { Residual, Stations, Forces };
// A pass of the iteration whose residual, boundary-layer stations or forces
// are not finite: the iteration cannot recover from it, and its numbers are
// no result.
struct NonFiniteState {
    std::uint64_t pass;
    NonFiniteQuantity quantity;
};
using ViscousError = std::variant<Message, InviscidSolver, EffectiveReynoldsTooLarge, NonFiniteState>;

// Display text: a Message unchanged, an InviscidSolver error as
// "inviscid solver error: " followed by its text, an EffectiveReynoldsTooLarge
// error as "Effective Reynolds number {:.2e} is above 1e10: the lift is too
// close to 0 for a Reynolds number that varies with it", a NonFiniteState
// error as "Viscous iteration broke down: pass {} gave a non-finite {}" with
// "residual", "boundary-layer state" or "force".
std::string viscous_error_display(const ViscousError& error);

// The InviscidSolver error carrying the display text of `error`.
ViscousError from_inviscid_error(const inviscid::InviscidError& error);

// The largest Reynolds number the solver accepts. Above it the iteration breaks
// down: across NACA sections, plain, repaneled and flapped, at angles from -8 to
// 11 degrees, 1e10 gives finite forces everywhere, 5.6e10 already NaN forces on
// some, and the share of such runs grows with the Reynolds number until every
// run gives them.
inline constexpr double kMaxReynolds = 1e10;

// The smallest Reynolds number the solver accepts. Far below it the boundary
// layer is thicker than the section and its 1/Re terms dwarf the rest, and at
// the smallest doubles they overflow (5e-324 gives NaN forces reported as a
// result); at 1 the forces are still finite numbers.
inline constexpr double kMinReynolds = 1.0;

// Checks, in order, and reports the first failure only:
// reynolds finite and > 0, reynolds >= kMinReynolds, reynolds <= kMaxReynolds, mach in [0, 1), ncrit >= 0,
// max_iterations != 0, tolerance > 0, xstrip_upper in [0, 1], xstrip_lower in
// [0, 1]. A Reynolds number or Ncrit that is not a number fails its test, like a
// Mach number or strip position that is not a number; wake_length and re_type
// are not tested.
std::expected<void, ViscousError> validate_config(const SolverConfig& config);

// Flow type of stations 1 .. size-1 of one side (station 0 has no entry):
// Wake when i > iblte, Turbulent when i + 1 >= itran, Laminar otherwise, into
// the caller-owned list `regimes`.
void classify_station_regimes_into(std::span<const SideStation> stations, std::size_t iblte, std::size_t itran,
                                   std::vector<bl::FlowType>& regimes);

// BlStations of the first `count` stations of one side, with floored primary
// values (ue >= 1e-9 in magnitude, theta, dstar >= 1e-12, dw, ampl >= 0, the
// wake gap taken out of dstar on wake stations i > iblte, ctau 0.03 on
// laminar stations), the regime from iblte and itran, and the secondary
// values from compute_station_vars(msq, reynolds).
// Throws InternalFault when count exceeds the number of stations. Into a
// caller-owned list (resized to count).
void build_bl_stations_into(std::span<const SideStation> stations, std::size_t count, std::size_t iblte,
                            std::size_t itran, double msq, double reynolds,
                            std::vector<bl::BlStation>& out);

// build_bl_stations_into with the secondary values of station i through
// memo[i] where memo reaches (bl::compute_station_vars_memo): the same
// records, without recomputing a station whose inputs its memo holds.
void build_bl_stations_into(std::span<const SideStation> stations, std::size_t count, std::size_t iblte,
                            std::size_t itran, double msq, double reynolds, std::vector<bl::BlStation>& out,
                            std::span<bl::StationVarsMemo> memo);

// Writes the first min(len) BlStations back into the stations of one side:
// ue, theta, ampl, mass, the secondary values, the derivatives and the flags;
// dstar gets the wake gap back on wake stations (dw floored at 0) and dw is 0
// elsewhere; ctau takes ampl on laminar stations. xi, x, y, panel, ue_inv and
// ue_inv_d_alpha are kept.
void store_bl_stations(std::span<SideStation> stations, std::span<const bl::BlStation> bl_stations);

// One OutputStation per BlStation, in order, into the caller-owned list `out`.
void to_output_stations_into(std::span<const bl::BlStation> bl_stations, std::vector<OutputStation>& out);

// How many stations of one side the force step converts: trailing blank
// surface stations (panel 0, theta, dstar, |ue| all <= 1e-12; NaN counts as
// blank) are dropped, but never below min(number of stations, nbl).
std::size_t active_station_count(std::span<const SideStation> stations, std::size_t nbl);

// q_vis := n + nw zeros, then +ue of upper stations and -ue of lower stations
// 1 .. min(nbl, stations, map) - 1 at their mapped nodes (nodes beyond q_vis
// are skipped). Throws InternalFault on a negative node in a map past station 0.
void set_node_speed_from_ue(ViscousState& state);

// gamma := q_vis[0 .. n-1], gamma_d_alpha := q_inv_d_alpha[0 .. n-1]
// (0 where the source is shorter).
void set_vorticity_from_node_speed(ViscousState& state);

// mass := dstar ue on upper stations 1 .. nbl_upper - 1 and lower stations
// 1 .. nbl_lower - 1, as far as the lists reach.
void recompute_mass(ViscousState& state);

}  // namespace kestrane::dorvo
