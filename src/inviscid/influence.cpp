#include "inviscid/influence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "core/runtime/fault.hpp"
#include "core/runtime/lanes.hpp"
#include "core/subtended_angle.hpp"

namespace kestrane::inviscid {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kQ = 0.07957747154594767;  // 1/(4 pi)

// 1/v, or 0 for |v| <= 1e-20.
inline double guarded_recip(double v) { return std::fabs(v) > 1e-20 ? 1.0 / v : 0.0; }

// guarded_recip on each element: 1/v where |v| > 1e-20 (false for NaN), else 0.
inline core::LanesOf<2> guarded_recip(core::LanesOf<2> v) {
    const core::LanesOf<2> r = 1.0 / v;
    return ((v > 1e-20) | (v < -1e-20)) ? r : core::LanesOf<2>{0.0, 0.0};
}

// Distance-dependent terms of one panel end, shared by the two panels that
// meet at a node: squared distance, its logarithm and whether the end terms
// are kept (the angle is frame-dependent and computed per panel).
struct EndTerms {
    double rsq;
    double l;
    bool active;
};

inline EndTerms wake_end(const double* x, const double* y, std::size_t j, std::size_t field_index,
                         double px, double py) {
    const double rx = px - x[j];
    const double ry = py - y[j];
    const double rsq = rx * rx + ry * ry;
    const bool active = field_index != j && rsq > 0.0;
    return {rsq, active ? std::log(rsq) : 0.0, active};
}

// One half of a source panel, from end 1 to end 2 (xi_1 > xi_2), with panel
// angle A and k the (guarded) reciprocal of xi_1 - xi_2. T is double or
// core::LanesOf<2> (the same operations on each element).
template <class T>
struct HalfTermsOf {
    T p, q, pd, qd;
};
using HalfTerms = HalfTermsOf<double>;

// One end of a half panel seen from the field point: its coordinate xi
// along the panel, its squared distance rsq, the logarithm l of that and its
// angle th.
template <class T>
struct HalfEndOf {
    T xi, rsq, l, th;
};

// What the two halves of a source panel share: the field point's distance
// eta from the panel line, the panel angle A, and the rates xid, etad of xi
// and eta along the measuring direction.
template <class T>
struct HalfPanelLineOf {
    T eta, A, xid, etad;
};

template <bool kVel, class T = double>
inline HalfTermsOf<T> half_panel(const HalfEndOf<T>& end_1, const HalfEndOf<T>& end_2,
                                 const HalfPanelLineOf<T>& line, T k) {
    const T xi_1 = end_1.xi, rsq_1 = end_1.rsq, l_1 = end_1.l, th_1 = end_1.th;
    const T xi_2 = end_2.xi, rsq_2 = end_2.rsq, l_2 = end_2.l, th_2 = end_2.th;
    const T eta = line.eta, A = line.A, xid = line.xid, etad = line.etad;
    HalfTermsOf<T> h{};
    const T t1 = th_1 - A;
    const T t2 = th_2 - A;
    const T xs = xi_1 + xi_2;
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
// so they fade out as the edge closes. end0 and end_last hold the end terms
// of nodes 0 and n-1.
template <std::size_t kDirs>
void trailing_edge_panel(const PanelGeometry& g, std::size_t field_index, double px, double py,
                         const std::array<Direction, kDirs>& dirs, const EndTerms& end0,
                         const EndTerms& end_last, const AirfoilTargets<kDirs>& t) {
    const std::size_t n = g.n;
    const double* x = g.x.data();
    const double* y = g.y.data();
    const double gap_sq = (x[0] - x[n - 1]) * (x[0] - x[n - 1]) + (y[0] - y[n - 1]) * (y[0] - y[n - 1]);
    if (!(gap_sq >= 1e-24)) return;
    const std::size_t a = n - 1;
    const std::size_t b = 0;
    const EndTerms& te_a = end_last;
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
    const double span = core::subtended_angle(th1, th2, eta);
    const double Pg = xi1 * l1 / 2.0 - xi2 * l2 / 2.0 + xi2 - xi1 + eta * span;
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
        const double Pgd = (l1 - l2) * xid / 2.0 + span * etad;
        const double Td = kQ * (cn * Psd - cs * Pgd);
        t.vel_g[d][0] += Td;
        t.vel_g[d][n - 1] -= Td;
    }
}

constexpr std::size_t kChunk = 16;

// The terms of one chunk of up to kChunk panels (panels a0 .. a0 + cnt - 1,
// nodes a0 .. a0 + cnt) at one field point, filled pass by pass.
template <std::size_t kDirs>
struct ChunkTerms {
    // Per node of the chunk (entry 0 the chunk's first node): offset, squared
    // distance, its logarithm and whether the end terms are kept.
    std::array<double, kChunk + 2> nrx, nry, nrsq, nl;
    std::array<bool, kChunk + 1> nact;
    // Per panel of the chunk.
    std::array<PanelFrame, kChunk> fr;
    std::array<double, kChunk> ptx, pty, xi1s, xi2s, etas, th1s, th2s;
    std::array<double, kChunk> spans;                      // th1 - th2 of the vorticity (core::subtended_angle)
    std::array<double, kChunk> xi0s, r0sqs, l0s, th0s;
    std::array<double, kChunk> gl, gh;                     // vorticity stream function at a, b
    std::array<std::array<double, kChunk>, kDirs> vl, vh;  // vorticity velocities at a, b
    std::array<std::array<double, kChunk>, 6> cs;          // source stream function: m, a, b, a, b, p
    std::array<std::array<double, kChunk>, 6> cv;          // source velocities, same order
};

// Node offsets and distance terms, nodes a0 .. a0 + cnt: the end terms are
// kept off the field node and beyond 1e-20 in squared distance. After the
// first chunk, the first node's terms are those of the previous chunk's last
// node (end_last), which then takes this chunk's last; end0 takes node 0's.
template <std::size_t kDirs>
[[gnu::always_inline]] inline void node_terms(ChunkTerms<kDirs>& ch, const double* x, const double* y,
                                              std::size_t a0, std::size_t cnt, std::size_t field_index, double px,
                                              double py, EndTerms& end0, EndTerms& end_last) {
    core::for_lane_groups<2>(0, cnt + 1, [&]<std::size_t U>(std::size_t c) {
        using T = core::LanesOf<U>;
        const T rx = px - core::load_lanes<U>(x + a0 + c);
        const T ry = py - core::load_lanes<U>(y + a0 + c);
        core::store_lanes<U>(ch.nrx.data() + c, rx);
        core::store_lanes<U>(ch.nry.data() + c, ry);
        core::store_lanes<U>(ch.nrsq.data() + c, rx * rx + ry * ry);
    });
    if (a0 > 0) {
        ch.nact[0] = end_last.active;
        ch.nl[0] = end_last.l;
    }
    for (std::size_t c = a0 > 0 ? 1 : 0; c <= cnt; ++c) {
        ch.nact[c] = field_index != a0 + c && ch.nrsq[c] > 1e-20;
        ch.nl[c] = ch.nact[c] ? std::log(ch.nrsq[c]) : 0.0;
    }
    if (a0 == 0) end0 = {ch.nrsq[0], ch.nl[0], ch.nact[0]};
    end_last = {ch.nrsq[cnt], ch.nl[cnt], ch.nact[cnt]};
}

// Panel coordinates of the field point (skipped panels have a zero frame).
template <std::size_t kDirs>
[[gnu::always_inline]] inline void panel_coordinates(ChunkTerms<kDirs>& ch, const PanelFrame* f, std::size_t cnt) {
    for (std::size_t c = 0; c < cnt; ++c) {
        ch.ptx[c] = f[c].tx;
        ch.pty[c] = f[c].ty;
    }
    core::for_lane_groups<2>(0, cnt, [&]<std::size_t U>(std::size_t c) {
        using T = core::LanesOf<U>;
        const T rx1 = core::load_lanes<U>(ch.nrx.data() + c);
        const T ry1 = core::load_lanes<U>(ch.nry.data() + c);
        const T rx2 = core::load_lanes<U>(ch.nrx.data() + c + 1);
        const T ry2 = core::load_lanes<U>(ch.nry.data() + c + 1);
        const T tx = core::load_lanes<U>(ch.ptx.data() + c);
        const T ty = core::load_lanes<U>(ch.pty.data() + c);
        core::store_lanes<U>(ch.xi1s.data() + c, rx1 * tx + ry1 * ty);
        core::store_lanes<U>(ch.xi2s.data() + c, rx2 * tx + ry2 * ty);
        core::store_lanes<U>(ch.etas.data() + c, ry1 * tx - rx1 * ty);
    });
}

// Angles (and the midpoint terms of the sources), the calls back to back;
// skipped panels get defined inputs for the arithmetic, whose results are not
// used.
template <bool kSrc, std::size_t kDirs>
[[gnu::always_inline]] inline void panel_angles(ChunkTerms<kDirs>& ch, const PanelFrame* f, std::size_t cnt,
                                                bool field_is_node) {
    for (std::size_t c = 0; c < cnt; ++c) {
        if (f[c].skip) continue;
        const double eta = ch.etas[c];
        // Reflection: a free point below the panel line sees the angles from
        // the other side, so the branch cut stays off the panel.
        const double sigma = (field_is_node || eta >= 0.0) ? 1.0 : -1.0;
        const double w = (1.0 - sigma) * kPi / 2.0;
        ch.th1s[c] = ch.nact[c] ? std::atan2(sigma * ch.xi1s[c], sigma * eta) + w : 0.0;
        ch.th2s[c] = ch.nact[c + 1] ? std::atan2(sigma * ch.xi2s[c], sigma * eta) + w : 0.0;
        ch.spans[c] = core::subtended_angle(ch.th1s[c], ch.th2s[c], eta);
        if constexpr (kSrc) {
            const double xi0 = (ch.xi1s[c] + ch.xi2s[c]) / 2.0;
            const double r0sq = xi0 * xi0 + eta * eta;
            ch.xi0s[c] = xi0;
            ch.r0sqs[c] = r0sq;
            ch.l0s[c] = r0sq > 0.0 ? std::log(r0sq) : 0.0;
            ch.th0s[c] = std::atan2(sigma * xi0, sigma * eta) + w;
        }
    }
    for (std::size_t c = 0; c < cnt; ++c) {
        if (!f[c].skip) continue;
        ch.th1s[c] = ch.th2s[c] = ch.spans[c] = ch.xi0s[c] = ch.r0sqs[c] = ch.l0s[c] = ch.th0s[c] = 0.0;
    }
}

// The inputs of one panel (or one lane pair of panels) of the chunk.
template <class T>
struct PanelInputs {
    T xi1, xi2, eta, l1, l2, r1sq, r2sq, th1, th2, tx, ty, span;
};

template <std::size_t U, std::size_t kDirs>
[[gnu::always_inline]] inline PanelInputs<core::LanesOf<U>> panel_inputs(const ChunkTerms<kDirs>& ch, std::size_t c) {
    return {core::load_lanes<U>(ch.xi1s.data() + c),     core::load_lanes<U>(ch.xi2s.data() + c),
            core::load_lanes<U>(ch.etas.data() + c),     core::load_lanes<U>(ch.nl.data() + c),
            core::load_lanes<U>(ch.nl.data() + c + 1),   core::load_lanes<U>(ch.nrsq.data() + c),
            core::load_lanes<U>(ch.nrsq.data() + c + 1), core::load_lanes<U>(ch.th1s.data() + c),
            core::load_lanes<U>(ch.th2s.data() + c),     core::load_lanes<U>(ch.ptx.data() + c),
            core::load_lanes<U>(ch.pty.data() + c),      core::load_lanes<U>(ch.spans.data() + c)};
}

// Rates of the panel coordinates along dirs[0] (zero without a direction).
template <class T>
struct FirstRates {
    T xid0{}, etad0{};
};

// Linear vorticity of panel c (and c + 1 for lanes): the stream function at
// the panel's ends and its velocities along every direction.
template <std::size_t U, std::size_t kDirs>
[[gnu::always_inline]] inline FirstRates<core::LanesOf<U>> vortex_panel_terms(
    ChunkTerms<kDirs>& ch, std::size_t c, const PanelInputs<core::LanesOf<U>>& in,
    const std::array<Direction, kDirs>& dirs) {
    using T = core::LanesOf<U>;
    const auto& [xi1, xi2, eta, l1, l2, r1sq, r2sq, th1, th2, tx, ty, span] = in;
    const T S = xi1 * l1 / 2.0 - xi2 * l2 / 2.0 + xi2 - xi1 + eta * span;
    const T gd = guarded_recip(xi1 - xi2);
    const T D = ((xi1 + xi2) * S + (r2sq * l2 - r1sq * l1 + xi1 * xi1 - xi2 * xi2) / 2.0) * gd;
    core::store_lanes<U>(ch.gl.data() + c, kQ * (S - D));
    core::store_lanes<U>(ch.gh.data() + c, kQ * (S + D));

    FirstRates<T> first;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        const T xid = tx * dirs[d].x + ty * dirs[d].y;
        const T etad = tx * dirs[d].y - ty * dirs[d].x;
        if (d == 0) {
            first.xid0 = xid;
            first.etad0 = etad;
        }
        const T Sd = (l1 - l2) * xid / 2.0 + span * etad;
        const T Dd = gd * (((xi1 + xi2) * span - eta * (l1 - l2)) * etad +
                           ((xi1 + xi2) * l1 / 2.0 + S - xi1 * l1 - D) * xid +
                           (-(xi1 + xi2) * l2 / 2.0 + S + xi2 * l2 + D) * xid);
        core::store_lanes<U>(ch.vl[d].data() + c, kQ * (Sd - Dd));
        core::store_lanes<U>(ch.vh[d].data() + c, kQ * (Sd + Dd));
    }
    return first;
}

