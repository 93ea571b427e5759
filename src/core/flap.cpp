#include "core/flap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "core/clamp.hpp"
#include "core/contour_check.hpp"
#include "core/runtime/fault.hpp"

namespace kestrane::core {

namespace {

using Index = std::ptrdiff_t;

double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }
Point sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
double norm(const Point& a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// The contour splines X(s), Y(s) evaluated as one point.
struct ContourSplines {
    const DorvoSpline& X;
    const DorvoSpline& Y;
    Point at(double u) const { return {dorvo_spline_eval(X, u), dorvo_spline_eval(Y, u)}; }
    Point d1(double u) const { return {dorvo_spline_d1(X, u), dorvo_spline_d1(Y, u)}; }
    Point d2(double u) const { return {dorvo_spline_d2(X, u), dorvo_spline_d2(Y, u)}; }
};

// Position i of a list of `size` entries; an index outside it is an internal fault.
std::size_t checked(Index i, std::size_t size) {
    require(i >= 0 && static_cast<std::size_t>(i) < size, "flap: point index outside the contour");
    return static_cast<std::size_t>(i);
}

Index signed_size(std::size_t n) {
    require(n <= static_cast<std::size_t>(PTRDIFF_MAX), "flap: contour too long");
    return static_cast<Index>(n);
}

}  // namespace

std::pair<double, double> flap_break_points(double s0, double alpha, double xh, double yh, const DorvoSpline& X,
                                            const DorvoSpline& Y, int side) {
    const ContourSplines P{X, Y};
    const Point H{xh, yh};
    const std::size_t nk = X.s.size();
    const double range = nk >= 2 ? std::fabs(X.s[nk - 1] - X.s[0]) : 0.0;
    const double eps = 1e-5 * range;
    const double sn = std::sin(std::fabs(alpha) / 2.0);
    const double g = side == 1 ? -1.0 : 1.0;

    const double r0 = norm(sub(P.at(s0), H));
    double s1 = s0 - (r0 * sn + eps) * g;
    double s2 = s0 + (r0 * sn + eps) * g;

    for (int step = 0; step < 10; ++step) {
        const Point P1 = P.at(s1);
        const Point D1 = P.d1(s1);
        const Point P2 = P.at(s2);
        const Point D2 = P.d1(s2);
        const double r1 = norm(sub(P1, H));
        const double r2 = norm(sub(P2, H));
        if (r1 <= eps || r2 <= eps) return {s0, s0};  // a break point on the hinge
        const double dr1 = dot(D1, sub(P1, H)) / r1;
        const double dr2 = dot(D2, sub(P2, H)) / r2;

        double f1, f2, J11, J12, J21, J22;
        if (sn > 0.01) {
            // included angle alpha at the hinge, equal hinge distances
            const Point chord = sub(P1, P2);
            const double k2 = chord.x * chord.x + chord.y * chord.y;
            if (k2 == 0.0) break;
            const double k = std::sqrt(k2);
            const double dk1 = dot(D1, chord) / k;
            const double dk2 = -dot(D2, chord) / k;
            const Point hp = sub(H, P1);
            const Point across = sub(P2, P1);
            const Point minus_d1{-D1.x, -D1.y};
            const double p = dot(hp, across);
            f1 = p / k - sn * r1;
            J11 = dot(hp, minus_d1) / k + dot(minus_d1, across) / k - p * dk1 / (k * k) - sn * dr1;
            J12 = dot(hp, D2) / k - p * dk2 / (k * k);
            f2 = r1 - r2;
            J21 = dr1;
            J22 = -dr2;
        } else {
            // small angle: arc separation, and the hinge-to-point sum normal to the surface
            f1 = (r1 + r2) * sn + (s1 - s2) * g;
            J11 = dr1 * sn + g;
            J12 = dr2 * sn - g;
            const Point E{P1.x + P2.x - 2.0 * H.x, P1.y + P2.y - 2.0 * H.y};
            const Point T{D1.x + D2.x, D1.y + D2.y};
            f2 = dot(E, T);
            J21 = dot(D1, T) + dot(E, P.d2(s1));
            J22 = dot(D2, T) + dot(E, P.d2(s2));
        }
        const double det = J11 * J22 - J12 * J21;
        if (std::fabs(det) < 1e-30) break;
        const double ds1 = clamp_ordered(-(f1 * J22 - J12 * f2) / det, -0.01 * range, 0.01 * range);
        const double ds2 = clamp_ordered(-(J11 * f2 - f1 * J21) / det, -0.01 * range, 0.01 * range);
        s1 = s1 + ds1;
        s2 = s2 + ds2;
        if (std::fabs(ds1) + std::fabs(ds2) < eps) break;
    }
    // The search can settle on the mirrored pair; s1 belongs on the fixed side
    // (towards the leading edge) and s2 on the flap side.
    if ((s1 - s2) * g > 0.0) std::swap(s1, s2);
    if (alpha == 0.0) {
        const double mid = (s1 + s2) / 2.0;
        s1 = mid;
        s2 = mid;
    }
    return {s1, s2};
}

std::string flap_error_fmt(const FlapError& error) {
    auto flap = [](double hinge_x_frac, double deflection_deg) {
        std::ostringstream text;
        text << "a flap of " << deflection_deg << " degrees about a hinge at " << hinge_x_frac << " of the chord";
        return text.str();
    };
    struct Visitor {
        decltype(flap)& describe;
        std::string operator()(const FlapParameterNotANumber& e) const { return e.name + " is not a number"; }
        std::string operator()(const FlapFoldsIntoFixedPart& e) const {
            return describe(e.hinge_x_frac, e.deflection_deg) +
                   " would fold into the fixed part of the contour; use a smaller deflection";
        }
        std::string operator()(const FlapTooShort& e) const {
            return describe(e.hinge_x_frac, e.deflection_deg) + " is too short for its deflection: the break of its " +
                   (e.side == 1 ? "upper" : "lower") +
                   " surface falls beyond the trailing edge; move the hinge forward or use a smaller deflection";
        }
        std::string operator()(const FlapLeavesNoFixedPart& e) const {
            return describe(e.hinge_x_frac, e.deflection_deg) +
                   " would leave no fixed part ahead of the hinge; put the hinge further aft";
        }
        std::string operator()(const FlapMergesFixedPart& e) const {
            return describe(e.hinge_x_frac, e.deflection_deg) +
                   " opens a gap that would merge away the fixed part of the contour point after point; use a "
                   "smaller deflection or a denser contour";
        }
    };
    return std::visit(Visitor{flap}, error);
}

namespace {

// A point next to a break: either it replaces an existing point (moved) or it is inserted (new).
struct Neighbour {
    Point p;
    bool is_new;
};

// Where a point of the deflected contour comes from: an input point of the fixed part that
// no step changed; a merged point that took in a point of the fixed part because of a
// segment the deflection made; any other point (rotated, corner or merged); or an
// inserted point that no corner step has placed yet.
enum class Origin : unsigned char { kept, swallowed, changed, unplaced };

// Even-odd count of the closed polygon's edges crossed by the ray from (xh, yh) towards +x.
bool hinge_inside(const PointList& pts, double xh, double yh) {
    const std::size_t n = pts.size();
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = i + 1 < n ? i + 1 : 0;
        const double di = pts[i].y - yh;
        const double dj = pts[j].y - yh;
        if ((di > 0.0) != (dj > 0.0)) {
            const double xc = (pts[j].x - pts[i].x) * di / (di - dj) + pts[i].x;
            if (xc > xh) inside = !inside;
        }
    }
    return inside;
}

// Splinter merge: a segment shorter than 0.2 times a neighbouring one collapses into its
// midpoint; repeated until a whole pass changes nothing. Zero-length segments and the
// first and last segment are kept.
// `origin` runs alongside the points. The fixed part's own splinters, measured against
// its own segments, merge into kept points. A wide gap or corner of the deflection may
// take in the fixed point next to it (a swallowed point); but once the segment that
// did so has grown by it, it would take in the next fixed point, and the next, until
// the fixed part is gone. Such a merge returns false, leaving the points half merged.
bool merge_splinters(PointList& pts, std::vector<Origin>& origin) {
    auto length = [&](std::size_t a) { return norm(sub(pts[a + 1], pts[a])); };
    auto is = [&](std::size_t a, Origin o) { return origin[a] == o; };
    auto both_kept = [&](std::size_t a) { return is(a, Origin::kept) && is(a + 1, Origin::kept); };
    auto grown = [&](std::size_t a) { return is(a, Origin::swallowed) || is(a + 1, Origin::swallowed); };
    bool changed = true;
    while (changed) {
        changed = false;
        std::size_t j = 0;
        while (j + 3 < pts.size()) {
            const double mid = length(j + 1);
            const bool short_before = mid < 0.2 * length(j);
            const bool short_after = mid < 0.2 * length(j + 2);
            if (mid != 0.0 && (short_before || short_after)) {
                const bool own_splinter = (short_before && both_kept(j)) || (short_after && both_kept(j + 2));
                const bool takes_kept = is(j + 1, Origin::kept) || is(j + 2, Origin::kept);
                const bool only_grown = (!short_before || grown(j)) && (!short_after || grown(j + 2));
                if (takes_kept && !own_splinter && only_grown) return false;
                const Origin merged = both_kept(j + 1) && own_splinter ? Origin::kept
                                      : takes_kept || grown(j + 1)    ? Origin::swallowed
                                                                      : Origin::changed;
                pts[j + 1] = {(pts[j + 1].x + pts[j + 2].x) / 2.0, (pts[j + 1].y + pts[j + 2].y) / 2.0};
                pts.erase(pts.begin() + static_cast<Index>(j + 2));
                origin[j + 1] = merged;
                origin.erase(origin.begin() + static_cast<Index>(j + 2));
                changed = true;
            } else {
                ++j;
            }
        }
    }
    return true;
}

// True when two segments of the closed polygon through `pts` (point i to i + 1, and the
// last point back to the first) other than neighbours cross or touch. Segments that
// share an end point by value (a repeated point) do not count. A sweep over the
// segments in order of their smallest x compares only segments whose x ranges overlap.
bool polygon_crosses_itself(const PointList& pts) {
    const std::size_t m = pts.size();
    if (m < 4) return false;
    auto at = [&](std::size_t i) -> const Point& { return pts[i == m ? 0 : i]; };
    auto same = [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; };
    auto orient = [](const Point& a, const Point& b, const Point& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    auto lo_x = [&](std::size_t i) { return std::fmin(at(i).x, at(i + 1).x); };
    auto hi_x = [&](std::size_t i) { return std::fmax(at(i).x, at(i + 1).x); };
    std::vector<std::size_t> order(m);  // segment i: point i to point i + 1 (mod m)
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lo_x(a) < lo_x(b); });
    for (std::size_t u = 0; u < m; ++u) {
        const std::size_t i = order[u];
        for (std::size_t v = u + 1; v < m && lo_x(order[v]) <= hi_x(i); ++v) {
            const std::size_t j = order[v];
            const std::size_t gap = i > j ? i - j : j - i;
            if (gap <= 1 || gap == m - 1) continue;  // the same or neighbouring segments
            const Point &a = at(i), &b = at(i + 1), &c = at(j), &d = at(j + 1);
            if (same(a, c) || same(a, d) || same(b, c) || same(b, d)) continue;
            if (std::fmax(a.y, b.y) < std::fmin(c.y, d.y) || std::fmax(c.y, d.y) < std::fmin(a.y, b.y)) continue;
            const double d1 = orient(a, b, c), d2 = orient(a, b, d);
            const double d3 = orient(c, d, a), d4 = orient(c, d, b);
            if (d1 * d2 <= 0.0 && d3 * d4 <= 0.0) return true;
        }
    }
    return false;
}

