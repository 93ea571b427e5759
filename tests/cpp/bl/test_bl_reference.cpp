// Reference values of the boundary-layer closures, the station variables and
// the residuals of an interval, worked out independently from the closure
// formulas in plain double arithmetic. The finite-difference checks cannot
// see a constant that scales a value and its derivatives alike, or a branch
// that picks the wrong formula; these tables pin both.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "bl/bldif.hpp"
#include "bl/closures.hpp"
#include "bl/station.hpp"
#include "bl_fixture.hpp"
#include "support/scoped_env.hpp"

using namespace kestrane::bl;
using kestrane::test::bl::make_station;

namespace {

// The references are plain double arithmetic, so agreement is expected to within 1e-12 relative,
// about 4500 ulps of the wanted value.
constexpr double kRel = 1e-12;
// close_to returns success for a NaN want before it looks at got, so any computed value passes
// there, even NaN.
constexpr double kSkip = NAN;  // entry not pinned by the table

::testing::AssertionResult close_to(double got, double want, double rel = kRel) {
    if (std::isnan(want)) return ::testing::AssertionSuccess();
    // For a zero want the allowed difference rel*|want| is 0, so got must be exactly zero. Signed
    // zeros still match each other, because 0.0 - (-0.0) has magnitude 0.
    if (std::fabs(got - want) <= rel * std::fabs(want)) return ::testing::AssertionSuccess();
    // Because the relative difference divides by want, it prints as infinite when want is zero and
    // got is not.
    return ::testing::AssertionFailure() << "got " << got << ", want " << want << " (relative difference "
                                         << (got - want) / want << ")";
}

// Each of the four parts is compared on its own, so one call can report several mismatches, each
// tagged with what and the part's name.
void expect_closure(const ClosureValue& got, const std::array<double, 4>& want, const std::string& what) {
    EXPECT_TRUE(close_to(got.value, want[0])) << what << " value";
    EXPECT_TRUE(close_to(got.d_hk, want[1])) << what << " d_hk";
    EXPECT_TRUE(close_to(got.d_rt, want[2])) << what << " d_rt";
    EXPECT_TRUE(close_to(got.d_msq, want[3])) << what << " d_msq";
}

// One input point (hk, rt, msq) evaluated by the two laminar closures and the turbulent Cf, with a
// value, d_hk, d_rt, d_msq array for each.
struct ClosureRef {
    const char* name;
    double hk, rt, msq;
    std::array<double, 4> lam_cf, turb_cf, lam_di;  // value, d_hk, d_rt, d_msq
};

// Each row is picked to reach the branch its name gives. For example, rt = 15 gives ln Rtheta of
// about 2.71, below the 3 the row says is held. The laminar rows' d_msq is 0 in every row.
const ClosureRef kClosures[] = {
    {"all lower branches", 2.6, 500.0, 0.2,
     {0.000845044611111111, -0.0012926351697530865, -1.690089222222222e-06, 0.0},
     {0.0007211042041237567, -0.0012698789284692194, -6.128100493990684e-07, -3.9874921098482926e-05},
     {0.0004400908394847793, -0.00010249972654734721, -8.801816789695586e-07, 0.0}},
    {"Di upper branch", 4.7, 900.0, 0.1,
     {-7.052194931773881e-05, -2.8482309086556533e-05, 7.835772146415423e-08, 0.0},
     {-0.00018662312990443922, -5.8327118913096315e-05, -9.430253664303577e-09, 1.9128466490422785e-05},
     {0.0002291373429281926, -2.4408145086930903e-06, -2.545970476979918e-07, 0.0}},
    {"Cf upper branch", 6.3, 300.0, 0.0,
     {-0.00022345679012345684, 1.3717421124828534e-05, 7.448559670781895e-07, 0.0},
     {-0.000217217819497995, -4.727420503515163e-06, -5.21693753690129e-09, 2.1878290075906535e-05},
     {0.0006644860432869114, -2.0063347183694324e-05, -2.214953477623038e-06, 0.0}},
    {"ln Rtheta held at 3", 1.2, 15.0, 0.0,
     {0.17048966363636361, -0.2018186046831956, -0.011365977575757575, 0.0},
     {0.03477702811295887, -0.049110053595270084, -0.0016322553706694441, -0.001029319755291721},
     {0.053157886989945946, -0.07731013515882239, -0.003543859132663063, 0.0}},
    {"exponent held at -20", 16.0, 2000.0, 0.3,
     {-2.87476370510397e-05, 1.0355880660803815e-07, 1.4373818525519849e-08, 0.0},
     {-0.00021368288951207089, -3.509433477329138e-13, -9.133755950547231e-17, 2.0158763178749623e-05},
     {7.380927835051546e-05, -1.275374641300883e-06, -3.690463917525773e-08, 0.0}},
};

// Input and expected result of amplification_rate(hk, theta, rt). The r in each row's name is that
// row's value of the ramp variable.
struct RateRef {
    const char* name;
    double hk, theta, rt;
    std::array<double, 4> want;  // rate, d/dhk, d/dtheta, d/drt
};

// The only full-ramp row has d/drt = 0, while each row inside the ramp has a nonzero rt
// derivative.
const RateRef kRates[] = {
    {"inside the onset ramp (r = 0.538)", 2.9, 0.0003, 85.0, {13.68498840862762, 191.96278150849153,
        -45616.628028758736, 1.1705646835487975}},
    {"full ramp (r = 3.266)", 2.5, 0.0002, 2000.0, {7.412199577252096, 31.054141507751027, -37060.99788626048, 0.0}},
    {"near separation, inside the ramp (r = 0.508)", 3.8, 0.0004, 40.0, {30.80119221282571, 157.5013136490772,
        -77002.98053206428, 6.129145748363094}},
    {"attached, inside the ramp (r = 0.536)", 2.2, 0.00015, 5000.0, {5.429503699506041, 79.49461955625708,
        -36196.691330040274, 0.00794721316901098}},
};

// Arguments and the nine outputs of interval_amplification_rate for one interval between two
// laminar stations.
struct IntervalRateRef {
    const char* name;
    std::array<double, 9> args;  // hk1, t1, rt1, a1, hk2, t2, rt2, a2, ncrit
    std::array<double, 9> want;  // ax, ax_hk1, ax_t1, ax_rt1, ax_a1, ax_hk2, ax_t2, ax_rt2, ax_a2
};

// In every row ax_a1 equals ax_a2, and both are 0 in the row whose mean N is above ncrit. The
// upstream-rate-zero row also has ax_hk1 = ax_rt1 = 0, while ax_t1 stays nonzero.
const IntervalRateRef kIntervalRates[] = {
    {"both in the ramp, far below ncrit",
     {2.9, 0.0003, 85.0, 2.0, 3.1, 0.00033, 70.0, 2.4, 9.0},
     {20.561656449638043, 63.881245343778254, -15180.270810599193, 0.3895397282375547, 6.54334483313828e-08,
         106.65768145624813, -48507.8036559342, 1.140028893809289, 6.54334483313828e-08}},
    {"near-critical term",
     {2.5, 0.0002, 2000.0, 8.7, 2.7, 0.00022, 2300.0, 8.95, 9.0},
     {13.161762851905982, 8.840839586782165, -10893.312462345855, 0.0, 1.4379706391580032, 45.65787149149307,
         -49923.183451985504, 0.0, 1.4379706391580032}},
    {"mean N above ncrit",
     {3.8, 0.0004, 300.0, 9.1, 3.9, 0.00042, 320.0, 9.3, 9.0},
     {62.866531447875424, 17.695035541125982, -78013.04330411316, 0.0, 0.0, 15.803748661226278, -75384.08125292897,
         0.0, 0.0}},
    {"upstream rate zero",
     {2.6, 0.0002, 50.0, 3.0, 2.6, 0.00021, 400.0, 3.5, 9.0},
     {7.943917933591279, 0.0, -2.4522946132522995e-05, 0.0, 1.005440791433443e-07, 37.91587732774912,
         -37828.18061279375, 0.0, 1.005440791433443e-07}},
};

}  // namespace

