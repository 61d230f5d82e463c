#include "dsp/effects/effects_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <random>

namespace velk {
namespace {

Sound plainDefaults() {
    Sound s{};
    for (std::size_t id = 0; id < s.size(); ++id) s[id] = soundParams[id].defaultPlain;
    return s;
}

// Every stage at the setting that leaves the signal alone, "Output" at 0 dB.
Sound neutralPlain() {
    Sound s = plainDefaults();
    for (ParamId id : {kCrusherMix, kDistMix, kDelayMix, kReverbMix, kPhaserMix, kFlangerMix,
                       kCompMix, kGatorDepth, kSpatialDepth, kSpatialPosition, kSpatialMode,
                       kOutput}) {
        s[id] = 0.0;
    }
    // Width is a percentage whose neutral point is 100, so it can't join the list of zeros above.
    s[kSpatialWidth] = 100.0;
    return s;
}

struct Chain : ::testing::Test {
    EffectsChain chain;
    Sound targets = defaultNormalizedSound();
    BeatClock clock;
    bool nonFinite = false;

    void start(double fs, const Sound& plain) {
        chain.prepareEffects(fs);
        chain.resetEffects(targets);
        chain.updateEffectCoefficients(plain, 130.0);
    }
    // One sample through the chain, as a run of one; nonFinite: the sample was
    // silenced, by a non-finite voice sample or a blow-up inside a stage.
    Stereo step(double x) {
        Stereo out;
        const bool cleared = chain.processBlock(&x, &out.left, &out.right, 1, targets, clock);
        nonFinite = cleared || !std::isfinite(x);
        return out;
    }
};

TEST_F(Chain, NeutralStagesLeaveOnlyTheTwoDcBlockersAndTheClipper) {
    for (double fs : {44100.0, 48000.0, 8000.0}) {
        SCOPED_TRACE(fs);
        start(fs, neutralPlain());
        const unsigned seed = 4242;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);

        // Reference: D is y = R y1 + x - x1 with R = exp(-2 pi 18 / fs), run twice.
        const double R = std::exp(-2.0 * std::numbers::pi * 18.0 / fs);
        // The reference starts from zero at every rate, which matches the chain only because
        // start() has just reset it.
        double x1a = 0, y1a = 0, x1b = 0, y1b = 0;
        for (int i = 0; i < 4000; ++i) {
            const double x = 0.8 * std::sin(0.01 * i) + noise(rng) + 0.3;  // with DC
            const double ya = R * y1a + x - x1a;
            x1a = x;
            y1a = ya;
            const double yb = R * y1b + ya - x1b;
            x1b = ya;
            y1b = yb;
            // The clipper is close to linear for small signals and never exceeds 0.95 in
            // magnitude.
            const double want = 0.95 * std::tanh(yb / 0.95);
            const Stereo got = step(x);
            ASSERT_NEAR(got.left, want, 1e-12) << i;
            ASSERT_NEAR(got.right, want, 1e-12) << i;
        }
    }
}

// The reverb hands back only its wet pair, silent until its shortest comb line has
// been filled; the frame scales the dry pair by 1 - mix around it.
TEST_F(Chain, ReverbMixScalesTheDryPairAroundTheWetOne) {
    for (double mixPercent : {0.0, 50.0, 100.0}) {
        SCOPED_TRACE(mixPercent);
        Sound plain = neutralPlain();
        plain[kReverbMix] = mixPercent;
        start(48000.0, plain);
        const double R = std::exp(-2.0 * std::numbers::pi * 18.0 / 48000.0);
        double x1a = 0, y1a = 0, x1b = 0, y1b = 0;
        // 500 samples stay within the reverb's silent stretch; a longer run would let the wet pair
        // into the output and break the reference.
        for (int i = 0; i < 500; ++i) {
            const double x = 0.6 * std::sin(0.05 * i);
            const double ya = R * y1a + x - x1a;
            x1a = x;
            y1a = ya;
            // The output blocker is linear: it passes the scaled dry through unchanged.
            const double yb = R * y1b + ya - x1b;
            x1b = ya;
            y1b = yb;
            // The dry scale has to sit inside tanh, which isn't linear. At 50 % the clipper sees
            // half of yb, and at 100 % it sees 0, so the expected output is silence.
            const double want = 0.95 * std::tanh((1.0 - mixPercent * 0.01) * yb / 0.95);
            const Stereo got = step(x);
            ASSERT_NEAR(got.left, want, 1e-12) << i;
            ASSERT_NEAR(got.right, want, 1e-12) << i;
        }
    }
}

TEST_F(Chain, OutputGainAndReverbMixFromPlainValues) {
    start(48000.0, plainDefaults());
    // The default output of -12 dB is a factor of about 0.251, and the default reverb mix of 10 %
    // becomes 0.1.
    EXPECT_DOUBLE_EQ(chain.outputGain, std::pow(10.0, -12.0 / 20.0));
    EXPECT_DOUBLE_EQ(chain.reverbMix, 0.1);
    EXPECT_DOUBLE_EQ(chain.dcR, std::exp(-2.0 * std::numbers::pi * 18.0 / 48000.0));
    EXPECT_DOUBLE_EQ(chain.distDcR, chain.dcR);
}

TEST_F(Chain, PrepareGivesEveryStageTheRateAndItsBuffers) {
    // The same chain is prepared three times at rising rates, so each prepare must replace the
    // previous rate and line lengths. The flanger line, for example, goes from 100 to 1156 to 4612
    // samples.
    for (double fs : {8000.0, 96000.0, 384000.0}) {
        SCOPED_TRACE(fs);
        start(fs, plainDefaults());
        for (double stageFs : {chain.crusher.fs, chain.distortion.fs, chain.delay.fs, chain.reverb.fs,
                               chain.phaser.fs, chain.flanger.fs, chain.compressor.fs, chain.gator.fs,
                               chain.spatializer.fs, chain.fs}) {
            EXPECT_EQ(stageFs, fs);
        }
        EXPECT_DOUBLE_EQ(chain.dcR, std::exp(-2.0 * std::numbers::pi * 18.0 / fs));
        EXPECT_DOUBLE_EQ(chain.monoCoef, 1.0 - std::exp(-1.0 / (0.008 * fs)));
        // Sized for this rate: floor(0.012 fs) + 4 and floor(8.2 fs) + 4 (the stage
        // tests hold the exact lengths at 48 kHz and 8 kHz).
        EXPECT_EQ(chain.flanger.lines[0].size(), static_cast<std::size_t>(0.012 * fs) + 4);
        EXPECT_EQ(chain.delay.lines[1].size(), static_cast<std::size_t>(8.2 * fs) + 4);
    }
}

TEST_F(Chain, BypassFallsSixtyDecibelsIn1378Samples) {
    start(48000.0, neutralPlain());
    EXPECT_EQ(chain.output.bypassFade, 1.0);
    // Changed without a reset, so the fade starts from 1 and is multiplied by 0.995 per sample.
    targets[kBypass] = 1.0;
    // 1378 ln(0.995) = -6.9073, within 0.0005 of ln(0.001): -59.996 dB.
    for (int n = 0; n < 1378; ++n) step(0.1);
    EXPECT_NEAR(chain.output.bypassFade, std::pow(0.995, 1378), 1e-15);
    EXPECT_NEAR(20.0 * std::log10(chain.output.bypassFade), -60.0, 0.01);

    // Off again: from the level reached it rises as 1 - 0.995^n of the remaining gap.
    targets[kBypass] = 0.0;
    const double from = chain.output.bypassFade;
    for (int n = 0; n < 200; ++n) step(0.1);
    // The gap starts near 0.999 and shrinks to about 0.367 of that in 200 samples, leaving the
    // fade near 0.633.
    EXPECT_NEAR(chain.output.bypassFade, 1.0 - (1.0 - from) * std::pow(0.995, 200), 1e-12);
}

TEST_F(Chain, ResetWithBypassOnIsSilentFromTheFirstSample) {
    // Must come before start(): the reset takes the fade's starting level from targets, and
    // setting it later would give a ramp instead of exact zeros.
    targets[kBypass] = 1.0;
    start(48000.0, neutralPlain());
    for (int i = 0; i < 100; ++i) {
        const Stereo s = step(0.7);
        ASSERT_EQ(s.left, 0.0);
        ASSERT_EQ(s.right, 0.0);
    }
    targets[kBypass] = 0.0;
    EXPECT_NE(step(0.7).left, 0.0);
    EXPECT_NEAR(chain.output.bypassFade, 0.005, 1e-15);  // 1 - 0.995
}

TEST_F(Chain, MonoCheckBlendsInWith8MsAndSnapsToOne) {
    start(48000.0, neutralPlain());
    targets[kMonoCheck] = 1.0;
    const double c = 1.0 - std::exp(-1.0 / (0.008 * 48000.0));
    // One time constant is 384 samples, where the blend is about 0.632. The snap is due near
    // sample 27.63 * 384 = 10610, so 10500 falls just before it and 10700 just after.
    for (int n = 1; n <= 10700; ++n) {
        step(0.2);
        if (n == 384) {
            EXPECT_NEAR(chain.output.monoBlend, 1.0 - std::pow(1.0 - c, 384), 1e-12);
        }
        // The snap comes when 1 - m < 1e-12: after ln(1e12) = 27.6 time constants.
        if (n == 10500) {
            EXPECT_LT(chain.output.monoBlend, 1.0);
        }
    }
    EXPECT_EQ(chain.output.monoBlend, 1.0);
    chain.output.dcLeft.y1 = 0.3;  // makes the channels differ before the mono sum
    const Stereo s = step(0.2);
    // Exact equality needs a blend of exactly 1; any remainder would let part of the planted
    // left-right difference through.
    EXPECT_EQ(s.left, s.right);
}

TEST_F(Chain, ResetWithMonoCheckOnGivesIdenticalChannelsAtOnce) {
    targets[kMonoCheck] = 1.0;
    start(48000.0, neutralPlain());
    EXPECT_EQ(chain.output.monoBlend, 1.0);
    chain.output.dcLeft.y1 = 0.3;
    const Stereo s = step(0.2);
    EXPECT_EQ(s.left, s.right);

    // The counter-check: with the mono check off, the same planted state must show up as a
    // difference, which proves that the equality above comes from the blend.
    targets[kMonoCheck] = 0.0;
    chain.resetEffects(targets);
    chain.output.dcLeft.y1 = 0.3;
    const Stereo t = step(0.2);
    EXPECT_NE(t.left, t.right);
}

TEST_F(Chain, NonFiniteVoiceSampleIsSilentAndKeepsTheStatesFinite) {
    start(48000.0, neutralPlain());
    // Set after start() so that the blend is still moving, at about 0.23 after 100 samples. Had it
    // already settled at 1, the check that a bad sample leaves it untouched would prove nothing.
    targets[kMonoCheck] = 1.0;
    for (int i = 0; i < 100; ++i) step(0.5);
    ASSERT_TRUE(!nonFinite);
    const double blend = chain.output.monoBlend;
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        const Stereo s = step(bad);
        EXPECT_TRUE(nonFinite);
        EXPECT_EQ(s.left, 0.0);
        EXPECT_EQ(s.right, 0.0);
        EXPECT_EQ(chain.output.monoBlend, blend);  // not updated on a guarded sample
        // A blocker feeds y1 back into its next output, so a single NaN stored there would spoil
        // every later sample.
        EXPECT_TRUE(std::isfinite(chain.distDc.y1));
        EXPECT_TRUE(std::isfinite(chain.output.dcLeft.y1));
    }
    const Stereo after = step(0.5);
    EXPECT_FALSE(nonFinite);
    EXPECT_TRUE(std::isfinite(after.left));
}

}  // namespace
}  // namespace velk
