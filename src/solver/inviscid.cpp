#include "solver/inviscid.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/runtime/dense_blocking.hpp"
#include "core/runtime/lanes.hpp"
#include "core/lu_conditioning.hpp"
#include "core/runtime/row_runner.hpp"
#include "core/runtime/stoppable_lu.hpp"
#include "core/subtended_angle.hpp"
#include "core/trailing_edge_form.hpp"
#include "core/runtime/workspace.hpp"

namespace kestrane::solver {

namespace {

constexpr double kQuarterPiInv = 0.07957747154594767;  // 1/(4 pi)
constexpr double kPi = 3.141592653589793;
// Node rows of the unit system that one piece takes at least (each row costs
// a few hundred logarithm and angle calls).
constexpr std::size_t kNodeRowGrain = 8;

struct Node {
    double x, y;
};

// Unit tangent of the panel from node j to node j + 1 (the closing panel ends
// on node 0) and whether the panel is left out of the rows.
struct PanelTerms {
    double tx, ty;
    bool skip;
};

// Control point inside a sharp edge and the unit bisector (bx, by) of the
// first and the last panel, pointing into the contour: a tenth of the shorter
// of the two panels in from the edge midpoint.
struct EdgeBisector {
    double x, y, bx, by;
};

EdgeBisector edge_bisector(const core::Body& body, const Node& first_node, const Node& last_node) {
    const core::Panel& first = body.panels.front();
    const core::Panel& last = body.panels.back();
    const double len = std::fmax(std::hypot(first.tx - last.tx, first.ty - last.ty), 1e-12);
    const double bx = (first.tx - last.tx) / len;
    const double by = (first.ty - last.ty) / len;
    const double d = 0.1 * std::fmin(first.length, last.length);
    return {(first_node.x + last_node.x) / 2.0 + d * bx, (first_node.y + last_node.y) / 2.0 + d * by, bx, by};
}

// Derivative along (dirx, diry) of the stream function of the linear-vorticity
// panels 0 .. N - 2 at a field point off the nodes, per unit node vorticity,
// into row (N values): the velocity component along (diry, -dirx). The
// closing panel, of no length on a closed contour, adds nothing.
void vortex_velocity_row(const std::vector<Node>& nodes, const std::vector<PanelTerms>& pan, double px,
                         double py, double dirx, double diry, std::vector<double>& row) {
    const std::size_t N = nodes.size();
    std::fill(row.begin(), row.end(), 0.0);
    for (std::size_t j = 0; j + 1 < N; ++j) {
        const PanelTerms& pt = pan[j];
        if (pt.skip) continue;
        const std::size_t jp = j + 1;
        const double tx = pt.tx;
        const double ty = pt.ty;
        const double rx1 = px - nodes[j].x;
        const double ry1 = py - nodes[j].y;
        const double rx2 = px - nodes[jp].x;
        const double ry2 = py - nodes[jp].y;
        const double x1 = rx1 * tx + ry1 * ty;
        const double x2 = rx2 * tx + ry2 * ty;
        const double y = ry1 * tx - rx1 * ty;
        const double rs1 = rx1 * rx1 + ry1 * ry1;
        const double rs2 = rx2 * rx2 + ry2 * ry2;
        const bool use1 = rs1 > 1e-20;
        const bool use2 = rs2 > 1e-20;
        const double g1 = use1 ? std::log(rs1) : 0.0;
        const double g2 = use2 ? std::log(rs2) : 0.0;
        const double t1 = use1 ? std::atan2(x1, y) : 0.0;
        const double t2 = use2 ? std::atan2(x2, y) : 0.0;
        const double span = core::subtended_angle(t1, t2, y);
        const double psis = 0.5 * x1 * g1 - 0.5 * x2 * g2 + x2 - x1 + y * span;
        // Rates of the panel coordinates along the direction.
        const double xid = tx * dirx + ty * diry;
        const double yd = tx * diry - ty * dirx;
        const double psis_d = 0.5 * xid * (g1 - g2) + yd * span;
        const double psid_d =
            (2.0 * xid * psis + (x1 + x2) * psis_d + xid * (x2 * g2 - x1 * g1) + y * yd * (g2 - g1)) / (x1 - x2);
        row[j] += (psis_d - psid_d) * kQuarterPiInv;
        row[jp] += (psis_d + psid_d) * kQuarterPiInv;
    }
}


// Adds to row (N values) the derivative along (dirx, diry) of the closing
// panel's stream function (its source and vortex sheets, weights sw) at a
// field point off the nodes.
void closing_velocity_terms(const std::vector<Node>& nodes, const PanelTerms& closing, double scs, double sds,
                            double px, double py, double dirx, double diry, std::vector<double>& row) {
    if (closing.skip) return;
    const std::size_t N = nodes.size();
    const double tx = closing.tx;
    const double ty = closing.ty;
    const double rx1 = px - nodes[N - 1].x;
    const double ry1 = py - nodes[N - 1].y;
    const double rx2 = px - nodes[0].x;
    const double ry2 = py - nodes[0].y;
    const double x1 = rx1 * tx + ry1 * ty;
    const double x2 = rx2 * tx + ry2 * ty;
    const double y = ry1 * tx - rx1 * ty;
    const double rs1 = rx1 * rx1 + ry1 * ry1;
    const double rs2 = rx2 * rx2 + ry2 * ry2;
    const double g1 = rs1 > 1e-20 ? std::log(rs1) : 0.0;
    const double g2 = rs2 > 1e-20 ? std::log(rs2) : 0.0;
    const double t1 = rs1 > 1e-20 ? std::atan2(x1, y) : 0.0;
    const double t2 = rs2 > 1e-20 ? std::atan2(x2, y) : 0.0;
    const double xid = tx * dirx + ty * diry;
    const double yd = tx * diry - ty * dirx;
    const double psis_d = 0.5 * xid * (g1 - g2) + yd * (t1 - t2);
    const double psig_d = 0.5 * yd * (g1 - g2) + xid * (t2 - t1);
    const double av = psig_d * scs * kQuarterPiInv;
    const double bv = psis_d * sds * kQuarterPiInv;
    row[N - 1] += bv - av;
    row[0] += av - bv;
}

// The stream-function rows of the node field points (no free-stream term),
// evaluated in passes over arrays: first the offsets of every node and the
// panel coordinates, then the logarithm and angle calls back to back, then
// the arithmetic of all panels. Buffers are sized once per solve. Each row
// has the bits of a panel-by-panel sum: every term has the same operands in
// the same order, and entry k takes its contributions in panel order, from
// zero: that of panel k - 1 and then that of panel k.
struct StreamRowKernel {
    std::size_t n = 0;
    std::vector<double> node_x, node_y;
    std::vector<double> tx, ty;          // tangents of panels 0 .. n-1 (zeros where skipped)
    std::vector<std::size_t> skipped;    // ordinary panels (0 .. n-2) left out
    bool closing_skip = true;
    double closing_angle = 0.0;          // atan2(-tx, ty) + pi of the closing panel
    double scs = 0.0, sds = 0.0;         // trailing-edge sheet weights
    // Terms of one field point: per node the offset, its squared length and
    // logarithm (zero where unused); per ordinary panel the panel coordinates,
    // the end angles and the contributions to the panel's two ends.
    std::vector<double> rx, ry, rs, g;
    std::vector<unsigned char> use;
    std::vector<double> x1, x2, eta, t1, t2, lo, hi;
};

StreamRowKernel stream_row_kernel(const std::vector<Node>& nodes, const std::vector<PanelTerms>& pan,
                                  double scs, double sds) {
    const std::size_t N = nodes.size();
    StreamRowKernel k;
    k.n = N;
    k.node_x.resize(N);
    k.node_y.resize(N);
    k.tx.resize(N);
    k.ty.resize(N);
    for (std::size_t j = 0; j < N; ++j) {
        k.node_x[j] = nodes[j].x;
        k.node_y[j] = nodes[j].y;
        k.tx[j] = pan[j].tx;
        k.ty[j] = pan[j].ty;
        if (pan[j].skip && j + 1 < N) k.skipped.push_back(j);
    }
    k.closing_skip = pan[N - 1].skip;
    if (!k.closing_skip) k.closing_angle = std::atan2(-pan[N - 1].tx, pan[N - 1].ty) + kPi;
    k.scs = scs;
    k.sds = sds;
    for (std::vector<double>* v : {&k.rx, &k.ry, &k.rs, &k.g}) v->resize(N);
    k.use.resize(N);
    for (std::vector<double>* v : {&k.x1, &k.x2, &k.eta, &k.t1, &k.t2, &k.lo, &k.hi}) v->resize(N - 1);
    return k;
}

// Offsets of the field point (xi, yi) from every node and their squared
// lengths; the logarithm of the squared distance is shared by the two panels
// meeting at the node, and left out (zero) at node i and within 1e-20.
[[gnu::always_inline]] inline void node_offsets(StreamRowKernel& k, std::size_t i, double xi, double yi) {
    const std::size_t N = k.n;
    const double* __restrict nx = k.node_x.data();
    const double* __restrict ny = k.node_y.data();
    double* __restrict rx = k.rx.data();
    double* __restrict ry = k.ry.data();
    double* __restrict rs = k.rs.data();
    double* __restrict g = k.g.data();
    unsigned char* __restrict use = k.use.data();
    core::for_lane_groups<2>(0, N, [&]<std::size_t U>(std::size_t q) {
        using T = core::LanesOf<U>;
        const T dx = xi - core::load_lanes<U>(nx + q);
        const T dy = yi - core::load_lanes<U>(ny + q);
        core::store_lanes<U>(rx + q, dx);
        core::store_lanes<U>(ry + q, dy);
        core::store_lanes<U>(rs + q, dx * dx + dy * dy);
    });
    for (std::size_t q = 0; q < N; ++q) {
        use[q] = (q != i) && rs[q] > 1e-20;
        g[q] = use[q] ? std::log(rs[q]) : 0.0;
    }
}

// Panel coordinates of the field point on the ordinary panels: along the
// panel from either end, and across it; then the end angles, of which t1 is
// moved by 2 pi where their difference is not the angle the panel subtends
// (core::subtended_angle).
[[gnu::always_inline]] inline void panel_coordinates(StreamRowKernel& k) {
    const std::size_t M = k.n - 1;
    const double* __restrict tx = k.tx.data();
    const double* __restrict ty = k.ty.data();
    const double* __restrict rx = k.rx.data();
    const double* __restrict ry = k.ry.data();
    const unsigned char* __restrict use = k.use.data();
    double* __restrict x1 = k.x1.data();
    double* __restrict x2 = k.x2.data();
    double* __restrict eta = k.eta.data();
    double* __restrict t1 = k.t1.data();
    double* __restrict t2 = k.t2.data();
    core::for_lane_groups<2>(0, M, [&]<std::size_t U>(std::size_t j) {
        using T = core::LanesOf<U>;
        const T rx1 = core::load_lanes<U>(rx + j);
        const T ry1 = core::load_lanes<U>(ry + j);
        const T rx2 = core::load_lanes<U>(rx + j + 1);
        const T ry2 = core::load_lanes<U>(ry + j + 1);
        const T ptx = core::load_lanes<U>(tx + j);
        const T pty = core::load_lanes<U>(ty + j);
        core::store_lanes<U>(x1 + j, rx1 * ptx + ry1 * pty);
        core::store_lanes<U>(x2 + j, rx2 * ptx + ry2 * pty);
        core::store_lanes<U>(eta + j, ry1 * ptx - rx1 * pty);
    });
    for (std::size_t j = 0; j < M; ++j) {
        t1[j] = use[j] ? std::atan2(x1[j], eta[j]) : 0.0;
        t2[j] = use[j + 1] ? std::atan2(x2[j], eta[j]) : 0.0;
        if (core::end_angles_straddle_cut(t1[j], t2[j], eta[j])) t1[j] -= 2.0 * kPi;
    }
}

// Linear vorticity: contributions of every ordinary panel to its start (lo)
// and end (hi) node; skipped panels contribute zeros.
[[gnu::always_inline]] inline void vortex_terms(StreamRowKernel& k) {
    const std::size_t M = k.n - 1;
    const double* __restrict rs = k.rs.data();
    const double* __restrict g = k.g.data();
    const double* __restrict x1 = k.x1.data();
    const double* __restrict x2 = k.x2.data();
    const double* __restrict eta = k.eta.data();
    const double* __restrict t1 = k.t1.data();
    const double* __restrict t2 = k.t2.data();
    double* __restrict lo = k.lo.data();
    double* __restrict hi = k.hi.data();
    core::for_lane_groups<2>(0, M, [&]<std::size_t U>(std::size_t j) {
        using T = core::LanesOf<U>;
        const T a1 = core::load_lanes<U>(x1 + j);
        const T a2 = core::load_lanes<U>(x2 + j);
        const T y = core::load_lanes<U>(eta + j);
        const T g1 = core::load_lanes<U>(g + j);
        const T g2 = core::load_lanes<U>(g + j + 1);
        const T rs1 = core::load_lanes<U>(rs + j);
        const T rs2 = core::load_lanes<U>(rs + j + 1);
        const T psis = 0.5 * a1 * g1 - 0.5 * a2 * g2 + a2 - a1 + y * (core::load_lanes<U>(t1 + j) - core::load_lanes<U>(t2 + j));
        const T psid = ((a1 + a2) * psis + 0.5 * (rs2 * g2 - rs1 * g1 + a1 * a1 - a2 * a2)) / (a1 - a2);
        core::store_lanes<U>(lo + j, (psis - psid) * kQuarterPiInv);
        core::store_lanes<U>(hi + j, (psis + psid) * kQuarterPiInv);
    });
    for (const std::size_t j : k.skipped) {
        lo[j] = 0.0;
        hi[j] = 0.0;
    }
}

// Node entries from zero: that of panel k - 1 and then that of panel k.
[[gnu::always_inline]] inline void sum_vortex_terms(const StreamRowKernel& k, double* __restrict out) {
    const std::size_t M = k.n - 1;
    const double* __restrict lo = k.lo.data();
    const double* __restrict hi = k.hi.data();
    out[0] = 0.0 + lo[0];
    core::for_lane_groups<2>(1, M, [&]<std::size_t U>(std::size_t q) {
        core::store_lanes<U>(out + q, (0.0 + core::load_lanes<U>(hi + q - 1)) + core::load_lanes<U>(lo + q));
    });
    out[M] = 0.0 + hi[M - 1];
}

// Closing panel from node N-1 to node 0: the trailing-edge source and vortex
// sheets, added to the entries of its two ends.
[[gnu::always_inline]] inline void closing_panel_terms(const StreamRowKernel& k, double* __restrict out) {
    if (k.closing_skip) return;
    const std::size_t M = k.n - 1;
    const double* rx = k.rx.data();
    const double* ry = k.ry.data();
    const double* g = k.g.data();
    const unsigned char* use = k.use.data();
    const double ctx = k.tx[M];
    const double cty = k.ty[M];
    const double a1 = rx[M] * ctx + ry[M] * cty;
    const double y = ry[M] * ctx - rx[M] * cty;
    const double a2 = rx[0] * ctx + ry[0] * cty;
    const double g1 = g[M];
    const double g2 = g[0];
    const double c1 = use[M] ? std::atan2(a1, y) : 0.0;
    const double c2 = use[0] ? std::atan2(a2, y) : 0.0;
    const double psis = 0.5 * a1 * g1 - 0.5 * a2 * g2 + a2 - a1 + y * core::subtended_angle(c1, c2, y);
    const double apan = k.closing_angle;
    const double psig = 0.5 * y * (g1 - g2) + a2 * (c2 - apan) - a1 * (c1 - apan);
    const double av = psig * k.scs * kQuarterPiInv;
    const double bv = psis * k.sds * kQuarterPiInv;
    out[M] += bv - av;
    out[0] += av - bv;
}

// Stream function at node i per unit node vorticity (N values into row).
void stream_row_into(StreamRowKernel& k, std::size_t i, std::vector<double>& row) {
    node_offsets(k, i, k.node_x[i], k.node_y[i]);
    panel_coordinates(k);
    vortex_terms(k);
    sum_vortex_terms(k, row.data());
    closing_panel_terms(k, row.data());
}

}  // namespace

std::string solver_error_display(const SolverError& error) {
    if (std::holds_alternative<InsufficientPanels>(error)) return "Insufficient panels (need at least 3)";
    if (std::holds_alternative<InfluenceMatrixIllConditioned>(error))
        return "Influence matrix is too ill-conditioned to solve (check geometry)";
    return "Influence matrix is singular (check geometry)";
}

namespace {

// Nodes: panel start points, then the last end point. A last point that
// repeats the first (within 1e-10 in x and y) stays a node of its own: the
// closing panel then has zero length and the edge is sharp (closed). The
// solution reports the distinct points only; the repeated one has the first
// one's speed by the Kutta row.
std::vector<Node> contour_nodes(const core::Body& body, bool& closed) {
    std::vector<Node> nodes;
    nodes.reserve(body.panels.size() + 1);
    for (const core::Panel& p : body.panels) nodes.push_back({p.x1, p.y1});
    const core::Panel& last = body.panels.back();
    closed = std::fabs(last.x2 - nodes[0].x) < 1e-10 && std::fabs(last.y2 - nodes[0].y) < 1e-10;
    nodes.push_back({last.x2, last.y2});
    return nodes;
}

// Weights of the trailing-edge source (scs) and vortex (sds) sheets: the
// components of the mean edge direction across and along the gap, for every
// open gap; 1 and 0 where there is none. (Taking 1 and 0 for any gap below
// 1e-4 chord too would weigh the sheets of a nearly sharp edge by a direction
// the gap does not have, and the lift would drift as the edge opens and jump
// back at 1e-4 chord.)
struct EdgeSheetWeights {
    double scs = 1.0;
    double sds = 0.0;
};

EdgeSheetWeights edge_sheet_weights(const core::Body& body, const std::vector<Node>& nodes) {
    const std::size_t N = nodes.size();
    const double gx = nodes[N - 1].x - nodes[0].x;
    const double gy = nodes[N - 1].y - nodes[0].y;
    const double gap = std::sqrt(gx * gx + gy * gy);
    EdgeSheetWeights sw;
    if (gap > 0.0) {
        const core::Panel& first = body.panels.front();
        const core::Panel& last = body.panels.back();
        const double w = 0.5 * (first.tx - last.tx);
        const double e = 0.5 * (first.ty - last.ty);
        sw.scs = (w * gy - e * gx) / gap;
        sw.sds = (e * gy + w * gx) / gap;
    }
    return sw;
}

// Where an open edge of gap g lies between the closed edge and a blunt one:
// g / (1e-4 chord) below 1e-4 chord, where its last row blends the closed
// edge's bisector row into the blunt edge's (blend_edge_rows); 1 (no blend)
// from there on and for a closed contour.
double edge_blend_weight(const std::vector<Node>& nodes, double chord, bool closed) {
    if (closed) return 1.0;
    const std::size_t N = nodes.size();
    const double gx = nodes[N - 1].x - nodes[0].x;
    const double gy = nodes[N - 1].y - nodes[0].y;
    const double gap = std::sqrt(gx * gx + gy * gy);
    const double sharp = 1e-4 * chord;
    return sharp > gap ? gap / sharp : 1.0;
}

// Panel unit tangents and the skip decisions, the same for every field point:
// a panel shorter than 1e-12 is skipped, and so is the closing panel (node
// N-1 to node 0) when shorter than 1e-5 of the contour's length and
// `closing_floor` is set. A blended edge keeps its closing panel down to
// 1e-12: the sheets' strength goes with the gap, so they fade as it closes,
// where leaving them out at the floor would step the flow.
std::vector<PanelTerms> panel_terms(const core::Body& body, const std::vector<Node>& nodes, bool closing_floor) {
    double total = 0.0;
    for (const core::Panel& p : body.panels) total += p.length;
    const double seps = 1e-5 * total;
    const std::size_t N = nodes.size();
    std::vector<PanelTerms> pan(N);
    for (std::size_t j = 0; j < N; ++j) {
        const std::size_t jp = (j + 1 == N) ? 0 : j + 1;
        const double dx = nodes[jp].x - nodes[j].x;
        const double dy = nodes[jp].y - nodes[j].y;
        const double l2 = dx * dx + dy * dy;
        const bool skip = (closing_floor && j == N - 1 && l2 < seps * seps) || l2 < 1e-24;
        if (skip) {
            pan[j] = {0.0, 0.0, true};
            continue;
        }
        const double l = std::sqrt(l2);
        pan[j] = {dx / l, dy / l, false};
    }
    return pan;
}

// Row i of the system from row (N values), the entry of the stream-function
// constant and the two right-hand sides.
void set_row(InviscidWorkspace& sys, std::size_t i, const std::vector<double>& row, double constant,
             double rhs_0, double rhs_90) {
    const auto ii = static_cast<Eigen::Index>(i);
    for (std::size_t k = 0; k < row.size(); ++k) sys.a(ii, static_cast<Eigen::Index>(k)) = row[k];
    sys.a(ii, static_cast<Eigen::Index>(row.size())) = constant;
    sys.rhs(ii, 0) = rhs_0;
    sys.rhs(ii, 1) = rhs_90;
}

// The two edge rows of an open edge below 1e-4 chord (blend weight w in
// (0, 1)). Its nodes' stream-function rows r0 and r1 hold the same equations
// as their mean m = (r0 + r1)/2 and difference d = r1 - r0; the closed edge's
// system has m and the bisector row v instead (the last node's row on a
// closed contour). Row 0 becomes m and row N-1 (1 - w) v + (w / kappa) d,
// with kappa = d . z and z the solution of the system with v for the unit
// vector of row N-1: then every solution is (1 - w) times the one with v
// plus w times the one with d (the solutions of all systems that differ in
// row N-1 alone lie on one line, and kappa puts them on it linearly), so the
// flow moves from the closed edge's at no gap to the blunt edge's at 1e-4
// chord in proportion to the gap. The Kutta row must be in place.
void blend_edge_rows(const core::Body& body, const std::vector<Node>& nodes, const std::vector<PanelTerms>& pan,
                     const EdgeSheetWeights& sw, double w, InviscidWorkspace& sys, const core::StopRequest& stop) {
    const std::size_t N = nodes.size();
    const auto last = static_cast<Eigen::Index>(N) - 1;
    const Eigen::RowVectorXd d = sys.a.row(last) - sys.a.row(0);
    const Eigen::RowVector2d d_rhs = sys.rhs.row(last) - sys.rhs.row(0);
    sys.a.row(0) = (sys.a.row(0) + sys.a.row(last)) / 2.0;
    sys.rhs.row(0) = (sys.rhs.row(0) + sys.rhs.row(last)) / 2.0;
    const EdgeBisector eb = edge_bisector(body, nodes[0], nodes[N - 1]);
    std::vector<double> v(N);
    vortex_velocity_row(nodes, pan, eb.x, eb.y, -eb.by, eb.bx, v);
    closing_velocity_terms(nodes, pan[N - 1], sw.scs, sw.sds, eb.x, eb.y, -eb.by, eb.bx, v);
    set_row(sys, N - 1, v, 0.0, -eb.bx, -eb.by);
    core::hold_dense_blocking();
    const core::StoppableLu lu = core::stoppable_lu(sys.a, stop);
    const auto& factors = lu.matrixLU();
    for (Eigen::Index k = 0; k < factors.rows(); ++k) {
        if (factors(k, k) == 0.0) return;  // the closed edge's rows alone; the solve reports it
    }
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(last + 2);
    unit[last] = 1.0;
    const double kappa = d.dot(lu.solve(unit));
    if (!std::isfinite(kappa) || kappa == 0.0) return;
    const double c = w / kappa;
    sys.a.row(last) = (1.0 - w) * sys.a.row(last) + c * d;
    sys.rhs.row(last) = (1.0 - w) * sys.rhs.row(last) + c * d_rhs;
}

// The linear system of the node vorticities and the stream-function
// constant into sys: N + 1 unknowns, right-hand sides of the unit free
// streams at 0 and 90 degrees. Rows 0 .. N-1: the stream function at every
// node equals the constant. On a closed contour both edge nodes lie on one
// point, so their rows would be one equation twice; the repeated node's row
// sets the velocity along the edge bisector to zero at a point just inside
// the edge, where the flow inside the contour is at rest. Row N is the Kutta
// condition. Every entry is written: rows 0 .. N-1 in full, row N zeroed
// first. The rows are independent: `rows` may take them at once, each piece
// in buffers of its own.
void unit_system_into(const core::Body& body, const std::vector<Node>& nodes, const std::vector<PanelTerms>& pan,
                      bool closed, const EdgeSheetWeights& sw, double blend, InviscidWorkspace& sys,
                      const core::RowRunner& rows) {
    const std::size_t N = nodes.size();
    const auto kn = static_cast<Eigen::Index>(N);
    sys.a.resize(kn + 1, kn + 1);
    sys.rhs.resize(kn + 1, 2);
    const StreamRowKernel kernel = stream_row_kernel(nodes, pan, sw.scs, sw.sds);
    // Asked to stop between blocks of rows (each row N kernel terms).
    const std::size_t block = core::rows_between_polls(N, core::kKernelTermsBetweenPolls, kNodeRowGrain);
    core::run_rows_polling(rows, N, kNodeRowGrain, block, [&](std::size_t begin, std::size_t end) {
        StreamRowKernel k = kernel;
        std::vector<double> row(N);
        for (std::size_t i = begin; i < end; ++i) {
            if (closed && i == N - 1) {
                const EdgeBisector eb = edge_bisector(body, nodes[0], nodes[N - 1]);
                vortex_velocity_row(nodes, pan, eb.x, eb.y, -eb.by, eb.bx, row);
                set_row(sys, i, row, 0.0, -eb.bx, -eb.by);
                continue;
            }
            stream_row_into(k, i, row);
            set_row(sys, i, row, -1.0, -nodes[i].y, nodes[i].x);
        }
    });
    sys.a.row(kn).setZero();
    sys.a(kn, 0) = 1.0;
    sys.a(kn, kn - 1) = 1.0;
    sys.rhs(kn, 0) = 0.0;
    sys.rhs(kn, 1) = 0.0;
    if (blend < 1.0) blend_edge_rows(body, nodes, pan, sw, blend, sys, rows.stop);
}

// Both unit solutions from one LU factorisation, which overwrites the
// system's matrix with its factors (in its storage, given back to the
// workspace after); fails when a diagonal element of U is exactly 0, or when
// the factors' condition estimate leaves no digit of the solutions assured
// (the estimate only reads the factors). `stop` is asked between the panels
// of the factorisation.
std::expected<Eigen::MatrixXd, SolverError> unit_solutions(InviscidWorkspace& sys, const core::StopRequest& stop) {
    core::hold_dense_blocking();
    core::StoppableLu lu(std::move(sys.a), stop);
    const auto give_back = [&] { sys.a = lu.release_storage(); };
    const auto& factors = lu.matrixLU();
    for (Eigen::Index k = 0; k < factors.rows(); ++k) {
        if (factors(k, k) == 0.0) {
            give_back();
            return std::unexpected(SolverError{InfluenceMatrixSingular{}});
        }
    }
    if (core::lu_too_ill_conditioned(lu)) {
        give_back();
        return std::unexpected(SolverError{InfluenceMatrixIllConditioned{}});
    }
    Eigen::MatrixXd solutions = lu.solve(sys.rhs);
    give_back();
    return solutions;
}

InviscidBase unit_base(const std::vector<Node>& nodes, const Eigen::MatrixXd& sol, double chord, bool closed) {
    const std::size_t N = nodes.size();
    InviscidBase base;
    base.x.resize(N);
    base.y.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        base.x[i] = nodes[i].x;
        base.y[i] = nodes[i].y;
    }
    base.unit_0.resize(N + 1);
    base.unit_90.resize(N + 1);
    for (std::size_t i = 0; i <= N; ++i) {
        const auto ii = static_cast<Eigen::Index>(i);
        base.unit_0[i] = sol(ii, 0);
        base.unit_90[i] = sol(ii, 1);
    }
    base.chord = chord;
    base.closed = closed;
    return base;
}

std::expected<InviscidBase, SolverError> solve_unit_streams(const core::Body& body, const core::RowRunner& rows) {
    if (body.panels.size() <= 2) return std::unexpected(SolverError{InsufficientPanels{}});
    bool closed = false;
    const std::vector<Node> nodes = contour_nodes(body, closed);
    const double chord = core::body_chord(body);
    const EdgeSheetWeights sw = edge_sheet_weights(body, nodes);
    const double blend = edge_blend_weight(nodes, chord, closed);
    const std::vector<PanelTerms> pan = panel_terms(body, nodes, !(blend < 1.0));
    // The system and its factors in the calling thread's workspace.
    const core::WorkspaceLease<InviscidWorkspace> lease;
    unit_system_into(body, nodes, pan, closed, sw, blend, *lease, rows);
    const auto sol = unit_solutions(*lease, rows.stop);
    if (!sol) return std::unexpected(sol.error());
    return unit_base(nodes, *sol, chord, closed);
}

}  // namespace