TEST(BlReference, Closures) {
    for (const ClosureRef& c : kClosures) {
        // The laminar closures take no msq, so a row's msq reaches only the turbulent Cf. The
        // d_msq entries of the laminar arrays are therefore all 0.
        expect_closure(laminar_skin_friction(c.hk, c.rt), c.lam_cf, std::string(c.name) + ": laminar Cf");
        expect_closure(turbulent_skin_friction(c.hk, c.rt, c.msq), c.turb_cf, std::string(c.name) + ": turbulent Cf");
        expect_closure(laminar_dissipation(c.hk, c.rt), c.lam_di, std::string(c.name) + ": laminar Di");
    }
    for (const RateRef& c : kRates) {
        expect_closure(amplification_rate(c.hk, c.theta, c.rt), c.want, std::string(c.name) + ": rate");
    }
    for (const IntervalRateRef& c : kIntervalRates) {
        const auto& a = c.args;
        const IntervalAmplification r =
            interval_amplification_rate(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        // The results are listed in the order of IntervalRateRef::want so that one loop compares
        // them. The k in a failure message indexes this list; for example, entry 4 is ax_a1.
        const double got[9] = {r.ax, r.ax_hk1, r.ax_t1, r.ax_rt1, r.ax_a1, r.ax_hk2, r.ax_t2, r.ax_rt2, r.ax_a2};
        for (int k = 0; k < 9; ++k) EXPECT_TRUE(close_to(got[k], c.want[k])) << c.name << " entry " << k;
    }
}

namespace {

// Fields of a station that compute_station_vars writes and the tables pin,
// laid out as in the table rows: the values, then the derivatives.
constexpr double BlStation::*kStationValues[] = {
    &BlStation::h,  &BlStation::hk, &BlStation::hs, &BlStation::hc, &BlStation::rt,   &BlStation::cf,
    &BlStation::di, &BlStation::us, &BlStation::cq, &BlStation::de, &BlStation::mass,
};
// These derivative fields are read from s.deriv and follow the eleven values in each row, so want
// index 11 is hk_h and index 25 is de_dstar.
constexpr double StationDerivatives::*kStationDerivatives[] = {
    &StationDerivatives::hk_h,   &StationDerivatives::hk_msq,  &StationDerivatives::hs_hk,
    &StationDerivatives::hs_rt,  &StationDerivatives::hs_msq,  &StationDerivatives::cf_hk,
    &StationDerivatives::cf_rt,  &StationDerivatives::cf_msq,  &StationDerivatives::hc_hk,
    &StationDerivatives::hc_msq, &StationDerivatives::di_hk,   &StationDerivatives::di_rt,
    &StationDerivatives::di_ctau, &StationDerivatives::de_theta, &StationDerivatives::de_dstar,
};
// These names exist only to label failures. The static_assert below ties their count to the 26
// member pointers but cannot check that their order matches.
constexpr const char* kStationFieldNames[] = {
    "h",     "hk",     "hs",    "hc",     "rt",
    "cf",    "di",     "us",
    "cq",    "de",     "mass",
    "hk_h",  "hk_msq", "hs_hk", "hs_rt",  "hs_msq",
    "cf_hk", "cf_rt",  "cf_msq", "hc_hk", "hc_msq",
    "di_hk", "di_rt",  "di_ctau", "de_theta", "de_dstar",
};
// The count is 11 values plus 15 derivatives, which gives the 26 entries of each want array.
constexpr std::size_t kStationFieldCount = std::size(kStationValues) + std::size(kStationDerivatives);
static_assert(std::size(kStationFieldNames) == kStationFieldCount);

// Field k of the table rows of station s.
double station_field(const BlStation& s, std::size_t k) {
    constexpr std::size_t values = std::size(kStationValues);
    // A k below 11 reads a station value, and k from 11 to 25 reads s.deriv at k - 11. For
    // example, k = 24 maps to derivative index 13, de_theta.
    return k < values ? s.*kStationValues[k] : s.deriv.*kStationDerivatives[k - values];
}

// Each row gives make_station's inputs and chooses re so the intended Rtheta results. In the first
// laminar row, 2.4e6 * 1.05 * 0.0002 = 504 is its pinned rt, and h = 0.00052 / 0.0002 = 2.6.
struct StationRef {
    const char* name;
    double xi, ue, theta, dstar, v0, dw, msq, re;  // v0: ampl (laminar) or ctau
    std::array<double, kStationFieldCount> want;   // in the order of kStationFieldNames
};

// The turbulent dissipation's Hk and Rtheta sensitivities are recovered from
// total derivatives; the tables leave them to the finite-difference checks.
const StationRef kLaminarStations[] = {
    // Hs lower, Cf lower, Di lower
    {"attached", 0.3, 1.05, 0.0002, 0.00052, 0.0, 0.0, 0.1, 2400000.0,
     {2.5999999999999996, 2.5422723227528916, 1.5803779782345273, 0.028773363754001233, 504.0,
      0.0009147613853285681, 0.0004430396570518608, 0.16522149800975505,
      0.07834427723989297, 0.0013730475091363725, 0.0005459999999999999,
      0.9888262632255512, -0.5708264337694816, -0.10289769737946124, 0.0, 0.0,
      -0.0013661596017685489, -1.815002748667794e-06, 0.0, -0.002108375198314061, 0.2877336375400123,
      -0.00012196348133583852, -8.790469385949619e-07, 0.0, 6.124324305169484, 0.2849666309662994}},
    // Hs upper, Cf lower, Di upper
    {"separated, upper Hs branch", 0.3, 0.95, 0.0004, 0.00195, 0.0, 0.0, 0.0, 1500000.0,
     {4.874999999999999, 4.874999999999999, 1.528848076923077, 0.0, 570.0,
      -0.00011750682390817467, 0.0003610411840620326, -0.045734771531886924,
      0.10442310174374614, 0.003387548387096774, 0.0018524999999999998,
      1.0, -0.8408749999999998, 0.0030568047337278083, 0.0, 0.0,
      -2.6343090070127868e-05, 2.0615232264592047e-07, 0.0, -0.0, 0.2667055214723926,
      -4.7652282702478765e-06, -6.334055860737414e-07, 0.0, 4.152289281997919, 0.885452653485952}},
    // Hs upper, Cf upper, Di upper
    {"reversed flow, upper Cf branch", 0.3, 0.9, 0.0005, 0.0036, 0.0, 0.0, 0.2, 800000.0,
     {7.199999999999999, 6.984158028554664, 1.5429025591009606, 0.052269804804614864, 360.0,
      -0.00017957171731081825, 0.0005414047796968937, -0.083453603442256,
      0.11359728016384896, 0.005318712782298918, 0.00324,
      0.9778994719342852, -1.0553587494882428, 0.009181089759641221, 0.0, 0.0,
      8.067913628786479e-06, 4.98810325863384e-07, 0.0, -0.0003346946819692777, 0.2613490240230743,
      -1.911182002278454e-05, -1.5039021658247048e-06, 0.0, 3.775606442642158, 0.9530304336049553}},
    // Us capped, De capped, Hs lower, Cf lower, Di lower
    {"Hk floor and Us cap", 0.3, 1.2, 0.0001, 0.000103, 0.0, 0.0, 0.0, 1000000.0,
     {1.0299999999999998, 1.05, 2.071904901341463, 0.0, 120.0,
      0.025458966615853666, 0.008280317073589413, 0.98,
      0.013013573638479884, 0.0012000000000000001, 0.0001236,
      1.0, -0.40639, -0.7483829616299822, 0.0, 0.0,
      -0.03026016765814, -0.00021215805513211388, 0.0, -0.0, 0.507,
      -0.012221777594827716, -6.900264227991178e-05, 0.0, 12.0, 0.0}},
};

// Rows with turbulent dissipation leave di_hk and di_rt as kSkip. The Rtheta 10 row, where Cf and
// Di take the laminar forms, pins both.
const StationRef kTurbulentStations[] = {
    // turbulent Cf, turbulent Di
    {"attached", 0.3, 1.1, 0.0012, 0.00174, 0.04, 0.0, 0.2, 3000000.0,
     {1.4500000000000002, 1.361236064932525, 1.7773805420008555, 0.0730068023417898, 3960.0,
      0.0030354151663972216, 0.0016878898920828017, 0.5934930512854726,
      0.03332771754832436, 0.011233715213860311, 0.0019140000000000001,
      0.9778994719342852, -0.43401102614646525, -0.4638457724226287, -1.5001288660169673e-06, 0.003107970095720003,
      -0.00524604321638714, -2.006296676150092e-07, -0.0002154732387155562, -0.04063673695761473, 0.365034011708949,
      kSkip, kSkip, 0.03614370151819377, 26.601392934708198, -11.889630061948003}},
    // laminar Cf, turbulent Di
    {"above Hn, laminar Cf larger", 0.3, 0.95, 0.002, 0.0072, 0.09, 0.0, 0.0, 800000.0,
     {3.5999999999999996, 3.5999999999999996, 1.510570766896253, 0.0, 1520.0,
      2.526448798627006e-05, 0.01049241281766885, 0.02797353272030102,
      0.0928185438607177, 0.014823076923076921, 0.00684,
      1.0, -0.6968, 0.030092427357886534, 5.00108987507732e-06, 0.0068520092634524596,
      -0.00012810969990548213, -1.6621373675177672e-08, 0.0, -0.0, 0.27385714285714285,
      kSkip, kSkip, 0.2304622437093683, 4.727514792899409, 0.7455621301775147}},
    // Hx floored, laminar Cf, laminar Di
    {"Rtheta 10: Hx floored, laminar Cf and Di", 0.3, 1.0, 0.0001, 0.0002, 0.03, 0.0, 0.0, 100000.0,
     {2.0, 2.0, 1.648, 0.0, 10.0,
      0.09690041666666667, 0.029977240969167505, 0.27466666666666667,
      0.0006494479642455438, 0.000687, 0.0002,
      1.0, -0.516, -0.17919999999999997, 0.0, 0.004928000000000001,
      -0.12369097222222222, -0.009690041666666666, 0.0, -0.0, 0.30433333333333334,
      -0.025512412665210638, -0.0029977240969167505, 0.0, 8.31, -0.72}},
    // Us capped, De capped, turbulent Cf, turbulent Di
    {"Hk floor and Us cap", 0.3, 1.0, 0.001, 0.0022, 0.03, 0.0, 3.0, 2000000.0,
     {2.2, 1.05, 1.9637987131774457, 1.521, 2000.0,
      0.0053139584158791164, 0.0015770569184229187, 0.98,
      0.007108554131332468, 0.012, 0.0022,
      0.7468259895444361, -0.30040364299375155, -0.6958920710323119, -1.006574481319026e-06, 0.00048638965020706185,
      -0.008985666714699964, -7.451434096974328e-07, -0.00023897947478026562, -3.072, 0.507,
      kSkip, kSkip, 0.0009165908847590514, 12.0, 0.0}},
};

// cf and its three derivatives are 0 in every wake row. The two laminar-wake-dissipation rows also
// have di_ctau = 0, while the outer-Di row does not. The Hk floor row pins hk at 1.00005, against
// 1.05 in the laminar and turbulent floor rows.
const StationRef kWakeStations[] = {
    // outer Di
    {"attached", 0.3, 0.9, 0.002, 0.0036, 0.06, 0.003, 0.1, 1500000.0,
     {1.7999999999999998, 1.751211312172451, 1.6424513348284953, 0.031828263129444055, 2700.0,
      0.0, 0.0055838342283376675, 0.3642523257787262,
      0.05428149561124002, 0.014479270764775572, 0.00594,
      0.9888262632255512, -0.4824353587219291, -0.26313923818648144, -4.247055442350015e-06, 0.0049986831559826915,
      0.0, 0.0, 0.0, -0.007073363240474421, 0.31828263129444057,
      0.0, -1.9936206673425746e-08, 0.18433354901064727, 10.864597457283157, -2.013867819386318}},
    // laminar wake Di
    {"low Rtheta, laminar wake dissipation", 0.3, 0.9, 0.0001, 0.00016, 0.02, 0.002, 0.0, 300000.0,
     {1.6, 1.6, 1.7394285714285713, 0.0, 27.0,
      0.0, 0.00805209833664487, 0.43485714285714283,
      0.049096512938352564, 0.0007616666666666666, 0.001944,
      1.0, -0.4708, -0.28734693877551015, 0.0, 0.003648000000000001,
      0.0, 0.0, 0.0, -0.0, 0.331,
      0.01339956954530813, -0.00029822586432018037, 0.0, 13.661111111111108, -3.777777777777777}},
    // laminar wake Di
    {"near separation, laminar wake dissipation", 0.3, 0.9, 0.0001, 0.0003, 0.0001, 0.002, 0.0, 200000.0,
     {2.9999999999999996, 2.9999999999999996, 1.542857142857143, 0.0, 18.0,
      0.0, 0.023411042022627043, 0.08571428571428576,
      0.08617168196860084, 0.000701, 0.0020700000000000002,
      1.0, -0.629, -0.05224489795918371, 0.0, 0.0064,
      0.0, 0.0, 0.0, -0.0, 0.2800909090909091,
      0.0007318673906992713, -0.0013006134457015023, 0.0, 5.3, 0.5699999999999998}},
    // Us capped, De capped, laminar wake Di; hs_rt and hs_msq left out: with Hs within 4e-5 of 2 they are
    // differences of nearly equal terms
    {"Hk floor and Us cap", 0.3, 0.95, 0.002, 0.0044, 0.02, 0.001, 3.0, 150000.0,
     {2.2, 1.00005, 1.9999689093608952, 1.7127600599850032, 285.0,
      0.0, 1.828444054494161e-11, 0.99995,
      5.8093579883176326e-06, 0.024, 0.00513,
      0.7468259895444361, -0.30040364299375155, -0.621789464791514, kSkip, kSkip,
      0.0, 0.0, 0.0, -4.7976008997000905, 0.5709200199950011,
      7.313297077750576e-07, -6.415593173663722e-14, 0.0, 12.0, 0.0}},
};

// Each row's station is built through make_station, the same path the other fixtures use. All 26
// fields are compared, and each mismatch is labelled by flow, row name and field name.
void check_stations(FlowType flow, std::span<const StationRef> rows) {
    for (const StationRef& c : rows) {
        const BlStation s = make_station(flow, c.xi, c.ue, c.theta, c.dstar, c.v0, c.dw, c.msq, c.re);
        for (std::size_t k = 0; k < kStationFieldCount; ++k) {
            EXPECT_TRUE(close_to(station_field(s, k), c.want[k])) << flow_type_name(flow) << " " << c.name << ": "
                                                                   << kStationFieldNames[k];
        }
    }
}

}  // namespace

// Each flow type gets its own test and table, so a failure names which set of closures changed.
TEST(BlReference, LaminarStations) { check_stations(FlowType::Laminar, kLaminarStations); }
TEST(BlReference, TurbulentStations) { check_stations(FlowType::Turbulent, kTurbulentStations); }
TEST(BlReference, WakeStations) { check_stations(FlowType::Wake, kWakeStations); }

namespace {

// Two stations share the row's msq and re. w is the expected upwind weight, and vsrez holds the
// three residuals of the bldif system.
struct IntervalRef {
    const char* name;
    std::array<double, 6> st1, st2;  // xi, ue, theta, dstar, v0, dw
    double msq, re;
    double w;                        // upwind weight
    std::array<double, 3> vsrez;
};

constexpr double kNcrit = 9.0;

const IntervalRef kLaminarIntervals[] = {
    // w = 0.5009
    {"inside the onset ramp",
     {0.1, 1.05, 0.0002, 0.00052, 1.2, 0.0},
     {0.12, 1.07, 0.00022, 0.00059, 1.9, 0.0},
     0.1, 2000000.0, 0.500948835503005,
     {-0.528624505960823, -0.13446258488142038, 0.036053934732150544}},
    // w = 0.5057
    {"near ncrit, full ramp",
     {0.3, 1.2, 0.0003, 0.00102, 8.7, 0.0},
     {0.33, 1.15, 0.00036, 0.0014, 8.95, 0.0},
     0.0, 3000000.0, 0.505650124906263,
     {1.6932418215150986, 0.05933872062528327, -0.09441641491795823}},
};

// The two shear-lag tables feed ShearLagTraceLines. In each, the first row's lag |CQA - SA| lies
// inside the traced window (0.03, 0.1), and the second row's lag lies below it.
const IntervalRef kTurbulentIntervals[] = {
    // w = 0.5270, |CQA - SA| = 0.0460
    {"attached",
     {0.5, 1.1, 0.001, 0.0019, 0.012, 0.0},
     {0.55, 1.08, 0.0011, 0.0023, 0.014, 0.0},
     0.2, 5000000.0, 0.5269920987084508,
     {-0.008862933542622664, 0.00044106363965108406, 0.0004816973465987841}},
    // w = 0.5396, |CQA - SA| = 0.0199, hkc floored
    {"low mean Rtheta: hkc floored",
     {0.2, 1.0, 0.0001, 0.000125, 0.02, 0.0},
     {0.22, 1.01, 0.000105, 0.000136, 0.022, 0.0},
     0.0, 600000.0, 0.5395691122083441,
     {-0.006517317743743827, 3.6254193715202754, -1.4221415876261458}},
};

const IntervalRef kWakeIntervals[] = {
    // w = 0.5127, |CQA - SA| = 0.0450
    {"attached",
     {1.1, 0.9, 0.002, 0.0038, 0.01, 0.003},
     {1.2, 0.92, 0.0021, 0.00357, 0.008, 0.0035},
     0.1, 1500000.0, 0.5126777612649333,
     {-0.025605720672713488, -0.16491205466696063, 0.028907040015913057}},
    // w = 0.5105, |CQA - SA| = 0.0237
    {"low Rtheta",
     {1.05, 0.85, 0.0001, 0.00022, 0.04, 0.002},
     {1.1, 0.87, 0.00011, 0.00021, 0.045, 0.0022},
     0.0, 250000.0, 0.5104633487817092,
     {-0.004820334904434229, -0.6547434278647883, 7.6557322602727}},
};

// Unpacks the six entries in make_station's argument order: xi, ue, theta, dstar, v0, dw.
BlStation interval_station(FlowType flow, const std::array<double, 6>& v, double msq, double re) {
    return make_station(flow, v[0], v[1], v[2], v[3], v[4], v[5], msq, re);
}

// Builds both stations as check_intervals does, so the residual checks and the traced runs solve
// the same system. Every table passes false and kNcrit the same way.
IntervalSystem interval_system(FlowType flow, const IntervalRef& c) {
    return bldif(interval_station(flow, c.st1, c.msq, c.re), interval_station(flow, c.st2, c.msq, c.re), flow,
                 c.msq, false, kNcrit);
}

void check_intervals(FlowType flow, std::span<const IntervalRef> rows) {
    for (const IntervalRef& c : rows) {
        const BlStation s1 = interval_station(flow, c.st1, c.msq, c.re);
        const BlStation s2 = interval_station(flow, c.st2, c.msq, c.re);
        // The upwind weight takes only the two hk values and the flow, so it is checked separately
        // from the full system. For example, the first turbulent row expects 0.52699.
        EXPECT_TRUE(close_to(upwind_weight(s1.hk, s2.hk, flow).w, c.w)) << flow_type_name(flow) << " " << c.name;
        const IntervalSystem r = interval_system(flow, c);
        // each residual is a sum of terms that partly cancel
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(close_to(r.vsrez[k], c.vsrez[k], 1e-11))
                << flow_type_name(flow) << " " << c.name << ": row " << k;
        }
    }
}

}  // namespace

