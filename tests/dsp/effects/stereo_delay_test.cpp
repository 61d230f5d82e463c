#include "dsp/effects/stereo_delay.h"

#include <gtest/gtest.h>

#include "tests/dsp/effects/stage_test_support.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace velk {
namespace {

using test::plainDefaults;

struct DelayFixture : ::testing::Test {
    StereoDelay delay;
    Sound plain = plainDefaults();
    double tempo = 120.0;
    void SetUp() override { delay.prepare(48000.0); }
    void apply() { delay.updateCoefficients(plain, tempo); }
    // Coefficients, then the smoothed time jumped to its target so echoes land on known samples.
    void applyWithoutGlide() {
        apply();
        delay.state.delay = delay.coefs.targetDelay;
    }
    // The impulse response over count samples, left and right.
    std::vector<Stereo> impulse(int count) {
        std::vector<Stereo> out;
        for (int n = 0; n < count; ++n) out.push_back(delay.process(n == 0 ? 1.0 : 0.0));
        return out;
    }
};

TEST_F(DelayFixture, LinesHoldEightPointTwoSecondsPlusFour) {
    // 8.2 * 48000 as a double is 393599.99999999994: the truncation takes 393599.
    EXPECT_EQ(stereoDelayLineLength(48000.0), 393603u);
    EXPECT_EQ(stereoDelayLineLength(8000.0), 65604u);  // 65600 exactly, + 4
    for (double fs : {48000.0, 8000.0, 48000.0}) {
        SCOPED_TRACE(fs);
        delay.prepare(fs);
        EXPECT_EQ(delay.lines[0].size(), stereoDelayLineLength(fs));
        EXPECT_EQ(delay.lines[1].size(), stereoDelayLineLength(fs));
        EXPECT_EQ(delay.state.delay, 0.32 * fs);
    }
}

TEST_F(DelayFixture, TimesFromSyncLongSyncAndTempo) {
    struct Row { int longSync, sync; double timeMs, bpm, want; const char* why; };
    const Row rows[] = {
        {0, 0, 320.0, 120.0, 15360.0, "FREE: 0.32 s * 48000"},
        {0, 1, 320.0, 120.0, 24000.0, "1/4 at 120: 0.5 s"},
        {0, 1, 320.0, 20.0, 96000.0, "1/4 at 20 uses 30 BPM: 2 s"},
        {0, 1, 320.0, 400.0, 9600.0, "1/4 at 400 uses 300 BPM: 0.2 s"},
        {0, 2, 320.0, 120.0, 12000.0, "1/8: 0.5 beat"},
        {0, 3, 320.0, 120.0, 18000.0, "1/8 D: 0.75 beat"},
        {0, 4, 320.0, 120.0, 6000.0, "1/16: 0.25 beat"},
        {0, 5, 320.0, 120.0, 9000.0, "1/16 D: 0.375 beat"},
        {0, 6, 320.0, 120.0, 36000.0, "1/4 D: 1.5 beats"},
        {0, 7, 320.0, 120.0, 8000.0, "1/8 T: 1/3 beat"},
        {1, 4, 40.0, 120.0, 48000.0, "long 1/2 wins over 1/16 and 40 ms: 1 s"},
        {1, 0, 1500.0, 120.0, 48000.0, "long 1/2 wins over FREE 1500 ms"},
        {2, 6, 320.0, 120.0, 72000.0, "long 3/4: 3 beats"},
        {3, 1, 320.0, 120.0, 96000.0, "long 1/1: 4 beats"},
        {3, 1, 320.0, 30.0, 384000.0, "long 1/1 at 30: 8 s, exactly the cap 8 fs"},
        {3, 1, 320.0, 20.0, 384000.0, "long 1/1 below 30 BPM stays at the cap"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        plain[kDelayLongSync] = r.longSync;
        plain[kDelaySync] = r.sync;
        plain[kDelayTime] = r.timeMs;
        tempo = r.bpm;
        apply();
        EXPECT_NEAR(delay.coefs.targetDelay, r.want, 1e-9 * r.want);
    }
    EXPECT_EQ(stereoDelayTargetSamples(3, 0, 0.0, 30.0, 48000.0), 8.0 * 48000.0);
    EXPECT_EQ(stereoDelayTargetSamples(0, 0, 0.0, 120.0, 48000.0), 1.0);  // at least one sample
    EXPECT_NEAR(stereoDelayTargetSamples(0, 1, 0.0, std::numeric_limits<double>::quiet_NaN(), 48000.0),
                96000.0, 1e-6);  // a NaN tempo counts as the slowest, 30 BPM
}

TEST_F(DelayFixture, TimeChangeGlidesWithA45MillisecondTimeConstant) {
    plain[kDelaySync] = 0.0;
    plain[kDelayTime] = 100.0;
    applyWithoutGlide();
    EXPECT_EQ(delay.state.delay, 4800.0);
    plain[kDelayTime] = 1000.0;
    apply();
    // delay(n) = 48000 + (4800 - 48000) (1 - c)^n with 1 - c = exp(-1 / (0.045 fs)).
    for (int n = 1; n <= 48000; ++n) {
        delay.process(0.0);
        if (n == 2160 || n == 4320 || n == 21600) {
            SCOPED_TRACE(n);
            const double want = 48000.0 - 43200.0 * std::exp(-n / 2160.0);
            EXPECT_NEAR(delay.state.delay, want, 1e-6);
        }
    }
    EXPECT_NEAR(delay.state.delay, 48000.0, 1e-4);
}

TEST_F(DelayFixture, ResetGlidesInFrom320Milliseconds) {
    plain[kDelaySync] = 1.0;  // 1/4 at 120: 24000 samples
    apply();
    for (int n = 0; n < 100; ++n) delay.process(0.5);
    delay.reset();
    EXPECT_EQ(delay.state.delay, 15360.0);
    EXPECT_EQ(delay.state.duckEnv, 0.0);
    EXPECT_EQ(delay.lines[0].writeIndex(), 0u);
    delay.process(0.0);
    EXPECT_NEAR(delay.state.delay, 15360.0 + 8640.0 * (1.0 - std::exp(-1.0 / 2160.0)), 1e-9);
}

TEST_F(DelayFixture, FullPingPongPutsTheFirstEchoLeftAndTheSecondRight) {
    plain[kDelaySync] = 0.0;
    plain[kDelayTime] = 100.0;  // 4800 samples
    plain[kDelayFeedback] = 50.0;
    plain[kDelayMix] = 100.0;
    plain[kDelayPingPong] = 100.0;
    applyWithoutGlide();
    const std::vector<Stereo> out = impulse(4 * 4800);
    const auto energy = [&](int from, int to, bool left) {
        double e = 0.0;
        for (int n = from; n < to; ++n) e += std::pow(left ? out[n].left : out[n].right, 2);
        return e;
    };
    // Filters off: the first echo is read straight from the line, unfiltered.
    EXPECT_EQ(out[4800].left, 1.0);
    EXPECT_EQ(energy(0, 4800, true) + energy(0, 4800, false), 0.0);
    EXPECT_GT(energy(4800, 7200, true), 0.99);
    EXPECT_EQ(energy(4800, 7200, false), 0.0);
    EXPECT_GT(energy(9600, 12000, false), 0.01);
    EXPECT_EQ(energy(7200, 14400, true), 0.0);
    EXPECT_GT(energy(14400, 16800, true), 1e-4);  // third echo back on the left
    EXPECT_EQ(energy(12000, 19200, false), 0.0);
}

TEST_F(DelayFixture, SaturationColoursLoudRepeatsOnly) {
    plain[kDelaySync] = 0.0;
    plain[kDelayTime] = 100.0;  // 4800 samples
    plain[kDelayFeedback] = 50.0;
    plain[kDelayMix] = 100.0;
    struct Row { double satDb, level, want; const char* why; };
    // The first echo leaves the loop low-pass as 0.28 * level and is written into the
    // right line as tanh(0.28 level S) / S * 0.5; it sounds right one delay later.
    const double S = std::pow(10.0, 18.0 / 20.0);  // 7.9433
    const Row rows[] = {
        {0.0, 1.0, std::tanh(0.28) * 0.5, "always tanh-limited: 0.13642"},
        {18.0, 1.0, std::tanh(0.28 * S) / S * 0.5, "18 dB: 0.06217"},
        {18.0, 1e-4, std::tanh(0.28e-4 * S) / S * 0.5, "quiet: about 1.4e-5 either way"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        plain[kDelaySaturation] = r.satDb;
        applyWithoutGlide();
        delay.reset();
        delay.state.delay = delay.coefs.targetDelay;
        Stereo second{};
        for (int n = 0; n <= 9600; ++n) second = delay.process(n == 0 ? r.level : 0.0);
        EXPECT_NEAR(second.right, r.want, 1e-15);
    }
    EXPECT_NEAR(std::tanh(0.28e-4 * S) / S, 0.28e-4, 1e-12);  // quiet repeats keep their level
}

TEST_F(DelayFixture, ModulationSwingsTheTwoReadsApart) {
    plain[kDelaySync] = 0.0;
    plain[kDelayTime] = 100.0;
    plain[kDelayFeedback] = 0.0;
    plain[kDelayMix] = 100.0;
    plain[kDelayPingPong] = 0.0;  // both lines hold the dry ramp
    plain[kDelayModDepth] = 5.0;  // 240 samples
    plain[kDelayModRate] = 2.0;
    applyWithoutGlide();
    // A ramp F = n read with linear interpolation at delay d gives n - d exactly:
    // left reads at 4800 + m, right at 4800 - m, m = 240 sin(2 pi (n + 1) 2 / 48000).
    for (int n = 0; n < 30000; ++n) {
        const Stereo s = delay.process(static_cast<double>(n));
        if (n < 6000) continue;
        const double m = 240.0 * std::sin(2.0 * std::numbers::pi * (n + 1) * 2.0 / 48000.0);
        ASSERT_NEAR(n - s.left, 4800.0 + m, 1e-6) << n;
        ASSERT_NEAR(n - s.right, 4800.0 - m, 1e-6) << n;
    }
}

TEST_F(DelayFixture, NoPingPongGivesCentredRepeats) {
    plain[kDelaySync] = 2.0;
    plain[kDelayFeedback] = 70.0;
    plain[kDelayMix] = 100.0;
    plain[kDelayPingPong] = 0.0;
    apply();
    const std::vector<Stereo> out = impulse(40000);
    double e = 0.0;
    for (const Stereo& s : out) {
        ASSERT_EQ(s.left, s.right);
        e += s.left * s.left;
    }
    EXPECT_GT(e, 0.5);  // the echoes are there, not just silence on both sides
}

TEST_F(DelayFixture, FiltersShapeTheEchoesHeard) {
    plain[kDelaySync] = 0.0;
    plain[kDelayTime] = 100.0;
    plain[kDelayMix] = 100.0;
    plain[kDelayFilters] = 1.0;
    plain[kDelayLowCut] = 180.0;
    plain[kDelayHighCut] = 7000.0;
    applyWithoutGlide();
    const std::vector<Stereo> out = impulse(4800 + 4000);
    // First read of the impulse: high-pass gives 1, the one-pole low-pass k * 1.
    EXPECT_NEAR(out[4800].left, 1.0 - std::exp(-2.0 * std::numbers::pi * 7000.0 / 48000.0), 1e-15);
    double sum = 0.0;
    for (int n = 4800; n < 8800; ++n) sum += out[n].left;
    EXPECT_NEAR(sum, 0.0, 1e-3);  // the low cut leaves no DC in the echo
}

TEST_F(DelayFixture, DryWetZeroGivesTheDrySignalOnBothChannels) {
    plain[kDelaySync] = 4.0;
    plain[kDelayFeedback] = 90.0;
    plain[kDelayMix] = 0.0;
    plain[kDelayWidth] = 200.0;
    plain[kDelayDucking] = 50.0;
    plain[kDelayModDepth] = 5.0;
    apply();
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> signal(-2.0, 2.0);
    for (int n = 0; n < 20000; ++n) {
        const double F = signal(rng);
        const Stereo s = delay.process(F);
        ASSERT_EQ(s.left, F) << n;
        ASSERT_EQ(s.right, F) << n;
    }
    plain[kDelayMix] = 100.0;  // the lines kept running: echoes are there at once
    apply();
    const Stereo s = delay.process(0.0);
    EXPECT_GT(std::fabs(s.left) + std::fabs(s.right), 0.0);
}

TEST_F(DelayFixture, WidthScalesTheDifferenceOfTheWetPair) {
    plain[kDelaySync] = 4.0;
    plain[kDelayFeedback] = 60.0;
    plain[kDelayMix] = 100.0;
    plain[kDelayPingPong] = 70.0;
    apply();
    const std::vector<Stereo> normal = impulse(30000);
    for (double width : {0.0, 200.0}) {
        SCOPED_TRACE(width);
        plain[kDelayWidth] = width;
        apply();
        delay.reset();
        const std::vector<Stereo> out = impulse(30000);
        for (std::size_t n = 0; n < out.size(); ++n) {
            const double mid = (normal[n].left + normal[n].right) * 0.5;
            const double side = (normal[n].left - normal[n].right) * 0.5 * width * 0.01;
            ASSERT_NEAR(out[n].left, mid + side, 1e-15) << n;
            ASSERT_NEAR(out[n].right, mid - side, 1e-15) << n;
        }
    }
}

TEST_F(DelayFixture, FullDuckingAtHalfLevelSettlesToOneSeventh) {
    plain[kDelaySync] = 4.0;
    plain[kDelayFeedback] = 50.0;
    plain[kDelayMix] = 100.0;
    apply();
    StereoDelay ducked = delay;
    plain[kDelayDucking] = 100.0;
    ducked.updateCoefficients(plain, tempo);
    for (int n = 0; n < 48000; ++n) {
        const Stereo a = delay.process(0.5);
        const Stereo b = ducked.process(0.5);
        if (n > 24000) {  // the 3 ms follower has long reached 0.5: gain 1 / (12 * 0.5 + 1)
            ASSERT_NEAR(b.left, a.left / 7.0, 1e-12) << n;
            ASSERT_NEAR(b.right, a.right / 7.0, 1e-12) << n;
        }
    }
    EXPECT_NEAR(ducked.state.duckEnv, 0.5, 1e-12);
}

TEST_F(DelayFixture, DuckFollowerRisesIn3MillisecondsAndFallsWithTheRelease) {
    plain[kDelayDucking] = 100.0;
    plain[kDelayDuckRelease] = 220.0;
    apply();
    // Attack: e(n) = 0.5 (1 - a^n), a = exp(-1 / 144); release: e0 r^k, r = exp(-1 / 10560).
    const double a = std::exp(-1.0 / 144.0);
    const double r = std::exp(-1.0 / 10560.0);
    for (int n = 1; n <= 480; ++n) {
        delay.process(n % 2 == 0 ? 0.5 : -0.5);  // the follower takes the magnitude
        ASSERT_NEAR(delay.state.duckEnv, 0.5 * (1.0 - std::pow(a, n)), 1e-12) << n;
    }
    const double e0 = delay.state.duckEnv;
    for (int k = 1; k <= 10560; ++k) {
        delay.process(0.0);
        if (k % 1320 == 0) {
            ASSERT_NEAR(delay.state.duckEnv, e0 * std::pow(r, k), 1e-12) << k;
        }
    }
    EXPECT_NEAR(delay.state.duckEnv, e0 / std::numbers::e, 1e-12);  // one release time constant
}

TEST_F(DelayFixture, PartialPingPongSplitsTheDryAndCrossFeedsTheRepeats) {
    plain[kDelaySync] = 0.0;
    plain[kDelayTime] = 100.0;  // 4800 samples
    plain[kDelayFeedback] = 50.0;
    plain[kDelayMix] = 100.0;
    plain[kDelayPingPong] = 25.0;
    applyWithoutGlide();
    const std::vector<Stereo> out = impulse(9601);
    // The left line takes F = 1, the right (1 - 0.25) F = 0.75; the first echo is read unfiltered.
    EXPECT_EQ(out[4800].left, 1.0);
    EXPECT_EQ(out[4800].right, 0.75);
    // Loop low-pass (0.28): OL = 0.28, OR = 0.21; feedL = 0.75 OL + 0.25 OR = 0.2625,
    // feedR = 0.75 OR + 0.25 OL = 0.2275; each written as tanh(feed) * 0.5.
    EXPECT_NEAR(out[9600].left, std::tanh(0.2625) * 0.5, 1e-15);
    EXPECT_NEAR(out[9600].right, std::tanh(0.2275) * 0.5, 1e-15);
}

TEST_F(DelayFixture, NonFiniteInputDoesNotStickInTheLines) {
    plain[kDelaySync] = 4.0;
    plain[kDelayFeedback] = 90.0;
    plain[kDelayMix] = 50.0;
    plain[kDelayDucking] = 100.0;
    apply();
    const Stereo bad = delay.process(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(std::isfinite(bad.left));
    for (int n = 0; n < 30000; ++n) {
        const Stereo s = delay.process(0.2);
        ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right)) << n;
    }
}

// processRun gives what process gives sample by sample, to the bit, for runs of
// any length, resting (dry/wet 0) and heard by turns and across the lines'
// ends: the heard runs read back what the resting ones wrote, and wake the
// filters from there. The times are long enough for the stage-by-stage road,
// or glide below what it needs (2 ms is 16 samples).
TEST(StereoDelayRuns, EqualSampleBySampleCallsRestingAndHeard) {
    struct Row {
        double pingPong, ducking, modDepth, filters, timeMs;
    };
    for (const Row& row : {Row{100.0, 0.0, 0.0, 0.0, 30.0}, Row{40.0, 60.0, 2.0, 1.0, 30.0},
                           Row{70.0, 30.0, 0.5, 0.0, 2.0}, Row{20.0, 0.0, 0.0, 1.0, 2.1}}) {
        SCOPED_TRACE(row.pingPong);
        StereoDelay bySample;
        StereoDelay byRun;
        Sound plain = plainDefaults();
        plain[kDelayTime] = row.timeMs;
        plain[kDelayFeedback] = 60.0;
        plain[kDelayPingPong] = row.pingPong;
        plain[kDelayDucking] = row.ducking;
        plain[kDelayModDepth] = row.modDepth;
        plain[kDelayFilters] = row.filters;
        for (StereoDelay* d : {&bySample, &byRun}) d->prepare(8000.0);
        std::mt19937 rng(20261225);
        std::uniform_int_distribution<int> runLength(0, 40);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        double F[40], left[40], right[40];
        long samples = 0;
        for (int run = 0; samples < 3 * 65604; ++run) {
            plain[kDelayMix] = run % 5 < 3 ? 0.0 : 70.0;
            for (StereoDelay* d : {&bySample, &byRun}) d->updateCoefficients(plain, 120.0);
            const int n = runLength(rng);
            samples += n;
            for (int i = 0; i < n; ++i)
                F[i] = run % 13 == 7 && i == 0 ? std::numeric_limits<double>::quiet_NaN() : unit(rng);
            byRun.processRun(F, left, right, n);
            for (int i = 0; i < n; ++i) {
                const Stereo want = bySample.process(F[i]);
                ASSERT_EQ(std::isnan(want.left) ? 0.0 : want.left, std::isnan(left[i]) ? 0.0 : left[i])
                    << "run " << run << ", sample " << i;
                ASSERT_EQ(std::isnan(want.right) ? 0.0 : want.right, std::isnan(right[i]) ? 0.0 : right[i])
                    << "run " << run << ", sample " << i;
            }
        }
        EXPECT_EQ(bySample.state.delay, byRun.state.delay);
        EXPECT_EQ(bySample.state.modPhase, byRun.state.modPhase);
        EXPECT_EQ(bySample.state.duckEnv, byRun.state.duckEnv);
    }
}

}  // namespace
}  // namespace velk
