#include "dsp/effects/gator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/dsp/effects/stage_test_support.h"

namespace velk {
namespace {

using GatorRig = test::StageRig<Gator>;

// The rig's clock runs at 120 beats per minute; at 48 kHz that is 24000 samples
// per beat, as the engine derives it (clamp(tempo, 1, 1000) / (60 fs)).
constexpr double kFs = 48000.0;

// Active steps written out by hand from the pattern names' masks.
struct Pattern { double plain; const char* name; std::array<bool, 8> active; };
constexpr Pattern kPatterns[] = {
    {0, "PULSE", {1, 1, 1, 1, 1, 1, 1, 1}},
    {1, "OFFBEAT", {0, 1, 0, 1, 0, 1, 0, 1}},
    {2, "TRANCE", {1, 0, 1, 1, 1, 0, 1, 1}},
    {3, "BROKEN", {1, 0, 1, 0, 1, 1, 0, 1}},
};
// Samples per step at 120 BPM and 48 kHz: 1/4 = 24000, 1/8 = 12000, 1/8 T = 8000,
// 1/16 = 6000, 1/16 T = 4000, 1/32 = 3000.
constexpr long kStepSamples[] = {24000, 12000, 8000, 6000, 4000, 3000};

long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The gate gain sample by sample, from whole-sample step arithmetic: step m / S
// (floored), open for the first length * S samples of an active step, one-pole
// edges with c = exp(-1 / (smoothing ms * 48)).
std::vector<double> referenceGain(const Pattern& p, long stepSamples, double lengthPercent,
                                  double smoothingMs, long startSample, int count) {
    const long open = std::lround(lengthPercent * 0.01 * static_cast<double>(stepSamples));
    const double c = std::exp(-1.0 / (smoothingMs * 0.001 * kFs));
    std::vector<double> gain;
    double g = 1.0;
    for (long n = 0; n < count; ++n) {
        const long m = n + startSample;
        const long k = floorDiv(m, stepSamples);
        const long inStep = m - k * stepSamples;
        const bool active = p.active[static_cast<std::size_t>(((k % 8) + 8) % 8)];
        const double target = active && inStep < open ? 1.0 : 0.0;
        g = (g - target) * c + target;
        if (std::fabs(g - target) < 1e-15) g = target;
        gain.push_back(g);
    }
    return gain;
}

TEST(Gator, EveryPatternAndRateFollowsTheBeatGrid) {
    for (const Pattern& p : kPatterns) {
        for (int rate = 0; rate < 6; ++rate) {
            for (double length : {5.0, 37.0, 50.0, 95.0}) {
                SCOPED_TRACE(testing::Message() << p.name << " rate " << rate << " length " << length);
                GatorRig rig;
                rig.plain[kGatorPattern] = p.plain;
                rig.plain[kGatorRate] = rate;
                rig.plain[kGatorLength] = length;
                rig.plain[kGatorDepth] = 100.0;
                rig.plain[kGatorSmoothing] = 0.2;
                const long stepSamples = kStepSamples[rate];
                const int count = static_cast<int>(stepSamples) * 9;
                const auto want = referenceGain(p, stepSamples, length, 0.2, 0, count);
                for (int i = 0; i < count; ++i) {
                    const Stereo out = rig.step({1.0, -1.0});
                    ASSERT_NEAR(out.left, want[static_cast<std::size_t>(i)], 1e-12) << i;
                    ASSERT_EQ(out.right, -out.left) << i;
                }
                EXPECT_EQ(rig.clock.samplesSinceBase, static_cast<std::uint64_t>(count));
            }
        }
    }
}

// "PULSE" at "1/16", 50 %: open for the first 62.5 ms (3000 samples) of every
// 125 ms (6000-sample) step; once an edge is 400 samples (42 time constants of
// 0.2 ms) old the gate has snapped fully open or fully shut.
TEST(Gator, PulseSixteenthsOpenForHalfOfEveryStep) {
    GatorRig rig;
    rig.plain[kGatorDepth] = 100.0;
    rig.plain[kGatorSmoothing] = 0.2;
    for (int i = 0; i < 6000 * 16; ++i) {
        const double g = rig.step({1.0, 1.0}).left;
        const int inStep = i % 6000;
        if (inStep >= 400 && inStep < 3000) {
            ASSERT_EQ(g, 1.0) << i;
        } else if (inStep >= 3400) {
            ASSERT_EQ(g, 0.0) << i;
        } else if (inStep == 3000) {
            ASSERT_LT(g, 1.0) << i;  // closes exactly at 62.5 ms
        } else if (inStep == 0 && i > 0) {
            ASSERT_GT(g, 0.0) << i;  // and opens exactly at the step
        }
    }
}

TEST(Gator, OffbeatEighthsFirstOpenAtHalfABeat) {
    GatorRig rig;
    rig.plain[kGatorPattern] = 1.0;
    rig.plain[kGatorRate] = 1.0;
    rig.plain[kGatorDepth] = 100.0;
    std::vector<double> gain;
    for (int i = 0; i < 24000; ++i) gain.push_back(rig.step({1.0, 1.0}).left);
    EXPECT_LT(gain[0], 1.0);  // step 0 is closed: the open gate of the reset falls at once
    EXPECT_EQ(gain[11999], 0.0);
    EXPECT_GT(gain[12000], 0.0);  // beat 0.5 = sample 12000
    EXPECT_GT(gain[17999], 0.99);
}

// A host position of -0.5 beats at "1/8" is step -1, that is step 7: active in
// "OFFBEAT", so the reset's open gate stays open for its first half.
TEST(Gator, NegativePositionWrapsToTheLastSteps) {
    GatorRig rig;
    rig.clock.beatBase = -0.5;
    rig.clock.hostPositionValid = true;
    rig.plain[kGatorPattern] = 1.0;
    rig.plain[kGatorRate] = 1.0;
    rig.plain[kGatorDepth] = 100.0;
    const auto want = referenceGain(kPatterns[1], 12000, 50.0, 3.0, -12000, 36000);
    for (int i = 0; i < 36000; ++i) {
        const double g = rig.step({1.0, 1.0}).left;
        if (i < 6000) {
            ASSERT_EQ(g, 1.0) << i;
        }
        ASSERT_NEAR(g, want[static_cast<std::size_t>(i)], 1e-12) << i;
    }
}

TEST(Gator, DepthSetsTheClosedLevel) {
    for (double depth : {0.0, 30.0, 100.0}) {
        SCOPED_TRACE(depth);
        GatorRig rig;
        rig.plain[kGatorDepth] = depth;
        rig.plain[kGatorSmoothing] = 0.2;
        rig.plain[kGatorPattern] = 1.0;  // step 0 closed
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < 6000; ++i) {
            const Stereo in{u(rng), u(rng)};
            const Stereo out = rig.step(in);
            if (depth == 0.0) {
                ASSERT_EQ(out.left, in.left) << i;
                ASSERT_EQ(out.right, in.right) << i;
            } else if (i >= 2000) {  // fully closed: gain 1 - depth
                ASSERT_NEAR(out.left, in.left * (1.0 - depth * 0.01), 1e-15) << i;
            }
        }
        // At depth 0 the gate rests and wakes on its target; otherwise it has closed.
        EXPECT_EQ(rig.stage.state.gateState, depth == 0.0 ? 1.0 : 0.0);
        EXPECT_EQ(rig.stage.state.resting, depth == 0.0);
    }
}

// Choices outside the tables (only reachable by a caller that skips the parameter
// conversion) take the nearest end, not a read past the table; a song position
// that is not finite or beyond any step count plays step 0 from its start.
TEST(Gator, OutOfTableChoicesAndUnusablePositionsFallBackSafely) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row { double choice; double beatsPerStep; std::uint8_t mask; };
    for (Row r : {Row{nan, 1.0, 255}, Row{-3.0, 1.0, 255}, Row{-inf, 1.0, 255}, Row{9.0, 0.125, 181},
                  Row{inf, 0.125, 181}, Row{2.0, 1.0 / 3.0, 221}}) {
        SCOPED_TRACE(r.choice);
        GatorRig rig;
        rig.plain[kGatorRate] = r.choice;
        rig.plain[kGatorPattern] = r.choice;
        rig.stage.updateCoefficients(rig.plain);
        EXPECT_EQ(rig.stage.coefs.beatsPerStep, r.beatsPerStep);
        EXPECT_EQ(rig.stage.coefs.mask, r.mask);
    }
    for (double position : {nan, inf, -inf, 1e300, -1e300}) {
        for (double pattern : {0.0, 1.0}) {  // step 0 open ("PULSE") or closed ("OFFBEAT")
            SCOPED_TRACE(testing::Message() << position << " pattern " << pattern);
            GatorRig rig;
            rig.plain[kGatorPattern] = pattern;
            rig.plain[kGatorDepth] = 100.0;
            rig.plain[kGatorSmoothing] = 0.2;
            rig.clock.beatBase = position;
            double g = 0.0;
            for (int i = 0; i < 480; ++i) g = rig.step({1.0, 1.0}).left;
            EXPECT_EQ(g, pattern == 0.0 ? 1.0 : 0.0);
        }
    }
}

}  // namespace
}  // namespace velk
