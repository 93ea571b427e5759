#include "inviscid/influence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/fault.hpp"

namespace kestrane::inviscid {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kQ = 0.07957747154594767;  // 1/(4 pi)

// 1/v, or 0 for |v| <= 1e-20.
inline double guarded_recip(double v) { return std::fabs(v) > 1e-20 ? 1.0 / v : 0.0; }

// Distance-dependent terms of one panel end, shared by the two panels that
// meet at a node: squared distance, its logarithm and whether the end terms
// are kept (the angle is frame-dependent and computed per panel).
struct EndTerms {
    double rsq;
    double l;
    bool active;
};

inline EndTerms airfoil_end(const double* x, const double* y, std::size_t j, std::size_t field_index,
                            double px, double py) {
    const double rx = px - x[j];
    const double ry = py - y[j];
    const double rsq = rx * rx + ry * ry;
    const bool active = field_index != j && rsq > 1e-20;
    return {rsq, active ? std::log(rsq) : 0.0, active};
}

inline EndTerms wake_end(const double* x, const double* y, std::size_t j, std::size_t field_index,
                         double px, double py) {
    const double rx = px - x[j];
    const double ry = py - y[j];
    const double rsq = rx * rx + ry * ry;
    const bool active = field_index != j && rsq > 0.0;
    return {rsq, active ? std::log(rsq) : 0.0, active};
}

// One half of a source panel, from end 1 to end 2 (xi_1 > xi_2), with panel
// angle A and k the (guarded) reciprocal of xi_1 - xi_2.
struct HalfTerms {
    double p, q, pd, qd;
};

template <bool kVel>
inline HalfTerms half_panel(double xi_1, double rsq_1, double l_1, double th_1, double xi_2,
                            double rsq_2, double l_2, double th_2, double eta, double A, double k,
                            double xid, double etad) {
    HalfTerms h{};
    const double t1 = th_1 - A;
    const double t2 = th_2 - A;
    const double xs = xi_1 + xi_2;
    h.p = xi_2 * t2 - xi_1 * t1 + eta * (l_1 - l_2) / 2.0;
    h.q = (xs * h.p + rsq_1 * t1 - rsq_2 * t2 + (xi_2 - xi_1) * eta) * k;
    if constexpr (kVel) {
        h.pd = (th_2 - th_1) * xid + (l_1 - l_2) * etad / 2.0;
        h.qd = k * ((xs * (l_1 - l_2) / 2.0 + 2.0 * (xi_2 - xi_1 + eta * (th_1 - th_2))) * etad +
                    (xs * t2 + h.p - 2.0 * xi_2 * t2 + h.q) * xid +
                    (-xs * t1 + h.p + 2.0 * xi_1 * t1 - h.q) * xid);
    }
    return h;
}

// Spreads the two halves of a source panel over nodes m, a, b (first half)
// and a, b, p (second half); a null psi keeps only the velocities.
template <bool kVel>
inline void distribute_source(double* psi, double* vel, std::size_t m, std::size_t a,
                              std::size_t b, std::size_t p, double d_o, double dm, double dp,
                              const HalfTerms& h1, const HalfTerms& h2) {
    if (psi) {
        psi[m] += kQ * (h1.q - h1.p) * dm;
        psi[a] -= kQ * (h1.p + h1.q) * d_o;
        psi[b] += kQ * (h1.p * (d_o + dm) + h1.q * (d_o - dm));
        psi[a] -= kQ * (h2.p * (dp + d_o) + h2.q * (dp - d_o));
        psi[b] += kQ * (h2.p - h2.q) * d_o;
        psi[p] += kQ * (h2.p + h2.q) * dp;
    }
    if constexpr (kVel) {
        vel[m] += kQ * (h1.qd - h1.pd) * dm;
        vel[a] -= kQ * (h1.pd + h1.qd) * d_o;
        vel[b] += kQ * (h1.pd * (d_o + dm) + h1.qd * (d_o - dm));
        vel[a] -= kQ * (h2.pd * (dp + d_o) + h2.qd * (dp - d_o));
        vel[b] += kQ * (h2.pd - h2.qd) * d_o;
        vel[p] += kQ * (h2.pd + h2.qd) * dp;
    }
}

inline double node_distance(const double* x, const double* y, std::size_t i, std::size_t j) {
    const double dx = x[j] - x[i];
    const double dy = y[j] - y[i];
    return std::sqrt(dx * dx + dy * dy);
}

PanelFrame frame_of(const PanelGeometry& g, std::size_t a) {
    const std::size_t n = g.n;
    const double* x = g.x.data();
    const double* y = g.y.data();
    const std::size_t b = a + 1;
    const double dxp = x[b] - x[a];
    const double dyp = y[b] - y[a];
    const double len_sq = dxp * dxp + dyp * dyp;
    PanelFrame f{};
    f.skip = len_sq < 1e-24;
    if (f.skip) return f;
    f.inv_len = 1.0 / std::sqrt(len_sq);
    f.tx = dxp * f.inv_len;
    f.ty = dyp * f.inv_len;
    const std::size_t m = a == 0 ? a : a - 1;
    const std::size_t p = a + 2 == n ? b : b + 1;
    f.dm = guarded_recip(node_distance(x, y, m, b));
    f.dp = guarded_recip(node_distance(x, y, a, p));
    return f;
}

void check_geometry(const PanelGeometry& g) {
    const std::size_t n = g.n;
    require(n >= 2 && g.x.size() == n && g.y.size() == n && g.s.size() == n &&
                g.apanel.size() == n,
            "panel geometry arrays do not match its node count");
}

void reset(std::vector<double>& v, std::size_t n) { v.assign(n, 0.0); }

// The distance and angle terms of one panel seen from the field point
// (frame: the panel's frame when none are precomputed).
struct PanelTerms {
    double xi1, xi2, eta, l1, l2, r1sq, r2sq, th1, th2, xi0, r0sq, l0, th0;
    PanelFrame frame;
    bool skip;
};

// A measuring direction of the velocity kernels.
struct Direction {
    double x, y;
};

// Where one airfoil kernel evaluation accumulates (arrays of n, zeroed by the
// caller): psi_g (null: not kept); psi_s when sources are evaluated (null: not
// kept); vel_g[d] per measuring direction d; vel_s (along direction 0) when the
// source velocities are evaluated.
template <std::size_t kDirs>
struct AirfoilTargets {
    double* psi_g = nullptr;
    double* psi_s = nullptr;
    std::array<double*, kDirs> vel_g{};
    double* vel_s = nullptr;
};

// Trailing-edge panel from node n-1 to node 0: source and vortex sheets tied
// to the vorticity difference across the edge. Like an ordinary panel it is
// skipped only when shorter than 1e-12, and a sharp edge that is still open
// (a gap below 1e-4 chord) keeps it too: without it the contour has a hole at
// the edge, through which the flow there changes with the gap and jumps where
// the panel appears. The sheets' total strength is proportional to the gap,
// so they fade out as the edge closes. end0 holds node 0's end terms.
template <std::size_t kDirs>
void trailing_edge_panel(const PanelGeometry& g, std::size_t field_index, double px, double py,
                         const std::array<Direction, kDirs>& dirs, const EndTerms& end0,
                         const AirfoilTargets<kDirs>& t) {
    const std::size_t n = g.n;
    const double* x = g.x.data();
    const double* y = g.y.data();
    const double gap_sq = (x[0] - x[n - 1]) * (x[0] - x[n - 1]) + (y[0] - y[n - 1]) * (y[0] - y[n - 1]);
    if (!(gap_sq >= 1e-24)) return;
    const std::size_t a = n - 1;
    const std::size_t b = 0;
    const EndTerms te_a = airfoil_end(x, y, a, field_index, px, py);
    const EndTerms& te_b = end0;
    const double dxp = x[b] - x[a];
    const double dyp = y[b] - y[a];
    const double inv_len = 1.0 / std::sqrt(dxp * dxp + dyp * dyp);
    const double tx = dxp * inv_len;
    const double ty = dyp * inv_len;
    const double rx1 = px - x[a];
    const double ry1 = py - y[a];
    const double rx2 = px - x[b];
    const double ry2 = py - y[b];
    const double xi1 = rx1 * tx + ry1 * ty;
    const double xi2 = rx2 * tx + ry2 * ty;
    const double eta = ry1 * tx - rx1 * ty;
    const double sigma = (field_index < n || eta >= 0.0) ? 1.0 : -1.0;
    const double w = (1.0 - sigma) * kPi / 2.0;
    const double l1 = te_a.l;
    const double l2 = te_b.l;
    const double th1 = te_a.active ? std::atan2(sigma * xi1, sigma * eta) + w : 0.0;
    const double th2 = te_b.active ? std::atan2(sigma * xi2, sigma * eta) + w : 0.0;
    const double A = g.apanel[a];
    const double Ps = eta * (l1 - l2) / 2.0 + xi2 * (th2 - A) - xi1 * (th1 - A);
    const double Pg = xi1 * l1 / 2.0 - xi2 * l2 / 2.0 + xi2 - xi1 + eta * (th1 - th2);
    const double cn = g.te_gap_normal / g.te_gap;
    const double cs = g.te_gap_stream / g.te_gap;
    const double T = kQ * (cn * Ps - cs * Pg);
    if (t.psi_g) {
        t.psi_g[0] += T;
        t.psi_g[n - 1] -= T;
    }
    for (std::size_t d = 0; d < kDirs; ++d) {
        const double xid = tx * dirs[d].x + ty * dirs[d].y;
        const double etad = tx * dirs[d].y - ty * dirs[d].x;
        const double Psd = (th2 - th1) * xid + (l1 - l2) * etad / 2.0;
        const double Pgd = (l1 - l2) * xid / 2.0 + (th1 - th2) * etad;
        const double Td = kQ * (cn * Psd - cs * Pgd);
        t.vel_g[d][0] += Td;
        t.vel_g[d][n - 1] -= Td;
    }
}

// The airfoil kernels at one field point: the vorticity stream function
// always, the source terms when kSrc, the vorticity velocities along every
// direction in dirs, and the source velocities along dirs[0] when kSrcVel. The
// distance and angle terms of a panel are evaluated once for all of them; each
// output gets the same bits as an evaluation for it alone.
// frames: the precomputed panel frames, or null to compute them on the way.
template <bool kSrc, bool kSrcVel, std::size_t kDirs>
void airfoil_kernel(const PanelGeometry& g, const PanelFrame* frames, std::size_t field_index,
                    double px, double py, const std::array<Direction, kDirs>& dirs,
                    const AirfoilTargets<kDirs>& t) {
    static_assert(!kSrcVel || (kSrc && kDirs >= 1), "source velocities need sources and a direction");
    const std::size_t n = g.n;
    const double* x = g.x.data();
    const double* y = g.y.data();
    const double* apanel = g.apanel.data();
    double* psi_g = t.psi_g;
    double* psi_s = t.psi_s;
    double* vel_s = t.vel_s;
    const bool field_is_node = field_index < n;

    const EndTerms end0 = airfoil_end(x, y, 0, field_index, px, py);
    EndTerms end_a = end0;
    // Panels in chunks: first the angles and logarithms of every panel of a
    // chunk (calls that keep few values alive across them), then the
    // arithmetic of the same panels in their order.
    constexpr std::size_t kChunk = 16;
    std::array<PanelTerms, kChunk> terms;
    for (std::size_t a0 = 0; a0 + 1 < n; a0 += kChunk) {
        const std::size_t a1 = std::min(n - 1, a0 + kChunk);
        for (std::size_t a = a0; a < a1; ++a) {
            PanelTerms& pt = terms[a - a0];
            const std::size_t b = a + 1;
            const EndTerms end_b = airfoil_end(x, y, b, field_index, px, py);
            const PanelFrame& frame = frames ? frames[a] : (pt.frame = frame_of(g, a));
            pt.skip = frame.skip;
            if (frame.skip) {
                end_a = end_b;
                continue;
            }
            const double tx = frame.tx;
            const double ty = frame.ty;
            const double rx1 = px - x[a];
            const double ry1 = py - y[a];
            const double rx2 = px - x[b];
            const double ry2 = py - y[b];
            pt.xi1 = rx1 * tx + ry1 * ty;
            pt.xi2 = rx2 * tx + ry2 * ty;
            pt.eta = ry1 * tx - rx1 * ty;
            // Reflection: a free point below the panel line sees the angles from
            // the other side, so the branch cut stays off the panel.
            const double sigma = (field_is_node || pt.eta >= 0.0) ? 1.0 : -1.0;
            const double w = (1.0 - sigma) * kPi / 2.0;
            pt.l1 = end_a.l;
            pt.l2 = end_b.l;
            pt.r1sq = end_a.rsq;
            pt.r2sq = end_b.rsq;
            pt.th1 = end_a.active ? std::atan2(sigma * pt.xi1, sigma * pt.eta) + w : 0.0;
            pt.th2 = end_b.active ? std::atan2(sigma * pt.xi2, sigma * pt.eta) + w : 0.0;
            if constexpr (kSrc) {
                pt.xi0 = (pt.xi1 + pt.xi2) / 2.0;
                pt.r0sq = pt.xi0 * pt.xi0 + pt.eta * pt.eta;
                pt.l0 = pt.r0sq > 0.0 ? std::log(pt.r0sq) : 0.0;
                pt.th0 = std::atan2(sigma * pt.xi0, sigma * pt.eta) + w;
            }
            end_a = end_b;
        }
        for (std::size_t a = a0; a < a1; ++a) {
            const PanelTerms& pt = terms[a - a0];
            if (pt.skip) continue;
            const PanelFrame& frame = frames ? frames[a] : pt.frame;
            const std::size_t b = a + 1;
            const double inv_len = frame.inv_len;
            const double tx = frame.tx;
            const double ty = frame.ty;
            const double xi1 = pt.xi1, xi2 = pt.xi2, eta = pt.eta;
            const double l1 = pt.l1, l2 = pt.l2, r1sq = pt.r1sq, r2sq = pt.r2sq;
            const double th1 = pt.th1, th2 = pt.th2;

            // Linear vorticity.
            const double S = xi1 * l1 / 2.0 - xi2 * l2 / 2.0 + xi2 - xi1 + eta * (th1 - th2);
            const double gd = guarded_recip(xi1 - xi2);
            const double D = ((xi1 + xi2) * S + (r2sq * l2 - r1sq * l1 + xi1 * xi1 - xi2 * xi2) / 2.0) * gd;
            if (psi_g) {
                psi_g[a] += kQ * (S - D);
                psi_g[b] += kQ * (S + D);
            }

            std::array<double, kDirs> xid{};
            std::array<double, kDirs> etad{};
            for (std::size_t d = 0; d < kDirs; ++d) {
                xid[d] = tx * dirs[d].x + ty * dirs[d].y;
                etad[d] = tx * dirs[d].y - ty * dirs[d].x;
                const double Sd = (l1 - l2) * xid[d] / 2.0 + (th1 - th2) * etad[d];
                const double Dd =
                    gd * (((xi1 + xi2) * (th1 - th2) - eta * (l1 - l2)) * etad[d] +
                          ((xi1 + xi2) * l1 / 2.0 + S - xi1 * l1 - D) * xid[d] +
                          (-(xi1 + xi2) * l2 / 2.0 + S + xi2 * l2 + D) * xid[d]);
                double* vel_g = t.vel_g[d];
                vel_g[a] += kQ * (Sd - Dd);
                vel_g[b] += kQ * (Sd + Dd);
            }

            // Sources on two half panels meeting at the midpoint.
            if constexpr (kSrc) {
                double xid0 = 0.0;
                double etad0 = 0.0;
                if constexpr (kSrcVel) {
                    xid0 = xid[0];
                    etad0 = etad[0];
                }
                const double xi0 = pt.xi0, r0sq = pt.r0sq, l0 = pt.l0, th0 = pt.th0;
                const double A = apanel[a];
                const std::size_t m = a == 0 ? a : a - 1;
                const std::size_t p = a + 2 == n ? b : b + 1;
                const double d_o = inv_len;
                const double dm = frame.dm;
                const double dp = frame.dp;
                const HalfTerms h1 = half_panel<kSrcVel>(xi1, r1sq, l1, th1, xi0, r0sq, l0, th0, eta, A,
                                                         guarded_recip(xi1 - xi0), xid0, etad0);
                const HalfTerms h2 = half_panel<kSrcVel>(xi0, r0sq, l0, th0, xi2, r2sq, l2, th2, eta, A,
                                                         guarded_recip(xi0 - xi2), xid0, etad0);
                distribute_source<kSrcVel>(psi_s, vel_s, m, a, b, p, d_o, dm, dp, h1, h2);
            }
        }
    }

    trailing_edge_panel<kDirs>(g, field_index, px, py, dirs, end0, t);
}

// psilin and psilin_stream into a PsilinResult: all four arrays of n zeroed,
// then the parts the variant evaluates.
template <bool kVel, bool kSrc>
void psilin_result_kernel(const PanelGeometry& g, const PanelFrame* frames, std::size_t field_index,
                          double px, double py, double nxd, double nyd, PsilinResult& out) {
    const std::size_t n = g.n;
    reset(out.psi_d_gamma, n);
    reset(out.psi_d_source, n);
    reset(out.vel_d_source, n);
    reset(out.vel_d_gamma, n);
    if constexpr (kVel) {
        static_assert(kSrc, "the full kernel evaluates the sources");
        AirfoilTargets<1> t;
        t.psi_g = out.psi_d_gamma.data();
        t.psi_s = out.psi_d_source.data();
        t.vel_g[0] = out.vel_d_gamma.data();
        t.vel_s = out.vel_d_source.data();
        airfoil_kernel<true, true, 1>(g, frames, field_index, px, py, {Direction{nxd, nyd}}, t);
    } else {
        AirfoilTargets<0> t;
        t.psi_g = out.psi_d_gamma.data();
        t.psi_s = out.psi_d_source.data();
        airfoil_kernel<kSrc, false, 0>(g, frames, field_index, px, py, {}, t);
    }
}

}  // namespace

