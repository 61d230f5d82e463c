#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/synth_engine.h"
#include "dsp/voice/voice_math.h"
#include "tests/dsp/engine_fixture.h"

namespace velk {
namespace {

using test::render;
using test::setPlain;

// The cutoff a ladder was tuned to, recovered from G = g / (1 + g) with
// g = tan(pi fc / (2 fs)).
double ladderCutoffHz(const LadderCoefsOf<double>& c, double fs) {
    const double g = c.G / (1.0 - c.G);
    return std::atan(g) * 2.0 * fs / std::numbers::pi;
}

// The ladder as the engine's settings tune it, with its own state.
struct Ladder {
    LadderCoefsOf<double> coefs;
    VoiceValues values;
    std::array<BiquadCoefs, 2> decimator = decimatorCoefs();
    std::array<double, 4> state{};
    LadderCarry carry;
    std::array<BiquadState, 2> decimatorState{};
    Ladder(const SynthEngine& e, double cutoffHz)
        : coefs(ladderCoefsOf(cutoffHz, e.sampleRate, e.voiceValues())), values(e.voiceValues()) {}
    double step(double x) { return ladderSubStep(coefs, values, decimator, state, carry, decimatorState, x); }
};

TEST(AcidFilter, CutoffFollowsEnvelopeAccentAndWheel) {
    struct Row {
        const char* what;
        double cutoffHz, envOct, accentPct, velocity, wheel, envLevel, fs, wantHz;
    };
    for (Row r : {
             Row{"envelope top", 450, 3.5, 60, 0.7, 0, 1, 48000, 450 * std::exp2(3.5)},  // ~5091 Hz
             Row{"envelope half", 450, 3.5, 60, 0.7, 0, 0.5, 48000, 450 * std::exp2(1.75)},
             Row{"full accent", 450, 2, 100, 1.0, 0, 1, 48000, 450 * std::exp2(2 * 1.65)},
             Row{"half accent depth", 450, 2, 50, 1.0, 0, 1, 48000, 450 * std::exp2(2 * 1.325)},
             Row{"wheel alone", 450, 3.5, 60, 0.7, 1, 0, 48000, 1800},  // +2 octaves
             Row{"capped at 18 kHz", 14000, 6, 60, 0.7, 0, 1, 48000, 18000},
             Row{"capped at 0.42 fs", 14000, 6, 60, 0.7, 0, 1, 32000, 0.42 * 32000},
             Row{"lowest cutoff", 30, 0, 0, 0.7, 0, 1, 48000, 30},
         }) {
        SCOPED_TRACE(r.what);
        SynthEngine e;
        setPlain(e, kCutoff, r.cutoffHz);
        setPlain(e, kEnvelope, r.envOct);
        setPlain(e, kAccent, r.accentPct);
        e.targets[kModWheel] = r.wheel;
        e.prepare(r.fs);
        e.noteOn(60, -1, r.velocity);
        const double hz = sweptCutoffHzOf(e.voiceValues(), r.envLevel, e.voiceState().accentAmount,
                                        e.smoothedValues()[kModWheel], e.sampleRate);
        EXPECT_NEAR(hz, r.wantHz, r.wantHz * 1e-12);
        EXPECT_NEAR(ladderCutoffHz(ladderCoefsOf(hz, r.fs, e.voiceValues()), r.fs), r.wantHz, r.wantHz * 1e-9);
    }
}

TEST(AcidFilter, CutoffNeverFallsBelow20Hz) {
    VoiceValues v;
    v.cutoffHz = 5.0;  // below anything a parameter gives
    EXPECT_EQ(sweptCutoffHzOf(v, 0.0, 0.0, 0.0, 48000.0), 20.0);
}

TEST(AcidFilter, CoefficientPowersAndResonanceGain) {
    SynthEngine e;
    setPlain(e, kResonance, 100);
    setPlain(e, kFilterDrive, 0);
    e.reset();
    const LadderCoefsOf<double> c = ladderCoefsOf(450.0, e.sampleRate, e.voiceValues());
    const double g = std::tan(std::numbers::pi * 450.0 / 96000.0), G = g / (1 + g);
    EXPECT_NEAR(c.G, G, G * 1e-15);
    EXPECT_DOUBLE_EQ(c.G4, c.G * c.G * c.G * c.G);
    EXPECT_NEAR(c.invOnePlusG, 1.0 / (1.0 + g), 1e-15);
    EXPECT_DOUBLE_EQ(e.voiceValues().resonanceK, 3.94);
    EXPECT_DOUBLE_EQ(e.voiceValues().inputGain, 0.55 * (1 + 0.18 * 3.94));
    EXPECT_DOUBLE_EQ(e.voiceValues().driveGain, 1.0);
    EXPECT_DOUBLE_EQ(c.inputDrive, 1.0 / (1.0 + 3.94 * c.G4));
}

TEST(AcidFilter, SettlesToTanhOfTheScaledInputAtDc) {
    // Without resonance the four one-poles and the decimator pass DC unchanged:
    // the output is the stage input tanh(d * 0.55 x) / sqrt(d).
    struct Row { double driveDb, x; };
    for (Row r : {Row{0, 0.5}, Row{0, -1.2}, Row{12, 0.3}}) {
        SCOPED_TRACE(r.driveDb);
        SynthEngine e;
        setPlain(e, kResonance, 0);
        setPlain(e, kFilterDrive, r.driveDb);
        e.reset();
        Ladder ladder(e, 450.0);
        double y = 0.0;
        for (int i = 0; i < 20000; ++i) y = ladder.step(r.x);
        const double d = std::pow(10.0, r.driveDb / 20.0);
        EXPECT_NEAR(y, std::tanh(d * 0.55 * r.x) / std::sqrt(d), 1e-9);
    }
}

// For small signals tanh is the identity, and the zero-delay feedback solves its
// loop exactly: the ladder is u = 0.55 (1 + 0.18 k) x - k y4 through four bilinear
// one-poles H1(z) = g (1 + 1/z) / ((1 + g) - (1 - g) / z), followed by the two
// decimator sections; all at the doubled rate.
TEST(AcidFilter, SmallSignalResponseIsTheResonantLadderAndDecimator) {
    constexpr double fs = 48000.0, cutoffHz = 1000.0, amplitude = 1e-6;
    struct Row { double resonancePct, hz; };
    for (Row r : {Row{0, 1000}, Row{50, 200}, Row{50, 3000}, Row{100, 1000}, Row{100, 3000}}) {
        SCOPED_TRACE(::testing::Message() << r.resonancePct << " % at " << r.hz << " Hz");
        SynthEngine e;
        setPlain(e, kCutoff, cutoffHz);
        setPlain(e, kResonance, r.resonancePct);
        setPlain(e, kFilterDrive, 0);
        e.prepare(fs);
        Ladder ladder(e, cutoffHz);

        const double k = r.resonancePct * 0.0394;
        const double w = 2.0 * std::numbers::pi * r.hz / (2.0 * fs);
        const std::complex<double> zi = std::polar(1.0, -w);  // 1/z
        const double g = std::tan(std::numbers::pi * cutoffHz / (2.0 * fs));
        const std::complex<double> h1 = g * (1.0 + zi) / ((1.0 + g) - (1.0 - g) * zi);
        const std::complex<double> h4 = h1 * h1 * h1 * h1;
        std::complex<double> h = 0.55 * (1.0 + 0.18 * k) * h4 / (1.0 + k * h4);
        const double w0 = 0.42 * std::numbers::pi;
        for (double twoQ : {1.0823922, 2.613126}) {
            const double alpha = std::sin(w0) / twoQ, cw = std::cos(w0);
            const double b0 = (1.0 - cw) / 2.0 / (1.0 + alpha);
            const double a1 = -2.0 * cw / (1.0 + alpha), a2 = (1.0 - alpha) / (1.0 + alpha);
            h *= b0 * (1.0 + 2.0 * zi + zi * zi) / (1.0 + a1 * zi + a2 * zi * zi);
        }

        // Settle (full resonance rings for about a second), then correlate over
        // whole periods of the doubled rate.
        const int period = static_cast<int>(std::lround(2.0 * fs / r.hz));
        long n = 0;
        auto next = [&] { return ladder.step(amplitude * std::sin(w * static_cast<double>(n++))); };
        for (int i = 0; i < 2 * 96000; ++i) next();
        double sinSum = 0.0, cosSum = 0.0;
        const int count = period * (96000 / period);
        for (int i = 0; i < count; ++i) {
            const double phase = w * static_cast<double>(n);
            const double y = next();
            sinSum += y * std::sin(phase);
            cosSum += y * std::cos(phase);
        }
        const double measured = 2.0 * std::hypot(sinSum, cosSum) / count / amplitude;
        EXPECT_NEAR(measured, std::abs(h), std::abs(h) * 1e-6);
    }
}

TEST(AcidFilter, DecimatorIsAFourthOrderButterworthAt042OfTheHostRate) {
    // At the doubled rate 0.42 of the host rate is w0 = 0.42 pi; a Butterworth
    // low-pass has gain 1 at DC and 1/sqrt(2) at its corner, whatever the rate.
    auto gainAt = [](double w) {
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        std::complex<double> h = 1.0;
        for (const BiquadCoefs& c : decimatorCoefs())
            h *= (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
        return std::abs(h);
    };
    EXPECT_NEAR(gainAt(0.0), 1.0, 1e-12);
    EXPECT_NEAR(gainAt(0.42 * std::numbers::pi), 1.0 / std::sqrt(2.0), 1e-6);
    EXPECT_LT(gainAt(0.5 * std::numbers::pi), 0.5);  // the host's Nyquist
    // The sections run with one multiplication by b0, which needs these exactly.
    for (const BiquadCoefs& c : decimatorCoefs()) {
        EXPECT_EQ(c.b1, 2.0 * c.b0);
        EXPECT_EQ(c.b2, c.b0);
    }
}

TEST(AcidFilter, FullResonanceRingsButStaysBounded) {
    SynthEngine e;
    setPlain(e, kResonance, 100);
    setPlain(e, kFilterDrive, 18);
    e.reset();
    e.noteOn(36, -1, 1.0);
    double peak = 0.0;
    for (int i = 0; i < 48000; ++i) {
        const Stereo s = e.renderSample();
        ASSERT_TRUE(std::isfinite(s.left));
        peak = std::fmax(peak, std::fabs(s.left));
        for (double st : e.voiceState().ladderState) ASSERT_LT(std::fabs(st), 10.0);
    }
    EXPECT_GT(peak, 0.01);
}

// With its input gone the ladder must come to exact zeros, every state and
// what one sub-step hands the next, without passing through the subnormal
// range: a tail that decays for ever costs a hundred times the work on many
// processors. Low cutoffs with resonance decay slowest (near full resonance
// the ladder rings on by design).
TEST(AcidFilter, SilenceDecaysToExactZerosWithoutSubnormals) {
    for (const double resonance : {0.0, 70.0}) {
        for (const double cutoffHz : {30.0, 800.0, 16000.0}) {
            SCOPED_TRACE(testing::Message() << "resonance " << resonance << " cutoff " << cutoffHz);
            SynthEngine e;
            setPlain(e, kResonance, resonance);
            e.reset();
            Ladder ladder(e, cutoffHz);
            ladder.step(1.0);
            for (int i = 0; i < 1000000; ++i) {
                ladder.step(0.0);
                ASSERT_NE(std::fpclassify(ladder.carry.t), FP_SUBNORMAL) << i;
                for (double st : ladder.state) ASSERT_NE(std::fpclassify(st), FP_SUBNORMAL) << i;
            }
            EXPECT_EQ(ladder.carry.t, 0.0);
            for (double st : ladder.state) EXPECT_EQ(st, 0.0);
            for (double q : ladder.carry.q) EXPECT_EQ(q, 0.0);
        }
    }
}

TEST(FilterEnvelope, FallsTo1OverEAfterTheDecayTime) {
    SynthEngine e;  // "Decay" 240 ms
    e.noteOn(60, -1, 0.8);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 1.0);
    render(e, 11520);  // 240 ms at 48 kHz
    EXPECT_NEAR(e.voiceState().filterEnvLevel, std::exp(-1.0), 1e-9);
    e.noteOff(60, -1);  // no release of its own: it keeps decaying
    render(e, 11520);
    EXPECT_NEAR(e.voiceState().filterEnvLevel, std::exp(-2.0), 1e-9);
    render(e, 48000 * 20);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 0.0);  // flushed, never subnormal
}

}  // namespace
}  // namespace velk
