#include "dsp/effects/spatializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/dsp/effects/stage_test_support.h"

namespace velk {
namespace {

using SpatialRig = test::StageRig<Spatializer>;

// The mid's upper band: two cascaded 180 Hz DC blockers, y = R y1 + x - x1.
struct TwoStageHighPass {
    double R = std::exp(-2.0 * std::numbers::pi * 180.0 / 48000.0);
    double x1[2]{}, y1[2]{};
    double operator()(double x) {
        for (int s = 0; s < 2; ++s) {
            const double y = R * y1[s] + x - x1[s];
            x1[s] = x;
            y1[s] = std::fabs(y) < 1e-24 ? 0.0 : y;
            x = y1[s];
        }
        return x;
    }
};

TEST(Spatializer, LinesAreSizedFromTheSampleRate) {
    // All-pass A max(8, floor(0.0071 fs) + 1), B max(8, floor(0.0113 fs) + 1), Haas
    // max(8, ceil(0.03 fs) + 4), early max(8, floor(0.07 fs) + 8).
    struct Row { double fs; std::size_t a, b, haas, early; };
    for (Row r : {Row{48000.0, 341, 543, 1444, 3368}, Row{8000.0, 57, 91, 244, 568},
                  Row{44100.0, 314, 499, 1327, 3095}, Row{384000.0, 2727, 4340, 11524, 26888}}) {
        SCOPED_TRACE(r.fs);
        Spatializer s;
        s.prepare(r.fs);
        EXPECT_EQ(s.allPassA.size(), r.a);
        EXPECT_EQ(s.allPassB.size(), r.b);
        EXPECT_EQ(s.haasLines[0].size(), r.haas);
        EXPECT_EQ(s.haasLines[1].size(), r.haas);
        EXPECT_EQ(s.earlyLine.size(), r.early);
    }
}

TEST(Spatializer, DefaultSettingPassesInputExactly) {
    SpatialRig rig;
    rig.restart();
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto expectExact = [&](int samples) {
        for (int i = 0; i < samples; ++i) {
            const Stereo in{u(rng), u(rng)};
            const Stereo out = rig.step(in);
            ASSERT_EQ(out.left, in.left) << i;
            ASSERT_EQ(out.right, in.right) << i;
        }
    };
    expectExact(20000);
    // Back from "HAAS": exact again once the 5 ms crossfade has snapped to 0.
    rig.plain[kSpatialMode] = 1.0;
    for (int i = 0; i < 4800; ++i) rig.step({u(rng), u(rng)});
    rig.plain[kSpatialMode] = 0.0;
    for (int i = 0; i < 48000; ++i) rig.step({u(rng), u(rng)});
    ASSERT_EQ(rig.stage.state.modeBlend, 0.0);
    expectExact(5000);
}

TEST(Spatializer, HaasWithoutDelaysEqualsInputWithinRounding) {
    SpatialRig rig;
    rig.plain[kSpatialMode] = 1.0;
    rig.plain[kHaasLeft] = 0.0;
    rig.plain[kHaasRight] = 0.0;
    rig.restart();
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const Stereo in{u(rng), u(rng)};
        const Stereo out = rig.step(in);
        ASSERT_NEAR(out.left, in.left, 1e-14) << i;
        ASSERT_NEAR(out.right, in.right, 1e-14) << i;
    }
}

// "HAAS" at 0 / 12 ms on a mono impulse: the left is the input; the right keeps
// the band below 180 Hz at once and gets the upper band 12 ms = 576 samples later:
// right(n) = x(n) - hp(x)(n) + hp(x)(n - 576).
TEST(Spatializer, HaasDelaysTheUpperBandOnly) {
    SpatialRig rig;
    rig.plain[kSpatialMode] = 1.0;
    rig.restart();
    TwoStageHighPass hp;
    std::vector<double> high;
    for (int i = 0; i < 2000; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        high.push_back(hp(x));
        const Stereo out = rig.step({x, x});
        const double delayed = i >= 576 ? high[static_cast<std::size_t>(i - 576)] : 0.0;
        ASSERT_NEAR(out.left, x, 1e-15) << i;
        ASSERT_NEAR(out.right, x - high.back() + delayed, 1e-12) << i;
    }
    EXPECT_NEAR(high[0], 1.0, 1e-15);  // the impulse itself is all upper band
}

TEST(Spatializer, WidthZeroCollapsesTheWetSceneToMono) {
    for (double mode : {0.0, 1.0}) {
        SCOPED_TRACE(mode);
        SpatialRig rig;
        rig.plain[kSpatialWidth] = 0.0;
        rig.plain[kSpatialMode] = mode;
        rig.plain[kHaasLeft] = 5.0;
        rig.plain[kHaasRight] = 17.0;
        rig.restart();
        std::mt19937 rng(23);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < 10000; ++i) {
            const Stereo out = rig.step({u(rng), u(rng)});
            ASSERT_EQ(out.left, out.right) << i;
        }
    }
}