AirfoilPanelFrames airfoil_panel_frames(const PanelGeometry& geometry) {
    check_geometry(geometry);
    AirfoilPanelFrames frames;
    frames.n = geometry.n;
    frames.panels.resize(geometry.n - 1);
    for (std::size_t a = 0; a + 1 < geometry.n; ++a) frames.panels[a] = frame_of(geometry, a);
    return frames;
}

namespace {

const PanelFrame* checked_frames(const PanelGeometry& geometry, const AirfoilPanelFrames& frames) {
    require(frames.n == geometry.n && frames.panels.size() + 1 == geometry.n,
            "airfoil panel frames do not belong to this geometry");
    return frames.panels.data();
}

}  // namespace

void psilin_into(const PanelGeometry& geometry, std::size_t field_index, double x, double y,
                 double nx, double ny, PsilinResult& out) {
    check_geometry(geometry);
    psilin_result_kernel<true, true>(geometry, nullptr, field_index, x, y, nx, ny, out);
}

void psilin_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                 std::size_t field_index, double x, double y, double nx, double ny,
                 PsilinResult& out) {
    check_geometry(geometry);
    psilin_result_kernel<true, true>(geometry, checked_frames(geometry, frames), field_index, x, y, nx, ny,
                                     out);
}

PsilinResult psilin(const PanelGeometry& geometry, std::size_t field_index, double x, double y,
                    double nx, double ny) {
    PsilinResult out;
    psilin_into(geometry, field_index, x, y, nx, ny, out);
    return out;
}

