#include "core/contour_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrane::core {

namespace {

// Gap between the last point and the first, as a fraction of the largest
// distance from the leading edge, below which the first and the last panel
// count as neighbours: an edge closed to within rounding may cross itself by
// that much without harm.
constexpr double kClosedGap = 1e-6;

// How far below 0 the dot product of two unit tangents must be for the panels
// to run against each other: -cos(80 degrees), a turn of more than 100 degrees.
// The nose panel of a coarse polygon turns by about 90 degrees at each end
// (the diamond, a four-point wedge) and does not fold back; a point put just
// behind its neighbour turns the contour by more than 100 degrees at both ends
// of the short panel between them anywhere on a section, also next to the nose.
constexpr double kClearlyOpposed = 0.17364817766693041;

// The n_panels + 1 points of a body.
PointList body_points(const Body& body) {
    PointList pts;
    pts.reserve(body.panels.size() + 1);
    for (const Panel& p : body.panels) pts.push_back({p.x1, p.y1});
    pts.push_back({body.panels.back().x2, body.panels.back().y2});
    return pts;
}

bool all_finite(const PointList& pts) {
    return std::all_of(pts.begin(), pts.end(),
                       [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Twice the signed area of the loop, closed from the last point to the first;
// measured from the first point so that a shifted contour loses no digits.
double twice_signed_area(const PointList& pts) {
    const Point& o = pts.front();
    double a2 = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Point& p = pts[i];
        const Point& q = pts[(i + 1) % pts.size()];
        a2 += (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
    }
    return a2;
}

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// (b - a) x (c - a): positive when c lies left of the line from a to b.
double orient(const Point& a, const Point& b, const Point& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool intervals_overlap(double a1, double a2, double b1, double b2) {
    return std::max(std::min(a1, a2), std::min(b1, b2)) <= std::min(std::max(a1, a2), std::max(b1, b2));
}

// Whether the closed segments ab and cd have a point in common.
bool segments_meet(const Point& a, const Point& b, const Point& c, const Point& d) {
    const double d1 = orient(a, b, c);
    const double d2 = orient(a, b, d);
    const double d3 = orient(c, d, a);
    const double d4 = orient(c, d, b);
    if ((d1 > 0.0 && d2 > 0.0) || (d1 < 0.0 && d2 < 0.0)) return false;
    if ((d3 > 0.0 && d4 > 0.0) || (d3 < 0.0 && d4 < 0.0)) return false;
    if (d1 == 0.0 && d2 == 0.0) {
        // On one line: they meet where their extents overlap.
        return intervals_overlap(a.x, b.x, c.x, d.x) && intervals_overlap(a.y, b.y, c.y, d.y);
    }
    return true;
}

// The point farthest from `from`, the first of equals, and its distance.
std::size_t farthest_from(const PointList& pts, const Point& from, double& reach) {
    std::size_t far = 0;
    reach = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double d = distance(from, pts[i]);
        if (d > reach) {
            reach = d;
            far = i;
        }
    }
    return far;
}

std::expected<void, GeometryError> check_ends(const PointList& pts, std::size_t smallest_x, double& reach) {
    const std::size_t last = pts.size() - 1;
    const Point middle{(pts[0].x + pts[last].x) / 2.0, (pts[0].y + pts[last].y) / 2.0};
    const std::size_t le = farthest_from(pts, middle, reach);
    if (!(reach > 0.0)) return std::unexpected(GeometryError{EndsAtLeadingEdge{smallest_x}});
    // Chord direction, from the leading edge to the middle of the ends.
    const double ux = (middle.x - pts[le].x) / reach;
    const double uy = (middle.y - pts[le].y) / reach;
    auto along = [&](const Point& p) { return (p.x - pts[le].x) * ux + (p.y - pts[le].y) * uy; };
    std::size_t far = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
        if (along(pts[i]) > along(pts[far])) far = i;
    // The gap between the ends, across the chord: a base leaning back by up
    // to 45 degrees leaves one end that much short of the other.
    const double gap_across = std::fabs((pts[last].x - pts[0].x) * uy - (pts[last].y - pts[0].y) * ux);
    const double allowed = kEndsShortfall * reach + gap_across;
    for (std::size_t end : {std::size_t{0}, last}) {
        if (!(along(pts[far]) - along(pts[end]) <= allowed))
            return std::unexpected(GeometryError{EndsOffTrailingEdge{end, far, le}});
    }
    if (!(distance(middle, pts[smallest_x]) >= kLeadingEdgeAhead * reach))
        return std::unexpected(GeometryError{EndsAtLeadingEdge{smallest_x}});
    return {};
}

std::expected<void, GeometryError> check_fold_back(const Body& body) {
    const std::size_t np = body.panels.size();
    auto opposed = [&](std::size_t i, std::size_t j) {
        const Panel& a = body.panels[i];
        const Panel& b = body.panels[j];
        return a.tx * b.tx + a.ty * b.ty < -kClearlyOpposed;
    };
    for (std::size_t i = 0; i < np; ++i) {
        // An end panel that reaches the leading edge turns there as a nose does.
        if ((i == 0 && body.le_index == 1) || (i + 1 == np && body.le_index + 1 == np)) continue;
        const bool against_before = i == 0 || opposed(i - 1, i);
        const bool against_after = i + 1 == np || opposed(i, i + 1);
        if (against_before && against_after) {
            return std::unexpected(GeometryError{FoldedBack{i == 0 ? std::size_t{1} : i}});
        }
    }
    return {};
}

// A segment of the loop from point `start` to the next point, with its extent
// along the sweep axis.
struct SweepSegment {
    double lo, hi;
    std::size_t start;
};

std::expected<void, GeometryError> check_crossings(const PointList& pts, bool repeats, double reach) {
    const std::size_t n = pts.size();
    const std::size_t m = repeats ? n - 1 : n;  // segments; an open loop has its closing one
    auto end_of = [&](std::size_t s) -> const Point& { return pts[(s + 1) % n]; };
    const bool ends_touch = repeats || distance(pts.front(), pts.back()) < kClosedGap * reach;
    auto neighbours = [&](std::size_t s, std::size_t t) {
        if (s > t) std::swap(s, t);
        if (t - s == 1 || (s == 0 && t == m - 1)) return true;
        // An edge closed to within rounding: the first and the last panel meet there.
        return ends_touch && !repeats && s == 0 && t == m - 2;
    };

    // Consecutive segments running back along one line overlap.
    for (std::size_t s = 0; s < m; ++s) {
        const std::size_t t = (s + 1) % m;
        const Point& a = pts[s];
        const Point& b = end_of(s);
        const Point& c = end_of(t);
        const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        if (orient(a, b, c) == 0.0 && dot < 0.0)
            return std::unexpected(GeometryError{CrossingSegments{std::min(s, t), std::max(s, t)}});
    }

    // Sweep along the wider extent; only segments whose extents along it
    // overlap can meet.
    double xmin = pts[0].x, xmax = pts[0].x, ymin = pts[0].y, ymax = pts[0].y;
    for (const Point& p : pts) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    const bool along_x = xmax - xmin >= ymax - ymin;
    auto along = [&](const Point& p) { return along_x ? p.x : p.y; };
    auto across = [&](const Point& p) { return along_x ? p.y : p.x; };
    std::vector<SweepSegment> segs;
    segs.reserve(m);
    for (std::size_t s = 0; s < m; ++s) {
        const double u = along(pts[s]);
        const double v = along(end_of(s));
        segs.push_back({std::min(u, v), std::max(u, v), s});
    }
    std::sort(segs.begin(), segs.end(), [](const SweepSegment& a, const SweepSegment& b) {
        return a.lo < b.lo || (a.lo == b.lo && a.start < b.start);
    });
    for (std::size_t i = 0; i < m; ++i) {
        const SweepSegment& si = segs[i];
        const Point& a = pts[si.start];
        const Point& b = end_of(si.start);
        for (std::size_t j = i + 1; j < m && segs[j].lo <= si.hi; ++j) {
            const SweepSegment& sj = segs[j];
            if (neighbours(si.start, sj.start)) continue;
            const Point& c = pts[sj.start];
            const Point& d = end_of(sj.start);
            if (!intervals_overlap(across(a), across(b), across(c), across(d))) continue;
            if (segments_meet(a, b, c, d)) {
                return std::unexpected(GeometryError{
                    CrossingSegments{std::min(si.start, sj.start), std::max(si.start, sj.start)}});
            }
        }
    }
    return {};
}

}  // namespace

std::expected<void, GeometryError> check_contour(const Body& body) {
    if (body.panels.size() < 3) return {};
    const PointList pts = body_points(body);
    if (!all_finite(pts)) return {};

    if (!(twice_signed_area(pts) > 0.0)) return std::unexpected(GeometryError{ClockwiseContour{}});
    double reach = 0.0;
    if (auto ends = check_ends(pts, body.le_index, reach); !ends) return ends;
    if (auto fold = check_fold_back(body); !fold) return fold;
    const Point& first = pts.front();
    const Point& last = pts.back();
    const bool repeats = std::fabs(last.x - first.x) < 1e-10 && std::fabs(last.y - first.y) < 1e-10;
    return check_crossings(pts, repeats, reach);
}

std::expected<Body, GeometryError> analysis_body_new(const PointList& points) {
    auto body = body_new(points);
    if (!body) return body;
    if (auto checked = check_contour(*body); !checked) return std::unexpected(checked.error());
    return body;
}

}  // namespace kestrane::core
