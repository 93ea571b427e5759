#pragma once
// The full viscous set-up of a NACA section at an angle: body, node list,
// initial state with its factored inviscid system, and the set-up phase of the
// operating point (streamline wake, inviscid lift, stagnation point, stations
// of both sides and the wake, source-influence matrix). Built once per
// (section, points per side, angle) and kept for the test run; tests that
// change a state work on a copy. Header-only and free of the test framework.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"

namespace kestrane::testing {

struct ViscousFixture {
    core::Body body;
    core::PointList nodes;
    dorvo::SolverConfig config;
    dorvo::ViscousStart start;  // state after the set-up phase, and the set-up it started from

    const dorvo::ViscousState& state() const { return start.state; }
    const inviscid::InviscidSystem& system() const { return start.setup.system; }
};

// The configuration the Python module fills by default.
inline dorvo::SolverConfig default_viscous_config() { return dorvo::SolverConfig{}; }

// Set-up of any body at alpha_deg with `config`; throws std::runtime_error
// with the error text when the set-up fails.
inline std::unique_ptr<ViscousFixture> make_viscous_fixture(core::Body body, double alpha_deg,
                                                            const dorvo::SolverConfig& config) {
    core::PointList nodes = dorvo::panel_nodes(body);
    auto start = dorvo::init_viscous_state(nodes, alpha_deg, config);
    if (!start) throw std::runtime_error("viscous set-up failed: " + dorvo::viscous_error_display(start.error()));
    auto setup = dorvo::viscal_setup(start->state, start->setup, config);
    if (!setup) throw std::runtime_error("viscal set-up failed: " + dorvo::viscous_error_display(setup.error()));
    return std::make_unique<ViscousFixture>(
        ViscousFixture{std::move(body), std::move(nodes), config, std::move(*start)});
}

// The default set-up of a NACA 4-digit section (2 per_side - 1 points; 245 by
// default) at alpha_deg, built on first use and shared by all tests.
inline const ViscousFixture& naca_viscous(std::uint32_t designation, double alpha_deg,
                                          std::uint64_t per_side = 123) {
    static std::map<std::tuple<std::uint32_t, std::uint64_t, double>, std::unique_ptr<ViscousFixture>> cache;
    const auto key = std::make_tuple(designation, per_side, alpha_deg);
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    auto body = core::body_new(core::naca4_points(designation, per_side));
    if (!body) throw std::runtime_error("NACA body failed");
    auto fixture = make_viscous_fixture(std::move(*body), alpha_deg, default_viscous_config());
    return *cache.emplace(key, std::move(fixture)).first->second;
}

// The sections and angles the viscous tests run on.
struct ViscousCase {
    std::uint32_t designation;
    double alpha_deg;
};
inline constexpr ViscousCase kViscousCases[] = {{12, 0.0}, {12, 4.0}, {2412, 0.0}, {2412, 2.0}, {2412, 6.0}};

}  // namespace kestrane::testing