// Width on a side-only input (L = -R, so the mid and its decorrelated copies are 0),
// both delays 0 ms: below 100 % both modes scale the side, above it both add the
// side's upper band sh (two 180 Hz high-passes) times width - 1. "M/S SAFE":
// side + sh (w - 1); "HAAS": side + (Ld - Rd) (w - 1) / 2 with Ld - Rd = 2 sh.
TEST(Spatializer, WidthScalesOrWidensTheSideInBothModes) {
    struct Row { double mode, widthPercent; };
    for (Row r : {Row{0.0, 50.0}, Row{1.0, 50.0}, Row{0.0, 140.0}, Row{1.0, 140.0}, Row{0.0, 200.0},
                  Row{1.0, 200.0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " width " << r.widthPercent);
        SpatialRig rig;
        rig.plain[kSpatialMode] = r.mode;
        rig.plain[kSpatialWidth] = r.widthPercent;
        rig.plain[kHaasLeft] = 0.0;
        rig.plain[kHaasRight] = 0.0;
        rig.restart();
        const double w = r.widthPercent * 0.01;
        TwoStageHighPass hp;
        std::mt19937 rng(37);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < 5000; ++i) {
            const double side = u(rng);
            const double sh = hp(side);
            const double want = w <= 1.0 ? side * w : side + sh * (w - 1.0);
            const Stereo out = rig.step({side, -side});
            ASSERT_NEAR(out.left + out.right, 0.0, 1e-14) << i;
            ASSERT_NEAR(out.left, want, 1e-13) << i;
        }
    }
}

// A Haas delay d below one sample blends the upper band with its previous sample;
// above one it is the linear read of the line. Either way, on a mono impulse the
// left output is x - hp(x) + hp(x) linearly interpolated at lag d.
TEST(Spatializer, HaasDelayInterpolatesTheUpperBandAtShortDelays) {
    for (double samples : {0.48, 1.0, 1.5, 2.25}) {
        SCOPED_TRACE(samples);
        SpatialRig rig;
        rig.plain[kSpatialMode] = 1.0;
        rig.plain[kHaasLeft] = samples / 48.0;  // ms at 48 kHz
        rig.restart();
        TwoStageHighPass hp;
        std::vector<double> high;
        for (int i = 0; i < 200; ++i) {
            const double x = i == 0 ? 1.0 : 0.0;
            high.push_back(hp(x));
            auto at = [&](int lag) { return i - lag >= 0 ? high[static_cast<std::size_t>(i - lag)] : 0.0; };
            const int whole = static_cast<int>(std::floor(samples));
            const double f = samples - whole;
            const double delayed = at(whole) * (1.0 - f) + at(whole + 1) * f;
            const Stereo out = rig.step({x, x});
            ASSERT_NEAR(out.left, x - high.back() + delayed, 1e-12) << i;
        }
    }
}

// All states run whatever the mode, so while "M/S SAFE" fades into "HAAS" the
// output is the two single-mode outputs blended by b = 1 - (1 - r)^n after n
// samples, r = 1 - exp(-1 / 240) at 48 kHz.
TEST(Spatializer, ModeSwitchCrossfadesTheTwoResults) {
    SpatialRig ms, haas, fading;
    for (SpatialRig* rig : {&ms, &haas, &fading}) {
        rig->plain[kSpatialWidth] = 160.0;
        rig->plain[kHaasLeft] = 3.0;
        rig->plain[kSpatialMode] = rig == &haas ? 1.0 : 0.0;
        rig->restart();
    }
    const double r = 1.0 - std::exp(-1.0 / 240.0);
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 6400; ++i) {
        if (i == 3200) fading.plain[kSpatialMode] = 1.0;  // a refresh sample: 3200 = 16 * 200
        const Stereo in{u(rng), u(rng)};
        const Stereo a = ms.step(in), b = haas.step(in), out = fading.step(in);
        const double blend = i < 3200 ? 0.0 : 1.0 - std::pow(1.0 - r, i - 3200 + 1);
        ASSERT_NEAR(out.left, a.left + blend * (b.left - a.left), 1e-12) << i;
        ASSERT_NEAR(out.right, a.right + blend * (b.right - a.right), 1e-12) << i;
    }
}