void psilin_stream_into(const PanelGeometry& geometry, std::size_t field_index, double x, double y,
                        bool with_sources, PsilinResult& out) {
    check_geometry(geometry);
    if (with_sources)
        psilin_result_kernel<false, true>(geometry, nullptr, field_index, x, y, 0.0, 0.0, out);
    else
        psilin_result_kernel<false, false>(geometry, nullptr, field_index, x, y, 0.0, 0.0, out);
}

void psilin_stream_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                        std::size_t field_index, double x, double y, bool with_sources,
                        PsilinResult& out) {
    check_geometry(geometry);
    const PanelFrame* f = checked_frames(geometry, frames);
    if (with_sources)
        psilin_result_kernel<false, true>(geometry, f, field_index, x, y, 0.0, 0.0, out);
    else
        psilin_result_kernel<false, false>(geometry, f, field_index, x, y, 0.0, 0.0, out);
}

PsilinResult psilin_stream(const PanelGeometry& geometry, std::size_t field_index, double x,
                           double y, bool with_sources) {
    PsilinResult out;
    psilin_stream_into(geometry, field_index, x, y, with_sources, out);
    return out;
}

namespace {

void check_combined(std::span<const double> x_all, std::span<const double> y_all,
                    std::span<const double> apanel_all, std::size_t first_wake) {
    const std::size_t N = x_all.size();
    require(y_all.size() == N && apanel_all.size() == N,
            "wake_source_influence: combined arrays differ in length");
    require(first_wake <= N, "wake_source_influence: first wake index beyond the arrays");
}

WakePanelFrame wake_frame_of(const double* x, const double* y, std::size_t N, std::size_t first_wake,
                             std::size_t a) {
    const std::size_t b = a + 1;
    const double dxp = x[b] - x[a];
    const double dyp = y[b] - y[a];
    WakePanelFrame f{};
    f.d_o = 1.0 / std::fmax(std::sqrt(dxp * dxp + dyp * dyp), 1e-12);
    f.tx = dxp * f.d_o;
    f.ty = dyp * f.d_o;
    const std::size_t m = a == first_wake ? a : a - 1;
    const std::size_t p = a + 2 == N ? b : b + 1;
    f.dm = 1.0 / std::fmax(node_distance(x, y, m, b), 1e-12);
    f.dp = 1.0 / std::fmax(node_distance(x, y, a, p), 1e-12);
    return f;
}

// The wake source kernel into psi and (when kVel) vel, both N long and zeroed
// by the caller. frames: the precomputed wake panel frames (panel a at
// a - first_wake), or null to compute them on the way.
template <bool kVel>
void wake_kernel(std::span<const double> x_all, std::span<const double> y_all,
                 std::span<const double> apanel_all, const WakePanelFrame* frames, std::size_t first_wake,
                 std::size_t field_index, double px, double py, double nxd, double nyd, double* psi,
                 double* vel) {
    const std::size_t N = x_all.size();
    if (N - first_wake <= 1) return;
    const double* x = x_all.data();
    const double* y = y_all.data();
    const bool field_on_wake = first_wake <= field_index && field_index < N;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    EndTerms end_a = wake_end(x, y, first_wake, field_index, px, py);
    for (std::size_t a = first_wake; a + 1 < N; ++a) {
        const std::size_t b = a + 1;
        const EndTerms end_b = wake_end(x, y, b, field_index, px, py);
        const WakePanelFrame frame = frames ? frames[a - first_wake] : wake_frame_of(x, y, N, first_wake, a);
        const double d_o = frame.d_o;
        const double tx = frame.tx;
        const double ty = frame.ty;
        const double rx1 = px - x[a];
        const double ry1 = py - y[a];
        const double rx2 = px - x[b];
        const double ry2 = py - y[b];
        const double xi1 = rx1 * tx + ry1 * ty;
        const double xi2 = rx2 * tx + ry2 * ty;
        const double eta = ry1 * tx - rx1 * ty;
        // The sign bit of eta decides (-0 reflects); a NaN eta stays NaN.
        const double sigma = field_on_wake ? 1.0 : (std::isnan(eta) ? kNaN : std::copysign(1.0, eta));
        const double w = (1.0 - sigma) * kPi / 2.0;
        double xid = 0.0;
        double etad = 0.0;
        if constexpr (kVel) {
            xid = tx * nxd + ty * nyd;
            etad = tx * nyd - ty * nxd;
        }
        const double th1 = end_a.active ? std::atan2(sigma * xi1, sigma * eta) - w : 0.0;
        const double th2 = end_b.active ? std::atan2(sigma * xi2, sigma * eta) - w : 0.0;
        const double xi0 = (xi1 + xi2) / 2.0;
        const double r0sq = xi0 * xi0 + eta * eta;
        const double l0 = std::log(r0sq);
        const double th0 = std::atan2(sigma * xi0, sigma * eta) - w;
        const double A = apanel_all[a];
        const std::size_t m = a == first_wake ? a : a - 1;
        const std::size_t p = a + 2 == N ? b : b + 1;
        const double dm = frame.dm;
        const double dp = frame.dp;
        const HalfTerms h1 =
            half_panel<kVel>(xi1, end_a.rsq, end_a.l, th1, xi0, r0sq, l0, th0, eta, A,
                             1.0 / std::fmax(xi1 - xi0, 1e-12), xid, etad);
        const HalfTerms h2 =
            half_panel<kVel>(xi0, r0sq, l0, th0, xi2, end_b.rsq, end_b.l, th2, eta, A,
                             1.0 / std::fmax(xi0 - xi2, 1e-12), xid, etad);
        distribute_source<kVel>(psi, vel, m, a, b, p, d_o, dm, dp, h1, h2);
        end_a = end_b;
    }
}

const WakePanelFrame* checked_wake_frames(std::span<const double> x_all, const WakePanelFrames& frames) {
    const std::size_t N = x_all.size();
    const std::size_t panels = N - frames.first_wake > 1 ? N - frames.first_wake - 1 : 0;
    require(frames.size == N && frames.first_wake <= N && frames.panels.size() == panels,
            "wake panel frames do not belong to these arrays");
    return frames.panels.data();
}

}  // namespace

