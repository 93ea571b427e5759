// The mixed-mode march with the transition stations held: whatever the
// transition check finds, the side keeps the transition station it is given
// and the flow types that go with it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dorvo/march.hpp"
#include "support/viscous_fixture.hpp"

namespace {

using kestrane::dorvo::march_mixed_mode;
using kestrane::dorvo::MarchFlow;
using kestrane::dorvo::MarchSide;
using kestrane::dorvo::MarchResult;
using kestrane::dorvo::mrchue;
using kestrane::dorvo::SideStation;
using kestrane::dorvo::TeTriple;
using kestrane::dorvo::ViscousState;

TEST(MarchHoldTransition, KeepsTheGivenTransitionStationAndItsFlowTypes) {
    const auto& fx = kestrane::testing::naca_viscous(12, 4.0);
    ViscousState st = fx.state();
    const double re = fx.config.reynolds;
    const double ncrit = fx.config.ncrit;
    auto& up = st.stations_upper;
    const TeTriple te{0.0, 0.0, 0.03};
    const MarchSide side{1, up.size(), st.nbl_upper, st.iblte_upper, te, st.te_gap_normal};
    const MarchFlow flow{re, ncrit, 1.0};
    const MarchResult direct = mrchue(up, side, flow);
    const MarchResult free = march_mixed_mode(up, side, direct.itran, flow);
    ASSERT_LT(free.itran + 3, st.iblte_upper) << "natural transition well ahead of the trailing edge";
    ASSERT_GT(free.itran, 6u);
    const std::vector<SideStation> marched = up;

    // one station before and after the natural one, and the natural one itself
    for (const std::size_t held : {free.itran - 1, free.itran, free.itran + 1}) {
        std::vector<SideStation> s = marched;
        const MarchResult r = march_mixed_mode(s, side, held, flow, 0.0, {true, true});
        EXPECT_EQ(r.itran, held);
        for (std::size_t i = 1; i < st.nbl_upper; ++i) {
            const bool turbulent = i + 1 >= held;
            EXPECT_EQ(s[i].is_turbulent, turbulent) << "held " << held << " station " << i;
            EXPECT_EQ(s[i].is_laminar, !turbulent) << "held " << held << " station " << i;
            ASSERT_TRUE(std::isfinite(s[i].theta) && std::isfinite(s[i].dstar) && std::isfinite(s[i].ue));
        }
        if (held <= free.itran) {
            // the transition lies in the held station's interval, or at its end
            // when the check finds none there (held upstream of the natural one);
            // held downstream, the interval starts already beyond Ncrit
            EXPECT_GT(r.xi_tr, s[held - 2].xi) << held;
            EXPECT_LE(r.xi_tr, s[held - 1].xi) << held;
        }

        // without the hold the march moves the transition back to where the check puts it
        std::vector<SideStation> t = marched;
        const MarchResult f = march_mixed_mode(t, side, held, flow);
        EXPECT_EQ(f.itran, free.itran) << held;
    }
}

}  // namespace
