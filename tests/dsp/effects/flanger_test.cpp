#include "dsp/effects/flanger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "tests/dsp/effects/stage_test_support.h"

namespace velk {
namespace {

using FlangerRig = test::StageRig<Flanger>;

TEST(Flanger, LinesAreSizedFromTheSampleRate) {
    // max(8, floor(0.012 fs) + 4)
    struct Row { double fs; std::size_t want; };
    for (Row r : {Row{48000.0, 580}, Row{8000.0, 100}, Row{44100.0, 533}, Row{384000.0, 4612}}) {
        SCOPED_TRACE(r.fs);
        Flanger f;
        f.prepare(r.fs);
        EXPECT_EQ(f.lines[0].size(), r.want);
        EXPECT_EQ(f.lines[1].size(), r.want);
    }
}

TEST(Flanger, DryWetZeroPassesInputExactly) {
    FlangerRig rig(48000.0);
    rig.plain[kFlangerRate] = 8.0;
    rig.plain[kFlangerDepth] = 8.0;
    rig.plain[kFlangerFeedback] = -90.0;
    rig.plain[kFlangerMix] = 0.0;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const Stereo in{u(rng), u(rng)};
        const Stereo out = rig.step(in);
        ASSERT_EQ(out.left, in.left) << i;
        ASSERT_EQ(out.right, in.right) << i;
    }
}

// Impulses spaced wider than the longest delay, no feedback, full wet: between
// impulses the output is v / 2, and the linear read spreads each echo over two
// lags whose weighted centre is the delay in samples. At 48 kHz 1 ms is 48
// samples, so the sweep spans 48 to 48 * (1 + depth ms) samples; the right
// channel runs a quarter cycle ahead.
TEST(Flanger, DelaySweepsFromOneMillisecondToOnePlusDepth) {
    const double fs = 48000.0;
    struct Row { double depthMs, rateHz; int spacing; };
    for (Row r : {Row{0.1, 1.0, 200}, Row{8.0, 0.25, 500}}) {
        SCOPED_TRACE(r.depthMs);
        FlangerRig rig(fs);
        rig.plain[kFlangerDepth] = r.depthMs;
        rig.plain[kFlangerRate] = r.rateHz;
        rig.plain[kFlangerFeedback] = 0.0;
        rig.plain[kFlangerMix] = 100.0;
        const int cycle = static_cast<int>(fs / r.rateHz);
        const int impulses = cycle / r.spacing + 1;
        std::vector<double> centreL, centreR;
        const double shortest = 48.0, longest = 48.0 * (1.0 + r.depthMs);
        for (int j = 0; j < impulses; ++j) {
            double sumL = 0, momentL = 0, sumR = 0, momentR = 0;
            for (int lag = 0; lag < r.spacing; ++lag) {
                const double x = lag == 0 ? 1.0 : 0.0;
                const Stereo out = rig.step({x, x});
                if (lag == 0) continue;
                const double vL = 2.0 * out.left, vR = 2.0 * out.right;
                if (vL != 0.0 || vR != 0.0) {
                    ASSERT_GE(lag, std::floor(shortest)) << j;
                    ASSERT_LE(lag, std::floor(longest) + 1.0) << j;
                }
                sumL += vL;
                momentL += vL * lag;
                sumR += vR;
                momentR += vR * lag;
            }
            // The weights come from consecutive delays, which differ by the sweep speed
            // (at most 0.5 * 384 * 2 pi * 0.25 / 48000 = 0.0063 samples per sample), so
            // an echo's weights may miss or overlap 1 by up to about twice that.
            ASSERT_NEAR(sumL, 1.0, 0.02);
            centreL.push_back(momentL / sumL);
            centreR.push_back(momentR / sumR);
        }
        double lo = 1e9, hi = 0.0;
        for (double c : centreL) {
            lo = std::fmin(lo, c);
            hi = std::fmax(hi, c);
        }
        EXPECT_NEAR(lo, shortest, 0.01);
        EXPECT_NEAR(hi, longest, 0.01);
        const std::size_t quarter = static_cast<std::size_t>(cycle / 4 / r.spacing);
        for (std::size_t j = 0; j + quarter < centreL.size(); ++j) {
            ASSERT_NEAR(centreR[j], centreL[j + quarter], 0.01) << j;
        }
    }
}

// A constant input: the feedback DC blocker removes it from the loop, so the line
// settles at the input itself and the wet output at (0.5 + 0.5) / 2 / 1.45.
TEST(Flanger, ConstantInputDoesNotAccumulateInTheLines) {
    for (double feedback : {90.0, -90.0}) {
        SCOPED_TRACE(feedback);
        FlangerRig rig(48000.0);
        rig.plain[kFlangerFeedback] = feedback;
        rig.plain[kFlangerMix] = 100.0;
        Stereo out;
        for (int i = 0; i < 96000; ++i) out = rig.step({0.5, 0.5});
        EXPECT_NEAR(out.left, 0.5 / 1.45, 1e-9);
        EXPECT_NEAR(out.right, 0.5 / 1.45, 1e-9);
        EXPECT_NEAR(rig.stage.lines[0].read(100.0), 0.5, 1e-9);
    }
}

// Negative feedback: the same normalization as positive, the recirculated echo
// with the opposite sign. The loop is odd (DC blocker, tanh), so every second
// pass flips sign.
TEST(Flanger, NegativeFeedbackInvertsTheRecirculation) {
    const double fs = 48000.0;
    std::vector<double> plus, minus;
    for (double feedback : {90.0, -90.0}) {
        FlangerRig rig(fs);
        rig.plain[kFlangerFeedback] = feedback;
        rig.plain[kFlangerDepth] = 0.1;
        rig.plain[kFlangerRate] = 0.02;
        rig.plain[kFlangerMix] = 100.0;
        auto& out = feedback > 0 ? plus : minus;
        for (int i = 0; i < 200; ++i) out.push_back(rig.step({i == 0 ? 1.0 : 0.0, 0.0}).left);
    }
    EXPECT_DOUBLE_EQ(plus[0], 0.5 / 1.45);
    EXPECT_DOUBLE_EQ(minus[0], 0.5 / 1.45);
    double first = 0.0, second = 0.0;
    for (std::size_t lag = 40; lag < 60; ++lag) {  // the first echo, about 48 samples
        EXPECT_DOUBLE_EQ(plus[lag], minus[lag]) << lag;
        first += plus[lag];
    }
    for (std::size_t lag = 90; lag < 110; ++lag) {  // the first recirculation, about 96
        EXPECT_NEAR(plus[lag], -minus[lag], 1e-15) << lag;
        second += plus[lag];
    }
    EXPECT_NEAR(first, 1.0 / 1.45 * 0.5, 1e-5);  // the sweep moves slightly within the echo
    EXPECT_GT(second, 0.1);
}

// With the LFO held at its crest (phase 0.25, where the sweep stands still: the
// delay moves by under 0.002 samples in the quarter second used here) the left
// delay is (1 + 0.1) ms = 52.8 samples at 48 kHz, read as 0.2 z^-52 + 0.8 z^-53
// (the drift still shifts the comb by about 2e-4 near 1 kHz).
// A quiet tone keeps tanh linear, so the line holds X / (1 - fb H D) with H the
// 20 Hz feedback DC blocker (1 - z^-1) / (1 - R z^-1), and the output is
// (D X / (1 - fb H D) + X) / 2 / (1 + |fb| / 2).
TEST(Flanger, FeedbackRecirculatesThroughTheTwentyHertzBlocker) {
    const double fs = 48000.0;
    for (double feedback : {90.0, -90.0, 40.0}) {
        for (double hz : {40.0, 200.0, 1000.0}) {
            SCOPED_TRACE(testing::Message() << feedback << " % at " << hz << " Hz");
            const double fb = feedback * 0.01;
            const double w = 2.0 * std::numbers::pi * hz / fs;
            const std::complex<double> z1 = std::polar(1.0, -w);
            const double R = std::exp(-2.0 * std::numbers::pi * 20.0 / fs);
            const std::complex<double> H = (1.0 - z1) / (1.0 - R * z1);
            const std::complex<double> D = 0.2 * std::pow(z1, 52) + 0.8 * std::pow(z1, 53);
            const double want = std::abs((D / (1.0 - fb * H * D) + 1.0) * 0.5 / (1.0 + 0.5 * std::fabs(fb)));

            FlangerRig rig(fs);
            rig.plain[kFlangerDepth] = 0.1;
            rig.plain[kFlangerRate] = 0.02;
            rig.plain[kFlangerFeedback] = feedback;
            rig.plain[kFlangerMix] = 100.0;
            rig.stage.state.lfoPhase = 0.25;
            const double amplitude = 1e-4;
            const int settle = 7200, measure = 4800;  // whole cycles of every tone
            double re = 0.0, im = 0.0;
            for (int i = 0; i < settle + measure; ++i) {
                const double x = amplitude * std::sin(w * i);
                const double y = rig.step({x, 0.0}).left;
                if (i >= settle) {
                    re += y * std::sin(w * i);
                    im += y * std::cos(w * i);
                }
            }
            EXPECT_NEAR(2.0 * std::hypot(re, im) / measure / amplitude, want, 5e-4 * want);
        }
    }
}

// A loud impulse: its first echo is read raw, but everything written back is
// fb * tanh(...), so every later read stays within |fb|, however loud the input.
TEST(Flanger, FeedbackIsSaturatedBeforeItReentersTheLine) {
    FlangerRig rig(48000.0);
    rig.plain[kFlangerDepth] = 0.1;
    rig.plain[kFlangerRate] = 0.02;
    rig.plain[kFlangerFeedback] = 90.0;
    rig.plain[kFlangerMix] = 100.0;
    rig.stage.state.lfoPhase = 0.25;  // a steady 52.8-sample delay
    double firstEcho = 0.0, laterPeak = 0.0;
    for (int i = 0; i < 2000; ++i) {
        const double a = i == 0 ? 20.0 : 0.0;
        const double v = 2.0 * 1.45 * rig.step({a, a}).left - a;  // the raw delayed value
        if (i >= 40 && i < 60) firstEcho += v;
        if (i >= 60) laterPeak = std::fmax(laterPeak, std::fabs(v));
    }
    EXPECT_NEAR(firstEcho, 20.0, 1e-6);  // the two weights of consecutive, near-equal delays
    EXPECT_LE(laterPeak, 0.9 + 1e-12);
    EXPECT_GT(laterPeak, 0.85);  // the second pass is deep in saturation, not lost
}

// processRun gives what process gives sample by sample, to the bit, for runs of
// any length, resting (dry/wet 0) and heard by turns, across the lines' ends
// and at the widest sweep; at 8 kHz, where 1 ms is shorter than a run, too.
TEST(FlangerRuns, EqualSampleBySampleCalls) {
    for (const double fs : {48000.0, 8000.0}) {
        SCOPED_TRACE(fs);
        Flanger bySample;
        Flanger byRun;
        Sound plain = test::plainDefaults();
        plain[kFlangerDepth] = 8.0;
        plain[kFlangerFeedback] = -70.0;
        plain[kFlangerRate] = 3.0;
        for (Flanger* f : {&bySample, &byRun}) f->prepare(fs);
        std::mt19937 rng(20261225);
        std::uniform_int_distribution<int> runLength(0, 40);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        double left[40], right[40];
        for (int run = 0; run < 3000; ++run) {
            plain[kFlangerMix] = run % 5 == 2 ? 0.0 : 60.0;
            for (Flanger* f : {&bySample, &byRun}) f->updateCoefficients(plain);
            const int n = runLength(rng);
            for (int i = 0; i < n; ++i) {
                left[i] = unit(rng);
                right[i] = unit(rng);
            }
            Stereo want[40];
            for (int i = 0; i < n; ++i) want[i] = bySample.process({left[i], right[i]});
            byRun.processRun(left, right, n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(want[i].left, left[i]) << "run " << run << ", sample " << i;
                ASSERT_EQ(want[i].right, right[i]) << "run " << run << ", sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace velk