WakePanelFrames wake_panel_frames(std::span<const double> x_all, std::span<const double> y_all,
                                  std::size_t first_wake) {
    const std::size_t N = x_all.size();
    require(y_all.size() == N, "wake_source_influence: combined arrays differ in length");
    require(first_wake <= N, "wake_source_influence: first wake index beyond the arrays");
    WakePanelFrames frames;
    frames.size = N;
    frames.first_wake = first_wake;
    if (N - first_wake > 1) {
        frames.panels.resize(N - first_wake - 1);
        for (std::size_t a = first_wake; a + 1 < N; ++a)
            frames.panels[a - first_wake] = wake_frame_of(x_all.data(), y_all.data(), N, first_wake, a);
    }
    return frames;
}

void wake_source_influence_into(std::span<const double> x_all, std::span<const double> y_all,
                                std::span<const double> apanel_all, std::size_t first_wake,
                                std::size_t field_index, double px, double py, double nxd,
                                double nyd, WakeSourceInfluence& out) {
    check_combined(x_all, y_all, apanel_all, first_wake);
    const std::size_t N = x_all.size();
    reset(out.psi_d_source, N);
    reset(out.vel_d_source, N);
    wake_kernel<true>(x_all, y_all, apanel_all, nullptr, first_wake, field_index, px, py, nxd, nyd,
                      out.psi_d_source.data(), out.vel_d_source.data());
}

