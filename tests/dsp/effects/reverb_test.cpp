/*
 * Checks a stereo reverb against numbers worked out by hand, a slow model of its combs and a
 * second instance of itself. Most tests share a fixture prepared at 48 kHz: they write settings
 * into plain, call apply to turn them into coefficients, and then either read the coefficients
 * directly or feed samples through and compare the output. New settings leave the sound already in
 * the delay lines alone, so a test that compares renders resets in between, while one that wants
 * the old tail does not. The closing test leaves the fixture and drives two reverbs with the same
 * input, one by single samples and one mostly by runs, expecting equal bits.
 */
#include "dsp/effects/reverb.h"

#include <gtest/gtest.h>

#include "tests/dsp/effects/stage_test_support.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace velk {
namespace {

using test::plainDefaults;

using Grid = std::array<std::array<double, 4>, 2>;

// GoogleTest builds a new fixture for each test, so settings and tails cannot pass from one test
// to the next. Within a test they do persist: a table row inherits whatever the rows before it
// wrote into plain.
struct ReverbFixture : ::testing::Test {
    Reverb reverb;
    Sound plain = plainDefaults();
    void SetUp() override { reverb.prepare(48000.0); }
    // Writing to plain does nothing to the reverb until this runs. It does not silence the lines,
    // so a test that needs a quiet start also has to call reset.
    void apply() { reverb.updateCoefficients(plain); }
    // Feeds first as sample 0 and rest from then on. With the default silent rest, out[n] is the
    // response n samples after an impulse. It starts from whatever the reverb still holds, so
    // render(count, {}) plays out the remaining tail.
    std::vector<Stereo> render(int count, Stereo first, Stereo rest = {}) {
        std::vector<Stereo> out;
        for (int n = 0; n < count; ++n) out.push_back(reverb.process(n == 0 ? first : rest));
        return out;
    }
};

TEST_F(ReverbFixture, LineLengthsFollowTheRate) {
    struct Row {
        double fs;
        std::size_t preDelay;
        std::array<std::array<std::size_t, 4>, 2> comb, allPass;
        // Whole numbers held as doubles, because the size scale later multiplies them into
        // fractional lengths. That is why the exact comparison below is sound.
        Grid base;
    };
    const Row rows[] = {
        // base = trunc((C + 23 ch) * fs / 44100), e.g. 1116 * 48000 / 44100 = 1214.69;
        // comb = trunc(2.6 base + 0.01 fs) + 4, e.g. 3156.4 + 480 -> 3636 + 4;
        // all-pass = trunc((A + 23 ch) * fs / 44100), e.g. 579 * 48000 / 44100 = 630.2.
        {48000.0, 12484,  // 0.26 * 48000 = 12480, + 4
         {{{3640, 4095, 4506, 4888}, {3705, 4160, 4571, 4953}}},
         {{{605, 371, 244, 127}, {630, 396, 269, 152}}},
         {{{1214, 1389, 1547, 1694}, {1239, 1414, 1572, 1719}}}},
        // 1116 * 8000 / 44100 = 202.45; 2.6 * 202 + 80 = 605.2 -> 609; 1300 -> 235.37, 691.0 -> 695.
        {8000.0, 2084,
         {{{609, 684, 752, 817}, {619, 695, 765, 827}}},
         {{{100, 61, 40, 21}, {105, 66, 44, 25}}},
         {{{202, 231, 257, 282}, {206, 235, 262, 286}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fs);
        // The same object is prepared again for the second row, so going from 48000 to 8000 also
        // shows that the lines shrink to the new rate instead of keeping their larger size.
        reverb.prepare(r.fs);
        EXPECT_EQ(reverb.preDelayLines[0].size(), r.preDelay);
        EXPECT_EQ(reverb.preDelayLines[1].size(), r.preDelay);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t j = 0; j < 4; ++j) {
                SCOPED_TRACE(ch * 10 + j);
                EXPECT_EQ(reverb.combLines[ch][j].size(), r.comb[ch][j]);
                EXPECT_EQ(reverb.allPassLines[ch][j].size(), r.allPass[ch][j]);
                EXPECT_EQ(reverb.lengths.combBase[ch][j], r.base[ch][j]);
            }
        }
    }
}

// With a decay of 0 one gain, set by the size alone, serves all eight combs whatever their length.
// The model decides whether the size also stretches the lengths.
TEST_F(ReverbFixture, AutoDecayCombLengthsAndGains) {
    struct Row { int model; double size, scale, gain; const char* why; };
    const Row rows[] = {
        {0, 45.0, 1.0, 0.7905, "ROOM AUTO keeps the base lengths; g = 0.66 + 0.29 * 0.45"},
        {1, 100.0, 2.4, 0.95, "HALL AUTO 100 %: (0.9 + 0.6) * 1.6; g = 0.66 + 0.29"},
        {2, 0.0, 0.444, 0.66, "PLATE AUTO 0 %: 0.6 * 0.74"},
        {0, 100.0, 1.0, 0.95, "ROOM AUTO: the size moves only the gain"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        plain[kReverbModel] = r.model;
        plain[kReverbSize] = r.size;
        plain[kReverbDecay] = 0.0;
        apply();
        EXPECT_TRUE(reverb.coefs.autoDecay);
        EXPECT_NEAR(reverb.coefs.sizeScale, r.scale, 1e-12);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t j = 0; j < 4; ++j) {
                // The scaled length keeps its fraction, e.g. 1389 * 0.444 = 616.716 samples; the
                // comb read interpolates between neighbours.
                EXPECT_NEAR(reverb.coefs.scaledLength[ch][j], reverb.lengths.combBase[ch][j] * r.scale, 1e-9);
                EXPECT_NEAR(reverb.coefs.feedback[ch][j], r.gain, 1e-12);
            }
        }
    }
    // The loop left the size at 100, so it is put back; the decay is still 0. The scale is then
    // exactly 1, which lets the lengths be compared without a tolerance.
    plain[kReverbModel] = 0.0;
    plain[kReverbSize] = 45.0;
    apply();
    const Grid want{{{1214, 1389, 1547, 1694}, {1239, 1414, 1572, 1719}}};
    EXPECT_EQ(reverb.coefs.scaledLength, want);
}