// True when the deflected contour turns back on itself as the analyses refuse
// it (check_fold_back): a panel turned by more than 100 degrees at both ends, a
// Z-fold that crosses nothing. Repeated consecutive points, which the
// deflection keeps, are taken once.
bool folds_back(const PointList& pts) {
    PointList distinct;
    distinct.reserve(pts.size());
    for (const Point& p : pts)
        if (distinct.empty() || p.x != distinct.back().x || p.y != distinct.back().y) distinct.push_back(p);
    return !check_fold_back(distinct).has_value();
}

// Arc length of every point, and the distinct knots that the contour splines are fitted
// over. A repeated point adds no arc length; its knot would coincide with the previous one
// and make every node derivative infinite or undefined, so the splines take the distinct
// knots only. The repeated point itself stays in the contour.
struct ContourKnots {
    std::vector<double> s, ks, kx, ky;
};

ContourKnots contour_knots(const PointList& points) {
    const std::size_t n = points.size();
    ContourKnots k;
    k.s.resize(n);
    k.ks.reserve(n);
    k.kx.reserve(n);
    k.ky.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        k.s[i] = i == 0 ? 0.0 : k.s[i - 1] + norm(sub(points[i], points[i - 1]));
        if (i > 0 && k.s[i] == k.ks.back()) continue;
        k.ks.push_back(k.s[i]);
        k.kx.push_back(points[i].x);
        k.ky.push_back(points[i].y);
    }
    return k;
}