// Width 200 % on a mono input in "M/S SAFE": the mid stays, and the side is the
// difference of two Schroeder all-passes (gain 0.6, 341 and 543 samples at 48 kHz)
// of the mid's upper band: L - R = 2 * 0.425 * (aA - aB).
TEST(Spatializer, ExtraWidthComesFromDecorrelatedUpperBand) {
    SpatialRig rig;
    rig.plain[kSpatialWidth] = 200.0;
    rig.restart();
    TwoStageHighPass hp;
    std::vector<double> lineA(341, 0.0), lineB(543, 0.0);
    std::size_t wA = 0, wB = 0;
    auto allPass = [](std::vector<double>& line, std::size_t& w, double x) {
        const double a = line[w] - 0.6 * x;
        line[w] = 0.6 * a + x;
        w = (w + 1) % line.size();
        return a;
    };
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double sideEnergy = 0.0;
    for (int i = 0; i < 10000; ++i) {
        const double x = u(rng);
        const double mh = hp(x);
        const double aA = allPass(lineA, wA, mh);
        const double aB = allPass(lineB, wB, mh);
        const Stereo out = rig.step({x, x});
        ASSERT_NEAR(out.left + out.right, 2.0 * x, 1e-12) << i;
        ASSERT_NEAR(out.left - out.right, 0.85 * (aA - aB), 1e-12) << i;
        sideEnergy += (out.left - out.right) * (out.left - out.right);
    }
    EXPECT_GT(sideEnergy, 100.0);
}

// Crossfeed panning keeps the power of a mono source: with s = sin(theta),
// n^2 (cos^2 + (1 + s)^2) = 2 (1 + s) / (1 + s) = 2; at +-100 % the far channel is
// empty and the near one carries (L + R) / sqrt 2.
TEST(Spatializer, PositionCrossfeedsTheFarChannel) {
    struct Row { double percent; double left, right; };
    for (Row r : {Row{100.0, 0.3, 0.3}, Row{-100.0, 0.3, 0.3}, Row{100.0, 0.5, -0.2},
                  Row{-100.0, 0.5, -0.2}, Row{50.0, 0.4, 0.4}, Row{-30.0, 0.4, 0.4}}) {
        SCOPED_TRACE(testing::Message() << r.percent << " " << r.left << " " << r.right);
        SpatialRig rig;
        rig.plain[kSpatialPosition] = r.percent;
        rig.restart();
        Stereo out;
        for (int i = 0; i < 100; ++i) out = rig.step({r.left, r.right});
        if (std::fabs(r.percent) == 100.0) {
            const double near = (r.left + r.right) / std::sqrt(2.0);
            const double nearOut = r.percent > 0 ? out.right : out.left;
            const double farOut = r.percent > 0 ? out.left : out.right;
            EXPECT_NEAR(nearOut, near, 1e-14);
            EXPECT_NEAR(farOut, 0.0, 1e-15);
        } else {
            EXPECT_NEAR(out.left * out.left + out.right * out.right, 2.0 * r.left * r.left, 1e-14);
            const bool rightLouder = r.percent > 0;
            EXPECT_EQ(std::fabs(out.right) > std::fabs(out.left), rightLouder);
        }
    }
}