// Sources of panel c (and c + 1 for lanes) on two half panels meeting at the
// midpoint: the stream function at nodes m, a, b, a, b, p, and when kSrcVel
// the velocities along dirs[0] (rates r). apanel: the panel angles from the
// chunk's first panel on.
template <bool kSrcVel, std::size_t U, std::size_t kDirs>
[[gnu::always_inline]] inline void source_panel_terms(ChunkTerms<kDirs>& ch, const PanelFrame* f,
                                                      const double* apanel, std::size_t c,
                                                      const PanelInputs<core::LanesOf<U>>& in,
                                                      const FirstRates<core::LanesOf<U>>& r) {
    using T = core::LanesOf<U>;
    const auto& [xi1, xi2, eta, l1, l2, r1sq, r2sq, th1, th2, tx, ty, span] = in;
    const T xi0 = core::load_lanes<U>(ch.xi0s.data() + c);
    const T r0sq = core::load_lanes<U>(ch.r0sqs.data() + c);
    const T l0 = core::load_lanes<U>(ch.l0s.data() + c);
    const T th0 = core::load_lanes<U>(ch.th0s.data() + c);
    const T A = core::load_lanes<U>(apanel + c);
    T d_o, dm, dp;
    if constexpr (U == 1) {
        d_o = f[c].inv_len;
        dm = f[c].dm;
        dp = f[c].dp;
    } else {
        d_o = T{f[c].inv_len, f[c + 1].inv_len};
        dm = T{f[c].dm, f[c + 1].dm};
        dp = T{f[c].dp, f[c + 1].dp};
    }
    const HalfPanelLineOf<T> line{eta, A, r.xid0, r.etad0};
    const HalfEndOf<T> mid{xi0, r0sq, l0, th0};
    const HalfTermsOf<T> h1 =
        half_panel<kSrcVel, T>(HalfEndOf<T>{xi1, r1sq, l1, th1}, mid, line, guarded_recip(xi1 - xi0));
    const HalfTermsOf<T> h2 =
        half_panel<kSrcVel, T>(mid, HalfEndOf<T>{xi2, r2sq, l2, th2}, line, guarded_recip(xi0 - xi2));
    core::store_lanes<U>(ch.cs[0].data() + c, kQ * (h1.q - h1.p) * dm);
    core::store_lanes<U>(ch.cs[1].data() + c, kQ * (h1.p + h1.q) * d_o);
    core::store_lanes<U>(ch.cs[2].data() + c, kQ * (h1.p * (d_o + dm) + h1.q * (d_o - dm)));
    core::store_lanes<U>(ch.cs[3].data() + c, kQ * (h2.p * (dp + d_o) + h2.q * (dp - d_o)));
    core::store_lanes<U>(ch.cs[4].data() + c, kQ * (h2.p - h2.q) * d_o);
    core::store_lanes<U>(ch.cs[5].data() + c, kQ * (h2.p + h2.q) * dp);
    if constexpr (kSrcVel) {
        core::store_lanes<U>(ch.cv[0].data() + c, kQ * (h1.qd - h1.pd) * dm);
        core::store_lanes<U>(ch.cv[1].data() + c, kQ * (h1.pd + h1.qd) * d_o);
        core::store_lanes<U>(ch.cv[2].data() + c, kQ * (h1.pd * (d_o + dm) + h1.qd * (d_o - dm)));
        core::store_lanes<U>(ch.cv[3].data() + c, kQ * (h2.pd * (dp + d_o) + h2.qd * (dp - d_o)));
        core::store_lanes<U>(ch.cv[4].data() + c, kQ * (h2.pd - h2.qd) * d_o);
        core::store_lanes<U>(ch.cv[5].data() + c, kQ * (h2.pd + h2.qd) * dp);
    }
}