// Hinge abscissa from the leading edge (first point of smallest x) and the largest x.
double hinge_abscissa(const PointList& points, double hinge_x_frac) {
    double x_le = points[0].x;
    double x_max = points[0].x;
    for (const Point& p : points) {
        if (p.x < x_le) x_le = p.x;
        x_max = std::fmax(x_max, p.x);
    }
    return hinge_x_frac * std::fmax(x_max - x_le, 1e-10) + x_le;
}

// The hinge and the arc lengths of the two surface points below it.
struct Hinge {
    double xh, yh;
    double s_top, s_bot;
};

// Hinge height between the two surface points below the hinge abscissa xh.
Hinge place_hinge(const PointList& points, const std::vector<double>& s, const ContourSplines& P, double xh,
                  double hinge_y_frac) {
    const std::size_t n = points.size();
    const double s_top = spline_invert(P.X, (points[0].x - xh) + s[0], xh);
    const double s_bot = spline_invert(P.X, s[n - 1] - (points[n - 1].x - xh), xh);
    const double y_top = dorvo_spline_eval(P.Y, s_top);
    const double y_bot = dorvo_spline_eval(P.Y, s_bot);
    const double yh = (y_top - y_bot) * clamp_ordered(hinge_y_frac, 0.0, 1.0) + y_bot;
    return {xh, yh, s_top, s_bot};
}