// One trip round a comb of L samples lasts L / fs seconds, so a gain of 0.001 to the power L / (fs
// * T) leaves the tail 60 dB down after T seconds. Longer combs make fewer trips and so need a
// lower gain per trip, unlike AUTO, where the gain is shared.
TEST_F(ReverbFixture, TimedDecaySetsTheSixtyDecibelGain) {
    plain[kReverbModel] = 0.0;
    plain[kReverbSize] = 45.0;

    plain[kReverbDecay] = 0.004;  // below 5 ms: still AUTO
    apply();
    EXPECT_TRUE(reverb.coefs.autoDecay);
    EXPECT_NEAR(reverb.coefs.feedback[0][0], 0.7905, 1e-12);

    // Above the AUTO threshold but below the shortest timed decay. Taken literally, 0.01 s would
    // give exp(-17.56), practically no feedback at all.
    plain[kReverbDecay] = 0.01;  // treated as 0.05 s
    apply();
    EXPECT_FALSE(reverb.coefs.autoDecay);
    // A timed decay lets the size scale the ROOM lengths too, where AUTO held them at 1.
    EXPECT_NEAR(reverb.coefs.sizeScale, 1.005, 1e-12);  // 0.9 * 0.45 + 0.6, ROOM factor 1
    // L = 1214 * 1.005 = 1220.07; g = exp(ln 0.001 * 1220.07 / (48000 * 0.05)) = exp(-3.5117)
    EXPECT_NEAR(reverb.coefs.feedback[0][0], 0.029847811959736188, 1e-12);

    // PLATE at size 0 has the shortest combs: L = 1214 * 0.444 = 539.0; over 20 s
    // exp(-6.9078 * 539.0 / 960000) = 0.99613, capped; the longest left comb,
    // 1694 * 0.444 = 752.1, gives exp(-0.005412) = 0.99460, below the cap.
    plain[kReverbModel] = 2.0;
    plain[kReverbSize] = 0.0;
    plain[kReverbDecay] = 20.0;
    apply();
    // Exact, since a capped gain is the limit itself and not a computed value. The next check
    // shows that the cap acts comb by comb: a longer comb in the same channel keeps its own gain.
    EXPECT_EQ(reverb.coefs.feedback[0][0], 0.995);
    EXPECT_NEAR(reverb.coefs.feedback[0][3], 0.9946025652102811, 1e-12);
}