// The terms of every panel of the chunk, two at a time: the linear vorticity,
// then the sources. apanel: the panel angles from the chunk's first panel on.
template <bool kSrc, bool kSrcVel, std::size_t kDirs>
[[gnu::always_inline]] inline void panel_arithmetic(ChunkTerms<kDirs>& ch, const PanelFrame* f, const double* apanel,
                                                    std::size_t cnt, const std::array<Direction, kDirs>& dirs) {
    core::for_lane_groups<2>(0, cnt, [&]<std::size_t U>(std::size_t c) {
        using T = core::LanesOf<U>;
        const PanelInputs<T> in = panel_inputs<U>(ch, c);
        const FirstRates<T> first = vortex_panel_terms<U>(ch, c, in, dirs);
        if constexpr (kSrc) source_panel_terms<kSrcVel, U>(ch, f, apanel, c, in, first);
    });
}

// Sums of the chunk's terms into the outputs, panel by panel in order.
template <bool kSrc, bool kSrcVel, std::size_t kDirs>
[[gnu::always_inline]] inline void sum_chunk(const ChunkTerms<kDirs>& ch, const PanelFrame* f, std::size_t n,
                                             std::size_t a0, std::size_t cnt, const AirfoilTargets<kDirs>& t) {
    double* psi_g = t.psi_g;
    double* psi_s = t.psi_s;
    double* vel_s = t.vel_s;
    for (std::size_t c = 0; c < cnt; ++c) {
        if (f[c].skip) continue;
        const std::size_t a = a0 + c;
        const std::size_t b = a + 1;
        if (psi_g) {
            psi_g[a] += ch.gl[c];
            psi_g[b] += ch.gh[c];
        }
        for (std::size_t d = 0; d < kDirs; ++d) {
            double* vel_g = t.vel_g[d];
            vel_g[a] += ch.vl[d][c];
            vel_g[b] += ch.vh[d][c];
        }
        if constexpr (kSrc) {
            const std::size_t m = a == 0 ? a : a - 1;
            const std::size_t p = a + 2 == n ? b : b + 1;
            if (psi_s) {
                psi_s[m] += ch.cs[0][c];
                psi_s[a] -= ch.cs[1][c];
                psi_s[b] += ch.cs[2][c];
                psi_s[a] -= ch.cs[3][c];
                psi_s[b] += ch.cs[4][c];
                psi_s[p] += ch.cs[5][c];
            }
            if constexpr (kSrcVel) {
                vel_s[m] += ch.cv[0][c];
                vel_s[a] -= ch.cv[1][c];
                vel_s[b] += ch.cv[2][c];
                vel_s[a] -= ch.cv[3][c];
                vel_s[b] += ch.cv[4][c];
                vel_s[p] += ch.cv[5][c];
            }
        }
    }
}

