#include "inviscid/dij.hpp"

#include <vector>

#include "core/fault.hpp"
#include "inviscid/influence.hpp"

namespace kestrane::inviscid {

namespace {

using Eigen::Index;

inline Index idx(std::size_t i) { return static_cast<Index>(i); }

// Columns 0 .. n-1 of the right-hand sides: the negated stream function of a
// unit source at node j seen from every node, the bisector row for a sharp
// trailing edge, and a zero Kutta row.
void fill_airfoil_source_rhs(const PanelGeometry& g, const AirfoilPanelFrames& frames,
                             Eigen::MatrixXd& rhs) {
    const std::size_t n = g.n;
    PsilinResult buffer;
    for (std::size_t i = 0; i < n; ++i) {
        psilin_stream_into(g, frames, i, g.x[i], g.y[i], true, buffer);
        for (std::size_t j = 0; j < n; ++j) rhs(idx(i), idx(j)) = -buffer.psi_d_source[j];
    }
    if (const auto bisector = te_bisector_point(g)) {
        psilin_into(g, frames, n, bisector->x, bisector->y, bisector->nx, bisector->ny, buffer);
        for (std::size_t j = 0; j < n; ++j) rhs(idx(n - 1), idx(j)) = -buffer.vel_d_source[j];
    }
    for (std::size_t j = 0; j < n; ++j) rhs(idx(n), idx(j)) = 0.0;
}

void check_same_length(std::span<const double> wake_x, std::span<const double> other,
                       const char* message) {
    require(other.size() == wake_x.size(), message);
}

}  // namespace

std::expected<DijMatrix, InviscidError> build_airfoil_source_influence(const InviscidSystem& system) {
    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(idx(n) + 1, idx(n));
    fill_airfoil_source_rhs(g, airfoil_panel_frames(g), rhs);
    if (!lu_solve_in_place(system.lu, rhs)) return std::unexpected(SingularMatrix{});
    DijMatrix result = rhs.topRows(idx(n));
    return result;
}

std::expected<DijMatrix, InviscidError> build_dij(const InviscidSystem& system,
                                                   std::span<const double> wake_x,
                                                   std::span<const double> wake_y,
                                                   std::span<const double> wake_nx,
                                                   std::span<const double> wake_ny,
                                                   std::span<const double> wake_apanel) {
    check_same_length(wake_x, wake_y, "wake_x and wake_y must have the same length");
    check_same_length(wake_x, wake_nx, "wake_x and wake_nx must have the same length");
    check_same_length(wake_x, wake_ny, "wake_x and wake_ny must have the same length");
    check_same_length(wake_x, wake_apanel, "wake_x and wake_apanel must have the same length");
    const std::size_t nw = wake_x.size();
    if (nw == 0) return build_airfoil_source_influence(system);

    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    const std::size_t N = n + nw;

    // Combined airfoil-plus-wake point arrays.
    std::vector<double> x_all(g.x), y_all(g.y), apanel_all(g.apanel);
    x_all.insert(x_all.end(), wake_x.begin(), wake_x.end());
    y_all.insert(y_all.end(), wake_y.begin(), wake_y.end());
    apanel_all.insert(apanel_all.end(), wake_apanel.begin(), wake_apanel.end());

    // All right-hand sides at once: airfoil sources in columns 0 .. n-1, wake
    // sources in columns n .. N-1 (the wake's stream function at every node;
    // the sharp-edge bisector row and the Kutta row stay zero for them).
    const AirfoilPanelFrames frames = airfoil_panel_frames(g);
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(idx(n) + 1, idx(N));
    fill_airfoil_source_rhs(g, frames, rhs);
    WakeSourceInfluence wake_buffer;
    for (std::size_t l = 0; l < n; ++l) {
        wake_source_influence_into(x_all, y_all, apanel_all, n, l, g.x[l], g.y[l], g.nx[l], g.ny[l],
                                   wake_buffer);
        for (std::size_t k = 0; k < nw; ++k) rhs(idx(l), idx(n + k)) = -wake_buffer.psi_d_source[n + k];
    }
    if (g.sharp_te) {
        for (std::size_t k = 0; k < nw; ++k) rhs(idx(n - 1), idx(n + k)) = 0.0;
    }
    if (!lu_solve_in_place(system.lu, rhs)) return std::unexpected(SingularMatrix{});

    DijMatrix dij = DijMatrix::Zero(idx(N), idx(N));
    dij.topRows(idx(n)) = rhs.topRows(idx(n));

    // Wake rows: direct source velocities, and the vorticity sensitivities V
    // for the coupling through the airfoil rows.
    DijMatrix V(idx(nw), idx(n));
    PsilinResult buffer;
    for (std::size_t l = 0; l < nw; ++l) {
        const Index r = idx(n + l);
        psilin_into(g, frames, n + l, wake_x[l], wake_y[l], wake_nx[l], wake_ny[l], buffer);
        for (std::size_t j = 0; j < n; ++j) {
            dij(r, idx(j)) = buffer.vel_d_source[j];
            V(idx(l), idx(j)) = buffer.vel_d_gamma[j];
        }
        wake_source_influence_into(x_all, y_all, apanel_all, n, n + l, wake_x[l], wake_y[l],
                                   wake_nx[l], wake_ny[l], wake_buffer);
        for (std::size_t k = 0; k < nw; ++k) dij(r, idx(n + k)) = wake_buffer.vel_d_source[n + k];
    }

    // Vorticity coupling: each wake row gains sum over m (increasing) of
    // V(l, m) DIJ(m, j), over the finished airfoil rows; accumulated row-wise
    // so that every column keeps that summation order.
    Eigen::RowVectorXd sum(idx(N));
    for (std::size_t l = 0; l < nw; ++l) {
        sum.setZero();
        for (std::size_t m = 0; m < n; ++m) sum.noalias() += V(idx(l), idx(m)) * dij.row(idx(m));
        dij.row(idx(n + l)) += sum;
    }

    // The first wake point sits on the trailing edge: it takes the trailing-edge row.
    dij.row(idx(n)) = dij.row(idx(n - 1));
    return dij;
}

}  // namespace kestrane::inviscid
