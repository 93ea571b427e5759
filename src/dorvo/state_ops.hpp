#pragma once
// Stagnation point, boundary-layer stations of both sides and the wake, their
// positions and inviscid edge velocities, the stagnation-point move of the
// viscous iteration, and the edge velocity a node gets from the mass defect.
//
// Sides: the upper side runs from the stagnation point back to node 0, the
// lower side from the stagnation point to node n - 1 and on into the wake.
// Edge velocities are positive on both sides: +q on the upper side, -q on the
// lower side and the wake, q the signed node speed of the panel method.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

// alpha := the angle (radians); q_inv, q_inv_d_alpha, gamma, gamma_d_alpha
// from the unit solutions (c = cos alpha, s = sin alpha: c v0 + s v90 and
// c v90 - s v0), and q_inv_wake, q_inv_wake_d_alpha the same way over the
// shorter of wake_q_0, wake_q_90. Throws InternalFault when a unit-solution
// array is shorter than the node count.
void set_alpha(ViscousState& state, double alpha);

// ist := the first node i - 1 with gamma[i-1] >= 0 > gamma[i] (default
// max(N/2 - 1, 0)); stagnation_arc := the zero of the linear interpolation of
// gamma on that panel, clamped 1e-7 inside it, with its sensitivities to
// gamma[ist] and gamma[ist + 1] (midpoint and zero sensitivities when the two
// vorticities are equal). Throws InternalFault when the panel is too short
// for the clamp, its arc length is not a number, or the arrays are too short.
// Settling: a zero of a sign change closer to an inner node (not node 0 or
// n - 1) than a settling distance puts the stagnation point on that node:
// ist := the node, stagnation_on_node set, stagnation_arc := s[node], zero
// sensitivities. A station on that node would keep its floored xi (or the
// clamped arc) while its edge velocity goes to 0 with the node's vorticity:
// its similarity equations then ask for an unbounded theta and its mass
// defect no longer fixes its dstar.
//   NearFloor (the set-up's search, and the move's while the point lies on a
//   node): the larger of the xi floor (1e-7 times the contour's arc length)
//   and the clamp;
//   InsideClamp (the move's otherwise): the clamp alone, where the arc no
//   longer follows the vorticities. A point that the iteration brings onto a
//   node gets there; one that only passes near it in a pass is left alone.
enum class NodeSettling { Never, NearFloor, InsideClamp };
void stfind(ViscousState& state, NodeSettling settling = NodeSettling::Never);

// The distance stfind keeps the stagnation point inside its panel.
inline constexpr double kStagnationClamp = 1e-7;

// True when the panel from arc length s0 to s1 can hold the stagnation point: its clamp
// [s0 + kStagnationClamp, s1 - kStagnationClamp] is an ordered pair, as stfind needs.
inline bool stagnation_panel_fits(double s0, double s1) {
    return s0 + kStagnationClamp <= s1 - kStagnationClamp;
}

// Station-to-node maps and counts from ist: upper [-1, ist .. 0, n .. n+nw-1]
// with iblte_upper = ist + 1, nbl_upper = ist + 2; lower
// [-1, ist+1 .. n-1, n .. n+nw-1] with iblte_lower = n - 1 - ist,
// nbl_lower = n - ist + nw. With the stagnation point on node ist the upper
// side leaves that node out: [-1, ist - 1 .. 0, ...], iblte_upper = ist,
// nbl_upper = ist + 1. Throws InternalFault unless ist + 1 < n.
void iblpan(ViscousState& state);

// A new station with start values (a Thwaites-type theta at a reference
// Reynolds number of 1e6, dstar = 2.2 theta, ue = ue_inv).
SideStation init_station(double xi, double x, double y, std::int64_t panel, double ue_inv,
                         double ue_inv_d_alpha, bool is_wake);