// The airfoil kernels at one field point: the vorticity stream function
// always, the source terms when kSrc, the vorticity velocities along every
// direction in dirs, and the source velocities along dirs[0] when kSrcVel. The
// distance and angle terms of a panel are evaluated once for all of them; each
// output gets the same bits as an evaluation for it alone.
// frames: the precomputed panel frames, or null to compute them on the way.
//
// Panels go in chunks, each in passes: the node offsets, the panel
// coordinates, the logarithm and angle calls back to back, the arithmetic of
// every panel (two at a time), and last the sums into the outputs panel by
// panel in order, so that every output takes its terms in the order of a
// panel-by-panel evaluation.
template <bool kSrc, bool kSrcVel, std::size_t kDirs>
void airfoil_kernel(const PanelGeometry& g, const PanelFrame* frames, std::size_t field_index,
                    double px, double py, const std::array<Direction, kDirs>& dirs,
                    const AirfoilTargets<kDirs>& t) {
    static_assert(!kSrcVel || (kSrc && kDirs >= 1), "source velocities need sources and a direction");
    const std::size_t n = g.n;
    ChunkTerms<kDirs> ch;
    // End terms of node 0 and of the chunk's last node, carried to the next
    // chunk (and to the trailing-edge panel).
    EndTerms end0{};
    EndTerms end_last{};
    for (std::size_t a0 = 0; a0 + 1 < n; a0 += kChunk) {
        const std::size_t cnt = std::min(n - 1, a0 + kChunk) - a0;
        const PanelFrame* f = frames ? frames + a0 : ch.fr.data();
        if (!frames)
            for (std::size_t c = 0; c < cnt; ++c) ch.fr[c] = frame_of(g, a0 + c);
        node_terms(ch, g.x.data(), g.y.data(), a0, cnt, field_index, px, py, end0, end_last);
        panel_coordinates(ch, f, cnt);
        panel_angles<kSrc>(ch, f, cnt, field_index < n);
        panel_arithmetic<kSrc, kSrcVel>(ch, f, g.apanel.data() + a0, cnt, dirs);
        sum_chunk<kSrc, kSrcVel>(ch, f, n, a0, cnt, t);
    }
    trailing_edge_panel<kDirs>(g, field_index, px, py, dirs, end0, end_last, t);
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
        const HalfPanelLineOf<double> line{eta, A, xid, etad};
        const HalfEndOf<double> mid{xi0, r0sq, l0, th0};
        const HalfTerms h1 = half_panel<kVel>(HalfEndOf<double>{xi1, end_a.rsq, end_a.l, th1}, mid, line,
                                              1.0 / std::fmax(xi1 - xi0, 1e-12));
        const HalfTerms h2 = half_panel<kVel>(mid, HalfEndOf<double>{xi2, end_b.rsq, end_b.l, th2}, line,
                                              1.0 / std::fmax(xi0 - xi2, 1e-12));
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

}  // namespace kestrane::inviscid
