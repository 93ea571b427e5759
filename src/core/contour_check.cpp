#include "core/contour_check.hpp"

#include "core/trailing_edge_form.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <utility>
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

// The fold-back rule over np panels whose unit tangents `tangent(i)` gives,
// with the leading edge at point le_index.
template <class Tangent>
std::expected<void, GeometryError> fold_back_of(std::size_t np, std::size_t le_index, Tangent tangent) {
    auto opposed = [&](std::size_t i, std::size_t j) {
        const Point a = tangent(i);
        const Point b = tangent(j);
        return a.x * b.x + a.y * b.y < -kClearlyOpposed;
    };
    for (std::size_t i = 0; i < np; ++i) {
        // An end panel that reaches the leading edge turns there as a nose does.
        if ((i == 0 && le_index == 1) || (i + 1 == np && le_index + 1 == np)) continue;
        const bool against_before = i == 0 || opposed(i - 1, i);
        const bool against_after = i + 1 == np || opposed(i, i + 1);
        if (against_before && against_after) {
            return std::unexpected(GeometryError{FoldedBack{i == 0 ? std::size_t{1} : i}});
        }
    }
    return {};
}

std::expected<void, GeometryError> check_fold_back(const Body& body) {
    return fold_back_of(body.panels.size(), body.le_index, [&](std::size_t i) {
        return Point{body.panels[i].tx, body.panels[i].ty};
    });
}

// A segment of the loop from point `start` to the next point, with its extent
// along the sweep axis.
struct SweepSegment {
    double lo, hi;
    std::size_t start;
};

// Pairs the pairwise sweep of check_crossings compares, per segment and in
// all, before it hands over to the status-line sweep.
constexpr std::size_t kPairsPerSegment = 64;
constexpr std::size_t kPairsFixed = 100000;