// Depth 100 % on a mono impulse: the direct sound is the 2800 Hz low-pass
// (18000 * 0.15555... Hz) scaled by (1 - 0.45) / (1 + 0.45), and the reflections at
// 14, 27 and 43 ms (672, 1296, 2064 samples) are 0.32 / 1.45 times 0.5, 0.3 and
// 0.2 of the mid, the same on both channels.
TEST(Spatializer, DepthLowersTheDirectSoundAndAddsReflections) {
    SpatialRig rig;
    rig.plain[kSpatialDepth] = 100.0;
    rig.restart();
    std::vector<Stereo> out;
    for (int i = 0; i < 2100; ++i) out.push_back(rig.step({i == 0 ? 1.0 : 0.0, i == 0 ? 1.0 : 0.0}));
    const double k = 1.0 - std::exp(-2.0 * std::numbers::pi * 2800.0 / 48000.0);
    EXPECT_NEAR(out[0].left, 0.55 / 1.45 * k, 1e-12);
    double direct = 0.0;
    for (std::size_t i = 0; i < 600; ++i) direct += out[i].left;
    EXPECT_NEAR(direct, 0.55 / 1.45, 1e-12);
    struct Tap { std::size_t at; double weight; };
    for (Tap t : {Tap{672, 0.5}, Tap{1296, 0.3}, Tap{2064, 0.2}}) {
        SCOPED_TRACE(t.at);
        EXPECT_NEAR(out[t.at].left, 0.32 / 1.45 * t.weight, 1e-12);
        EXPECT_EQ(out[t.at].right, out[t.at].left);
        EXPECT_NEAR(out[t.at - 1].left, 0.0, 1e-15);
        EXPECT_NEAR(out[t.at + 1].left, 0.0, 1e-15);
    }

    // A left-only impulse: reflections of the mid (0.5) on both channels alike.
    rig.restart();
    for (int i = 0; i < 700; ++i) {
        const Stereo o = rig.step({i == 0 ? 1.0 : 0.0, 0.0});
        if (i == 672) {
            EXPECT_NEAR(o.left, 0.32 / 1.45 * 0.5 * 0.5, 1e-12);
            EXPECT_NEAR(o.right, o.left, 1e-15);
        }
    }
}

// After a reset the first refresh sets mode and delays directly; later changes
// glide with the 5 ms coefficient r = 1 - exp(-1 / 240), i.e. exp(-n / 240) of the
// distance remains after n samples at 48 kHz.
TEST(Spatializer, ModeAndHaasDelaysJumpAfterResetAndGlideLater) {
    SpatialRig rig;
    rig.plain[kSpatialMode] = 1.0;
    rig.restart();
    rig.step({0.0, 0.0});
    EXPECT_EQ(rig.stage.state.modeBlend, 1.0);
    EXPECT_DOUBLE_EQ(rig.stage.state.haasDelay[1], 576.0);
    EXPECT_EQ(rig.stage.state.haasDelay[0], 0.0);

    rig.plain[kSpatialMode] = 0.0;
    rig.plain[kHaasRight] = 2.0;  // 96 samples
    for (int i = 1; i < 16; ++i) rig.step({0.0, 0.0});
    for (int i = 0; i < 240; ++i) rig.step({0.0, 0.0});
    EXPECT_NEAR(rig.stage.state.modeBlend, std::exp(-1.0), 1e-9);
    EXPECT_NEAR(rig.stage.state.haasDelay[1], 96.0 + 480.0 * std::exp(-1.0), 1e-6);

    rig.restart();  // the new targets again take effect at once
    rig.step({0.0, 0.0});
    EXPECT_EQ(rig.stage.state.modeBlend, 0.0);
    EXPECT_DOUBLE_EQ(rig.stage.state.haasDelay[1], 96.0);
}

TEST(Spatializer, DryWetBlendsInputAndWetScene) {
    SpatialRig wet, half;
    for (SpatialRig* rig : {&wet, &half}) {
        rig->plain[kSpatialMode] = 1.0;
        rig->plain[kSpatialWidth] = 170.0;
        rig->plain[kSpatialDepth] = 40.0;
        rig->plain[kSpatialPosition] = -20.0;
        rig->restart();
    }
    half.plain[kSpatialMix] = 30.0;
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
        const Stereo in{u(rng), u(rng)};
        const Stereo w = wet.step(in);
        const Stereo h = half.step(in);
        ASSERT_NEAR(h.left, in.left + 0.3 * (w.left - in.left), 1e-13) << i;
        ASSERT_NEAR(h.right, in.right + 0.3 * (w.right - in.right), 1e-13) << i;
    }
    // Dry/wet 0 passes the input whatever the scene.
    half.plain[kSpatialMix] = 0.0;
    for (int i = 0; i < 16; ++i) half.step({0.0, 0.0});
    for (int i = 0; i < 1000; ++i) {
        const Stereo in{u(rng), u(rng)};
        const Stereo h = half.step(in);
        ASSERT_EQ(h.left, in.left);
        ASSERT_EQ(h.right, in.right);
    }
}