// In model 0 the first pair of all-passes fades in over 0 to 50 % and the second over 50 to 100 %,
// so 75 % gives (75 - 50) / 50 = 0.5 for the second pair. In models 1 and 2 all four fade in
// together over 0 to 50 %, so 10 % gives 0.2, and they stay at 1 above that.
TEST_F(ReverbFixture, DiffusionBringsInTheAllPassesByModel) {
    struct Row { int model; double diffusion; std::array<double, 4> want; };
    const Row rows[] = {
        {0, 0.0, {0, 0, 0, 0}},       {0, 25.0, {0.5, 0.5, 0, 0}}, {0, 50.0, {1, 1, 0, 0}},
        {0, 75.0, {1, 1, 0.5, 0.5}},  {0, 100.0, {1, 1, 1, 1}},    {1, 25.0, {0.5, 0.5, 0.5, 0.5}},
        {1, 50.0, {1, 1, 1, 1}},      {2, 10.0, {0.2, 0.2, 0.2, 0.2}}, {2, 80.0, {1, 1, 1, 1}},
    };
    for (const Row& r : rows) {
        // Model and diffusion in one number: 2010 is model 2 at 10 %.
        SCOPED_TRACE(r.model * 1000 + r.diffusion);
        plain[kReverbModel] = r.model;
        plain[kReverbDiffusion] = r.diffusion;
        apply();
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(reverb.coefs.allPassBlend[k], r.want[k], 1e-12);
    }
}

// A slow model of the comb bank: plain vectors, the same linear interpolation.
struct ReferenceCombs {
    // Everything ever fed into each comb, oldest first and never trimmed, so a delayed read is
    // plain indexing with no wrap-around to get wrong.
    std::vector<double> written[2][4];
    // The last output of each comb's damping low-pass, carried from step to step.
    double damp[2][4] = {};
    // lfo is the LFO value in samples: the left combs move by +mu lfo, the right by -mu lfo.
    Stereo step(const ReverbCoefs& c, double u, double lfo = 0.0) {
        // Each comb's share of the LFO swing. The signs alternate, so neighbouring combs move in
        // opposite directions: at lfo = 144 the first left comb grows by 144 samples while the
        // second shrinks by 105.12.
        constexpr double mu[4] = {1.0, -0.73, 0.47, -0.91};
        double sum[2] = {0.0, 0.0};
        for (int ch = 0; ch < 2; ++ch) {
            for (int j = 0; j < 4; ++j) {
                std::vector<double>& w = written[ch][j];
                const double sigma = ch == 0 ? 1.0 : -1.0;
                // This step's sample is not pushed yet, so w.size() is the index it will get, and
                // a delay of D reads D places before that. With D = 1214 the impulse at index 0 is
                // first read at step 1214.
                const double pos = static_cast<double>(w.size()) - (c.scaledLength[ch][j] + sigma * mu[j] * lfo);
                // Samples before the first write are silence; the newest one is at w.size() - 1.
                const auto at = [&](double i) {
                    // The range is tested on the double before the cast, because converting a
                    // negative value to size_t is undefined.
                    return i >= 0.0 && i < static_cast<double>(w.size()) ? w[static_cast<std::size_t>(i)] : 0.0;
                };
                // Must be floor and not truncation, as pos is negative until the line has filled.
                // For pos = -0.3 floor gives i = -1 and f = 0.7, so sample 0 gets weight 0.7;
                // truncation would give i = 0 and a negative f.
                const double i = std::floor(pos);
                const double f = pos - i;
                const double r = at(i) * (1.0 - f) + at(i + 1.0) * f;
                damp[ch][j] = (1.0 - c.damping) * r + c.damping * damp[ch][j];
                // The damped read goes back into the comb, while the sum below takes the undamped
                // r. An echo is therefore damped only from its second trip on.
                w.push_back(c.feedback[ch][j] * damp[ch][j] + u);
                sum[ch] += r;
            }
        }
        return {sum[0], sum[1]};
    }
};

