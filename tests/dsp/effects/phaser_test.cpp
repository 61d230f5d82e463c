#include "dsp/effects/phaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "tests/dsp/effects/stage_test_support.h"

namespace velk {
namespace {

using PhaserRig = test::StageRig<Phaser>;

// Closed form of a first-order all-pass coefficient at fc (within the limits).
double closedFormCoef(double fc, double fs) {
    const double t = std::tan(std::numbers::pi * fc / fs);
    return (1.0 - t) / (1.0 + t);
}

// Inverts the coefficient back to the stage frequency: t = (1 - c) / (1 + c).
double stageHz(double coef, double fs) {
    return std::atan((1.0 - coef) / (1.0 + coef)) * fs / std::numbers::pi;
}

TEST(Phaser, DryWetZeroPassesInputExactly) {
    PhaserRig rig(48000.0);
    rig.plain[kPhaserRate] = 8.0;
    rig.plain[kPhaserDepth] = 100.0;
    rig.plain[kPhaserFeedback] = 85.0;
    rig.plain[kPhaserMix] = 0.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const Stereo in{u(rng), u(rng)};
        const Stereo out = rig.step(in);
        ASSERT_EQ(out.left, in.left) << i;
        ASSERT_EQ(out.right, in.right) << i;
    }
    // Nothing is heard, so the chain rests, cleared, with no feedback left in it.
    EXPECT_TRUE(rig.stage.state.resting);
    EXPECT_EQ(rig.stage.state.lastOut[0], 0.0);
    for (const Double2& s : rig.stage.state.apState) {
        EXPECT_EQ(s[0], 0.0);
        EXPECT_EQ(s[1], 0.0);
    }
}

TEST(Phaser, DepthZeroHoldsBothChannelsAt800Hz) {
    const double fs = 48000.0;
    PhaserRig rig(fs);
    rig.plain[kPhaserDepth] = 0.0;
    rig.plain[kPhaserMix] = 100.0;
    rig.plain[kPhaserRate] = 5.0;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 30000; ++i) {
        const double x = u(rng);
        const Stereo out = rig.step({x, x});
        ASSERT_EQ(out.left, out.right) << i;
        if (i % 1000 == 0) {
            for (std::size_t k = 0; k < Phaser::kStages; ++k) {
                const double want = closedFormCoef(800.0 * Phaser::stageMultipliers[k], fs);
                ASSERT_NEAR(rig.stage.coefs.apCoef[k][0], want, 1e-14) << k;
                ASSERT_EQ(rig.stage.coefs.apCoef[k][1], rig.stage.coefs.apCoef[k][0]) << k;
            }
        }
    }
}

// Right's coefficients at sample n equal left's a lead later: 0.75 Hz at 48 kHz is
// a 64000-sample cycle, a quarter is 16000 samples, an eighth 8000 (both multiples
// of the 16-sample schedule). At full depth the centre spans 800 * 2^(+-2.4) Hz.
TEST(Phaser, RightChannelLeadsByAQuarterCycleTimesDepth) {
    const double fs = 48000.0;
    struct Row { double depthPercent; int leadSamples; double topHz, bottomHz; };
    const double top = 800.0 * std::exp2(2.4), bottom = 800.0 * std::exp2(-2.4);
    const double topHalf = 800.0 * std::exp2(1.2), bottomHalf = 800.0 * std::exp2(-1.2);
    for (Row r : {Row{100.0, 16000, top, bottom}, Row{50.0, 8000, topHalf, bottomHalf}}) {
        SCOPED_TRACE(r.depthPercent);
        PhaserRig rig(fs);
        rig.plain[kPhaserRate] = 0.75;
        rig.plain[kPhaserDepth] = r.depthPercent;
        rig.plain[kPhaserMix] = 100.0;
        const int length = 64000 + 16000;
        std::vector<double> left(length), right(length);
        for (int i = 0; i < length; ++i) {
            rig.step({0.1, -0.1});
            left[static_cast<std::size_t>(i)] = rig.stage.coefs.apCoef[2][0];
            right[static_cast<std::size_t>(i)] = rig.stage.coefs.apCoef[2][1];
        }
        double maxHz = 0.0, minHz = 1e9;
        for (int i = 0; i + r.leadSamples < length; i += 16) {
            const auto n = static_cast<std::size_t>(i);
            ASSERT_NEAR(right[n], left[n + static_cast<std::size_t>(r.leadSamples)], 1e-9) << i;
            maxHz = std::fmax(maxHz, stageHz(left[n], fs));
            minHz = std::fmin(minHz, stageHz(left[n], fs));
        }
        EXPECT_NEAR(maxHz, r.topHz, 0.05);
        EXPECT_NEAR(minHz, r.bottomHz, 0.05);
    }
}

