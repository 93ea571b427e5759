/*
 * Checks that a body is large enough, for its chord and its distance from the origin, to be solved
 * inviscidly, and returns the first failed check as a ScaleError. check_inviscid_scale tests, in
 * order, each panel's length, the sharp edge's panels, the gap between the contour's ends, and the
 * round-off of the shortest panel. scale_error_display turns each error into a message asking for
 * a scaled-up or re-centred contour.
 */
#include "solver/inviscid_scale.hpp"

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "core/trailing_edge_form.hpp"

namespace kestrane::solver {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// What a refusal of a small contour asks for.
constexpr const char* kScaleUp = "contours are taken at unit chord: scale this one up";

// Any non-finite panel end makes the body fail, so that the checks below never compare NaN or
// infinite lengths.
bool finite_body(const core::Body& body) {
    for (const core::Panel& p : body.panels) {
        if (!std::isfinite(p.x1) || !std::isfinite(p.y1) || !std::isfinite(p.x2) || !std::isfinite(p.y2)) return false;
    }
    return true;
}

// Within the point tolerance here, but not at unit chord (chord c).
bool taken_for_a_point(double length, double c) {
    return length <= kPointTolerance && length > kPointTolerance * c;
}

}  // namespace

std::string scale_error_display(const ScaleError& error) {
    struct Visitor {
        std::string operator()(const PanelAtPointTolerance& e) const {
            std::ostringstream t;
            t << std::setprecision(3) << "Contour too small for the inviscid analysis: panel " << e.index << " is "
              << e.length << " long, and points within 1e-10 of each other are taken for one; " << kScaleUp;
            return t.str();
        }
        std::string operator()(const EdgePointAtPointTolerance& e) const {
            std::ostringstream t;
            t << std::setprecision(3)
              << "Contour too small for the inviscid analysis: the closed trailing edge needs edge panels longer "
                 "than 1e-09 (the shorter is "
              << e.edge_panel << " long); " << kScaleUp;
            return t.str();
        }
        std::string operator()(const EndsAtPointTolerance& e) const {
            std::ostringstream t;
            t << std::setprecision(3) << "Contour too small for the inviscid analysis: its ends, " << e.gap
              << " apart, are within 1e-10 of each other and taken for one point, but not at unit chord; "
              << kScaleUp;
            return t.str();
        }
        std::string operator()(const PanelBelowRoundOff& e) const {
            std::ostringstream t;
            t << std::setprecision(3) << "Contour too small for its distance from the origin: panel " << e.index
              << " is " << e.length << " long, and coordinates of magnitude " << e.magnitude
              << " round it off by more than 1e-3 of its length; move the contour to the origin or scale it up "
                 "to unit chord";
            return t.str();
        }
    };
    return std::visit(Visitor{}, error);
}

std::expected<void, ScaleError> check_inviscid_scale(const core::Body& body) {
    // An empty or non-finite body gets no error from this check.
    if (body.panels.empty() || !finite_body(body)) return {};
    const double c = core::body_chord(body);

    // The shortest panel is found in the same pass for the round-off test below.
    std::size_t shortest = 0;
    for (std::size_t i = 0; i < body.panels.size(); ++i) {
        const double l = body.panels[i].length;
        // The first such panel in contour order is the one reported.
        if (taken_for_a_point(l, c)) return std::unexpected(ScaleError{PanelAtPointTolerance{i, l}});
        if (l < body.panels[shortest].length) shortest = i;
    }

    const core::Panel& first = body.panels.front();
    const core::Panel& last = body.panels.back();
    // Only a sharp edge is tested: its check point lies at kEdgePointFraction of the shorter edge
    // panel from the edge.
    if (core::trailing_edge_form(body) == core::TrailingEdgeForm::Sharp) {
        const double edge_panel = std::fmin(first.length, last.length);
        if (taken_for_a_point(kEdgePointFraction * edge_panel, c)) {
            return std::unexpected(ScaleError{EdgePointAtPointTolerance{edge_panel}});
        }
    }

    const double gx = std::fabs(last.x2 - first.x1);
    const double gy = std::fabs(last.y2 - first.y1);
    const bool closed_here = gx < kPointTolerance && gy < kPointTolerance;
    const bool closed_at_unit_chord = gx < kPointTolerance * c && gy < kPointTolerance * c;
    // Ends that would be one point here but two points at unit chord would change whether the
    // contour counts as closed.
    if (closed_here && !closed_at_unit_chord) {
        return std::unexpected(ScaleError{EndsAtPointTolerance{std::hypot(gx, gy)}});
    }

    // Takes the largest absolute coordinate of the first panel's start and of every panel's end.
    double magnitude = std::fmax(std::fabs(first.x1), std::fabs(first.y1));
    for (const core::Panel& p : body.panels) {
        magnitude = std::fmax(magnitude, std::fmax(std::fabs(p.x2), std::fabs(p.y2)));
    }
    const double l = body.panels[shortest].length;
    // epsilon * magnitude is about the rounding step of coordinates that large; with magnitude 1e6
    // it is about 2.2e-10, so the shortest panel fails below 2.2e-10 / kRoundOffRatio.
    if (kEpsilon * magnitude > kRoundOffRatio * l) {
        return std::unexpected(ScaleError{PanelBelowRoundOff{shortest, l, magnitude}});
    }
    return {};
}

}  // namespace kestrane::solver
