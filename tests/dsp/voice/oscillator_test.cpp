#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/synth_engine.h"
#include "tests/dsp/engine_fixture.h"

namespace velk {
namespace {

using test::render;
using test::setPlain;

// Frequency from the rising zero crossings of a mono signal: crossings counted
// between the first and the last, over the time between them.
double zeroCrossingHz(const std::vector<double>& x, double fs) {
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * fs / (last - first) : 0.0;
}

TEST(Oscillator, Note69Is440HzAtDefaults) {
    SynthEngine e;
    e.noteOn(69, -1, 0.8);
    render(e, 1);
    EXPECT_DOUBLE_EQ(e.voiceState().dt, 440.0 / (2.0 * 48000.0));
}

TEST(Oscillator, SineRenderCrossesZeroAt440Hz) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        SynthEngine e;
        setPlain(e, kWaveform, 2);  // SINE
        setPlain(e, kEnvelope, 0);  // a sweeping filter would drift the phase
        test::neutralEffects(e);
        e.prepare(fs);
        e.noteOn(69, -1, 0.8);
        render(e, static_cast<int>(fs * 0.1));  // past the onset
        std::vector<double> out;
        for (int i = 0; i < static_cast<int>(fs); ++i) out.push_back(e.renderSample().left);
        EXPECT_NEAR(zeroCrossingHz(out, fs), 440.0, 0.005);
    }
}

TEST(Oscillator, PitchBendReachesTwoSemitonesThroughSmoothing) {
    // 200 ms is 25 smoothing time constants: the residue is e^-25 of the step.
    struct Row { double normalized, semitones; };
    for (Row r : {Row{1.0, 2.0}, Row{0.0, -2.0}, Row{0.75, 1.0}}) {
        SCOPED_TRACE(r.normalized);
        SynthEngine e;
        e.noteOn(69, -1, 0.8);
        e.targets[kPitchBend] = r.normalized;
        render(e, 1);
        EXPECT_NE(e.voiceState().dt * 96000.0, 440.0 * std::exp2(r.semitones / 12.0));  // not a jump
        render(e, 9600);
        EXPECT_NEAR(e.voiceState().dt * 96000.0, 440.0 * std::exp2(r.semitones / 12.0), 1e-6);
    }
}

TEST(Oscillator, FrequencyIsCappedAt018TimesTheRate) {
    for (double fs : {8000.0, 48000.0}) {
        SCOPED_TRACE(fs);
        SynthEngine e;
        setPlain(e, kOctave, 3);
        setPlain(e, kTranspose, 24);
        e.prepare(fs);
        e.noteOn(127, -1, 0.8);
        render(e, 1);
        EXPECT_DOUBLE_EQ(e.voiceState().dt, 0.18 * fs / (2.0 * fs));
    }
}

TEST(Oscillator, OctaveAndTransposeShiftThePitch) {
    SynthEngine e;
    setPlain(e, kOctave, -1);
    setPlain(e, kTranspose, 7);
    e.reset();
    e.noteOn(69, -1, 0.8);
    render(e, 1);
    EXPECT_DOUBLE_EQ(e.voiceState().dt * 96000.0, 440.0 * std::exp2(-5.0 / 12.0));
}

TEST(Oscillator, SawDownIsTheNegativeOfSawUp) {
    for (double phase : {0.0, 0.004, 0.25, 0.5, 0.995, 0.9999}) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(oscillatorValue(1, phase, 0.01), -oscillatorValue(0, phase, 0.01));
    }
}

TEST(Oscillator, WaveformValuesWithBlepCorrection) {
    // dt = 0.01; blep(p) = 2t - t^2 - 1 with t = p/dt below dt, t^2 + 2t + 1 with
    // t = (p - 1)/dt above 1 - dt, else 0.
    struct Row { int waveform; double phase, want; };
    for (Row r : {Row{0, 0.25, -0.5},             // 2(0.25) - 1, no correction
                  Row{0, 0.005, 0.01 - 1 + 0.25}, // t = 0.5: blep = -0.25
                  Row{0, 0.995, 0.99 - 0.25},     // t = -0.5: blep = 0.25
                  Row{2, 0.25, 1.0},              // sin(pi/2)
                  Row{3, 0.25, 1.0},
                  Row{3, 0.495, 1.0 - 0.25},      // just below the step: -blep(0.995)
                  Row{3, 0.505, -1.0 + 0.25},     // just above: -blep(0.005)
                  Row{3, 0.005, 1.0 - 0.25}}) {   // the step at 0: +blep(0.005)
        SCOPED_TRACE(::testing::Message() << r.waveform << " at " << r.phase);
        EXPECT_NEAR(oscillatorValue(r.waveform, r.phase, 0.01), r.want, 1e-12);
    }
}

// Two sub-steps per sample move the oscillator by 2 dt and the sub, at half the
// rate, by dt; both wrap at 1.
TEST(Oscillator, SubRunsAnOctaveBelowAndBothPhasesWrap) {
    SynthEngine e;
    setPlain(e, kSubOsc, 100);
    e.reset();
    e.noteOn(69, -1, 0.8);
    const double dt = 440.0 / 96000.0;
    render(e, 1001);
    const VoiceState& v = e.voiceState();
    ASSERT_DOUBLE_EQ(v.dt, dt);
    // 1001 samples: 2002 oscillator steps and 1001 sub steps of dt.
    EXPECT_NEAR(v.oscPhase, std::fmod(2002.0 * dt, 1.0), 1e-9);
    EXPECT_NEAR(v.subPhase, std::fmod(1001.0 * dt, 1.0), 1e-9);
    EXPECT_LT(v.oscPhase, 1.0);
    EXPECT_LT(v.subPhase, 1.0);
}

TEST(Glide, CoversAbout95PercentOfTheIntervalInTheGlideTime) {
    SynthEngine e;
    setPlain(e, kSlideMode, 1);  // LEGATO
    setPlain(e, kGlide, 400);
    e.reset();
    e.noteOn(48, -1, 0.8);
    e.noteOn(60, -1, 0.8);
    render(e, 19200);  // 400 ms at 48 kHz
    // remaining = exp(-19200 / (400 * 48 * 0.333)) = exp(-1 / 0.333)
    const double covered = 1.0 - std::exp(-1.0 / 0.333);
    EXPECT_NEAR((e.voiceState().currentPitch - 48.0) / 12.0, covered, 1e-9);
    EXPECT_NEAR(covered, 0.95, 0.001);
}

TEST(Glide, NoGlideForTinyTimesOrSlideOff) {
    struct Row { double glideMs, slideMode; bool glides; };
    for (Row r : {Row{0.1, 1, false}, Row{0.05, 2, false}, Row{400, 0, false}, Row{0.2, 1, true}}) {
        SCOPED_TRACE(::testing::Message() << r.glideMs << " ms, mode " << r.slideMode);
        SynthEngine e;
        setPlain(e, kGlide, r.glideMs);
        setPlain(e, kSlideMode, r.slideMode);
        e.reset();
        e.noteOn(48, -1, 0.8);
        e.noteOn(60, -1, 0.8);  // overlapping: a slide where the mode allows one
        render(e, 1);
        EXPECT_EQ(e.voiceState().currentPitch != 60.0, r.glides);
    }
}

}  // namespace
}  // namespace velk
