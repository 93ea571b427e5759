/*
 * Tests for checking a viscous solver configuration, formatting viscous errors, and converting
 * stations between the solver's layouts. A configuration is checked field by field, and the first
 * failing field decides the message; `validation_text` turns that into a string so a whole table
 * of cases can be compared. The station tests build a short `SideStation` list by hand and check
 * that `build_bl_stations` takes each station's regime from its index, applies floors and
 * subtracts the wake gap. They then check that `store_bl_stations` reverses those changes. The
 * last tests use a small `ViscousState` to follow surface speeds through the node maps into
 * `q_vis`, `gamma` and the mass defect.
 */
#include "dorvo/canonical_state.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/fault.hpp"
#include "support/fresh_workspace.hpp"

namespace kestrane::dorvo {
namespace {

// Quiet NaN and infinity, used to check that non-finite fields are caught by the same range tests
// as out-of-range finite ones.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives an empty string when `validate_config` succeeds, and otherwise the displayed error, so
// that a passing case and a failing case compare the same way.
std::string validation_text(const SolverConfig& config) {
    auto r = validate_config(config);
    if (r) return "";
    return viscous_error_display(r.error());
}

struct ValidationCase {
    const char* name;
    // A plain function pointer, so each table entry can be a captureless lambda that edits a
    // default configuration in place.
    void (*change)(SolverConfig&);
    const char* message;  // "" when the configuration passes
};

// The rows with two bad fields fix the order of the checks: Reynolds number, then Mach, Ncrit,
// max_iterations, tolerance, xstrip_upper, xstrip_lower. A NaN tolerance passes, while a NaN Mach
// number or strip position fails.
TEST(ViscousConfig, ValidationTableInOrder) {
    const ValidationCase cases[] = {
        {"defaults", [](SolverConfig&) {}, ""},
        {"reynolds 0", [](SolverConfig& c) { c.reynolds = 0.0; }, "Reynolds number must be positive"},
        {"reynolds negative", [](SolverConfig& c) { c.reynolds = -1.0; }, "Reynolds number must be positive"},
        {"reynolds inf", [](SolverConfig& c) { c.reynolds = kInf; }, "Reynolds number must be positive"},
        {"reynolds -inf", [](SolverConfig& c) { c.reynolds = -kInf; }, "Reynolds number must be positive"},
        {"reynolds 1e10", [](SolverConfig& c) { c.reynolds = 1e10; }, ""},
        {"reynolds just above 1e10", [](SolverConfig& c) { c.reynolds = std::nextafter(1e10, kInf); },
         "Reynolds number must be at most 1e10"},
        {"reynolds 1e300 and mach 2 reports reynolds", [](SolverConfig& c) { c.reynolds = 1e300; c.mach = 2.0; },
         "Reynolds number must be at most 1e10"},
        {"reynolds 0 and mach 2 reports only reynolds",
         [](SolverConfig& c) { c.reynolds = 0.0; c.mach = 2.0; }, "Reynolds number must be positive"},
        {"mach 1", [](SolverConfig& c) { c.mach = 1.0; }, "Mach number must be in [0, 1)"},
        {"mach negative", [](SolverConfig& c) { c.mach = -0.01; }, "Mach number must be in [0, 1)"},
        {"mach 0.99", [](SolverConfig& c) { c.mach = 0.99; }, ""},
        {"mach NaN", [](SolverConfig& c) { c.mach = kNaN; }, "Mach number must be in [0, 1)"},
        {"mach 2 and ncrit -1 reports mach", [](SolverConfig& c) { c.mach = 2.0; c.ncrit = -1.0; },
         "Mach number must be in [0, 1)"},
        {"ncrit negative", [](SolverConfig& c) { c.ncrit = -0.5; }, "Ncrit must be non-negative"},
        {"ncrit 0", [](SolverConfig& c) { c.ncrit = 0.0; }, ""},
        {"max_iterations 0", [](SolverConfig& c) { c.max_iterations = 0; }, "max_iterations must be non-zero"},
        {"max_iterations 0 and tolerance 0 reports iterations",
         [](SolverConfig& c) { c.max_iterations = 0; c.tolerance = 0.0; }, "max_iterations must be non-zero"},
        {"tolerance 0", [](SolverConfig& c) { c.tolerance = 0.0; }, "tolerance must be positive"},
        {"tolerance NaN passes", [](SolverConfig& c) { c.tolerance = kNaN; }, ""},
        {"xstrip_upper 1", [](SolverConfig& c) { c.xstrip_upper = 1.0; }, ""},
        {"xstrip_upper 0", [](SolverConfig& c) { c.xstrip_upper = 0.0; }, ""},
        {"xstrip_upper 1.01", [](SolverConfig& c) { c.xstrip_upper = 1.01; }, "xstrip_upper must be in [0, 1]"},
        {"xstrip_upper NaN", [](SolverConfig& c) { c.xstrip_upper = kNaN; }, "xstrip_upper must be in [0, 1]"},
        {"xstrip_upper and lower bad reports upper",
         [](SolverConfig& c) { c.xstrip_upper = -1.0; c.xstrip_lower = 2.0; }, "xstrip_upper must be in [0, 1]"},
        {"xstrip_lower -0.1", [](SolverConfig& c) { c.xstrip_lower = -0.1; }, "xstrip_lower must be in [0, 1]"},
        {"xstrip_lower NaN", [](SolverConfig& c) { c.xstrip_lower = kNaN; }, "xstrip_lower must be in [0, 1]"},
        {"wake_length and re_type untested", [](SolverConfig& c) { c.wake_length = -3.0; c.re_type = 200; }, ""},
    };
    // Each case starts from a fresh default configuration, so one row's change never carries over
    // to the next.
    for (const ValidationCase& tc : cases) {
        SolverConfig config;
        tc.change(config);
        EXPECT_EQ(validation_text(config), tc.message) << tc.name;
    }
}

// A Reynolds number or Ncrit that is not a number would otherwise run the
// whole iteration on NaN boundary-layer values; both fail their test.
TEST(ViscousConfig, NaNReynoldsAndNcritFailTheirTests) {
    SolverConfig c;
    c.reynolds = kNaN;
    // Mach 5 would fail its own check; the Reynolds message shows that the NaN Reynolds number is
    // caught first.
    c.mach = 5.0;
    EXPECT_EQ(validation_text(c), "Reynolds number must be positive");
    SolverConfig d;
    d.ncrit = kNaN;
    EXPECT_EQ(validation_text(d), "Ncrit must be non-negative");
    // An infinite one fails the same test: it would give NaN forces reported as a success.
    SolverConfig e;
    e.reynolds = kInf;
    EXPECT_EQ(validation_text(e), "Reynolds number must be positive");
}

TEST(ViscousConfig, ErrorDisplayAndReTypeCode) {
    EXPECT_EQ(viscous_error_display(Message{"abc"}), "abc");
    EXPECT_EQ(viscous_error_display(InviscidSolver{"xyz"}), "inviscid solver error: xyz");
    // The value is printed with two decimals and no exponent sign or padding: 8.4e10 appears as
    // "8.40e10".
    EXPECT_EQ(viscous_error_display(EffectiveReynoldsTooLarge{8.4e10}),
              "Effective Reynolds number 8.40e10 is above 1e10: the lift is too close to 0 for a Reynolds number "
              "that varies with it");
    EXPECT_EQ(viscous_error_display(NonFiniteState{89, NonFiniteQuantity::Residual}),
              "Viscous iteration broke down: pass 89 gave a non-finite residual");
    EXPECT_EQ(viscous_error_display(NonFiniteState{1, NonFiniteQuantity::Stations}),
              "Viscous iteration broke down: pass 1 gave a non-finite boundary-layer state");
    EXPECT_EQ(viscous_error_display(NonFiniteState{100, NonFiniteQuantity::Forces}),
              "Viscous iteration broke down: pass 100 gave a non-finite force");
    // An inviscid error is wrapped as `InviscidSolver`, and its display is the inviscid message
    // with a prefix.
    const ViscousError e = from_inviscid_error(inviscid::TooFewPoints{7});
    ASSERT_TRUE(std::holds_alternative<InviscidSolver>(e));
    EXPECT_EQ(viscous_error_display(e), "inviscid solver error: Insufficient points: need at least 10, got 7");
    // Codes 1 to 3 map to 0 to 2; every other code tested, including 0 and 255, falls back to 0.
    EXPECT_EQ(re_type_code(1), 0);
    EXPECT_EQ(re_type_code(2), 1);
    EXPECT_EQ(re_type_code(3), 2);
    EXPECT_EQ(re_type_code(0), 0);
    EXPECT_EQ(re_type_code(4), 0);
    EXPECT_EQ(re_type_code(255), 0);
}

// A station with x equal to xi, a non-zero panel, and a mass equal to ue times dstar. The test
// that counts active stations relies on the non-zero panel to tell these stations from blank ones.
SideStation plain_station(double xi, double ue, double theta, double dstar) {
    SideStation s;
    s.xi = xi;
    s.x = xi;
    s.panel = 3;
    s.ue = ue;
    s.theta = theta;
    s.dstar = dstar;
    s.mass = ue * dstar;
    return s;
}

// Each station is given a value that one floor or rule in the conversion must change, so each
// expected value below traces back to one rule.
TEST(StationConversion, FloorsAndRegimes) {
    // stations 0..5 with iblte = 3, itran = 3: 1 laminar, 2..3 turbulent, 4..5 wake
    std::vector<SideStation> st;
    st.push_back(plain_station(0.0, 0.0, 0.0, 0.0));
    st.push_back(plain_station(0.01, -0.5, 1e-4, 2.2e-4));
    st.back().ctau = 4.0;  // laminar: ctau slot ignored
    st.back().ampl = -2.0;
    st.push_back(plain_station(0.02, 0.0, 1e-4, 2.2e-4));
    st.back().ctau = 0.0;
    st.push_back(plain_station(0.03, 0.9, 1e-4, 2.2e-4));
    st.back().ctau = 0.05;
    st.push_back(plain_station(0.04, 0.9, 0.05, 0.1));
    st.back().dw = 0.04;
    st.back().ctau = 0.02;
    st.push_back(plain_station(0.05, 0.9, 0.05, 0.01));
    st.back().dw = 0.04;  // gap larger than dstar: floor
    st.back().ctau = 0.02;

    // Regimes are returned only for stations 1 onward, so 6 stations give 5 regimes and a single
    // station gives none.
    const auto regimes = classify_station_regimes(st, 3, 3);
    ASSERT_EQ(regimes.size(), 5u);
    EXPECT_EQ(regimes[0], bl::FlowType::Laminar);
    EXPECT_EQ(regimes[1], bl::FlowType::Turbulent);
    EXPECT_EQ(regimes[2], bl::FlowType::Turbulent);
    EXPECT_EQ(regimes[3], bl::FlowType::Wake);
    EXPECT_EQ(regimes[4], bl::FlowType::Wake);
    EXPECT_TRUE(classify_station_regimes(std::span<const SideStation>(st.data(), 1), 3, 3).empty());

    // The station count must not exceed the list length. Here iblte and itran are both 3, and the
    // two trailing numbers are left as in the other calls.
    const auto b = build_bl_stations(st, st.size(), 3, 3, 0.0, 1e6);
    ASSERT_EQ(b.size(), st.size());
    // The speed becomes its magnitude (-0.5 gives 0.5). A laminar station's ctau slot is reset to
    // 0.03, and its negative amplification is raised to 0.
    EXPECT_EQ(b[1].ue, 0.5);
    EXPECT_EQ(b[1].ctau, 0.03);
    EXPECT_EQ(b[1].ampl, 0.0);
    EXPECT_TRUE(b[1].is_laminar);
    EXPECT_FALSE(b[1].is_turbulent);
    // A zero speed is raised to 1e-9, and a zero ctau on a turbulent station is raised to 1e-7.
    EXPECT_EQ(b[2].ue, 1e-9);
    EXPECT_EQ(b[2].ctau, 1e-7);
    EXPECT_TRUE(b[2].is_turbulent);
    EXPECT_FALSE(b[2].is_laminar);
    EXPECT_EQ(b[3].ctau, 0.05);
    EXPECT_FALSE(b[3].is_wake);
    EXPECT_TRUE(b[4].is_wake);
    EXPECT_TRUE(b[4].is_turbulent);
    EXPECT_FALSE(b[4].is_laminar);
    // On a wake station the gap is taken out of dstar: 0.1 - 0.04 gives 0.06. At station 5, 0.01 -
    // 0.04 is negative, so dstar is held at 1e-12. Station 0's zero theta gets the same floor.
    EXPECT_DOUBLE_EQ(b[4].dstar, 0.06);
    EXPECT_EQ(b[5].dstar, 1e-12);
    EXPECT_EQ(b[0].theta, 1e-12);
    // secondary values came from the closures with the regime of the index
    EXPECT_NEAR(b[4].h, 0.06 / 0.05, 1e-12);
    EXPECT_GT(b[3].cf, 0.0);

    // the flags of the station itself play no part
    std::vector<SideStation> flagged = st;
    // Every station is marked both wake and laminar. The results must still match the unflagged
    // run, because the regime comes from the station's index alone.
    for (SideStation& s : flagged) {
        s.is_wake = true;
        s.is_laminar = true;
    }
    const auto bf = build_bl_stations(flagged, flagged.size(), 3, 3, 0.0, 1e6);
    for (std::size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(bf[i].is_wake, b[i].is_wake) << i;
        EXPECT_EQ(bf[i].cf, b[i].cf) << i;
    }

    // storing back: the wake gap returns to dstar, ctau takes ampl on laminar stations
    std::vector<SideStation> back = st;
    // Storing adds the gap back (0.06 + 0.04 = 0.1) and keeps dw. It leaves ue_inv and panel
    // unchanged and copies the derived values such as hk, cf_rt and mass.
    store_bl_stations(back, b);
    EXPECT_DOUBLE_EQ(back[4].dstar, 0.1);
    EXPECT_EQ(back[4].dw, 0.04);
    // A laminar station keeps its amplification in the ctau slot, so the floored ampl of 0
    // replaces the 4.0 that was there.
    EXPECT_EQ(back[1].ctau, 0.0);  // ampl floored at 0
    EXPECT_EQ(back[1].ue, 0.5);
    EXPECT_EQ(back[1].ue_inv, st[1].ue_inv);
    EXPECT_EQ(back[1].panel, 3);
    EXPECT_EQ(back[3].ctau, 0.05);
    EXPECT_EQ(back[3].dw, 0.0);
    EXPECT_EQ(back[3].hk, b[3].hk);
    EXPECT_EQ(back[3].deriv.cf_rt, b[3].deriv.cf_rt);
    EXPECT_EQ(back[3].mass, b[3].mass);
    EXPECT_TRUE(back[5].is_wake);

    // Asking for one station more than the list holds is an internal fault, not a silent read past
    // the end.
    EXPECT_THROW(build_bl_stations(st, st.size() + 1, 3, 3, 0.0, 1e6), InternalFault);

    // shorter BlStation list stores only as far as it reaches
    std::vector<SideStation> partial = st;
    // Only the first two stations are overwritten; station 2 keeps its original zero speed, not
    // the floored 1e-9.
    store_bl_stations(partial, std::span<const bl::BlStation>(b.data(), 2));
    EXPECT_EQ(partial[2].ue, st[2].ue);
}

// Here iblte is 2, so station 3 is in the wake. The single output field holds ampl on laminar
// stations and ctau on turbulent ones.
TEST(StationConversion, OutputStations) {
    std::vector<SideStation> st{plain_station(0, 0, 0, 0), plain_station(0.01, 0.7, 1e-4, 2.4e-4),
                                plain_station(0.02, 0.8, 1e-4, 1.6e-4), plain_station(0.03, 0.8, 2e-4, 3e-4)};
    st[1].ampl = 1.5;
    st[2].ctau = 0.07;
    st[3].dw = 0.01;
    st[3].ctau = 0.02;
    st[3].dstar = 0.0103;
    const auto b = build_bl_stations(st, 4, 2, 3, 0.0, 1e6);
    const auto o = to_output_stations(b);
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[1].ctau_or_ampl, 1.5);
    EXPECT_EQ(o[2].ctau_or_ampl, 0.07);
    // No inviscid speed, y or alpha sensitivity is filled in here: ue_inv repeats ue, and the
    // other two are zero.
    EXPECT_EQ(o[1].ue_inv, o[1].ue);
    EXPECT_EQ(o[1].y, 0.0);
    EXPECT_EQ(o[1].ue_inv_d_alpha, 0.0);
    // The output dstar has the gap taken out: 0.0103 - 0.01 gives 3e-4, with dw reported next to
    // it.
    EXPECT_DOUBLE_EQ(o[3].dstar, 3e-4);
    EXPECT_EQ(o[3].dw, 0.01);
    EXPECT_TRUE(o[3].is_wake);
    EXPECT_EQ(o[2].deriv.de_dstar, b[2].deriv.de_dstar);
    EXPECT_EQ(o[2].h, b[2].h);
    EXPECT_EQ(o[2].hk, b[2].hk);
}

// Eight stations, of which the first five are filled and the last three are default, all-zero
// stations.
TEST(StationConversion, ActiveStationCount) {
    std::vector<SideStation> st(8);
    for (std::size_t i = 0; i < 5; ++i) st[i] = plain_station(0.01 * double(i), 0.5, 1e-4, 2e-4);
    // last three all-zero surface stations are dropped ...
    EXPECT_EQ(active_station_count(st, 2), 5u);
    // ... but never below min(size, nbl)
    EXPECT_EQ(active_station_count(st, 7), 7u);
    EXPECT_EQ(active_station_count(st, 100), 8u);
    // a NaN counts as blank; a wake station or a non-zero panel does not
    st[7].theta = kNaN;
    EXPECT_EQ(active_station_count(st, 0), 5u);
    st[7].is_wake = true;
    EXPECT_EQ(active_station_count(st, 0), 8u);
    st[7].is_wake = false;
    st[7].panel = 9;
    EXPECT_EQ(active_station_count(st, 0), 8u);
    EXPECT_EQ(active_station_count({}, 4), 0u);
}

// A state of 6 nodes and 2 wake points with ist = 2.
ViscousState small_state() {
    // Six surface nodes plus two wake points, so node-indexed arrays such as `q_vis` span 8
    // entries. Station 0 maps to -1 on both sides.
    ViscousState s;
    s.x = {1, 0.5, 0, 0.1, 0.5, 1};
    s.y = {0, 0.1, 0, -0.05, -0.1, 0};
    s.q_inv_d_alpha = {1, 2, 3, 4, 5, 6};
    s.wake_x = {1.1, 1.5};
    s.wake_y = {0, 0};
    s.ist = 2;
    // Upper stations 1 to 3 run toward node 0. Entries 4 and 5 on both sides point at the wake
    // points 6 and 7, but only the lower side uses them, because nbl_upper is 4.
    s.station_node_upper = {-1, 2, 1, 0, 6, 7};
    s.station_node_lower = {-1, 3, 4, 5, 6, 7};
    s.nbl_upper = 4;
    s.iblte_upper = 3;
    s.iblte_lower = 3;
    s.nbl_lower = 6;
    s.stations_upper.resize(6);
    s.stations_lower.resize(6);
    for (std::size_t i = 0; i < 6; ++i) {
        s.stations_upper[i].ue = 10.0 + double(i);
        s.stations_upper[i].dstar = 0.1 * double(i);
        s.stations_lower[i].ue = 20.0 + double(i);
        s.stations_lower[i].dstar = 0.2 * double(i);
        s.stations_upper[i].mass = -1.0;
        s.stations_lower[i].mass = -1.0;
    }
    return s;
}

TEST(StationConversion, NodeSpeedVorticityAndMass) {
    ViscousState s = small_state();
    // Upper stations give +ue at their node and lower stations give -ue. For example, lower
    // station 1 at node 3 gives -21, and upper station 3 at node 0 gives 13.
    set_node_speed_from_ue(s);
    ASSERT_EQ(s.q_vis.size(), 8u);
    EXPECT_EQ(s.q_vis[2], 11.0);
    EXPECT_EQ(s.q_vis[1], 12.0);
    EXPECT_EQ(s.q_vis[0], 13.0);
    EXPECT_EQ(s.q_vis[3], -21.0);
    EXPECT_EQ(s.q_vis[5], -23.0);
    EXPECT_EQ(s.q_vis[6], -24.0);  // wake from the lower side; upper wake copies lie beyond nbl_upper
    EXPECT_EQ(s.q_vis[7], -25.0);

    // `gamma` covers only the 6 surface nodes and copies `q_vis` there. `gamma_d_alpha` copies
    // `q_inv_d_alpha`, and where that array is shorter the missing entries become zero.
    set_vorticity_from_node_speed(s);
    ASSERT_EQ(s.gamma.size(), 6u);
    EXPECT_EQ(s.gamma[3], -21.0);
    EXPECT_EQ(s.gamma_d_alpha[4], 5.0);
    s.q_inv_d_alpha.resize(3);
    set_vorticity_from_node_speed(s);
    EXPECT_EQ(s.gamma_d_alpha[4], 0.0);

    // Mass is ue times dstar on the stations each side actually uses. Station 0 and the upper wake
    // copies beyond nbl_upper keep the -1 sentinel.
    recompute_mass(s);
    EXPECT_EQ(s.stations_upper[0].mass, -1.0);
    // Upper station 3 has dstar 0.3 and ue 13, so its mass is 3.9. Lower station 5 gives 1.0 × 25
    // = 25.
    EXPECT_DOUBLE_EQ(s.stations_upper[3].mass, 0.1 * 3 * 13.0);
    EXPECT_EQ(s.stations_upper[4].mass, -1.0);  // wake copy left alone
    EXPECT_DOUBLE_EQ(s.stations_lower[5].mass, 0.2 * 5 * 25.0);

    // a map entry past station 0 that is -1 is a fault, not an index
    ViscousState bad = small_state();
    bad.station_node_lower[2] = -1;
    EXPECT_THROW(set_node_speed_from_ue(bad), InternalFault);
    // a node beyond q_vis is skipped
    ViscousState far = small_state();
    // Lower station 5 normally writes node 7. With its node at 99, outside `q_vis`, the entry is
    // skipped and node 7 stays at its initial 0.
    far.station_node_lower[5] = 99;
    set_node_speed_from_ue(far);
    EXPECT_EQ(far.q_vis[7], 0.0);
}

}  // namespace
}  // namespace kestrane::dorvo