// At diffusion 0 every all-pass blend is 0 in all three models, which leaves the bare combs. Both
// channels' combs are fed the same mono signal, (left + right) * 0.11, and differ only in their
// lengths. The model knows no pre-delay, early reflections, cuts or width, so the match relies on
// the default settings being neutral there.
TEST_F(ReverbFixture, DiffusionZeroGivesTheSumOfTheCombReads) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> signal(-1.0, 1.0);
    for (int model : {0, 1, 2}) {
        SCOPED_TRACE(model);
        plain[kReverbModel] = model;
        plain[kReverbDiffusion] = 0.0;
        plain[kReverbSize] = 70.0;
        // Gives PLATE a timed decay, so that feedback gains which differ from comb to comb are
        // covered as well as the shared AUTO gain.
        plain[kReverbDecay] = model == 2 ? 3.0 : 0.0;
        apply();
        // The reference starts with empty histories, so the reverb must start silent too.
        reverb.reset();
        ReferenceCombs ref;
        for (int n = 0; n < 12000; ++n) {
            const Stereo in{signal(rng), signal(rng)};
            const Stereo got = reverb.process(in);
            const Stereo sum = ref.step(reverb.coefs, (in.left + in.right) * 0.11);
            ASSERT_NEAR(got.left, sum.left * 0.55, 1e-12) << n;
            ASSERT_NEAR(got.right, sum.right * 0.55, 1e-12) << n;
        }
    }
}

TEST_F(ReverbFixture, ModulationMovesTheChannelsCombsInOppositeDirections) {
    plain[kReverbDiffusion] = 0.0;
    plain[kReverbModel] = 1.0;
    plain[kReverbModDepth] = 100.0;  // 3 ms: 144 samples at 48 kHz
    plain[kReverbModRate] = 2.0;
    apply();
    // Asserted first because the reference below has 144 written into it; with another depth the
    // sample loop would fail without showing why.
    ASSERT_NEAR(reverb.coefs.modDepth, 144.0, 1e-9);
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> signal(-1.0, 1.0);
    ReferenceCombs ref;
    // The LFO cycle is 48000 / 2 = 24000 samples, so the run covers the full swing both ways and
    // the wrap into the next cycle.
    for (int n = 0; n < 30000; ++n) {
        const Stereo in{signal(rng), signal(rng)};
        const Stereo got = reverb.process(in);
        // The phase has advanced once before the first read: sample n sees (n + 1) / fs * 2 Hz.
        const double lfo = 144.0 * std::sin(2.0 * std::numbers::pi * (n + 1) * 2.0 / 48000.0);
        const Stereo sum = ref.step(reverb.coefs, (in.left + in.right) * 0.11, lfo);
        // Looser than in the unmodulated test: the reference takes its sine straight from n, while
        // the reverb carries a running phase, and the rounding differs.
        ASSERT_NEAR(got.left, sum.left * 0.55, 1e-9) << n;
        ASSERT_NEAR(got.right, sum.right * 0.55, 1e-9) << n;
    }
}

TEST_F(ReverbFixture, FirstArrivalsLandOnTheCombLengths) {
    plain[kReverbDiffusion] = 0.0;
    plain[kReverbPreDelay] = 10.0;  // 480 samples
    apply();
    // Stops at 2 * 1214 samples after the pre-delay, just before the shortest comb could deliver
    // its second echo. Up to there each comb contributes exactly one arrival.
    const std::vector<Stereo> out = render(2428 + 480, {1.0, 0.0});
    // Impulse 1 into the left input: u = 0.11, each comb passes it once, times 0.55.
    const std::vector<int> left{1214, 1389, 1547, 1694}, right{1239, 1414, 1572, 1719};
    for (int n = 0; n < 2428 + 480; ++n) {
        const bool l = std::find(left.begin(), left.end(), n - 480) != left.end();
        const bool r = std::find(right.begin(), right.end(), n - 480) != right.end();
        // Exact equality holds because no length occurs twice within a channel, so at most one
        // comb read is nonzero at a time.
        ASSERT_EQ(out[n].left, l ? 0.11 * 0.55 : 0.0) << n;
        ASSERT_EQ(out[n].right, r ? 0.11 * 0.55 : 0.0) << n;
    }
}

