#include "dorvo/viscous_setup.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "core/runtime/workspace.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/viscous_workspace.hpp"
#include "dorvo/wake_panel.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/geometry.hpp"

namespace kestrane::dorvo {

std::expected<void, ViscousError> check_stagnation_panels(const std::vector<double>& s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const double s0 = s[i], s1 = s[i + 1];
        // Arc lengths that are not numbers are left to the faults that they meet.
        if (!std::isfinite(s0) || !std::isfinite(s1) || stagnation_panel_fits(s0, s1)) continue;
        std::ostringstream text;
        text << std::setprecision(3) << "Panel " << i << " is too short for the viscous analysis (" << s1 - s0
             << " long; the stagnation point needs panels longer than 2e-07): contours are taken at unit chord, "
                "scale this one up";
        return std::unexpected(ViscousError{Message{text.str()}});
    }
    return {};
}

std::expected<ViscousSetup, ViscousError> build_viscous_setup(const core::PointList& nodes,
                                                              const SolverConfig& config) {
    if (auto valid = validate_config(config); !valid) return std::unexpected(valid.error());

    auto geometry = inviscid::build_panel_geometry(nodes);
    if (!geometry) return std::unexpected(from_inviscid_error(geometry.error()));
    if (auto fits = check_stagnation_panels(geometry->s); !fits) return std::unexpected(fits.error());
    // The matrix and the unit-source right-hand sides, needed only until the
    // factors and the shared part are made, stand in the storage of the
    // calling thread's Newton mass coupling, which no iteration uses now and
    // every assembly writes in full; the shared part holds what the wakes
    // need of the right-hand sides.
    const core::WorkspaceLease<ViscousWorkspace> lease;
    std::vector<double>& scratch = lease->newton.VM.values;
    const auto rows = static_cast<Eigen::Index>(geometry->n) + 1;
    auto system = inviscid::build_inviscid_system_with_scratch(std::move(*geometry), scratch, config.rows);
    if (!system) return std::unexpected(from_inviscid_error(system.error()));
    auto airfoil = inviscid::build_shared_airfoil_influence_in_place(
        *system, Eigen::Map<Eigen::MatrixXd>(scratch.data(), rows, rows - 1), config.rows);
    if (!airfoil) return std::unexpected(from_inviscid_error(airfoil.error()));
    return ViscousSetup{std::move(*system), std::move(*airfoil)};
}

ViscousState start_operating_point(const ViscousSetup& setup, double alpha_deg) {
    const inviscid::InviscidSystem& system = setup.system;
    const inviscid::PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    ViscousState st;
    st.alpha = alpha_deg * 0.017453292519943295;
    st.mode = OperatingMode::AlphaPrescribed;
    st.x = g.x;
    st.y = g.y;
    st.s = g.s;
    st.xp = g.xp;
    st.yp = g.yp;
    st.le_x = g.le_x;
    st.le_y = g.le_y;
    st.te_x = g.te_x;
    st.te_y = g.te_y;
    st.sharp_te = g.sharp_te;
    st.te_gap_normal = g.te_gap_normal;
    st.q_inv_0 = system.gamma_0;
    st.gamma_0 = system.gamma_0;
    st.q_inv_90 = system.gamma_90;
    st.gamma_90 = system.gamma_90;
    st.q_inv.assign(n, 0.0);
    st.q_inv_d_alpha.assign(n, 0.0);
    st.q_vis.assign(n, 0.0);
    st.gamma.assign(n, 0.0);
    st.gamma_d_alpha.assign(n, 0.0);
    return st;
}

std::expected<ViscousStart, ViscousError> init_viscous_state(const core::PointList& nodes, double alpha_deg,
                                                             const SolverConfig& config) {
    auto setup = build_viscous_setup(nodes, config);
    if (!setup) return std::unexpected(setup.error());
    ViscousState state = start_operating_point(*setup, alpha_deg);
    return ViscousStart{std::move(state), std::move(*setup)};
}

std::expected<void, ViscousError> viscal_setup(ViscousState& state, const ViscousSetup& setup,
                                               const SolverConfig& config) {
    const inviscid::InviscidSystem& system = setup.system;
    set_alpha(state, state.alpha);
    // The wake with its speeds; the kernels of its points serve the wake rows of DIJ too.
    inviscid::WakeRowKernels wake_rows;
    build_wake_with_speeds(state, system, config.wake_length, wake_rows);

    const LiftMoment lm = compute_cl_cm(state.x, state.y, state.q_inv, state.alpha);
    if (core::switch_on("KESTRANE_CL_DEBUG"))
        core::trace("[CL DEBUG] initial inviscid cl=" + core::fmt_e(lm.cl, 6) + " cm=" + core::fmt_e(lm.cm, 6) +
                    "\n");
    state.cl = lm.cl;

    // The inviscid stagnation point may settle on a node (see stfind).
    lay_out_inviscid_stations(state);

    // qdcalc: the source-influence matrix for this wake.
    const inviscid::WakePoints wake{state.wake_x, state.wake_y, state.wake_nx, state.wake_ny, state.wake_apanel};
    auto dij = inviscid::build_dij_into(system, setup.airfoil_sources, wake, wake_rows, state.dij, config.rows);
    state.dij_generation = inviscid::next_dij_generation();
    if (!dij) return std::unexpected(from_inviscid_error(dij.error()));
    return {};
}

}  // namespace kestrane::dorvo