// Break angles of the upper and lower surface for the deflection a (radians): a hinge
// inside the section closes one surface and opens the other; a hinge outside it closes
// both or neither.
std::pair<double, double> break_angles(const PointList& points, const ContourSplines& P, const Hinge& h, double a) {
    if (hinge_inside(points, h.xh, h.yh)) return {std::fmax(-a, 0.0), std::fmax(a, 0.0)};
    const Point D = sub(P.d1(h.s_bot), P.d1(h.s_top));
    const Point pb = P.at(h.s_bot);
    const Point pt = P.at(h.s_top);
    const Point C{(pb.x + pt.x) / 2.0, (pb.y + pt.y) / 2.0};
    const double both = (h.yh - C.y) * D.x > (h.xh - C.x) * D.y ? std::fmax(a, 0.0) : std::fmax(-a, 0.0);
    return {both, both};
}

// Break indices: first fixed and last flap point of the upper surface, last fixed and
// first flap point of the lower; each with whether its break point lies within the contour.
struct BreakIndices {
    Index iu1 = 1, iu2 = 1, il1 = 1, il2 = 1;
    bool found_u1 = false, found_u2 = false, found_l1 = false, found_l2 = false;
};

BreakIndices break_indices(const std::vector<double>& s, double u1, double u2, double l1, double l2) {
    BreakIndices b;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const Index ii = static_cast<Index>(i);
        if (s[i] <= u1 && u1 < s[i + 1]) b.iu1 = ii + 1, b.found_u1 = true;
        if (s[i] < u2 && u2 <= s[i + 1]) b.iu2 = ii, b.found_u2 = true;
        if (s[i] <= l1 && l1 < s[i + 1]) b.il1 = ii, b.found_l1 = true;
        if (s[i] < l2 && l2 <= s[i + 1]) b.il2 = ii + 1, b.found_l2 = true;
    }
    return b;
}

