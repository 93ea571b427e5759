#pragma once
// Assembly of the global Newton system of one viscous iteration: the interval
// equations of every station of both sides and the wake, the trailing-edge
// junction that starts the wake from both trailing-edge stations, the dense
// coupling of every equation to every mass defect through the source-influence
// matrix, and the forced changes that the difference between the current and
// the mass-implied edge velocities puts on the right-hand side.
#include <optional>
#include <cstdint>
#include <span>
#include <vector>

#include "bl/station.hpp"
#include "coupling/global_newton.hpp"
#include "inviscid/dij.hpp"

namespace kestrane::dorvo {

// The combined trailing-edge values the first wake station must take, with
// their derivatives with respect to the two trailing-edge stations:
// tte = max(theta_u + theta_l, 1e-12), dte = dstar_u + dstar_l + te_gap_normal,
// cte = (theta_l ctau_l + theta_u ctau_u)/tte.
struct TeCombination {
    double tte = 0.0;
    double dte = 0.0;
    double cte = 0.0;
    double dte_mass_upper = 0.0;   // 1/max(ue_u, 1e-12)
    double dte_ue_upper = 0.0;     // -dstar_u/max(ue_u, 1e-12)
    double dte_mass_lower = 0.0;
    double dte_ue_lower = 0.0;
    double cte_ctau_upper = 0.0;   // theta_u/tte
    double cte_ctau_lower = 0.0;
    double cte_theta_upper = 0.0;  // (ctau_u - cte)/tte
    double cte_theta_lower = 0.0;
};

// The trailing-edge combination of upper station iblte_upper and lower
// station iblte_lower, with the system's te_gap_normal. Nothing when
// iblte_upper is not below the upper list's length or iblte_lower + 1 is not
// below the lower list's length. Each max takes the floor when the other
// operand is NaN.
std::optional<TeCombination> tesys_te_state(const coupling::NewtonSystem& system,
                                            std::span<const bl::BlStation> upper,
                                            std::span<const bl::BlStation> lower);

// Interval equations of one side into its lines: for stations q = 1 ..
// min(len, nbl of the side) - 1 whose line is at most line_count, the
// similarity system at q = 1, the transition interval where a laminar station
// is followed by a turbulent non-wake one and the check reports transition,
// the ordinary interval otherwise. Stores the residuals as computed and every
// Jacobian value that is not finite as 0. `regimes` holds the flow type of
// stations 1, 2, ... (Laminar where it is shorter). Throws InternalFault when
// the system's per-line arrays are not line_count + 1 long.
void assemble_side_system(coupling::NewtonSystem& system, std::span<const bl::BlStation> stations,
                          std::span<const bl::FlowType> regimes, double ncrit, double msq, double re,
                          coupling::Side side);

// What the assembly reads of one side: one value per station of the side
// (station 0 first) in each list but `regimes`.
struct SideAssemblyInputs {
    std::span<const bl::BlStation> stations;
    std::span<const double> ue;              // the stations' edge velocities
    std::span<const bl::FlowType> regimes;   // flow type of stations 1, 2, ...
    std::span<const double> mass_ue;         // the edge velocities the current mass defects imply
    std::span<const double> op;              // edge-velocity sensitivities to the operating variable
};

// Everything the assembly of one Newton system reads besides the system.
struct AssemblyInputs {
    SideAssemblyInputs upper;
    SideAssemblyInputs lower;                // surface and wake
    const inviscid::DijMatrix& dij;          // source influence of every node and wake point
    double ncrit = 9.0;                      // critical amplification exponent
    double msq = 0.0;                        // Mach number squared of the closures
    double re = 0.0;                         // Reynolds number
    // Generation of dij's values (inviscid::next_dij_generation, taken by
    // whoever wrote them): an assembly reuses a workspace's line-ordered copy
    // of DIJ only when it was gathered from the same generation. 0: unknown,
    // the copy is gathered afresh.
    std::uint64_t dij_generation = 0;
};

// The forced-change terms of one station for one value list (due or op):
// the list's values at the station (due2) and at its previous station (due1),
// and the dstar changes they give at fixed mass (dds2, dds1).
struct ForcedTerms {
    double due1 = 0.0, due2 = 0.0, dds1 = 0.0, dds2 = 0.0;
};

// Where a line's station is, with its previous station on the same side.
struct AssemblyLine {
    const bl::BlStation* station = nullptr;   // null: the line has no station
    const bl::BlStation* previous = nullptr;
    double sign = 1.0;                        // +1 upper, -1 lower and wake
    bool first_of_side = false;               // station 1 of its side
};

// Working lists of the assembly, each line_count + 1 long (due_*: one per
// station), kept from call to call so that an assembly allocates nothing
// once they have grown to the system's size.
struct AssemblyWorkspace {
    std::vector<AssemblyLine> lines;                  // station of every line
    std::vector<std::int64_t> column;                 // DIJ column of every line, -1: none
    std::vector<double> ule1, ule2;                   // edge-velocity rows of the two first stations
    std::vector<double> xle_upper, xle_lower;         // stagnation-point terms of every line
    std::vector<double> u2, d2, u1, d1, ute, lte;     // working rows of the mass coupling
    std::vector<std::size_t> no_station;              // lines without a station
    std::vector<double> due_upper, due_lower;         // current minus mass-implied edge velocities
    // DIJ in line order: row iv holds the DIJ row of line iv's station at the
    // DIJ columns of every line (0 where a line has none), gathered whenever
    // the lines' rows or columns differ from the ones it was gathered with, or
    // the matrix's generation does (always for generation 0).
    std::vector<double> line_dij;                     // (line_count + 1)^2, row-major
    std::vector<std::int64_t> line_dij_row;           // DIJ row of every line it holds, -1: none
    std::vector<std::int64_t> line_dij_column;        // DIJ column of every line it was gathered with
    std::uint64_t line_dij_generation = 0;            // generation of the matrix it was gathered from, 0: none
    std::int64_t line_dij_rows = 0, line_dij_cols = 0;
    std::vector<std::int64_t> row;                    // DIJ row of every line's station, -1: none
    std::vector<double> coef_upper, coef_lower;       // -sign vti per line for sign +1 / -1; 0 without a column
};

// Fills `system` (sized and set up by the per-iteration set-up: per-line
// arrays line_count + 1 long, counts, trailing-edge indices, forced positions,
// stagnation sensitivities and te_gap_normal set) from both sides' inputs, in
// these steps: clearing, side signs, the sum of the trailing-edge arc lengths,
// the interval equations of both sides, the trailing-edge junction of the
// first wake line, the mass coupling VM, te_block, the forced changes of the
// residual column and the operating column. A DIJ entry outside the matrix
// counts as 0. Stations beyond a side's nbl take no part.
// Throws InternalFault when a station list is shorter than its side's count,
// when a side's value lists are not as long as its station list, or when the
// system is not sized for its line_count. Its working lists are in
// `workspace`.
void build_newton_system(coupling::NewtonSystem& system, const AssemblyInputs& inputs,
                         AssemblyWorkspace& workspace);

}  // namespace kestrane::dorvo