TEST_F(ReverbFixture, FullEarlyReflectionsLeaveOnlyTheThreeTaps) {
    plain[kReverbEarly] = 100.0;
    plain[kReverbDiffusion] = 80.0;
    plain[kReverbSize] = 90.0;
    // Left input only: left taps at 7 ms (336) and 19 ms (912), the cross tap into
    // the right at 31 ms (1488), all behind the pre-delay. Right input only: right
    // taps at 9 ms (432) and 16 ms (768), the cross tap into the left at 31 ms.
    for (double preDelayMs : {0.0, 10.0}) {
        for (bool fromLeft : {true, false}) {
            SCOPED_TRACE(preDelayMs + (fromLeft ? 0.0 : 1000.0));
            plain[kReverbPreDelay] = preDelayMs;
            apply();
            // Clears the previous impulse, which would otherwise still be echoing in the network
            // and in the pre-delay.
            reverb.reset();
            const int p = static_cast<int>(preDelayMs * 48.0);
            // Long enough to catch a leak: with the 480-sample pre-delay the first comb echo would
            // come at 1694 and the last tap comes at 1968, both well inside 3000.
            const std::vector<Stereo> out = render(3000, fromLeft ? Stereo{1.0, 0.0} : Stereo{0.0, 1.0});
            const int own1 = (fromLeft ? 336 : 432) + p, own2 = (fromLeft ? 912 : 768) + p;
            for (int n = 0; n < 3000; ++n) {
                const double own = n == own1 ? 0.46 : (n == own2 ? 0.31 : 0.0);
                const double cross = n == 1488 + p ? 0.23 : 0.0;
                ASSERT_NEAR(out[n].left, fromLeft ? own : cross, 1e-9) << n;
                ASSERT_NEAR(out[n].right, fromLeft ? cross : own, 1e-9) << n;
            }
        }
    }
    // The network ran underneath: at 50 % it is heard again.
    plain[kReverbEarly] = 50.0;
    apply();
    double e = 0.0;
    // Silence goes in and there was no reset. The last impulse entered 3000 samples ago, past the
    // latest tap, so energy here can only be the tail of the combs.
    for (const Stereo& s : render(2000, {})) e += s.left * s.left + s.right * s.right;
    EXPECT_GT(e, 0.0);
}

// The coefficients are computed even while a filter is off; the separate flags decide whether its
// output is used. Both off rows therefore show the same high-cut value, the one for the 20 Hz
// floor.
TEST_F(ReverbFixture, CutFiltersSwitchOnAtHalfAHertz) {
    struct Row { double lowHz, highHz; bool lowOn, highOn; double lowR, highK; const char* why; };
    const Row rows[] = {
        {0.0, 0.0, false, false, 1.0, 0.002614569920637133, "both off at 0"},
        {0.4, 0.4, false, false, 0.9999476414931946, 0.002614569920637133, "0.4 Hz is still off"},
        // exp(-2 pi 0.5 / 48000); the high cut's 10 Hz corner is raised to 20 Hz: 1 - exp(-2 pi 20 / 48000)
        {0.5, 10.0, true, true, 0.9999345522948447, 0.002614569920637133, "0.5 Hz switches on"},
    };
    std::vector<std::vector<Stereo>> renders;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        plain[kReverbLowCut] = r.lowHz;
        plain[kReverbHighCut] = r.highHz;
        apply();
        EXPECT_EQ(reverb.coefs.lowCutOn, r.lowOn);
        EXPECT_EQ(reverb.coefs.highCutOn, r.highOn);
        EXPECT_NEAR(reverb.coefs.lowCutR, r.lowR, 1e-15);
        EXPECT_NEAR(reverb.coefs.highCutCoef, r.highK, 1e-15);
        // The renders are compared bit for bit, so each must start from the same silent state.
        reverb.reset();
        // The constant 0.1 and 0.2 after the first sample put DC into the reverb, which gives even
        // a 0.5 Hz low cut something to remove by the last sample.
        renders.push_back(render(6000, {1.0, -0.5}, {0.1, 0.2}));
    }
    // Below the threshold the filters run but are not heard: bit-identical to off.
    for (int n = 0; n < 6000; ++n) {
        ASSERT_EQ(renders[0][n].left, renders[1][n].left) << n;
        ASSERT_EQ(renders[0][n].right, renders[1][n].right) << n;
    }
    EXPECT_NE(renders[0][5999].left, renders[2][5999].left);
}

