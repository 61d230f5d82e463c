#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dsp/synth_engine.h"
#include "dsp/voice/voice_math.h"
#include "tests/dsp/engine_fixture.h"
#include "tests/support/wide_copy.h"

namespace velk {
namespace {

using test::render;
using test::setPlain;

const double kSmoothingCoef = 1.0 - std::exp(-1.0 / (0.008 * 48000.0));  // the engine's 8 ms at 48 kHz

struct Adsr : ::testing::Test {
    SynthEngine e;  // 48 kHz
    void SetUp() override {
        setPlain(e, kAmpMode, 1);  // ADSR
        setPlain(e, kAmpAttack, 2);     // 96 samples
        setPlain(e, kAmpDecay, 180);    // 8640 samples
        setPlain(e, kAmpSustain, 70);
        setPlain(e, kRelease, 55);      // 2640 samples
        e.reset();
    }
    const AmpEnvelope& env() const { return e.voiceState().ampEnvelope; }
};

TEST_F(Adsr, StagesTakeTheirTimeExactlyToTheSample) {
    e.noteOn(60, -1, 0.8);
    render(e, 95);
    EXPECT_EQ(env().stage, AmpEnvelope::kAttack);
    EXPECT_NEAR(env().level, 95.0 / 96.0, 1e-12);
    render(e, 1);
    EXPECT_EQ(env().stage, AmpEnvelope::kDecay);
    EXPECT_EQ(env().level, 1.0);
    render(e, 8639);
    EXPECT_EQ(env().stage, AmpEnvelope::kDecay);
    EXPECT_GT(env().level, 0.7);
    render(e, 1);
    EXPECT_EQ(env().stage, AmpEnvelope::kSustain);
    EXPECT_NEAR(env().level, 0.7, 1e-12);

    e.noteOff(60, -1);
    render(e, 2639);
    EXPECT_EQ(env().stage, AmpEnvelope::kRelease);
    EXPECT_GT(env().level, 0.0);
    render(e, 1);
    EXPECT_EQ(env().stage, AmpEnvelope::kIdle);
    EXPECT_EQ(env().level, 0.0);
}

TEST_F(Adsr, DecayAndReleaseFollowTheSixtyDecibelCurve) {
    // c(p) = (e^(-ln(1000) p) - 0.001) / 0.999; halfway through the decay p = 0.5.
    e.noteOn(60, -1, 0.8);
    render(e, 96 + 4320);
    const double c = (std::exp(-6.907755278982137 * 0.5) - 0.001) / 0.999;
    EXPECT_NEAR(env().level, 0.7 + 0.3 * c, 1e-9);
}

TEST_F(Adsr, ReleaseDuringAttackStartsFromTheLevelReached) {
    e.noteOn(60, -1, 0.8);
    render(e, 48);  // 1 ms into the 2 ms attack
    EXPECT_NEAR(env().level, 0.5, 1e-12);
    e.noteOff(60, -1);
    EXPECT_EQ(env().startLevel, env().level);
    render(e, 1320);
    const double half = (std::exp(-6.907755278982137 * 0.5) - 0.001) / 0.999;
    EXPECT_NEAR(env().level, 0.5 * half, 1e-9);
    render(e, 1319);
    EXPECT_EQ(env().stage, AmpEnvelope::kRelease);
    render(e, 1);
    EXPECT_EQ(env().stage, AmpEnvelope::kIdle);
}

TEST_F(Adsr, RetriggerInReleaseRampsFromTheCurrentLevel) {
    e.noteOn(60, -1, 0.8);
    render(e, 2000);
    e.noteOff(60, -1);
    render(e, 500);
    const double reached = env().level;
    ASSERT_GT(reached, 0.0);
    e.noteOn(62, -1, 0.8);
    EXPECT_EQ(env().stage, AmpEnvelope::kAttack);
    EXPECT_EQ(env().startLevel, reached);
    render(e, 48);
    EXPECT_NEAR(env().level, reached + (1.0 - reached) * 0.5, 1e-12);
}

TEST_F(Adsr, SustainFollowsItsParameterThroughTheSmoothing) {
    e.noteOn(60, -1, 0.8);
    render(e, 96 + 8640);
    ASSERT_EQ(env().stage, AmpEnvelope::kSustain);
    // 96 + 8640 samples since the reset, a multiple of 16: the next sample runs the update.
    setPlain(e, kAmpSustain, 20);  // linear: normalized 0.2
    render(e, 17);                 // the update of the 17th sample saw 16 smoothing steps
    const double smoothed = 0.7 - 0.5 * (1.0 - std::pow(1.0 - kSmoothingCoef, 16));
    EXPECT_NEAR(env().level, smoothed, 1e-12);
    render(e, 9600);  // 200 ms: 25 time constants
    EXPECT_NEAR(env().level, 0.2, 1e-9);
    EXPECT_EQ(env().stage, AmpEnvelope::kSustain);
}

TEST_F(Adsr, OutputCarriesVelocityGainAndAccent) {
    setPlain(e, kAccent, 100);
    e.reset();
    e.noteOn(60, -1, 1.0);  // full accent: x 1.5
    render(e, 96 + 8640 + 100);
    EXPECT_NEAR(e.voiceState().amplitude, 0.7 * 1.0 * 1.5 * 1.5, 1e-9);  // sustain x gain x accent x 1.5
}

TEST(ClassicEnvelope, HeadsForTheAccentedVelocityLevel) {
    // Held: (1 + 0.5 accent depth) (0.7 + 0.3 env) gain; with a 35 ms filter decay
    // the envelope term is gone after one second, leaving 0.7 of the velocity level.
    struct Row { double velocity, accentPct, want; };
    for (Row r : {Row{1.0, 0, 0.7}, Row{0.7, 60, 0.7 * 0.886}, Row{1.0, 100, 0.7 * 1.5},
                  Row{0.85, 100, 0.7 * 1.25 * 0.943}}) {
        SCOPED_TRACE(::testing::Message() << r.velocity << " / " << r.accentPct);
        SynthEngine e;
        setPlain(e, kDecay, 35);
        setPlain(e, kAccent, r.accentPct);
        e.reset();
        e.noteOn(60, -1, r.velocity);
        render(e, 48000);
        EXPECT_NEAR(e.voiceState().classicLevel, r.want, 1e-9);
    }
}

TEST(ClassicEnvelope, RisesInMillisecondsAndFadesWithRelease) {
    SynthEngine e;
    setPlain(e, kDecay, 2500);
    setPlain(e, kAccent, 0);
    e.reset();
    e.noteOn(60, -1, 1.0);
    render(e, 480);  // 10 ms, five 2 ms time constants
    EXPECT_GT(e.voiceState().classicLevel, 0.98);
    EXPECT_LT(e.voiceState().classicLevel, 1.0);
    e.noteOff(60, -1);
    const double start = e.voiceState().classicLevel;
    render(e, 2640);  // the 55 ms release time constant
    EXPECT_NEAR(e.voiceState().classicLevel / start, std::exp(-1.0), 1e-9);
    render(e, 48000 * 10);
    EXPECT_EQ(e.voiceState().classicLevel, 0.0);
}

TEST(AmpModeCrossfade, FollowsThe8MsSmoothingAndResetJumps) {
    SynthEngine e;
    e.noteOn(60, -1, 1.0);
    render(e, 4800);
    e.targets[kAmpMode] = 1.0;
    render(e, 384);  // one 8 ms time constant
    const double c = kSmoothingCoef;
    EXPECT_NEAR(e.voiceState().ampModeMix, 1.0 - std::pow(1.0 - c, 384), 1e-12);
    EXPECT_NEAR(e.voiceState().ampModeMix, 1.0 - std::exp(-1.0), 1e-3);

    // Between the modes the amplitude is the blend of the two contours (read after
    // the step, which moves all three).
    render(e, 1);
    const double out = e.voiceState().amplitude;
    const double adsr = e.voiceState().ampEnvelope.level * e.voiceState().velocityGain * (1.0 + 0.5 * 0.6);
    const double classic = e.voiceState().classicLevel;
    EXPECT_NEAR(out, 1.5 * (classic + (adsr - classic) * e.voiceState().ampModeMix), 1e-12);
    EXPECT_NE(adsr, classic);

    render(e, 11000);  // snapped: 27.6 time constants bring the gap below 1e-12
    EXPECT_EQ(e.voiceState().ampModeMix, 1.0);

    e.targets[kAmpMode] = 0.0;
    e.reset();
    EXPECT_EQ(e.voiceState().ampModeMix, 0.0);
    e.targets[kAmpMode] = 1.0;
    e.reset();
    EXPECT_EQ(e.voiceState().ampModeMix, 1.0);
}

// The fall is an approximation of its exponential: its largest error over the
// whole stage, on a grid and at random points, against long double, in both
// copies of the engine's loop.
TEST(EnvelopeFallCurve, StaysWithinItsBoundOverTheStage) {
    const auto reference = [](double p) {
        const long double c = (std::exp(-6.907755278982137L * p) - 0.001L) / 0.999L;
        return c > 0.0L ? c : 0.0L;
    };
    const struct {
        const char* copy;
        double (*f)(double) noexcept;
    } copies[] = {{"baseline", envelopeFallCurve}, {"wide", test::onWideCopy<envelopeFallCurve>}};
    for (const auto& c : copies) {
        if (c.f != envelopeFallCurve && !test::machineHasWideCopy()) continue;
        SCOPED_TRACE(c.copy);
        double worst = 0.0;
        std::mt19937_64 random(20261225u);
        std::uniform_real_distribution<double> anywhere(0.0, 1.0);
        for (int i = 0; i <= 400000; ++i) {
            const double p = i <= 200000 ? i / 200000.0 : anywhere(random);
            worst = std::fmax(worst, static_cast<double>(std::fabs(c.f(p) - reference(p))));
        }
        EXPECT_LE(worst, 2e-15);
        EXPECT_EQ(c.f(0.0), 1.0);
        EXPECT_EQ(c.f(1.0), 0.0);
    }
}

}  // namespace
}  // namespace velk
