#include "dsp/effects/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/dsp/effects/stage_test_support.h"

namespace velk {
namespace {

using CompressorRig = test::StageRig<Compressor>;

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// A steady pair until the peak follower has settled on it; returns the last output.
Stereo settle(CompressorRig& rig, Stereo in, int samples = 48000) {
    Stereo out;
    for (int i = 0; i < samples; ++i) out = rig.step(in);
    return out;
}

// Steady levels against the soft-knee curve: s = 1 / ratio - 1, reduction 0 at
// X <= -3 dB, s X at X >= 3 dB, s (X + 3)^2 / 12 in between; the compressed gain
// is 10^((reduction + makeup) / 20) and the output blends 1 + mix (Y - 1).
TEST(Compressor, SteadyLevelsFollowTheSoftKneeCurve) {
    struct Row {
        const char* what;
        double thresholdDb, ratio, makeupDb, mixPercent;
        double leftDb, rightFactor;  // right = left * factor (negative: opposite sign)
        double wantGain;
    };
    const Row rows[] = {
        {"ratio 1 quiet", -18, 1, 6, 100, -60, 0.5, dbToGain(6)},
        {"ratio 1 loud", -18, 1, 6, 100, 0, 1.0, dbToGain(6)},
        {"ratio 1 above full scale", -48, 1, 6, 100, 6, -1.0, dbToGain(6)},
        {"well below", -18, 4, 0, 100, -28, 1.0, 1.0},
        {"knee start", -18, 4, 0, 100, -21, 1.0, 1.0},
        {"knee middle: -0.75 * 9 / 12 = -9/16 dB", -18, 4, 0, 100, -18, 1.0, dbToGain(-9.0 / 16.0)},
        {"inside knee: -0.75 * 1.5^2 / 12", -18, 4, 0, 100, -19.5, 1.0, dbToGain(-0.140625)},
        {"knee end: -0.75 * 3", -18, 4, 0, 100, -15, 1.0, dbToGain(-2.25)},
        {"10 dB over at 4:1", -18, 4, 0, 100, -8, 1.0, dbToGain(-7.5)},
        {"10 dB over at 20:1", -18, 20, 0, 100, -8, 1.0, dbToGain(-9.5)},
        {"makeup on top", -18, 4, 12, 100, -8, 1.0, dbToGain(-7.5 + 12)},
        {"parallel half", -18, 4, 0, 50, -8, 1.0, 1.0 + 0.5 * (dbToGain(-7.5) - 1.0)},
        {"linked: right quieter", -18, 4, 0, 100, -8, 0.1, dbToGain(-7.5)},
        {"linked: right louder, opposite sign", -18, 4, 0, 100, -28, -dbToGain(20), dbToGain(-7.5)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CompressorRig rig(48000.0);
        rig.plain[kCompThreshold] = r.thresholdDb;
        rig.plain[kCompRatio] = r.ratio;
        rig.plain[kCompMakeup] = r.makeupDb;
        rig.plain[kCompMix] = r.mixPercent;
        rig.plain[kCompAttack] = 0.1;
        const double left = dbToGain(r.leftDb);
        const Stereo in{left, left * r.rightFactor};
        const Stereo out = settle(rig, in);
        EXPECT_NEAR(out.left / in.left, r.wantGain, 1e-9 * r.wantGain);
        EXPECT_NEAR(out.right / in.right, r.wantGain, 1e-9 * r.wantGain);
    }
}

TEST(Compressor, DryWetZeroPassesInputExactlyEvenWithMakeup) {
    CompressorRig rig(48000.0);
    rig.plain[kCompThreshold] = -48.0;
    rig.plain[kCompRatio] = 20.0;
    rig.plain[kCompMakeup] = 18.0;
    rig.plain[kCompMix] = 0.0;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int i = 0; i < 20000; ++i) {
        const Stereo in{u(rng), u(rng)};
        const Stereo out = rig.step(in);
        ASSERT_EQ(out.left, in.left) << i;
        ASSERT_EQ(out.right, in.right) << i;
    }
    EXPECT_GT(rig.stage.state.envelope, 0.5);  // the follower kept running
}

// A step from 0 to A reaches A (1 - 1/e) after the attack time; dropping back to
// 0, the envelope falls to 1/e of its level after the release time. At 48 kHz,
// 10 ms is 480 samples and 120 ms is 5760.
TEST(Compressor, FollowerUsesAttackRisingAndReleaseFalling) {
    CompressorRig rig(48000.0);
    rig.plain[kCompAttack] = 10.0;
    rig.plain[kCompRelease] = 120.0;
    rig.plain[kCompMix] = 100.0;
    const double a = 0.5;
    for (int i = 0; i < 480; ++i) rig.step({a, -a});
    EXPECT_NEAR(rig.stage.state.envelope, a * (1.0 - std::exp(-1.0)), 1e-12);
    settle(rig, {a, a});
    const double held = rig.stage.state.envelope;
    EXPECT_NEAR(held, a, 1e-12);  // the follower settles to within rounding of its steps
    for (int i = 0; i < 5760; ++i) rig.step({0.0, 0.0});
    EXPECT_NEAR(rig.stage.state.envelope, held * std::exp(-1.0), 1e-12);
}

// processRun gives what process gives sample by sample, to the bit, for runs of
// any length, at dry/wet 0 (the follower alone) and above, with the level
// jumping so that the follower both attacks and releases inside runs.
TEST(CompressorRuns, EqualSampleBySampleCalls) {
    Compressor bySample;
    Compressor byRun;
    Sound plain = test::plainDefaults();
    plain[kCompThreshold] = -24.0;
    plain[kCompRatio] = 6.0;
    plain[kCompMakeup] = 4.0;
    for (Compressor* c : {&bySample, &byRun}) c->prepare(48000.0);
    std::mt19937 rng(20261225);
    std::uniform_int_distribution<int> runLength(0, 40);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double mixes[] = {0.0, 100.0, 45.0};
    double left[40], right[40];
    for (int run = 0; run < 2000; ++run) {
        plain[kCompMix] = mixes[run % 3];
        for (Compressor* c : {&bySample, &byRun}) c->updateCoefficients(plain);
        const int n = runLength(rng);
        const double level = run % 4 == 0 ? 1.0 : 0.02;
        for (int i = 0; i < n; ++i) {
            left[i] = level * unit(rng);
            right[i] = run % 17 == 9 && i == 0 ? std::numeric_limits<double>::quiet_NaN() : level * unit(rng);
        }
        Stereo want[40];
        for (int i = 0; i < n; ++i) want[i] = bySample.process({left[i], right[i]});
        byRun.processRun(left, right, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(want[i].left, left[i]) << "run " << run << ", sample " << i;
            ASSERT_EQ(std::isnan(want[i].right), std::isnan(right[i])) << "run " << run << ", sample " << i;
            if (!std::isnan(right[i])) {
                ASSERT_EQ(want[i].right, right[i]) << "run " << run << ", sample " << i;
            }
        }
        ASSERT_EQ(bySample.state.envelope, byRun.state.envelope) << "run " << run;
    }
}

}  // namespace
}  // namespace velk