TEST_F(ReverbFixture, HighCutIsAOnePoleOnTheWetSignal) {
    plain[kReverbDiffusion] = 0.0;
    plain[kReverbHighCut] = 1000.0;
    apply();
    const double k = 1.0 - std::exp(-2.0 * std::numbers::pi * 1000.0 / 48000.0);
    // Ends before the second left arrival at 1389, so the filter sees a single pulse and its
    // decay.
    const std::vector<Stereo> out = render(1300, {1.0, 0.0});
    // The first comb arrival 0.0605 at 1214 enters the one-pole: k * 0.0605, then decays by 1 - k.
    EXPECT_EQ(out[1213].left, 0.0);
    // With k about 0.1227 the pulse comes out as 0.00742, and one sample later as 0.00651.
    EXPECT_NEAR(out[1214].left, k * 0.0605, 1e-15);
    EXPECT_NEAR(out[1215].left, k * 0.0605 * (1.0 - k), 1e-15);
}

// At width 0 the side signal vanishes and both outputs are the same value, hence the exact
// comparison. Uneven input, modulation and early reflections are all on, so each source of stereo
// difference has to pass through the width stage.
TEST_F(ReverbFixture, WidthZeroMakesBothChannelsEqual) {
    plain[kReverbWidth] = 0.0;
    plain[kReverbModDepth] = 60.0;
    plain[kReverbEarly] = 30.0;
    apply();
    const std::vector<Stereo> out = render(8000, {1.0, -0.3}, {0.0, 0.2});
    double e = 0.0;
    for (const Stereo& s : out) {
        ASSERT_EQ(s.left, s.right);
        e += s.left * s.left;
    }
    // Equality alone would also hold for a silent output.
    EXPECT_GT(e, 0.0);
}

TEST_F(ReverbFixture, WidthScalesTheSide) {
    plain[kReverbModel] = 1.0;
    apply();
    const std::vector<Stereo> normal = render(6000, {1.0, 0.0});
    plain[kReverbWidth] = 200.0;
    apply();
    reverb.reset();
    const std::vector<Stereo> wide = render(6000, {1.0, 0.0});
    for (int n = 0; n < 6000; ++n) {
        // Doubling the side while keeping the mid: a pair (1.0, 0.2) would become (1.4, -0.2), so
        // the difference goes from 0.8 to 1.6 and the sum stays 1.2.
        ASSERT_NEAR(wide[n].left - wide[n].right, 2.0 * (normal[n].left - normal[n].right), 1e-15) << n;
        ASSERT_NEAR(wide[n].left + wide[n].right, normal[n].left + normal[n].right, 1e-15) << n;
    }
}

// The output after a reset is checked with every stage's; here what it rests on
// inside: the modulation starts again from phase 0.
TEST_F(ReverbFixture, ResetRestartsTheModulationPhase) {
    plain[kReverbModel] = 1.0;
    plain[kReverbModDepth] = 100.0;
    apply();
    for (int n = 0; n < 20000; ++n) reverb.process({std::sin(n * 0.01), std::cos(n * 0.007)});
    // Makes sure the phase has moved, or the check after the reset would prove nothing.
    ASSERT_NE(reverb.state.modPhase, 0.0);
    reverb.reset();
    EXPECT_EQ(reverb.state.modPhase, 0.0);
}

TEST_F(ReverbFixture, NonFiniteInputDoesNotStickInTheNetwork) {
    plain[kReverbPreDelay] = 20.0;
    plain[kReverbEarly] = 50.0;
    apply();
    // One bad sample of each kind, with its own output left unchecked. The 20 ms pre-delay means
    // that a stored bad value would surface only 960 samples later, and the combs would then
    // recirculate it, so the loop below runs for many trips.
    reverb.process({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()});
    for (int n = 0; n < 20000; ++n) {
        const Stereo s = reverb.process({0.3, -0.1});
        ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right)) << n;
    }
}

