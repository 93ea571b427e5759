#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/runtime/diag.hpp"
#include "support/scoped_env.hpp"

using namespace kestrane::core;

TEST(Diag, NumberForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {fmt_g(1.0), "1"},          {fmt_g(-1.0), "-1"},        {fmt_g(0.1), "0.1"},
        {fmt_g(1e-7), "0.0000001"}, {fmt_g(nan), "NaN"},        {fmt_g(-inf), "-inf"},
        {fmt_e(1.5, 1), "1.5e0"},   {fmt_e(-0.05, 1), "-5.0e-2"}, {fmt_e(2e7, 1), "2.0e7"},
        {fmt_e(0.0, 4), "0.0000e0"}, {fmt_e(123.456, 6), "1.234560e2"}, {fmt_e(inf, 6), "inf"},
        {fmt_f(1.23456789, 4), "1.2346"}, {fmt_f(nan, 6), "NaN"},
        {fmt_debug(1.0), "1.0"},    {fmt_debug(0.5), "0.5"},    {fmt_debug(1e-5), "1e-5"},
        {fmt_debug(2e16), "2e16"},  {fmt_debug(-1.5e-7), "-1.5e-7"}, {fmt_debug(0.0), "0.0"},
        {fmt_debug(1e-4), "0.0001"}, {fmt_debug(123.25), "123.25"},
        {pad_left("1.0e0", 8), "   1.0e0"}, {pad_left("toolong", 3), "toolong"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Diag, SwitchIsOnForAnyValidText) {
    using kestrane::test::ScopedEnv;
    const char* name = "KESTRANE_TEST_SWITCH_FOR_DIAG";
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case c : {Case{nullptr, false}, Case{"", true}, Case{"0", true}, Case{"\xff", false}}) {
        const ScopedEnv env(name, c.value);
        EXPECT_EQ(env_switch_on(name), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST(Diag, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("plain \xc2\xa0 \xe2\x80\x83 \xf0\x9f\x98\x80"));
    for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(Diag, InstalledSnapshotDecidesOverTheEnvironment) {
    // Two switches at either end of the list, set in the environment opposite to the snapshot.
    constexpr Switch first("KESTRANE_CL_DEBUG"), last("KESTRANE_DISABLE_STMOVE");
    const kestrane::test::AllSwitchesOff off;
    const kestrane::test::ScopedEnv cl_on("KESTRANE_CL_DEBUG", "");
    SwitchSnapshot snapshot = read_switches();
    EXPECT_TRUE(snapshot.on[first.index]);
    EXPECT_FALSE(snapshot.on[last.index]);
    for (std::size_t i = 0; i < kSwitchNames.size(); ++i)
        EXPECT_EQ(snapshot.on[i], i == first.index) << kSwitchNames[i];

    SwitchSnapshot flipped;
    flipped.on[last.index] = true;
    {
        const SwitchScope outer(flipped);
        EXPECT_FALSE(switch_on("KESTRANE_CL_DEBUG"));
        EXPECT_TRUE(switch_on("KESTRANE_DISABLE_STMOVE"));
        {
            const SwitchScope inner(snapshot);
            EXPECT_TRUE(switch_on("KESTRANE_CL_DEBUG"));
            EXPECT_FALSE(current_switches().on[last.index]);
        }
        // The inner scope gave the outer snapshot back.
        EXPECT_TRUE(switch_on("KESTRANE_DISABLE_STMOVE"));
        EXPECT_TRUE(current_switches().on[last.index]);
    }
    // Without a snapshot every point of use reads the environment.
    EXPECT_TRUE(switch_on("KESTRANE_CL_DEBUG"));
    EXPECT_FALSE(switch_on("KESTRANE_DISABLE_STMOVE"));
    const kestrane::test::ScopedEnv not_text("KESTRANE_DISABLE_STMOVE", "\xff");  // not valid text: off
    EXPECT_FALSE(read_switches().on[last.index]);
}

namespace {

SwitchSnapshot only(Switch s) {
    SwitchSnapshot snapshot;
    snapshot.on[s.index] = true;
    return snapshot;
}

}  // namespace

// A scope keeps its own copy of the snapshot it was given: one made from a
// temporary (gone at the end of the declaration; a kept pointer dangles, which
// AddressSanitizer reports as stack-use-after-scope) or from a named snapshot
// changed after the scope began.
TEST(Diag, ScopeKeepsItsOwnCopyOfTheSnapshot) {
    constexpr Switch last("KESTRANE_DISABLE_STMOVE");
    const kestrane::test::AllSwitchesOff off;
    {
        const SwitchScope scope(only(last));
        const SwitchSnapshot other = only(Switch("KESTRANE_CL_DEBUG"));  // reuses the stack the temporary left
        EXPECT_TRUE(other.on[0]);
        EXPECT_TRUE(switch_on("KESTRANE_DISABLE_STMOVE"));
        EXPECT_FALSE(switch_on("KESTRANE_CL_DEBUG"));
    }
    SwitchSnapshot named = only(last);
    const SwitchScope scope(named);
    named.on[last.index] = false;
    named.on[0] = true;
    EXPECT_TRUE(switch_on("KESTRANE_DISABLE_STMOVE"));
    EXPECT_FALSE(switch_on("KESTRANE_CL_DEBUG"));
}

// The tests' scoped variables give back what the caller had: a value, or its absence.
TEST(Diag, ScopedVariablesGiveBackTheCallersEnvironment) {
    using kestrane::test::ScopedEnv;
    const char* name = "KESTRANE_TEST_SWITCH_FOR_DIAG";
    auto value = [&]() -> std::string {
        const char* v = std::getenv(name);
        return v ? std::string("=") + v : "(unset)";
    };
    const ScopedEnv absent(name, nullptr);
    for (const char* outer : {static_cast<const char*>(nullptr), "", "caller's"}) {
        const ScopedEnv caller(name, outer);
        const std::string before = value();
        for (const char* inner : {static_cast<const char*>(nullptr), "", "1"}) {
            {
                const ScopedEnv scoped(name, inner);
                EXPECT_EQ(value(), inner ? std::string("=") + inner : "(unset)");
            }
            EXPECT_EQ(value(), before);
        }
    }
    EXPECT_EQ(value(), "(unset)");

    // every switch off inside, each caller's value back outside
    const ScopedEnv first("KESTRANE_CL_DEBUG", "a"), last("KESTRANE_DISABLE_STMOVE", nullptr);
    {
        const kestrane::test::AllSwitchesOff off;
        for (const SwitchSnapshot s = read_switches(); const bool on : s.on) EXPECT_FALSE(on);
    }
    EXPECT_STREQ(std::getenv("KESTRANE_CL_DEBUG"), "a");
    EXPECT_EQ(std::getenv("KESTRANE_DISABLE_STMOVE"), nullptr);
}
