#pragma once
// Influence kernels of the viscous path's panel method: for one field point,
// the sensitivities of the stream function, and of its derivative along a
// measuring direction, to the node strengths of the airfoil vortex and source
// panels (with the trailing-edge panel) and of the wake source panels.
//
// Velocity convention: u = dpsi/dy, v = -dpsi/dx. The derivative of psi along
// the unit direction (nx, ny) is the velocity component along (ny, -nx).
//
// field_index names the node the field point is: i for airfoil node i, n for
// the trailing-edge bisector point, n + l for wake point l (any index not below
// n for a free point). It selects the reflection sign and drops the logarithm
// and angle terms of a panel end that coincides with the field point.
#include <cstddef>
#include <span>
#include <vector>

#include "inviscid/geometry.hpp"

namespace kestrane::inviscid {

// Per unit strength at node j (n entries each), in this order.
struct PsilinResult {
    std::vector<double> psi_d_gamma;   // stream function per unit vorticity
    std::vector<double> psi_d_source;  // stream function per unit source strength
    std::vector<double> vel_d_source;  // directional derivative per unit source strength
    std::vector<double> vel_d_gamma;   // directional derivative per unit vorticity
};

// Sensitivities to the wake sources over the combined airfoil-plus-wake
// numbering (N entries each; only entries from first_wake on can be non-zero).
struct WakeSourceInfluence {
    std::vector<double> psi_d_source;
    std::vector<double> vel_d_source;
};

// Field-point-independent data of ordinary panel a (a = 0 .. n-2): unit
// tangent, inverse length and the inverse neighbour lengths of the source
// model; skip marks a panel shorter than 1e-12, which contributes nothing.
struct PanelFrame {
    double tx = 0.0, ty = 0.0, inv_len = 0.0, dm = 0.0, dp = 0.0;
    bool skip = false;
};

// The frames of all ordinary panels of a geometry, for callers that evaluate
// the kernels at many field points (the results are the same bits as without).
struct AirfoilPanelFrames {
    std::size_t n = 0;               // node count of the geometry they belong to
    std::vector<PanelFrame> panels;  // n - 1 entries
};

AirfoilPanelFrames airfoil_panel_frames(const PanelGeometry& geometry);

// psilin: all four sensitivity arrays of the airfoil panels at (x, y),
// measuring along the unit direction (nx, ny), with no free-stream term, into
// a caller-owned result (arrays resized to n and overwritten); allocates
// nothing once the arrays have capacity n.
void psilin_into(const PanelGeometry& geometry, std::size_t field_index, double x, double y,
                 double nx, double ny, PsilinResult& out);

// psilin_into with precomputed frames of the same geometry (InternalFault
// when they belong to a geometry of another node count).
void psilin_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                 std::size_t field_index, double x, double y, double nx, double ny,
                 PsilinResult& out);

// Stream-function parts only: psi_d_gamma always, psi_d_source when
// with_sources is set (zeros otherwise); both velocity arrays are zeros.
// psi_d_gamma and psi_d_source equal those of psilin_into at the same point.
// Into a caller-owned result (same buffer rules as psilin_into).
void psilin_stream_into(const PanelGeometry& geometry, std::size_t field_index, double x, double y,
                        bool with_sources, PsilinResult& out);

// psilin_stream_into with precomputed frames of the same geometry.
void psilin_stream_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                        std::size_t field_index, double x, double y, bool with_sources,
                        PsilinResult& out);

// Velocity sensitivities at one field point along several directions, for the
// wake: per unit node vorticity along (1, 0) and (0, 1) (the stream-function
// gradient), and both sensitivities along the wake normal when one is given.
// Every array has the bits of the same array of psilin along its direction;
// the distance and angle terms are evaluated once for all directions.
struct PsilinVelocities {
    std::vector<double> along_x_d_gamma;  // vel_d_gamma along (1, 0)
    std::vector<double> along_y_d_gamma;  // vel_d_gamma along (0, 1)
    std::vector<double> vel_d_gamma;      // along the normal (zeros without one)
    std::vector<double> vel_d_source;     // along the normal (zeros without one)
};

// The two gradient arrays only (arrays resized to n and overwritten).
void psilin_velocities_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                            std::size_t field_index, double x, double y, PsilinVelocities& out);

// The gradient arrays and both sensitivities along the unit direction (nx, ny).
void psilin_velocities_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                            std::size_t field_index, double x, double y, double nx, double ny,
                            PsilinVelocities& out);

// Wake source panels a = first_wake .. N-2 (N = x_all.size()) over the combined
// arrays of airfoil nodes followed by wake points. Fewer than 2 wake points
// give zeros. Throws InternalFault when y_all or apanel_all differ in length
// from x_all or first_wake exceeds N. Into caller-owned arrays (resized to N
// and overwritten).
void wake_source_influence_into(std::span<const double> x_all, std::span<const double> y_all,
                                std::span<const double> apanel_all, std::size_t first_wake,
                                std::size_t field_index, double x, double y, double nx,
                                double ny, WakeSourceInfluence& out);

// Field-point-independent data of wake source panel a: unit tangent, inverse
// length and the inverse neighbour lengths, each length floored at 1e-12.
struct WakePanelFrame {
    double tx = 0.0, ty = 0.0, d_o = 0.0, dm = 0.0, dp = 0.0;
};

// The frames of all wake panels of combined arrays (panel a at a - first_wake),
// for callers that evaluate the wake kernel at many field points (the results
// are the same bits as without).
struct WakePanelFrames {
    std::size_t size = 0;  // N of the arrays they belong to
    std::size_t first_wake = 0;
    std::vector<WakePanelFrame> panels;
};

// Throws InternalFault when y_all differs in length from x_all or first_wake exceeds N.
WakePanelFrames wake_panel_frames(std::span<const double> x_all, std::span<const double> y_all,
                                  std::size_t first_wake);

// wake_source_influence_into with precomputed frames of the same arrays (they
// carry first_wake; InternalFault when they belong to arrays of another length).
void wake_source_influence_into(std::span<const double> x_all, std::span<const double> y_all,
                                std::span<const double> apanel_all, const WakePanelFrames& frames,
                                std::size_t field_index, double x, double y, double nx,
                                double ny, WakeSourceInfluence& out);

// Stream-function part only: psi_d_source as wake_source_influence gives it,
// vel_d_source zeros.
void wake_source_stream_into(std::span<const double> x_all, std::span<const double> y_all,
                             std::span<const double> apanel_all, const WakePanelFrames& frames,
                             std::size_t field_index, double x, double y, WakeSourceInfluence& out);

}  // namespace kestrane::inviscid