// processRun and restRun give what process and rest give sample by sample, to
// the bit, for runs of any length against every line's end: at the smallest and
// largest sizes, with and without modulation, pre-delay and early reflections;
// with the size moving now and then and single-sample calls between the runs,
// either of which moves where the next line end lies.
TEST(ReverbRuns, EqualSampleBySampleCallsForAnyRunLengths) {
    struct Row {
        // The model is a double like the other settings, since it goes into the same plain table.
        double size, modDepth, preDelayMs, early, model;
    };
    const Row rows[] = {{0.0, 0.0, 0.0, 0.0, 0.0}, {100.0, 0.0, 12.0, 40.0, 1.0},
                        {30.0, 50.0, 0.0, 0.0, 2.0}, {70.0, 0.0, 250.0, 100.0, 0.0},
                        // The widest swing on the longest and on the shortest combs.
                        {100.0, 100.0, 25.0, 40.0, 1.0}, {0.0, 100.0, 0.0, 0.0, 2.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        SCOPED_TRACE(r.modDepth);
        Reverb bySample;
        Reverb byRun;
        Sound plain = plainDefaults();
        plain[kReverbSize] = r.size;
        plain[kReverbModDepth] = r.modDepth;
        plain[kReverbPreDelay] = r.preDelayMs;
        plain[kReverbEarly] = r.early;
        plain[kReverbModel] = r.model;
        plain[kReverbDiffusion] = 80.0;
        for (Reverb* rv : {&bySample, &byRun}) {
            rv->prepare(44100.0);
            rv->updateCoefficients(plain);
        }
        std::mt19937 rng(20261224);
        std::uniform_int_distribution<int> runLength(0, 16);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        double inL[16], inR[16], wetL[16], wetR[16];
        for (int run = 0; run < 3000; ++run) {
            // Maps the draw from -1..1 to a size of 0..100 and gives it to both instances at the
            // same point in the input.
            if (run % 5 == 2) {
                plain[kReverbSize] = 100.0 * (0.5 + 0.5 * unit(rng));
                for (Reverb* rv : {&bySample, &byRun}) rv->updateCoefficients(plain);
            }
            // Zero is a valid length and must leave the state alone; 16 is the size of the
            // buffers.
            const int n = runLength(rng);
            // The periods 5, 7, 11 and 13 used in this loop share no factor, so a size change, a
            // rest, a bad sample and single-sample calls drift against each other and meet in
            // varying combinations.
            const bool heard = run % 7 != 3;
            for (int i = 0; i < n; ++i) {
                inL[i] = unit(rng);
                // A NaN reaching the output would fail the comparison below even if both instances
                // produced it, since NaN does not equal itself.
                inR[i] = run % 11 == 5 && i == 0 ? std::numeric_limits<double>::quiet_NaN() : unit(rng);
            }
            if (run % 13 == 6) {
                for (int i = 0; i < n; ++i) {
                    if (heard) {
                        const Stereo s = byRun.process({inL[i], inR[i]});
                        wetL[i] = s.left;
                        wetR[i] = s.right;
                    } else {
                        byRun.rest({inL[i], inR[i]});
                    }
                }
            } else if (heard) {
                // The inputs are only read and the wet signal goes to separate buffers, so the
                // same inL and inR can feed the other instance afterwards.
                byRun.processRun(inL, inR, wetL, wetR, n);
            } else {
                byRun.restRun(inL, inR, n);
            }
            for (int i = 0; i < n; ++i) {
                if (!heard) {
                    // A rest returns nothing to compare. Any difference it leaves in the lines
                    // shows up in the heard runs that follow.
                    bySample.rest({inL[i], inR[i]});
                    continue;
                }
                const Stereo s = bySample.process({inL[i], inR[i]});
                ASSERT_EQ(s.left, wetL[i]) << "run " << run << ", sample " << i;
                ASSERT_EQ(s.right, wetR[i]) << "run " << run << ", sample " << i;
            }
        }
        // The lines themselves, read through a last sample of each.
        const Stereo a = bySample.process({0.0, 0.0});
        // An empty run slipped in before the last sample: if it moved any position, the comparison
        // below would fail.
        byRun.processRun(inL, inR, wetL, wetR, 0);
        const double zero[1] = {0.0};
        byRun.processRun(zero, zero, wetL, wetR, 1);
        EXPECT_EQ(a.left, wetL[0]);
        EXPECT_EQ(a.right, wetR[0]);
    }
}

}  // namespace
}  // namespace velk