// Every break point lies within the contour, the flap's beyond the fixed part's on each
// surface, and the fixed part keeps a point between the two surfaces. A flap break beyond
// the trailing edge means that no point of that flap surface meets the fixed part: the
// corner of that surface has nothing to join.
std::optional<FlapError> check_breaks(const std::vector<double>& s, const BreakIndices& b, double u1, double u2,
                                      double l1, double l2, double hinge_x_frac, double deflection_deg) {
    const std::size_t n = s.size();
    if (!b.found_u2 && u2 <= s[0]) return FlapTooShort{hinge_x_frac, deflection_deg, 1};
    if (!b.found_l2 && l2 >= s[n - 1]) return FlapTooShort{hinge_x_frac, deflection_deg, 2};
    if (!(b.found_u1 && b.found_u2 && b.found_l1 && b.found_l2) || !(u2 <= u1 && l1 <= l2) ||
        !(b.iu2 < b.iu1 && b.il1 < b.il2))
        return FlapFoldsIntoFixedPart{hinge_x_frac, deflection_deg};
    if (!(u1 < l1 && b.iu1 <= b.il1)) return FlapLeavesNoFixedPart{hinge_x_frac, deflection_deg};
    return std::nullopt;
}

// The neighbour points of the four breaks, each at a third of the local spacing from its break.
struct BreakNeighbours {
    Neighbour U1n{}, U2n{}, L1n{}, L2n{};
};

BreakNeighbours break_neighbours(const std::vector<double>& s, const ContourSplines& P, const BreakIndices& b,
                                 double u1, double u2, double l1, double l2, double a_up, double a_lo) {
    const Index ni = signed_size(s.size());
    const double f3 = 0.3333333333333333;
    auto knot = [&](Index i) { return s[static_cast<std::size_t>(i < 0 ? 0 : (i > ni - 1 ? ni - 1 : i))]; };
    BreakNeighbours nb;
    if (a_up != 0.0) {
        const double v1 = (knot(b.iu1 + 1) - u1) * f3 + u1;
        nb.U1n = v1 > knot(b.iu1) ? Neighbour{P.at(v1), false} : Neighbour{P.at((knot(b.iu1) - u1) * f3 + u1), true};
        const double v2 = (knot(b.iu2 - 1) - u2) * f3 + u2;
        nb.U2n = knot(b.iu2) > v2 ? Neighbour{P.at(v2), false} : Neighbour{P.at((knot(b.iu2) - u2) * f3 + u2), true};
    }
    if (a_lo != 0.0) {
        const double v1 = (knot(b.il1 - 1) - l1) * f3 + l1;
        nb.L1n = knot(b.il1) > v1 ? Neighbour{P.at(v1), false} : Neighbour{P.at((knot(b.il1) - l1) * f3 + l1), true};
        const double v2 = (knot(b.il2 + 1) - l2) * f3 + l2;
        nb.L2n = v2 > knot(b.il2) ? Neighbour{P.at(v2), false} : Neighbour{P.at((knot(b.il2) - l2) * f3 + l2), true};
    }
    return nb;
}

// Rigid rotation about the hinge (xh, yh) by the angle whose cosine and sine are co, si.
struct HingeRotation {
    double xh, yh, co, si;
    Point operator()(const Point& p) const {
        return Point{co * (p.x - xh) + xh + si * (p.y - yh), (yh - si * (p.x - xh)) + co * (p.y - yh)};
    }
};

