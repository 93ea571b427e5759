#include "core/trailing_edge_form.hpp"

#include <cmath>

namespace kestrane::core {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Signed turn in (-pi, pi] from the direction of panel a to that of panel b.
double turn(const Panel& a, const Panel& b) {
    return std::atan2(a.tx * b.ty - a.ty * b.tx, a.tx * b.tx + a.ty * b.ty);
}

}  // namespace

TrailingEdgeForm trailing_edge_form(const Body& body) {
    if (body.panels.empty()) return TrailingEdgeForm::Open;
    const Panel& first = body.panels.front();
    const Panel& last = body.panels.back();
    const bool repeats = std::fabs(last.x2 - first.x1) < 1e-10 && std::fabs(last.y2 - first.y1) < 1e-10;
    if (!repeats) return TrailingEdgeForm::Open;
    const std::size_t np = body.panels.size();
    if (np < 4) return TrailingEdgeForm::Sharp;

    const double at_last = turn(body.panels[np - 2], last);
    double at_first = turn(last, first);
    // A cusp turns by pi, which rounding may give as -pi.
    if (at_first < 0.0) at_first += kTwoPi;
    return at_first - at_last < kSharpEdgeTurnExcess ? TrailingEdgeForm::Base : TrailingEdgeForm::Sharp;
}

Body without_base(const Body& body) {
    Body open;
    open.name = body.name;
    const std::size_t kept = body.panels.size() > 0 ? body.panels.size() - 1 : 0;
    open.panels.assign(body.panels.begin(), body.panels.begin() + static_cast<std::ptrdiff_t>(kept));
    open.te_panel_end = kept > 0 ? kept - 1 : 0;
    open.te_panel_start = body.te_panel_start;
    open.le_index = body.le_index;
    return open;
}

}  // namespace kestrane::core