void wake_source_influence_into(std::span<const double> x_all, std::span<const double> y_all,
                                std::span<const double> apanel_all, const WakePanelFrames& frames,
                                std::size_t field_index, double px, double py, double nxd,
                                double nyd, WakeSourceInfluence& out) {
    check_combined(x_all, y_all, apanel_all, frames.first_wake);
    const WakePanelFrame* f = checked_wake_frames(x_all, frames);
    const std::size_t N = x_all.size();
    reset(out.psi_d_source, N);
    reset(out.vel_d_source, N);
    wake_kernel<true>(x_all, y_all, apanel_all, f, frames.first_wake, field_index, px, py, nxd, nyd,
                      out.psi_d_source.data(), out.vel_d_source.data());
}

void wake_source_stream_into(std::span<const double> x_all, std::span<const double> y_all,
                             std::span<const double> apanel_all, const WakePanelFrames& frames,
                             std::size_t field_index, double px, double py, WakeSourceInfluence& out) {
    check_combined(x_all, y_all, apanel_all, frames.first_wake);
    const WakePanelFrame* f = checked_wake_frames(x_all, frames);
    const std::size_t N = x_all.size();
    reset(out.psi_d_source, N);
    reset(out.vel_d_source, N);
    wake_kernel<false>(x_all, y_all, apanel_all, f, frames.first_wake, field_index, px, py, 0.0, 0.0,
                       out.psi_d_source.data(), nullptr);
}

