/*
 * Sizes and zeroes a NewtonSystem for a given line count, reusing the storage its vectors already
 * hold. make_newton_system applies the same reset to a fresh record.
 */
#include "coupling/global_newton.hpp"


#include "core/runtime/fault.hpp"

namespace kestrane::coupling {

namespace {

void zero_vec3(std::vector<Vec3>& column, std::size_t n) {
    column.assign(n, Vec3{0.0, 0.0, 0.0});
}

}  // namespace

void reset_newton_system(NewtonSystem& system, std::size_t line_count, bool clear_mass_coupling) {
    // The bound keeps the VM entry count 3 n^2 far from size_t overflow. At 2^20 lines it would
    // already be about 3.3e12 doubles.
    require(line_count < (std::size_t{1} << 20), "Newton system line count too large");
    // One more than the line count, because entry 0 belongs to no line.
    const std::size_t n = line_count + 1;
    system.line_count = line_count;
    system.xforced_upper.reset();
    system.xforced_lower.reset();
    const Block3 zero_block{};
    system.VA.assign(n, zero_block);
    system.VB.assign(n, zero_block);
    system.VM.size = n;
    // Storage too small is given back before the new is taken, so that the
    // two are never held at once.
    if (system.VM.values.capacity() < 3 * n * n) system.VM.values = std::vector<double>();
    // Without clearing, resize keeps the old values and zero-fills only the entries beyond the old
    // size.
    if (clear_mass_coupling)
        system.VM.values.assign(3 * n * n, 0.0);
    else
        system.VM.values.resize(3 * n * n);
    zero_vec3(system.VDEL.residual, n);
    zero_vec3(system.VDEL.operating, n);
    // Every entry starts at 1.0, lower and wake lines included.
    system.vti.assign(n, 1.0);
    zero_vec3(system.vs1_dstar, n);
    zero_vec3(system.vs1_ue, n);
    zero_vec3(system.vs2_dstar, n);
    zero_vec3(system.vs2_ue, n);
    zero_vec3(system.vs1_xi, n);
    zero_vec3(system.vs2_xi, n);
    system.te_block = Block32{};
    system.xi_te_sum = 1.0;
    system.due_le_upper = 0.0;
    system.due_le_lower = 0.0;
}

NewtonSystem make_newton_system(std::size_t line_count) {
    NewtonSystem system;
    // The default clear_mass_coupling is true, so VM comes back all zero.
    reset_newton_system(system, line_count);
    return system;
}

}  // namespace kestrane::coupling