TEST(BlReference, LaminarIntervals) { check_intervals(FlowType::Laminar, kLaminarIntervals); }
TEST(BlReference, TurbulentIntervals) { check_intervals(FlowType::Turbulent, kTurbulentIntervals); }
TEST(BlReference, WakeIntervals) { check_intervals(FlowType::Wake, kWakeIntervals); }

namespace {

// Sets a switch on or off for the life of the object and puts back what was there.
struct ScopedSwitch : kestrane::test::ScopedEnv {
    // Only the variable's presence is varied: on gives it an empty value, and off passes nullptr
    // to ScopedEnv.
    ScopedSwitch(const char* name, bool on) : ScopedEnv(name, on ? "" : nullptr) {}
};

// Holds the system bldif returned along with everything written to stderr during that one call.
struct Traced {
    IntervalSystem system;
    std::string text;
};

// The switch is set before capture starts and restored only when sw is destroyed, after the
// captured text has been read. So each call's trace stays within its own capture.
Traced traced_interval(FlowType flow, const IntervalRef& c, bool on) {
    ScopedSwitch sw("KESTRANE_REZC_DEBUG", on);
    ::testing::internal::CaptureStderr();
    const IntervalSystem r = interval_system(flow, c);
    return {r, ::testing::internal::GetCapturedStderr()};
}

}  // namespace