std::expected<InviscidBase, SolverError> prepare_inviscid(const core::Body& body, const core::RowRunner& rows) {
    // A base written out up to a repeated first point closes no sharp edge:
    // the contour is the open one with the gap the base spans.
    if (core::trailing_edge_form(body) == core::TrailingEdgeForm::Base) {
        return solve_unit_streams(core::without_base(body), rows);
    }
    return solve_unit_streams(body, rows);
}

InviscidSolution solve_inviscid_at(const InviscidBase& base, const InviscidOperatingPoint& op) {
    const std::size_t N = base.x.size();
    const std::vector<double>& x = base.x;
    const std::vector<double>& y = base.y;
    const double chord = base.chord;

    InviscidSolution out;
    out.gamma.resize(N);
    out.cp.resize(N);
    const double ca = std::cos(op.alpha);
    const double sa = std::sin(op.alpha);
    for (std::size_t i = 0; i < N; ++i) {
        out.gamma[i] = base.unit_0[i] * ca + base.unit_90[i] * sa;
        const double q = out.gamma[i] / op.speed;
        out.cp[i] = 1.0 - q * q;
    }
    out.psi0 = base.unit_0[N] * ca + base.unit_90[N] * sa;

    // Trapezoidal pressure integration over the closed loop of N panels.
    double cl = 0.0;
    double cm = 0.0;
    for (std::size_t k = 1; k <= N; ++k) {
        const std::size_t ia = k - 1;
        const std::size_t ib = (k == N) ? 0 : k;
        const double dx = x[ib] - x[ia];
        const double dy = y[ib] - y[ia];
        const double dxw = dx * ca + dy * sa;
        const double cpa = out.cp[ia];
        const double cpb = out.cp[ib];
        const double cp_avg = (cpa + cpb) / 2.0;
        const double dcp = cpb - cpa;
        const double xm = (x[ia] + x[ib]) / 2.0;
        const double ym = (y[ia] + y[ib]) / 2.0;
        cl += dxw * cp_avg;
        cm -= cp_avg * ((xm - 0.25 * chord) * dx + ym * dy) / chord + dcp * (dx * dx + dy * dy) / (12.0 * chord);
    }
    out.cl = cl;
    out.cm = cm;

    const std::size_t reported = base.closed ? N - 1 : N;
    out.gamma.resize(reported);
    out.cp.resize(reported);
    out.body_node_counts = {reported};
    return out;
}

std::expected<InviscidSolution, SolverError> solve_inviscid(const core::Body& body,
                                                             const InviscidOperatingPoint& op,
                                                             const core::RowRunner& rows) {
    auto base = prepare_inviscid(body, rows);
    if (!base) return std::unexpected(base.error());
    return solve_inviscid_at(*base, op);
}

}  // namespace kestrane::solver