// A reset forgets everything: after a loud history in the other mode, the same
// settings and input give exactly the output of a freshly prepared stage. Each
// mode reads its own lines (all-passes in "M/S SAFE", Haas lines in "HAAS").
TEST(Spatializer, ResetClearsEveryLineAndFilter) {
    for (double mode : {0.0, 1.0}) {
        SCOPED_TRACE(mode);
        SpatialRig fresh, used;
        used.plain[kSpatialMode] = 1.0 - mode;
        used.plain[kSpatialDepth] = 100.0;
        used.plain[kSpatialWidth] = 200.0;
        used.restart();
        std::mt19937 rng(43);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < 10000; ++i) used.step({4.0 * u(rng), 4.0 * u(rng)});
        for (SpatialRig* rig : {&fresh, &used}) {
            rig->plain[kSpatialMode] = mode;
            rig->plain[kSpatialWidth] = 150.0;
            rig->plain[kSpatialDepth] = 60.0;
            rig->plain[kSpatialPosition] = 40.0;
            rig->plain[kHaasLeft] = 7.0;
            rig->restart();
        }
        for (int i = 0; i < 5000; ++i) {
            const Stereo in{u(rng), u(rng)};
            const Stereo a = fresh.step(in), b = used.step(in);
            ASSERT_EQ(a.left, b.left) << i;
            ASSERT_EQ(a.right, b.right) << i;
        }
    }
}

// processRun gives what process gives sample by sample, to the bit, for runs of
// any length against every line's end: a neutral image (its own path over the
// run) and ones that are not. Each row then switches the mode, with depth and
// extra width, whose outputs read back what the runs wrote into the early,
// Haas and all-pass lines and the filters' states.
TEST(SpatializerRuns, EqualSampleBySampleCallsForAnyRunLengths) {
    struct Row {
        double width, depth, mode, position;
    };
    for (const Row& row : {Row{100.0, 0.0, 0.0, 0.0}, Row{140.0, 30.0, 1.0, 0.0}, Row{150.0, 0.0, 0.0, -20.0}}) {
        SCOPED_TRACE(row.width);
        Spatializer bySample;
        Spatializer byRun;
        Sound plain = test::plainDefaults();
        plain[kSpatialWidth] = row.width;
        plain[kSpatialDepth] = row.depth;
        plain[kSpatialMode] = row.mode;
        plain[kSpatialPosition] = row.position;
        plain[kHaasLeft] = 3.0;
        plain[kHaasRight] = 11.0;
        for (Spatializer* sp : {&bySample, &byRun}) {
            sp->prepare(8000.0);  // the shortest lines: their ends come often
            sp->updateCoefficients(plain);
        }
        std::mt19937 rng(20261225);
        std::uniform_int_distribution<int> runLength(0, 16);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const auto compare = [&](int runs) {
            double l[16], r[16];
            for (int run = 0; run < runs; ++run) {
                const int n = runLength(rng);
                for (int i = 0; i < n; ++i) {
                    l[i] = unit(rng);
                    r[i] = unit(rng);
                }
                double wantL[16], wantR[16];
                for (int i = 0; i < n; ++i) {
                    const Stereo s = bySample.process({l[i], r[i]});
                    wantL[i] = s.left;
                    wantR[i] = s.right;
                }
                byRun.processRun(l, r, n);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(wantL[i], l[i]) << "run " << run << ", sample " << i;
                    ASSERT_EQ(wantR[i], r[i]) << "run " << run << ", sample " << i;
                }
            }
        };
        compare(2000);
        plain[kSpatialWidth] = 170.0;
        plain[kSpatialDepth] = 60.0;
        plain[kSpatialMode] = 1.0 - row.mode;
        for (Spatializer* sp : {&bySample, &byRun}) sp->updateCoefficients(plain);
        compare(300);
    }
}

}  // namespace
}  // namespace velk