// With KESTRANE_REZC_DEBUG set, each interval in the window must print one fixed block. With it
// unset, nothing is printed and the system is identical.
TEST(BlReference, ShearLagTraceLines) {
    // intervals whose lag |CQA - SA| lies inside the traced window (0.03, 0.1)
    struct Case {
        FlowType flow;
        const IntervalRef& interval;
        const char* text;
    };
    // The text is compared exactly, so any change in format or in the printed digits fails. REZC
    // is the negated first residual; for example, 8.862934e-3 against the table's vsrez[0] of
    // -0.008862933542622664.
    const Case traced[] = {
        {FlowType::Turbulent, kTurbulentIntervals[0],
        "[REZC DEBUG] x=0.5500, ctau_diff=0.0460\n"
        "  SCC=5.637080, CQA=0.059064, SA=0.013054\n"
        "  ALD=1.000000, DXI=5.000000e-2, DEA=7.438277e-3\n"
        "  SLOG=0.154151, UQ=-2.803042, ULOG=-0.018349\n"
        "  S1=0.012000, S2=0.014000, USA=0.324232\n"
        "  term1=1.296817e-2, term2=-2.293231e-3, term3=-1.812008e-3\n"
        "  REZC=8.862934e-3, vsrez0=-8.862934e-3\n"},
        {FlowType::Wake, kWakeIntervals[0],
        "[REZC DEBUG] x=1.2000, ctau_diff=0.0450\n"
        "  SCC=5.460464, CQA=0.053944, SA=0.008975\n"
        "  ALD=0.900000, DXI=1.000000e-1, DEA=1.493435e-2\n"
        "  SLOG=-0.223144, UQ=-1.824124, ULOG=0.021979\n"
        "  S1=0.010000, S2=0.008000, USA=0.367063\n"
        "  term1=2.504562e-2, term2=6.665007e-3, term3=-6.104902e-3\n"
        "  REZC=2.560572e-2, vsrez0=-2.560572e-2\n"},
    };
    for (const Case& c : traced) {
        const Traced on = traced_interval(c.flow, c.interval, true);
        const Traced off = traced_interval(c.flow, c.interval, false);
        EXPECT_EQ(on.text, c.text) << flow_type_name(c.flow);
        EXPECT_EQ(off.text, "") << flow_type_name(c.flow);
        // The systems are compared byte by byte, so tracing must not change any result, even a
        // zero's sign.
        EXPECT_EQ(std::memcmp(&on.system, &off.system, sizeof on.system), 0) << flow_type_name(c.flow);
    }

    // a lag outside the window, and laminar intervals, write nothing
    EXPECT_EQ(traced_interval(FlowType::Turbulent, kTurbulentIntervals[1], true).text, "");
    // This wake row's lag is 0.0237, and the turbulent row above has 0.0199; both fall below the
    // window's lower bound of 0.03.
    EXPECT_EQ(traced_interval(FlowType::Wake, kWakeIntervals[1], true).text, "");
    // make_station fills ampl rather than ctau on a laminar station, and this run must print
    // nothing even with the switch on.
    EXPECT_EQ(traced_interval(FlowType::Laminar, kLaminarIntervals[0], true).text, "");
}
