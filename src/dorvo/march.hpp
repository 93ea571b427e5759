#pragma once
// Boundary-layer marches over one side's stations: the direct/inverse march
// that starts a solve from a similarity estimate, and the mixed-mode march
// that every Newton pass runs from the stored values. Each station is solved
// by a small Newton iteration on its interval equations plus a fourth
// equation of the march, and the converged station is written back. Both
// marches find the laminar-turbulent transition of the side. The
// direct/inverse march is incompressible. The mixed-mode march forms its
// station records, interval equations and transition checks with the Mach
// number squared `msq` of the Newton system the marched stations feed (0 by
// default); its Hk floor and Hk targets stay incompressible.
#include <array>
#include <cstddef>
#include <span>

#include "bl/station.hpp"
#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

// Row-major 4 x 4 matrix and 4-vector of a station's Newton step.
using Matrix4 = std::array<std::array<double, 4>, 4>;
using Vector4 = std::array<double, 4>;

// Momentum thickness, displacement thickness and shear-lag-or-amplification
// slot of the other side's trailing-edge station.
struct TeTriple {
    double theta = 0.0;
    double dstar = 0.0;
    double ctau = 0.03;
};

// A forced-transition position xstrip at or above this stands for free
// transition: the check is forced only at the trailing-edge station, and a
// transition found there is no real one. The settings give 1.0 for free
// transition; positions within 1e-9 below it count as free too.
inline constexpr double kFreeTransitionXstrip = 0.999999999;

// What a march returns: the side's new transition station (1-based, station
// i is turbulent when i + 1 >= itran), the transition arc length found (0
// when none was found) and whether that transition is the forcing at the
// trailing-edge station that stands for free transition (xstrip >=
// kFreeTransitionXstrip), which is no real transition.
struct MarchResult {
    std::size_t itran = 0;
    double xi_tr = 0.0;
    bool te_forcing = false;
};

// Arc length of the forced transition at x = xstrip on stations 0 .. count - 1:
// xi interpolated linearly in x over the first interval c = 1 .. min(iblte,
// count - 1) whose x range holds xstrip. Returns the trailing-edge xi (1.0
// when iblte >= count) when iblte <= 1, when xstrip >= kFreeTransitionXstrip
// or when no interval holds it. A position at or ahead of station 1 (which would never
// trip) is moved just past station 1: xi1 + 1e-6 (xi2 - xi1).
// Throws InternalFault when count exceeds the list.
double forced_transition_xi(std::span<const SideStation> stations, std::size_t count, std::size_t iblte,
                            double xstrip);

// A march station of flow type `flow`: ue floored at 1e-6 in magnitude,
// theta and dstar (without the wake gap) at 1e-12, x and panel 0, flags from
// the flow type, secondary variables from compute_station_vars(flow, msq, re).
bl::BlStation make_bl_station(double xi, double ue, double theta, double dstar, double dw, double ctau,
                              double ampl, bl::FlowType flow, double re, double msq = 0.0);

// Solves a x = b by Gaussian elimination with partial pivoting (the first row
// of largest magnitude; a column whose pivot is below 1e-30 in magnitude is not
// eliminated, and such a diagonal gives a zero solution component). b is
// overwritten with the solution, a is destroyed. Never fails.
void solve_4x4(Matrix4& a, Vector4& b);

// Writes the march result of station i into `station`: theta and the
// secondary values and derivatives of `bl`, dstar = d (with the wake gap),
// ue, mass = d ue, the slot ctau (turbulent, i.e. wake or i + 1 >= itran) or
// ampl (laminar), ampl, dw (bl's positive gap on wake stations, else 0) and
// the flags. xi, x, y, panel, ue_inv and ue_inv_d_alpha are kept. Returns
// whether the station is laminar.
bool store_station(const bl::BlStation& bl, SideStation& station, double d, double ue, double ctau,
                   double ampl, std::size_t i, std::size_t itran, bool wake);

// One side's list as a march sees it: the side (1 upper, 2 lower, for the
// trace lines only), the stations the march may read (count) and march
// (1 .. nbl - 1), the trailing-edge station iblte, the other side's
// trailing-edge triple and the trailing-edge gap normal to the wake.
struct MarchSide {
    int side = 1;
    std::size_t count = 0;
    std::size_t nbl = 0;
    std::size_t iblte = 0;
    TeTriple te_other{};
    double te_gap_normal = 0.0;
};

// The flow of a march: the Reynolds number, the critical amplification
// exponent and the side's forced-transition position xstrip (none at or
// beyond kFreeTransitionXstrip).
struct MarchFlow {
    double re = 0.0;
    double ncrit = 0.0;
    double xstrip = 1.0;
};

// Direct/inverse march of stations 1 .. nbl - 1 of one side. Edge velocities are prescribed by the
// station list; a station whose trial Hk reaches 3.8 (laminar) or 2.5
// (turbulent) is solved with Hk prescribed and ue free instead; station 1 and
// the first wake station always keep their ue. Starts from a
// similarity estimate at station 1 and carries each result to the next
// station; the first wake station starts from the trailing-edge combination
// of this side's station iblte and `te_other`. Returns (iblte, 0) and changes
// nothing when nbl < 2. Throws InternalFault when nbl or count exceeds the
// list it should fit in.
MarchResult mrchue(std::span<SideStation> stations, const MarchSide& side, const MarchFlow& flow);

// What the mixed-mode march does differently from its plain rule on a pass
// (the iteration guard of iteration_guard.hpp decides).
struct MarchOptions {
    // A station that was laminar again (aiming at the previous station's Hk)
    // and finds its transition again aims at its own starting Hk.
    bool own_hk_reference_on_return = false;
    // The transition station of each side stays the stored one.
    bool hold_transition = false;
};

// Mixed-mode march of stations 1 .. nbl - 1 of one side from their stored
// values, with ue free but tied to Hk by a weighted fourth equation (held at
// its start value at station 1 and at the first wake station). itran_old is
// the side's stored transition station. Same result, early return and
// faults as mrchue.
// A station that was turbulent in the stored solution and is laminar at its
// first transition check aims at the previous station's Hk. With
// `options.own_hk_reference_on_return`, a station that finds its transition
// again in a later iteration goes back to aiming at its own starting Hk;
// otherwise it keeps the borrowed one, which pulls it back to the state the
// borrowed reference fixes whatever the stored values were. With
// `options.hold_transition` the transition station stays itran_old: the
// stations before it stay laminar whatever the check finds, and the station
// itran_old - 1 is the first turbulent one, with the check's transition
// record, or as a turbulent interval when the check finds no transition in
// it. The iteration guard (iteration_guard.hpp) sets both.
MarchResult march_mixed_mode(std::span<SideStation> stations, const MarchSide& side, std::size_t itran_old,
                             const MarchFlow& flow, double msq = 0.0, const MarchOptions& options = {},
                             std::span<bl::StationVarsMemo> memo = {});

}  // namespace kestrane::dorvo