// At 8000 Hz the full sweep tops out at 4222 Hz times the multipliers: stages 2 to 6
// (3589 Hz and up) are held at 0.42 * 8000 = 3360 Hz, stage 1 peaks at 0.65 * 4222.
TEST(Phaser, StageFrequenciesAreHeldWithinTheirLimits) {
    const double fs = 8000.0;
    PhaserRig rig(fs);
    rig.plain[kPhaserRate] = 0.5;  // a 16000-sample cycle: the 16-sample schedule finds the peak
    rig.plain[kPhaserDepth] = 100.0;
    rig.plain[kPhaserMix] = 100.0;
    std::array<double, Phaser::kStages> minCoef{};
    minCoef.fill(1.0);
    for (int i = 0; i < 16000; ++i) {
        rig.step({0.0, 0.0});
        for (std::size_t k = 0; k < Phaser::kStages; ++k) {
            minCoef[k] = std::fmin(minCoef[k], rig.stage.coefs.apCoef[k][0]);
        }
    }
    const double held = closedFormCoef(3360.0, fs);
    for (std::size_t k = 1; k < Phaser::kStages; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(minCoef[k], held, 4e-15);  // the held corner, up to the tan's rounding
    }
    EXPECT_NEAR(stageHz(minCoef[0], fs), 0.65 * 800.0 * std::exp2(2.4), 0.05);

    // The sweep never reaches down to 20 Hz (its lowest stage is 0.65 * 151.6 Hz), so
    // the floor is checked on the coefficient function itself.
    for (double rate : {8000.0, 48000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(Phaser::allPassCoef(3.0, rate), Phaser::allPassCoef(20.0, rate));
        EXPECT_NEAR(Phaser::allPassCoef(20.0, rate), closedFormCoef(20.0, rate), 1e-15);
        EXPECT_EQ(Phaser::allPassCoef(0.5 * rate, rate), Phaser::allPassCoef(0.42 * rate, rate));
        EXPECT_NEAR(Phaser::allPassCoef(0.42 * rate, rate), closedFormCoef(0.42 * rate, rate), 4e-15);
    }
}

// Without feedback the wet signal is (x + A(x)) / 2 with A the six all-passes in
// series, A_k(z) = (z^-1 - c_k) / (1 - c_k z^-1): the steady gain of a sine is
// |1 + prod A_k| / 2, notched where the chain's phase reaches 180 degrees.
TEST(Phaser, SteadySineGainMatchesTheAllPassChain) {
    const double fs = 48000.0;
    for (double hz : {100.0, 400.0, 800.0, 1500.0, 3000.0, 9000.0}) {
        SCOPED_TRACE(hz);
        PhaserRig rig(fs);
        rig.plain[kPhaserDepth] = 0.0;
        rig.plain[kPhaserFeedback] = 0.0;
        rig.plain[kPhaserMix] = 100.0;
        const double w = 2.0 * std::numbers::pi * hz / fs;
        const std::complex<double> zInv = std::polar(1.0, -w);
        std::complex<double> chain = 1.0;
        for (double mu : Phaser::stageMultipliers) {
            const double c = closedFormCoef(800.0 * mu, fs);
            chain *= (zInv - c) / (1.0 - c * zInv);
        }
        const double want = std::abs(1.0 + chain) * 0.5;
        const int settle = 24000, measure = 48000;  // whole cycles of every test tone
        double re = 0.0, im = 0.0;
        for (int i = 0; i < settle + measure; ++i) {
            const double x = std::sin(w * i);
            const Stereo out = rig.step({x, x});
            if (i >= settle) {
                re += out.left * std::sin(w * i);
                im += out.left * std::cos(w * i);
            }
        }
        EXPECT_NEAR(2.0 * std::hypot(re, im) / measure, want, 1e-6);
    }
}

// Every first-order all-pass passes DC unchanged ((1 - c) / (1 - c) at z = 1), so
// a constant input c settles where the loop closes on itself: y = c + fb tanh(y)
// (solved by bisection: y - fb tanh(y) rises monotonically for fb < 1). The wet
// signal is (c + y) / 2 / (1 + fb / 2), blended by the dry/wet.
TEST(Phaser, ConstantInputSettlesOnTheSaturatedFeedbackLoop) {
    struct Row { double feedbackPercent, mixPercent, input; };
    for (Row r : {Row{0.0, 100.0, 0.6}, Row{35.0, 100.0, 0.6}, Row{85.0, 100.0, 0.6},
                  Row{85.0, 100.0, -1.5}, Row{60.0, 40.0, 0.3}}) {
        SCOPED_TRACE(testing::Message() << r.feedbackPercent << " % " << r.mixPercent << " % " << r.input);
        const double fb = r.feedbackPercent * 0.01, mix = r.mixPercent * 0.01;
        double lo = -10.0, hi = 10.0;
        for (int i = 0; i < 200; ++i) {
            const double y = 0.5 * (lo + hi);
            (y - fb * std::tanh(y) < r.input ? lo : hi) = y;
        }
        const double y = 0.5 * (lo + hi);
        const double wet = (r.input + y) * 0.5 / (1.0 + 0.5 * fb);
        const double want = r.input + mix * (wet - r.input);

        PhaserRig rig(48000.0);
        rig.plain[kPhaserDepth] = 0.0;
        rig.plain[kPhaserFeedback] = r.feedbackPercent;
        rig.plain[kPhaserMix] = r.mixPercent;
        Stereo out;
        for (int i = 0; i < 48000; ++i) out = rig.step({r.input, -r.input});
        EXPECT_NEAR(out.left, want, 1e-9);
        EXPECT_NEAR(out.right, -want, 1e-9);
    }
}

// processRun gives what process gives sample by sample, to the bit, for runs of
// every length up to 16 that cross the sweep schedule anywhere, with dry/wet
// dropping to 0 and rising again so that the chain also wakes inside a run's
// schedule.
TEST(PhaserRuns, EqualSampleBySampleCalls) {
    Phaser bySample;
    Phaser byRun;
    Sound plain = test::plainDefaults();
    plain[kPhaserRate] = 3.7;
    plain[kPhaserDepth] = 80.0;
    plain[kPhaserFeedback] = 70.0;
    for (Phaser* p : {&bySample, &byRun}) p->prepare(48000.0);
    std::mt19937 rng(20261225);
    std::uniform_int_distribution<int> runLength(0, 16);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double mixes[] = {100.0, 0.0, 45.0, 45.0, 100.0};
    double left[16], right[16];
    for (int run = 0; run < 3000; ++run) {
        plain[kPhaserMix] = mixes[(run / 3) % 5];
        for (Phaser* p : {&bySample, &byRun}) p->updateCoefficients(plain);
        const int n = runLength(rng);
        for (int i = 0; i < n; ++i) {
            left[i] = unit(rng);
            right[i] = unit(rng);
        }
        Stereo want[16];
        for (int i = 0; i < n; ++i) want[i] = bySample.process({left[i], right[i]});
        byRun.processRun(left, right, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(want[i].left, left[i]) << "run " << run << ", sample " << i;
            ASSERT_EQ(want[i].right, right[i]) << "run " << run << ", sample " << i;
        }
        ASSERT_EQ(bySample.state.counter, byRun.state.counter) << "run " << run;
        ASSERT_EQ(bySample.state.lfoPhase, byRun.state.lfoPhase) << "run " << run;
        for (std::size_t k = 0; k < Phaser::kStages; ++k) {
            ASSERT_EQ(bySample.coefs.apCoef[k][0], byRun.coefs.apCoef[k][0]) << "run " << run;
            ASSERT_EQ(bySample.coefs.apCoef[k][1], byRun.coefs.apCoef[k][1]) << "run " << run;
        }
    }
}

}  // namespace
}  // namespace velk