void psilin_velocities_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                            std::size_t field_index, double x, double y, PsilinVelocities& out) {
    check_geometry(geometry);
    const PanelFrame* f = checked_frames(geometry, frames);
    const std::size_t n = geometry.n;
    reset(out.along_x_d_gamma, n);
    reset(out.along_y_d_gamma, n);
    reset(out.vel_d_gamma, n);
    reset(out.vel_d_source, n);
    AirfoilTargets<2> t;
    t.vel_g = {out.along_x_d_gamma.data(), out.along_y_d_gamma.data()};
    airfoil_kernel<false, false, 2>(geometry, f, field_index, x, y, {Direction{1.0, 0.0}, Direction{0.0, 1.0}}, t);
}

void psilin_velocities_into(const PanelGeometry& geometry, const AirfoilPanelFrames& frames,
                            std::size_t field_index, double x, double y, double nx, double ny,
                            PsilinVelocities& out) {
    check_geometry(geometry);
    const PanelFrame* f = checked_frames(geometry, frames);
    const std::size_t n = geometry.n;
    reset(out.along_x_d_gamma, n);
    reset(out.along_y_d_gamma, n);
    reset(out.vel_d_gamma, n);
    reset(out.vel_d_source, n);
    AirfoilTargets<3> t;
    t.vel_g = {out.vel_d_gamma.data(), out.along_x_d_gamma.data(), out.along_y_d_gamma.data()};
    t.vel_s = out.vel_d_source.data();
    airfoil_kernel<true, true, 3>(geometry, f, field_index, x, y,
                                  {Direction{nx, ny}, Direction{1.0, 0.0}, Direction{0.0, 1.0}}, t);
}

WakeSourceInfluence wake_source_influence(std::span<const double> x_all,
                                          std::span<const double> y_all,
                                          std::span<const double> apanel_all,
                                          std::size_t first_wake, std::size_t field_index,
                                          double x, double y, double nx, double ny) {
    WakeSourceInfluence out;
    wake_source_influence_into(x_all, y_all, apanel_all, first_wake, field_index, x, y, nx, ny,
                               out);
    return out;
}

}  // namespace kestrane::inviscid