// The contour being deflected, with the origin of every point alongside.
struct DeflectedContour {
    PointList out;
    std::vector<Origin> origin;

    // The corner steps insert points and then place them. With the break indices
    // framing the corners (checked before) every inserted point is placed; one that no
    // step places would have no value: that is an internal fault.
    void insert_unplaced(Index at, Index k) {
        out.insert(out.begin() + at, static_cast<std::size_t>(k), Point{});
        origin.insert(origin.begin() + at, static_cast<std::size_t>(k), Origin::unplaced);
    }
    void place(Index i, const Point& p) {
        const std::size_t u = checked(i, out.size());
        out[u] = p;
        origin[u] = Origin::changed;
    }
};

// Rotates the flap, every point ahead of the upper fixed break and behind the lower one.
void rotate_flap(DeflectedContour& c, const BreakIndices& b, const HingeRotation& rotate) {
    const Index ni = signed_size(c.out.size());
    for (Index i = 0; i < ni; ++i)
        if (i < b.iu1 || i > b.il1) {
            c.out[static_cast<std::size_t>(i)] = rotate(c.out[static_cast<std::size_t>(i)]);
            c.origin[static_cast<std::size_t>(i)] = Origin::changed;
        }
}

// Removes the buried surface between the break points, moving the break indices with it.
void remove_buried(DeflectedContour& c, BreakIndices& b) {
    if (b.iu1 > b.iu2 + 1) {
        const Index count = b.iu1 - b.iu2 - 1;
        checked(b.iu1 - 1, c.out.size());
        c.out.erase(c.out.begin() + (b.iu2 + 1), c.out.begin() + b.iu1);
        c.origin.erase(c.origin.begin() + (b.iu2 + 1), c.origin.begin() + b.iu1);
        b.il1 -= count;
        b.il2 -= count;
        b.iu1 = b.iu2 + 1;
    }
    if (b.il2 > b.il1 + 1) {
        checked(b.il2 - 1, c.out.size());
        checked(b.il1 + 1, c.out.size());
        c.out.erase(c.out.begin() + (b.il1 + 1), c.out.begin() + b.il2);
        c.origin.erase(c.origin.begin() + (b.il1 + 1), c.origin.begin() + b.il2);
        b.il2 = b.il1 + 1;
    }
}

// Upper corner: the fixed break point U1 with its neighbours on both sides.
void insert_upper_corner(DeflectedContour& c, BreakIndices& b, const BreakNeighbours& nb, const Point& U1,
                         const HingeRotation& rotate) {
    const Index k = 1 + (nb.U1n.is_new ? 1 : 0) + (nb.U2n.is_new ? 1 : 0);
    require(b.iu1 >= 0 && static_cast<std::size_t>(b.iu1) <= c.out.size(), "flap: upper corner outside the contour");
    c.insert_unplaced(b.iu1, k);
    const Index m = b.iu1 + k;
    if (nb.U1n.is_new) {
        c.place(m - 1, nb.U1n.p);
        c.place(m - 2, U1);
    } else {
        c.place(m, nb.U1n.p);
        c.place(m - 1, U1);
    }
    b.il1 += k;
    b.il2 += k;
    c.place(nb.U2n.is_new ? b.iu2 + 1 : b.iu2, rotate(nb.U2n.p));
}

// Lower corner: the fixed break point L1 with its neighbours on both sides.
void insert_lower_corner(DeflectedContour& c, const BreakIndices& b, const BreakNeighbours& nb, const Point& L1,
                         const HingeRotation& rotate) {
    const Index k = 1 + (nb.L1n.is_new ? 1 : 0) + (nb.L2n.is_new ? 1 : 0);
    require(b.il2 >= 0 && static_cast<std::size_t>(b.il2) <= c.out.size(), "flap: lower corner outside the contour");
    c.insert_unplaced(b.il2, k);
    if (nb.L1n.is_new) {
        c.place(b.il1 + 1, nb.L1n.p);
        c.place(b.il1 + 2, L1);
    } else {
        c.place(b.il1, nb.L1n.p);
        c.place(b.il1 + 1, L1);
    }
    c.place(b.il2 + 1 + (nb.L1n.is_new ? 1 : 0), rotate(nb.L2n.p));
}

}  // namespace