// Sets station 0 of a side (nothing for fewer than 2 stations): xi 0,
// panel -1, zero flow values, laminar; at the position of station 1 on the
// upper side and of node min(n - 1, ist + 1) on the lower side.
void init_stagnation_station(std::vector<SideStation>& stations, bool is_lower, const ViscousState& state);

// Builds both station lists afresh from the maps: stagnation station, surface
// stations, and one wake station per wake point on each side.
void layout_stations(ViscousState& state);

// Recomputes xi, x, y and panel of every station from the stagnation point
// (station 0 of both sides at the position init_stagnation_station gives it),
// then set_wake_gap.
void xicalc(ViscousState& state);

// wake_gap and the wake stations' dw (and dstar, which carries it): for a
// blunt trailing edge with a positive normal gap A the gap is A at the first
// wake point and falls as a cubic in the lower side's wake arc length to 0 at
// 2.5 A behind the trailing edge (below the sharp threshold too: the gap goes
// with the edge and fades as it closes). A <= 1e-12 gives zeros and
// leaves the stations as they are.
void set_wake_gap(ViscousState& state);

// ue_inv and ue_inv_d_alpha of every station 1 .. nbl - 1 from the node and
// wake arrays (negated on the lower side); station 0 gets zeros.
void station_inviscid_ue(ViscousState& state);

// The stations of the inviscid flow at the state's angle, as an operating
// point's set-up lays them out: the stagnation point (settling on a node near
// the floor), the station lists, the wake gap and the inviscid edge
// velocities, each station's edge velocity set to its inviscid one.
void lay_out_inviscid_stations(ViscousState& state);

// Regime flags of stations 1 .. min(size, nbl) - 1 after a move: wake beyond
// iblte; on surface stations dw := 0 (their dstar never held a gap), laminar
// when i + 1 < itran (ampl := max(ctau, 0)), turbulent otherwise.
void reset_station_flags(std::vector<SideStation>& stations, std::size_t nbl, std::size_t iblte,
                         std::size_t itran);

// The stagnation-point move of one iteration (the driver skips it when
// SolverConfig::move_stagnation is off): stfind (settling on a node the point
// already lies on, or one the clamp of the arc holds it at); when the stagnation node moved by k, or the
// point came off its node, the maps and counts are rebuilt, the transition
// stations follow, every station keeps the boundary-layer values (ctau,
// theta, dstar, ue) of its node, the new stations at the front of a growing
// side are started from their neighbour, edge velocities are floored at 1e-7
// and the mass is recomputed; otherwise only positions and the wake gap are
// refreshed.
void stmove(ViscousState& state);

// One mass source of ueset: side sign (+1 upper, -1 lower and wake), node and
// mass defect.
struct UesetSource {
    double vti = 0.0;
    std::size_t node = 0;
    double mass = 0.0;
};

// A source from a station's signed node; throws InternalFault for a negative
// node (the stagnation station is no source).
UesetSource ueset_source(double vti, std::int64_t panel, double mass);

// Edge velocity of node i from the mass defect:
// ue_inv + sum_j (-vti_i) vti_j DIJ(i, node_j) mass_j, over the sources whose
// node is a column of DIJ, and only when i is a row of DIJ. n (the contour
// node count) serves the trace lines only.
double ueset(double ue_inv, std::size_t node, double vti, std::size_t n, std::span<const UesetSource> sources,
             const inviscid::DijMatrix& dij);

// ueset for several nodes of one side: ue[k] = ueset(ue_inv[k], nodes[k],
// vti, n, sources, dij), the same values to the bit and the same trace lines
// in the order of the nodes; a few nodes share each pass over the sources.
// ue_inv, nodes and ue are equally long.
void ueset_many(std::span<const double> ue_inv, std::span<const std::size_t> nodes, double vti, std::size_t n,
                std::span<const UesetSource> sources, const inviscid::DijMatrix& dij, std::span<double> ue);

}  // namespace kestrane::dorvo