// The status-line sweep (Shamos and Hoey) over the m segments of the loop
// through `pts`, in O(m log m): the segments that the sweep line crosses are
// kept ordered across it; two segments can only meet first where they are
// next to each other in that order, so a segment is tested against its
// neighbours in the order when it enters and the two around it when it leaves.
// Points are taken in the sweep's own frame (u along, v across); events run in
// lexicographic order of (u, v), entries before exits at one point, so that
// segments that touch at a point are in the order together. `skip` (m for
// none) leaves one segment out. Returns the start points of a pair of
// segments that meet and are no `neighbours`, if there is one.
template <class Neighbours>
std::optional<std::pair<std::size_t, std::size_t>> status_sweep(const std::vector<Point>& uv, std::size_t m,
                                                                Neighbours neighbours, std::size_t skip) {
    const std::size_t n = uv.size();
    auto first_of = [&](std::size_t s) -> const Point& { return uv[s]; };
    auto second_of = [&](std::size_t s) -> const Point& { return uv[(s + 1) % n]; };
    auto before = [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    // left (entry) and right (exit) end of each segment in the sweep order
    auto left = [&](std::size_t s) -> const Point& {
        return before(second_of(s), first_of(s)) ? second_of(s) : first_of(s);
    };
    auto right = [&](std::size_t s) -> const Point& {
        return before(second_of(s), first_of(s)) ? first_of(s) : second_of(s);
    };
    struct Event {
        std::size_t segment;
        bool exit;
    };
    std::vector<Event> events;
    events.reserve(2 * m);
    for (std::size_t s = 0; s < m; ++s) {
        if (s == skip) continue;
        events.push_back({s, false});
        events.push_back({s, true});
    }
    auto point_of = [&](const Event& e) -> const Point& { return e.exit ? right(e.segment) : left(e.segment); };
    std::sort(events.begin(), events.end(), [&](const Event& a, const Event& b) {
        const Point& p = point_of(a);
        const Point& q = point_of(b);
        if (before(p, q)) return true;
        if (before(q, p)) return false;
        if (a.exit != b.exit) return !a.exit;
        return a.segment < b.segment;
    });

    // Which side of the existing segment t the entering segment s lies on: by
    // its entry point, then by its exit point when it enters on t's line, then
    // by index for collinear ones (those meet, and are tested as neighbours).
    auto above = [&](std::size_t t, std::size_t s) {
        const double o1 = orient(left(t), right(t), left(s));
        if (o1 != 0.0) return o1 > 0.0;
        const double o2 = orient(left(t), right(t), right(s));
        if (o2 != 0.0) return o2 > 0.0;
        return s > t;
    };
    std::size_t entering = m;
    auto below = [&](std::size_t a, std::size_t b) {
        if (a == b) return false;
        if (b == entering) return above(a, b);
        if (a == entering) return !above(b, a);
        return false;  // the set never compares two segments already in it
    };
    using Status = std::set<std::size_t, decltype(below)>;
    Status status(below);
    std::vector<typename Status::iterator> where(m, status.end());
    auto meet = [&](std::size_t s, std::size_t t) {
        return !neighbours(s, t) && segments_meet(first_of(s), second_of(s), first_of(t), second_of(t));
    };
    for (const Event& e : events) {
        const std::size_t s = e.segment;
        if (!e.exit) {
            entering = s;
            const auto it = status.insert(s).first;
            entering = m;
            where[s] = it;
            if (it != status.begin() && meet(*std::prev(it), s)) return std::pair{*std::prev(it), s};
            if (std::next(it) != status.end() && meet(s, *std::next(it))) return std::pair{s, *std::next(it)};
        } else {
            const auto it = where[s];
            if (it != status.begin() && std::next(it) != status.end()) {
                const std::size_t under = *std::prev(it);
                const std::size_t over = *std::next(it);
                if (meet(under, over)) return std::pair{under, over};
            }
            status.erase(it);
        }
    }
    return std::nullopt;
}

// check_crossings over every pair of segments, by the status-line sweep. A
// pair of neighbours that may meet elsewhere than at a shared point (the first
// and the last panel of a contour closed to within rounding, which the
// neighbour rule exempts) would upset the order of the sweep where they
// cross: the sweep then runs twice, once without each of them.
template <class Neighbours>
std::expected<void, GeometryError> check_crossings_by_status(const PointList& pts, std::size_t m,
                                                             Neighbours neighbours, bool along_x) {
    std::vector<Point> uv;
    uv.reserve(pts.size());
    for (const Point& p : pts) uv.push_back(along_x ? Point{p.x, p.y} : Point{p.y, p.x});
    const std::size_t n = pts.size();
    auto seg_meet = [&](std::size_t s, std::size_t t) {
        return segments_meet(uv[s], uv[(s + 1) % n], uv[t], uv[(t + 1) % n]);
    };
    std::vector<std::size_t> skips{m};
    for (std::size_t t : {m - 1, m - 2})
        if (t > 1 && neighbours(0, t) && seg_meet(0, t)) skips = {0, t};
    for (std::size_t skip : skips) {
        if (auto pair = status_sweep(uv, m, neighbours, skip)) {
            return std::unexpected(
                GeometryError{CrossingSegments{std::min(pair->first, pair->second), std::max(pair->first, pair->second)}});
        }
    }
    return {};
}

std::expected<void, GeometryError> check_crossings(const PointList& pts, bool repeats, double reach,
                                                   CrossingSweep how) {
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
    // Pairs compared before the sweep hands over to the status-line sweep: far
    // more than any ordinary contour needs (its segments overlap a few others
    // along the sweep), so that theirs keep the pair this sweep names.
    const std::size_t budget = how == CrossingSweep::StatusLine ? 0
                               : how == CrossingSweep::Pairs  ? std::numeric_limits<std::size_t>::max()
                                                              : kPairsPerSegment * m + kPairsFixed;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const SweepSegment& si = segs[i];
        const Point& a = pts[si.start];
        const Point& b = end_of(si.start);
        for (std::size_t j = i + 1; j < m && segs[j].lo <= si.hi; ++j) {
            if (++compared > budget) return check_crossings_by_status(pts, m, neighbours, along_x);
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
    // A base written out is analysed as the open contour without it, and checked as that.
    if (trailing_edge_form(body) == TrailingEdgeForm::Base) return check_contour(without_base(body));
    const PointList pts = body_points(body);
    if (!all_finite(pts)) return {};

    if (!(twice_signed_area(pts) > 0.0)) return std::unexpected(GeometryError{ClockwiseContour{}});
    double reach = 0.0;
    if (auto ends = check_ends(pts, body.le_index, reach); !ends) return ends;
    if (auto fold = check_fold_back(body); !fold) return fold;
    const Point& first = pts.front();
    const Point& last = pts.back();
    const bool repeats = std::fabs(last.x - first.x) < 1e-10 && std::fabs(last.y - first.y) < 1e-10;
    return check_crossings(pts, repeats, reach, CrossingSweep::Auto);
}

std::expected<void, GeometryError> check_crossings_of(const Body& body, CrossingSweep how) {
    if (body.panels.size() < 3) return {};
    if (trailing_edge_form(body) == TrailingEdgeForm::Base) return check_crossings_of(without_base(body), how);
    const PointList pts = body_points(body);
    const Point middle{(pts.front().x + pts.back().x) / 2.0, (pts.front().y + pts.back().y) / 2.0};
    double reach = 0.0;
    farthest_from(pts, middle, reach);
    const Point& first = pts.front();
    const Point& last = pts.back();
    const bool repeats = std::fabs(last.x - first.x) < 1e-10 && std::fabs(last.y - first.y) < 1e-10;
    return check_crossings(pts, repeats, reach, how);
}

std::expected<void, GeometryError> check_fold_back(const PointList& points) {
    const std::size_t n = points.size();
    if (n < 3) return {};
    std::size_t le = 0;
    for (std::size_t k = 1; k < n; ++k)
        if (points[k].x < points[le].x) le = k;
    return fold_back_of(n - 1, le, [&](std::size_t i) {
        // the unit tangent as body_new makes it
        const double dx = points[i + 1].x - points[i].x;
        const double dy = points[i + 1].y - points[i].y;
        const double len = std::sqrt(dx * dx + dy * dy);
        return Point{dx / len, dy / len};
    });
}

std::expected<void, GeometryError> check_finite(const PointList& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return std::unexpected(GeometryError{NonFiniteCoordinate{i, p.x, p.y}});
    }
    return {};
}

std::expected<Body, GeometryError> analysis_body_new(const PointList& points) {
    if (auto finite = check_finite(points); !finite) return std::unexpected(finite.error());
    auto body = body_new(points);
    if (!body) return body;
    if (auto checked = check_contour(*body); !checked) return std::unexpected(checked.error());
    return body;
}

}  // namespace kestrane::core
