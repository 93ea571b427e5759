#pragma once
// The global Newton system of one viscous iteration: per system line a 3x3
// block on its own variables (VA), a 3x3 block on the previous station of the
// same side (VB), the dense mass coupling to every line (VM), the right-hand
// sides (VDEL) and the remaining interval Jacobian columns that the mass
// coupling and the forced changes are built from.
//
// Lines: upper station i (1 <= i <= nbl_upper - 1) is line i, lower station k
// (1 <= k <= nbl_lower - 1, wake included) is line nbl_upper - 1 + k. Every
// per-line array has line_count + 1 entries; entry 0 belongs to no line.
// Variables of a line: 0 ctau (turbulent, wake) or ampl (laminar), 1 theta,
// 2 mass. Equations: 0 amplification or shear lag, 1 momentum, 2 shape
// parameter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrane::coupling {

using Vec3 = std::array<double, 3>;
using Block3 = std::array<Vec3, 3>;                     // [row = equation][column = variable]
using Block32 = std::array<std::array<double, 2>, 3>;   // [row][column 0 or 1]

// The two boundary-layer sides; the lower side carries the wake.
enum class Side : std::uint8_t { Upper, Lower };

// System line of upper station i (i >= 1).
constexpr std::size_t upper_line(std::size_t i) { return i; }
// System line of lower station k (k >= 1; wake stations included).
constexpr std::size_t lower_line(std::size_t nbl_upper, std::size_t k) { return nbl_upper - 1 + k; }

// Dense mass coupling VM[iv][jv][k]: the derivative of equation k of line iv
// with respect to the mass of line jv. Stored component-major per line, so
// that for a fixed line iv and equation k the couplings to all lines jv are
// contiguous: value (iv, jv, k) lives at ((iv * 3) + k) * size + jv. This is
// the order in which the block elimination sweeps a row.
struct MassCoupling {
    std::size_t size = 0;          // line_count + 1
    std::vector<double> values;    // 3 * size * size entries

    double& at(std::size_t iv, std::size_t jv, std::size_t k) { return values[(iv * 3 + k) * size + jv]; }
    double at(std::size_t iv, std::size_t jv, std::size_t k) const { return values[(iv * 3 + k) * size + jv]; }
    // Couplings of equation k of line iv to the lines 0 .. size - 1.
    double* row(std::size_t iv, std::size_t k) { return values.data() + (iv * 3 + k) * size; }
    const double* row(std::size_t iv, std::size_t k) const { return values.data() + (iv * 3 + k) * size; }
};

// The two right-hand-side columns: the residuals with the forced changes, and
// the right-hand side per unit change of the operating variable.
struct VdelColumns {
    std::vector<Vec3> residual;
    std::vector<Vec3> operating;
};

struct NewtonSystem {
    std::optional<double> xforced_upper;   // forced-transition xi of the upper side; absent: free transition
    std::optional<double> xforced_lower;
    std::vector<Block3> VA;                // own column-0/1 variables; column 2 is 0
    std::vector<Block3> VB;                // previous station's column-0/1 variables; 0 on a side's first line
    MassCoupling VM;
    VdelColumns VDEL;
    std::vector<double> vti;               // +1 on upper lines, -1 on lower and wake lines
    // Remaining interval Jacobian columns: dstar, ue and xi of the upstream
    // ("1") and of the line's own ("2") station; vs2_xi includes vs_xt.
    std::vector<Vec3> vs1_dstar, vs1_ue, vs2_dstar, vs2_ue, vs1_xi, vs2_xi;
    std::size_t line_count = 0;
    std::size_t nbl_upper = 0, nbl_lower = 0;       // station counts (lower includes the wake)
    std::size_t iblte_upper = 0, iblte_lower = 0;   // trailing-edge station of each side
    Block32 te_block{};                    // first wake line on the upper trailing-edge line's columns 0 and 1
    double xi_te_sum = 1.0;                // xi of both trailing-edge stations, summed
    double stagnation_arc_d_gamma_ist = 0.0;   // stored as 0 when not finite
    double stagnation_arc_d_gamma_next = 0.0;
    double due_le_upper = 0.0, due_le_lower = 0.0;  // forced edge-velocity changes of station 1 of each side
    double te_gap_normal = 0.0;
};

// A NewtonSystem for `line_count` lines with every per-line array and every
// VM row line_count + 1 long and zero, vti 1.0, te_block 0, xi_te_sum 1.0,
// due_le_* 0 and both forced positions absent. Counts, trailing-edge
// indices, stagnation sensitivities and te_gap_normal are left 0 for the
// caller to set.
NewtonSystem make_newton_system(std::size_t line_count);

// The same on an existing record, keeping its storage: every field listed for
// make_newton_system is reset; the scalars the caller sets are left as they
// are. With clear_mass_coupling false VM is only sized, its values left as
// they are: for a caller whose assembly writes every VM entry.
void reset_newton_system(NewtonSystem& system, std::size_t line_count, bool clear_mass_coupling = true);

}  // namespace kestrane::coupling
