#include "dsp/voice/voice_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "dsp/fast_math.h"
#include "dsp/synth_engine.h"
#include "tests/support/wide_copy.h"

namespace velk {
namespace {

// The bound its header states, over the octaves the cutoff sweep can reach and
// beyond: an even grid, whole and half numbers (where the reduction turns),
// and seeded random points, each against long double.
TEST(TableFreeExp2, StaysWithinItsStatedBoundOverTheCutoffsOctaves) {
    const struct {
        const char* copy;
        double (*f)(double) noexcept;
    } copies[] = {{"baseline", tableFreeExp2<double>}, {"wide", test::onWideCopy<tableFreeExp2<double>>}};
    for (const auto& c : copies) {
        if (c.f != tableFreeExp2<double> && !test::machineHasWideCopy()) continue;
        SCOPED_TRACE(c.copy);
        double worst = 0.0, at = 0.0;
        const auto check = [&](double x) {
            const long double want = std::exp2(static_cast<long double>(x));
            const double err = static_cast<double>(std::fabs((c.f(x) - want) / want));
            if (!(err <= worst)) {
                worst = err;
                at = x;
            }
        };
        for (int i = -400000; i <= 400000; ++i) check(i * 1e-4);
        for (int n = -40; n <= 40; ++n) {
            for (double d : {0.0, 0.5, -0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0)}) check(n + d);
        }
        std::mt19937_64 random(20261225u);
        std::uniform_real_distribution<double> octaves(-40.0, 40.0);
        for (int i = 0; i < 400000; ++i) check(octaves(random));
        EXPECT_LT(worst, 5e-16) << "at " << at;
    }
}

// Whole numbers come out as exact powers of two; the clamp holds the scale in
// the normal range; NaN propagates as a library call's would.
TEST(TableFreeExp2, ExactPowersClampAndNaN) {
    for (int n = -30; n <= 30; ++n) EXPECT_EQ(tableFreeExp2(static_cast<double>(n)), std::ldexp(1.0, n)) << n;
    EXPECT_EQ(tableFreeExp2(-5000.0), std::ldexp(1.0, -1021));
    EXPECT_EQ(tableFreeExp2(5000.0), std::ldexp(1.0, 1023));
    EXPECT_TRUE(std::isnan(tableFreeExp2(std::numeric_limits<double>::quiet_NaN())));
}

// The voice swaps it in for fastExp2 in the cutoff: over the sweep's range the
// two agree to within their bounds added.
TEST(TableFreeExp2, AgreesWithTheTableForm) {
    for (int i = -200000; i <= 200000; ++i) {
        const double x = i * 1e-4;
        ASSERT_NEAR(tableFreeExp2(x), fastExp2(x), fastExp2(x) * 7e-16) << x;
    }
}

// Two lanes must give each lane's scalar bits (the settled run and one sample
// at a time rest on it), and the coefficients' sine and cosine series are
// fastSinCosForTan's operations, so its bound holds for them.
TEST(VoiceMathLanes, EachLaneGivesTheScalarBits) {
    SynthEngine e;
    VoiceValues v = e.voiceValues();
    v.resonanceK = 2.5;
    v.driveGain = 3.0;
    std::mt19937_64 random(7u);
    std::uniform_real_distribution<double> octaves(-25.0, 25.0), level(0.0, 1.0);
    const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    for (int i = 0; i < 20000; ++i) {
        const Double2 x = {octaves(random), octaves(random)};
        const Double2 p = tableFreeExp2(x);
        ASSERT_TRUE(same(p[0], tableFreeExp2(x[0])) && same(p[1], tableFreeExp2(x[1]))) << x[0] << " " << x[1];

        const Double2 env = {level(random), level(random)};
        const Double2 hz = sweptCutoffHzOf(v, env, 0.7, 0.2, 44100.0);
        const LadderCoefsOf<Double2> c = ladderCoefsOf(hz, 44100.0, v);
        for (int lane = 0; lane < 2; ++lane) {
            const double h = sweptCutoffHzOf(v, env[lane], 0.7, 0.2, 44100.0);
            ASSERT_TRUE(same(hz[lane], h));
            const LadderCoefsOf<double> s = ladderCoefsOf(h, 44100.0, v);
            ASSERT_TRUE(same(c.G[lane], s.G) && same(c.G4[lane], s.G4) && same(c.inputDrive[lane], s.inputDrive) &&
                        same(c.invOnePlusG[lane], s.invOnePlusG));
            const SinCos t = fastSinCosForTan(h * (std::numbers::pi * 0.5 / 44100.0));
            const double r = 1.0 / (t.sin + t.cos);
            ASSERT_TRUE(same(s.G, t.sin * r) && same(s.invOnePlusG, t.cos * r)) << h;
        }
    }
}

}  // namespace
}  // namespace velk