std::expected<PointList, FlapError> deflect_flap_geometry(const PointList& points, double hinge_x_frac,
                                                          double hinge_y_frac, double deflection_deg) {
    const std::size_t n = points.size();
    if (n < 6 || std::fabs(deflection_deg) < 1e-10) return points;
    signed_size(n);  // every index of the contour fits an Index
    if (std::isnan(hinge_x_frac)) return std::unexpected(FlapParameterNotANumber{"hinge_x_frac"});
    if (std::isnan(hinge_y_frac)) return std::unexpected(FlapParameterNotANumber{"hinge_y_frac"});
    if (std::isnan(deflection_deg)) return std::unexpected(FlapParameterNotANumber{"deflection_deg"});
    const FlapFoldsIntoFixedPart folds{hinge_x_frac, deflection_deg};

    const double xh = hinge_abscissa(points, hinge_x_frac);
    const ContourKnots knots = contour_knots(points);
    const std::vector<double>& s = knots.s;
    if (knots.ks.size() < 2) return PointList{};  // all points coincide: nothing to deflect
    // A hinge at or behind the trailing edge, or at or ahead of the leading edge, leaves
    // no flap: the contour stays as it is. (Behind, both break points would fall beyond
    // the contour's ends; ahead, the surface points below the hinge do not exist.)
    if (hinge_x_frac >= 1.0 || hinge_x_frac <= 0.0) return points;
    // A flap turned by half a turn or more lies over the fixed part.
    if (std::fabs(deflection_deg) >= 180.0) return std::unexpected(folds);
    const std::optional<DorvoSpline> Xo = dorvo_spline_new(knots.ks, knots.kx);
    const std::optional<DorvoSpline> Yo = dorvo_spline_new(knots.ks, knots.ky);
    require(Xo.has_value() && Yo.has_value(), "flap: no contour spline");
    const ContourSplines P{*Xo, *Yo};

    const Hinge h = place_hinge(points, s, P, xh, hinge_y_frac);
    const double a = deflection_deg * 0.017453292519943295;
    const auto [a_up, a_lo] = break_angles(points, P, h, a);

    const auto [u1, u2] = flap_break_points(h.s_top, a_up, h.xh, h.yh, P.X, P.Y, 1);
    const auto [l1, l2] = flap_break_points(h.s_bot, a_lo, h.xh, h.yh, P.X, P.Y, 2);
    const Point U1 = P.at(u1);
    const Point L1 = P.at(l1);

    BreakIndices b = break_indices(s, u1, u2, l1, l2);
    if (const std::optional<FlapError> refused = check_breaks(s, b, u1, u2, l1, l2, hinge_x_frac, deflection_deg))
        return std::unexpected(*refused);
    const BreakNeighbours nb = break_neighbours(s, P, b, u1, u2, l1, l2, a_up, a_lo);

    const HingeRotation rotate{h.xh, h.yh, std::cos(a), std::sin(a)};
    DeflectedContour c{points, std::vector<Origin>(n, Origin::kept)};
    rotate_flap(c, b, rotate);
    remove_buried(c, b);
    if (a_up != 0.0) insert_upper_corner(c, b, nb, U1, rotate);
    if (a_lo != 0.0) insert_lower_corner(c, b, nb, L1, rotate);
    for (const Origin o : c.origin) require(o != Origin::unplaced, "flap: an inserted corner point was never placed");

    if (!merge_splinters(c.out, c.origin)) return std::unexpected(FlapMergesFixedPart{hinge_x_frac, deflection_deg});
    if (polygon_crosses_itself(c.out) || folds_back(c.out)) return std::unexpected(folds);
    return std::move(c.out);
}

}  // namespace kestrane::core
