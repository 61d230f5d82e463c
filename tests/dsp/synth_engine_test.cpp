#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "dsp/synth_engine.h"
#include "tests/dsp/engine_fixture.h"

namespace velk {
namespace {

using test::render;
using test::setPlain;

TEST(Smoothing, ContinuousJumpReachesThePlainValuesEvery16Samples) {
    SynthEngine e;
    e.targets[kCutoff] = 0.0;
    e.reset();
    e.targets[kCutoff] = 1.0;
    const double c = 1.0 - std::exp(-1.0 / (0.008 * 48000.0));  // 8 ms at 48 kHz
    for (int block = 0; block < 4; ++block) {
        // The update of sample 16 k sees the smoothing of samples 0 .. 16 k - 1.
        const double smoothedNow = 1.0 - std::pow(1.0 - c, 16.0 * block);
        for (int i = 0; i < 16; ++i) {
            e.renderSample();
            EXPECT_NEAR(e.voiceValues().cutoffHz, toPlain(kCutoff, smoothedNow), 1e-9);
        }
        EXPECT_NEAR(e.smoothedValues()[kCutoff], 1.0 - std::pow(1.0 - c, 16.0 * (block + 1)), 1e-12);
    }
    render(e, 48000);  // ids below 57 stall a few ulps short of the target
    EXPECT_NEAR(e.voiceValues().cutoffHz, 14000.0, 1e-6);
}

TEST(Smoothing, SteppedParametersActAtTheNextUpdateUnsmoothed) {
    SynthEngine e;
    render(e, 5);
    e.targets[kWaveform] = toNormalized(kWaveform, 3);
    render(e, 10);  // samples 5..14: no update yet
    EXPECT_EQ(e.voiceValues().waveform, 0);
    render(e, 1);  // sample 15
    EXPECT_EQ(e.voiceValues().waveform, 0);
    render(e, 1);  // sample 16 runs the update
    EXPECT_EQ(e.voiceValues().waveform, 3);
    // Every 16th sample from the reset on: after 117 samples the next update is
    // the one of sample 128.
    render(e, 100);
    e.targets[kWaveform] = toNormalized(kWaveform, 1);
    render(e, 11);  // samples 117..127
    EXPECT_EQ(e.voiceValues().waveform, 3);
    render(e, 1);
    EXPECT_EQ(e.voiceValues().waveform, 1);
}

TEST(Smoothing, IdsFromMorphOnSnapToTheirTarget) {
    SynthEngine e;
    e.targets[kMorph] = 0.3;
    e.targets[kCutoff] = 0.3;
    render(e, 48000);
    EXPECT_EQ(e.smoothedValues()[kMorph], 0.3);
    EXPECT_NE(e.smoothedValues()[kCutoff], 0.3);  // only 57..84 snap
    EXPECT_NEAR(e.smoothedValues()[kCutoff], 0.3, 1e-13);
}

TEST(ControlUpdate, DerivedVoiceValues) {
    SynthEngine e;
    setPlain(e, kRelease, 8);
    setPlain(e, kAmpAttack, 1);
    setPlain(e, kResonance, 50);
    setPlain(e, kFilterDrive, 6);
    setPlain(e, kSubOsc, 50);
    setPlain(e, kOctave, 2);
    setPlain(e, kTranspose, -5);
    setPlain(e, kAmpSustain, 40);
    e.prepare(48000.0);
    EXPECT_NEAR(e.voiceState().ampEnvelope.releaseInc, 1.0 / 384.0, 1e-15);  // 8 ms at 48 kHz
    EXPECT_NEAR(e.voiceState().ampEnvelope.attackInc, 1.0 / 48.0, 1e-15);
    EXPECT_NEAR(e.voiceState().ampEnvelope.sustainLevel, 0.4, 1e-12);
    EXPECT_NEAR(e.voiceValues().resonanceK, 1.97, 1e-12);
    EXPECT_NEAR(e.voiceValues().driveGain, std::pow(10.0, 0.3), 1e-12);
    EXPECT_NEAR(e.voiceValues().subLevel, 0.35, 1e-12);
    EXPECT_EQ(e.voiceValues().pitchOffset, 19.0);
    EXPECT_NEAR(e.voiceValues().releaseCoef, std::exp(-1.0 / 384.0), 1e-12);
    EXPECT_NEAR(e.voiceValues().classicAttackCoef, std::exp(-1.0 / 96.0), 1e-15);
    EXPECT_NEAR(e.voiceValues().filterDecayMult, std::exp(-1.0 / (240.0 * 48.0)), 1e-12);
    // Defaults: cutoff 450 Hz, envelope 3.5 oct, accent 60 %, glide 65 ms in LEGATO,
    // amp decay 180 ms (8640 samples).
    EXPECT_NEAR(e.voiceValues().cutoffHz, 450.0, 1e-9);
    EXPECT_NEAR(e.voiceValues().envOctaves, 3.5, 1e-12);
    EXPECT_NEAR(e.voiceValues().accentDepth, 0.6, 1e-12);
    EXPECT_NEAR(e.voiceValues().glideCoef, std::exp(-1.0 / (65.0 * 48.0 * 0.333)), 1e-12);
    EXPECT_NEAR(e.voiceState().ampEnvelope.decayInc, 1.0 / 8640.0, 1e-15);

    e.prepare(8000.0);  // 1 ms is 8 samples
    EXPECT_NEAR(e.voiceState().ampEnvelope.attackInc, 1.0 / 8.0, 1e-15);
    e.prepare(384000.0 * 10);  // clamped
    EXPECT_EQ(e.sampleRate, 384000.0);
    e.prepare(100.0);
    EXPECT_EQ(e.sampleRate, 8000.0);
}

TEST(BeatClock, TempoChangeKeepsTheSongPositionContinuous) {
    SynthEngine e;
    e.tempo = 120.0;
    render(e, 16);
    EXPECT_DOUBLE_EQ(e.clock.beatsPerSample, 120.0 / (60.0 * 48000.0));
    render(e, 1000);
    const double before = e.clock.position();
    e.tempo = 60.0;
    render(e, 1);  // samples continue; the update at the next multiple of 16 re-bases
    render(e, 7);  // 1024 samples since the reset: the next one runs the update
    const double atChange = e.clock.position();
    render(e, 1);  // the update runs here
    EXPECT_DOUBLE_EQ(e.clock.beatsPerSample, 60.0 / (60.0 * 48000.0));
    EXPECT_NEAR(e.clock.position() - atChange, 60.0 / (60.0 * 48000.0), 1e-15);
    EXPECT_GT(atChange, before);
    e.tempo = 0.0;  // below 1 counts as 1
    render(e, 16);
    EXPECT_DOUBLE_EQ(e.clock.beatsPerSample, 1.0 / (60.0 * 48000.0));
}

struct Morph : ::testing::Test {
    SynthEngine e;
    void morphAt(double percent) {
        setPlain(e, kMorph, percent);
        e.reset();
    }
    // The default sound's plain values with MORPH at percent, moved by MORPH.
    static Sound morphedDefaults(double percent, std::initializer_list<std::pair<ParamId, double>> set = {}) {
        Sound p{};
        const Sound n = defaultNormalizedSound();
        for (int id = 0; id < kParamCount; ++id) p[static_cast<std::size_t>(id)] = toPlain(id, n[static_cast<std::size_t>(id)]);
        for (auto [id, value] : set) p[id] = value;
        p[kMorph] = percent;
        morphPlainValues(p);
        return p;
    }
};

TEST_F(Morph, AdjustsPlainValuesAtHalfAndFull) {
    // s = m^2 (3 - 2m): 0.5 at m = 0.5, 1 at m = 1. Defaults: cutoff 450, resonance 78,
    // envelope 3.5, decay 240, filter drive 4, distortion drive 15, tone 7000, mix 20.
    struct Row { double morph; ParamId id; double want; };
    for (Row r : {Row{50, kCutoff, 450 * std::exp2(1.75)}, Row{50, kResonance, 83.5},
                  Row{50, kEnvelope, 3.875}, Row{50, kDecay, 240 * std::exp2(0.325)},
                  Row{50, kFilterDrive, 8.55}, Row{50, kDistDrive, 20.25},
                  Row{50, kDistTone, 8925}, Row{50, kDistMix, 42},
                  Row{100, kCutoff, 450 * std::exp2(3.5)}, Row{100, kResonance, 89},
                  Row{100, kEnvelope, 4.25}, Row{100, kDecay, 240 * std::exp2(0.65)},
                  Row{100, kFilterDrive, 13.1}, Row{100, kDistDrive, 25.5},
                  Row{100, kDistTone, 10850}, Row{100, kDistMix, 64},
                  Row{0, kCutoff, 450}, Row{0, kDistMix, 20}}) {
        SCOPED_TRACE(::testing::Message() << r.morph << "% id " << r.id);
        EXPECT_NEAR(morphedDefaults(r.morph)[r.id], r.want, r.want * 1e-12);
    }
    // The control update applies it: the voice sees the moved values.
    morphAt(100);
    EXPECT_NEAR(e.voiceValues().cutoffHz, 450 * std::exp2(3.5), 1e-9);
    EXPECT_NEAR(e.voiceValues().resonanceK, 89 * 0.0394, 1e-12);
    EXPECT_NEAR(e.voiceValues().envOctaves, 4.25, 1e-12);
    EXPECT_NEAR(e.voiceValues().driveGain, std::pow(10.0, 13.1 / 20.0), 1e-12);
}

TEST_F(Morph, LimitsCutoffAndDecay) {
    setPlain(e, kCutoff, 5000);
    setPlain(e, kDecay, 2000);
    morphAt(100);
    const Sound p = morphedDefaults(100, {{kCutoff, 5000.0}, {kDecay, 2000.0}});
    EXPECT_EQ(p[kCutoff], 14000.0);
    EXPECT_EQ(p[kDecay], 2500.0);
    EXPECT_NEAR(e.voiceValues().cutoffHz, 14000.0, 0.0);
    EXPECT_NEAR(e.voiceValues().filterDecayMult, std::exp(-1.0 / (2500.0 * 48.0)), 1e-15);
}

TEST_F(Morph, NeverTouchesTargetsOrAccumulates) {
    morphAt(100);
    const Sound before = e.targets;
    const VoiceValues valuesBefore = e.voiceValues();
    e.noteOn(40, -1, 1.0);
    render(e, 4800);
    EXPECT_EQ(e.targets, before);
    EXPECT_EQ(e.voiceValues().cutoffHz, valuesBefore.cutoffHz);
    EXPECT_EQ(e.voiceValues().resonanceK, valuesBefore.resonanceK);
    EXPECT_EQ(e.voiceValues().envOctaves, valuesBefore.envOctaves);
    EXPECT_EQ(e.voiceValues().filterDecayMult, valuesBefore.filterDecayMult);
    EXPECT_EQ(e.voiceValues().driveGain, valuesBefore.driveGain);
}

// A short phrase of notes, pedal and parameter moves, rendered as the left and
// right samples one after the other.
std::vector<double> phrase(SynthEngine& e) {
    std::vector<double> out;
    for (int i = 0; i < 20000; ++i) {
        if (i == 10) e.noteOn(40, 1, 0.9);
        if (i == 3000) e.noteOn(52, 2, 0.5);
        if (i == 5000) e.targets[kCutoff] = 0.8;
        if (i == 7000) e.noteOff(52, 2);
        if (i == 9000) e.noteOff(40, 1);
        if (i == 12000) e.noteOn(43, 3, 1.0);
        const Stereo s = e.renderSample();
        out.push_back(s.left);
        out.push_back(s.right);
    }
    return out;
}

TEST(SynthEngine, ResetThenTheSameInputGivesTheSameOutput) {
    SynthEngine e;
    setPlain(e, kMorph, 40);
    setPlain(e, kSubOsc, 30);
    e.reset();
    const Sound start = e.targets;
    const std::vector<double> first = phrase(e);
    e.targets = start;
    e.reset();
    const std::vector<double> second = phrase(e);
    EXPECT_EQ(first, second);
    double energy = 0.0;
    for (double v : first) energy += v * v;
    EXPECT_GT(energy, 1.0);
}

// A played engine: held and pedalled notes, ADSR mid-stage, long effect tails,
// the beat clock following a host, then reset (or prepare at a new rate).
TEST(SynthEngine, ResetAndPrepareRestoreEveryStatedValue) {
    for (bool viaPrepare : {false, true}) {
        SCOPED_TRACE(viaPrepare ? "prepare(96000)" : "reset");
        SynthEngine e;
        setPlain(e, kAmpMode, 1);
        setPlain(e, kDelayFeedback, 90);
        setPlain(e, kDelayMix, 100);
        setPlain(e, kReverbMix, 100);
        setPlain(e, kReverbDecay, 20);
        setPlain(e, kSubOsc, 100);
        e.reset();
        e.clock.hostPositionValid = true;
        e.clock.beatBase = 12.5;
        e.setSustain(1.0);
        e.noteOn(40, 3, 1.0);
        e.noteOn(52, 4, 0.9);
        render(e, 3001);
        e.noteOff(52, 4);
        e.targets[kCutoff] = 0.9;  // a smoothed value in flight at the reset
        e.targets[kBypass] = 1.0;
        e.targets[kMonoCheck] = 1.0;
        e.targets[kAmpMode] = 0.0;  // the crossfade would run from 1 towards 0
        render(e, 6);  // 3007 samples since the reset: mid-way through a control period

        if (viaPrepare) {
            e.prepare(96000.0);
        } else {
            e.reset();
        }

        const VoiceState& v = e.voiceState();
        for (const NoteSlot& s : v.noteSlots) {
            ASSERT_FALSE(s.down || s.held);
            ASSERT_EQ(s.stamp, 0u);
            ASSERT_EQ(s.noteId, -1);
            ASSERT_EQ(s.velocity, 0.0);
        }
        EXPECT_EQ(v.stampCounter, 0u);
        EXPECT_EQ(v.currentNote, -1);
        EXPECT_FALSE(v.gate);
        EXPECT_FALSE(v.sustainDown);
        EXPECT_EQ(v.oscPhase, 0.0);
        EXPECT_EQ(v.subPhase, 0.0);
        EXPECT_EQ(v.filterEnvLevel, 0.0);
        EXPECT_EQ(v.classicLevel, 0.0);
        EXPECT_EQ(v.currentPitch, 36.0);
        EXPECT_EQ(v.targetPitch, 36.0);
        EXPECT_EQ(v.accentAmount, 0.0);
        EXPECT_EQ(v.ampEnvelope.stage, AmpEnvelope::kIdle);
        EXPECT_EQ(v.ampEnvelope.level, 0.0);
        EXPECT_EQ(v.ampEnvelope.progress, 0.0);
        EXPECT_EQ(v.ampEnvelope.startLevel, 0.0);
        EXPECT_EQ(v.ampModeMix, 0.0);  // jumps to CLASSIC, no crossfade
        for (double st : v.ladderState) EXPECT_EQ(st, 0.0);
        EXPECT_EQ(v.ladderCarry.t, 0.0);
        for (double q : v.ladderCarry.q) EXPECT_EQ(q, 0.0);
        for (const BiquadState& st : v.decimatorState) {
            EXPECT_EQ(st.z1, 0.0);
            EXPECT_EQ(st.z2, 0.0);
        }
        EXPECT_EQ(e.smoothedValues(), e.targets);
        EXPECT_EQ(e.voiceValues().cutoffHz, toPlain(kCutoff, 0.9));  // the update ran at once
        EXPECT_EQ(e.clock.beatBase, 0.0);
        EXPECT_EQ(e.clock.samplesSinceBase, 0u);
        EXPECT_FALSE(e.clock.hostPositionValid);
        EXPECT_EQ(test::EngineFaults::outputStage(e).bypassFade, 0.0);  // "Bypass" on: silent at once
        EXPECT_EQ(test::EngineFaults::outputStage(e).monoBlend, 1.0);

        // Bypass off again: every tail of the delay and reverb is gone, so the
        // engine is exactly silent without a note.
        e.targets[kBypass] = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const Stereo s = e.renderSample();
            ASSERT_EQ(s.left, 0.0) << i;
            ASSERT_EQ(s.right, 0.0) << i;
        }
    }
}

TEST(SynthEngine, NewEngineAndResetAreSilentWithoutNotes) {
    SynthEngine e;
    for (int i = 0; i < 4800; ++i) {
        const Stereo s = e.renderSample();
        ASSERT_EQ(s.left, 0.0);
        ASSERT_EQ(s.right, 0.0);
    }
    EXPECT_EQ(e.voiceState().currentPitch, 36.0);
    EXPECT_EQ(e.voiceState().currentNote, -1);
}

TEST(SynthEngine, BypassOnAtResetSilencesANoteFromSampleZero) {
    SynthEngine e;
    e.targets[kBypass] = 1.0;
    e.reset();
    e.noteOn(45, -1, 1.0);
    for (int i = 0; i < 4800; ++i) {
        const Stereo s = e.renderSample();
        ASSERT_EQ(s.left, 0.0) << i;
        ASSERT_EQ(s.right, 0.0) << i;
    }
    EXPECT_GT(e.voiceState().classicLevel, 0.5);  // the voice runs on behind the fade
}

TEST(SynthEngine, NanInsideTheVoiceGivesSilenceAndClearsTheFilter) {
    SynthEngine e;
    e.noteOn(45, -1, 1.0);
    render(e, 2000);
    ASSERT_GT(e.voiceState().classicLevel, 0.0);
    const double dcState = test::EngineFaults::outputStage(e).dcLeft.y1;
    ASSERT_NE(dcState, 0.0);
    test::EngineFaults::poisonLadder(e);

    const Stereo s = e.renderSample();
    EXPECT_EQ(s.left, 0.0);
    EXPECT_EQ(s.right, 0.0);
    for (double st : e.voiceState().ladderState) EXPECT_EQ(st, 0.0);
    EXPECT_EQ(e.voiceState().classicLevel, 0.0);
    // The effects kept running on silence rather than being cleared.
    EXPECT_NE(test::EngineFaults::outputStage(e).dcLeft.y1, 0.0);
    EXPECT_TRUE(std::isfinite(test::EngineFaults::outputStage(e).dcLeft.y1));

    // The held note sounds again: nothing of the NaN survived anywhere.
    double peak = 0.0;
    for (int i = 0; i < 4800; ++i) {
        const Stereo t = e.renderSample();
        ASSERT_TRUE(std::isfinite(t.left) && std::isfinite(t.right)) << i;
        peak = std::fmax(peak, std::fabs(t.left));
    }
    EXPECT_GT(peak, 0.01);
}

// The settled run computes the ladder's inputs and coefficients ahead of its
// recursion; every sample and every state after it must be what one sample at
// a time gives, also across a retrigger and the reset after a NaN in the ladder.
TEST(SynthEngine, SettledRunMatchesOneSampleAtATimeToTheBit) {
    struct Case {
        const char* name;
        double waveform, subOsc, glide, accent;
    };
    for (const Case& c : {Case{"saw", 0, 0, 0, 0}, Case{"square, sub", 1, 80, 0, 0},
                          Case{"sine, glide, accent", 2, 40, 120, 100}}) {
        SCOPED_TRACE(c.name);
        SynthEngine one;
        SynthEngine run;
        for (SynthEngine* e : {&one, &run}) {
            setPlain(*e, kWaveform, c.waveform);
            setPlain(*e, kSubOsc, c.subOsc);
            setPlain(*e, kGlide, c.glide);
            setPlain(*e, kAccent, c.accent);
            e->noteOn(45, -1, 1.0);
            render(*e, 300);
        }
        for (int block = 0; block < 60; ++block) {
            const int n = 1 + block % 16;
            if (block == 20) {
                one.noteOn(52, -1, 0.6);
                run.noteOn(52, -1, 0.6);
            }
            if (block == 40) {
                test::EngineFaults::poisonLadder(one);
                test::EngineFaults::poisonLadder(run);
            }
            double expected[16];
            double actual[16];
            for (int i = 0; i < n; ++i) expected[i] = test::EngineFaults::settledVoiceSample(one);
            test::EngineFaults::settledVoiceRun(run, actual, n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[i]), std::bit_cast<std::uint64_t>(actual[i]))
                    << "block " << block << " sample " << i;
            }
            const VoiceState& a = one.voiceState();
            const VoiceState& b = run.voiceState();
            ASSERT_EQ(a.ladderState, b.ladderState) << block;
            ASSERT_EQ(a.filterEnvLevel, b.filterEnvLevel) << block;
            ASSERT_EQ(a.classicLevel, b.classicLevel) << block;
            ASSERT_EQ(a.oscPhase, b.oscPhase) << block;
        }
    }
}

TEST(SynthEngine, NanInsideTheChainDoesNotSilenceForGood) {
    SynthEngine e;
    e.noteOn(45, -1, 1.0);
    render(e, 2000);
    test::EngineFaults::poisonChain(e);
    const Stereo s = e.renderSample();
    EXPECT_EQ(s.left, 0.0);
    EXPECT_EQ(s.right, 0.0);
    double peak = 0.0;
    for (int i = 0; i < 4800; ++i) peak = std::fmax(peak, std::fabs(e.renderSample().left));
    EXPECT_GT(peak, 0.01);
}

TEST(SynthEngine, RandomParameterSweepsStayFiniteWithoutSubnormals) {
    const unsigned seed = 20261222;
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    SynthEngine e;
    for (int round = 0; round < 40; ++round) {
        for (double& t : e.targets) t = unit(rng);
        e.targets[kBypass] = 0.0;
        e.targets[kAllNotesOff] = 0.0;
        e.noteOn(static_cast<int>(unit(rng) * 127), -1, unit(rng));
        for (int i = 0; i < 2000; ++i) {
            const Stereo s = e.renderSample();
            ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right));
            ASSERT_LT(std::fabs(s.left), 0.95);
        }
        if (round % 3 == 0) e.allNotesOff();
        for (double st : e.voiceState().ladderState) ASSERT_FALSE(std::fpclassify(st) == FP_SUBNORMAL);
    }
}

// Two engines, set up resting and running; a note plays in each for wait
// samples, then change() moves both alike. Over the 4800 samples after it the
// resting one must jump from sample to sample no more than the running one.
template <class Setup, class Change>
void expectNoWorseStepThanRunning(int wait, Setup&& setup, Change&& change) {
    double worst[2] = {0.0, 0.0};  // resting, running
    for (int running = 0; running < 2; ++running) {
        SynthEngine e;
        setup(e, running == 1);
        e.reset();
        e.noteOn(40, -1, 1.0);
        Stereo last{};
        for (int i = 0; i < wait; ++i) last = e.renderSample();
        change(e);
        for (int i = 0; i < 4800; ++i) {
            const Stereo out = e.renderSample();
            worst[running] = std::fmax(worst[running], std::fmax(std::fabs(out.left - last.left),
                                                                 std::fabs(out.right - last.right)));
            last = out;
        }
    }
    EXPECT_LE(worst[0], worst[1] * 1.02 + 1e-4) << "resting " << worst[0] << ", running " << worst[1];
}

// A stage at dry/wet 0 rests (its wet path is not computed), and raising it
// while a note plays must not click. "Today" is the same engine with the stage
// a hair above 0, where the whole wet path runs all along: raising both to the
// same dry/wet, the resting one must jump from sample to sample no more than
// the running one does. Run at several points of the note and of the LFOs.
TEST(SynthEngine, RaisingARestingStageWhileANotePlaysDoesNotClick) {
    struct Row {
        ParamId id;
        double raisedTo;
    };
    const Row rows[] = {{kDistMix, 100.0}, {kDelayMix, 100.0},  {kReverbMix, 100.0},
                        {kPhaserMix, 100.0}, {kFlangerMix, 100.0}, {kCrusherMix, 100.0},
                        {kGatorDepth, 100.0}, {kCompMix, 100.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(soundParams[r.id].title);
        for (int wait : {4800, 12000, 30011}) {
            SCOPED_TRACE(wait);
            expectNoWorseStepThanRunning(
                wait,
                [&](SynthEngine& e, bool running) {
                    setPlain(e, kDelayFeedback, 70.0);
                    setPlain(e, kPhaserFeedback, 80.0);
                    setPlain(e, kFlangerFeedback, 80.0);
                    e.targets[r.id] = running ? 1e-9 : 0.0;
                },
                [&](SynthEngine& e) { setPlain(e, r.id, r.raisedTo); });
        }
    }
}

// A neutral image leaves the spatializer's image arithmetic out while its split,
// lines and glides run on; moving the image while a note plays must not click.
// "Today" is the same engine with the width a hair above 100 %, where the whole
// image runs all along.
TEST(SynthEngine, MovingANeutralImageWhileANotePlaysDoesNotClick) {
    struct Row {
        const char* what;
        std::vector<std::pair<ParamId, double>> moves;
    };
    const Row rows[] = {{"width", {{kSpatialWidth, 200.0}}},
                        {"narrow", {{kSpatialWidth, 20.0}}},
                        {"haas", {{kHaasLeft, 20.0}, {kHaasRight, 3.0}, {kSpatialMode, 1.0}}},
                        {"position", {{kSpatialPosition, -70.0}}},
                        {"depth", {{kSpatialDepth, 90.0}}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (int wait : {4800, 30011}) {
            SCOPED_TRACE(wait);
            expectNoWorseStepThanRunning(
                wait,
                [](SynthEngine& e, bool running) {
                    setPlain(e, kDelayMix, 40.0);
                    setPlain(e, kDelayFeedback, 70.0);
                    setPlain(e, kSpatialWidth, running ? 100.0 + 1e-7 : 100.0);
                },
                [&](SynthEngine& e) {
                    for (const auto& [id, value] : r.moves) setPlain(e, id, value);
                });
        }
    }
}

// renderBlock gives the samples of as many renderSample calls, bit for bit,
// however the runs fall against the 16-sample control period, with notes and
// target changes between runs. Every effect on, so every stage's run loop counts.
TEST(SynthEngine, RenderBlockEqualsRenderSampleForAnyRunLengths) {
    const unsigned seed = 20261225;
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> runLength(0, 40);
    SynthEngine bySample;
    SynthEngine byBlock;
    for (SynthEngine* e : {&bySample, &byBlock}) {
        for (auto [id, value] : {std::pair{kSubOsc, 50.0}, {kCrusherMix, 40.0}, {kDistMix, 60.0},
                                 {kDelayMix, 35.0}, {kDelayModDepth, 3.0}, {kReverbMix, 30.0},
                                 {kReverbEarly, 40.0}, {kReverbModDepth, 40.0}, {kPhaserMix, 50.0},
                                 {kFlangerMix, 40.0}, {kCompMix, 100.0}, {kGatorDepth, 60.0},
                                 {kSpatialDepth, 40.0}, {kSpatialPosition, -20.0}, {kMorph, 30.0}})
            setPlain(*e, id, value);
        e->reset();
    }
    std::vector<double> left(64), right(64);
    for (int run = 0; run < 3000; ++run) {
        if (run % 50 == 0) {
            const int pitch = 36 + run % 24;
            for (SynthEngine* e : {&bySample, &byBlock}) {
                e->noteOn(pitch, -1, run % 100 == 0 ? 1.0 : 0.6);
                setPlain(*e, kCutoff, 200.0 + 10.0 * (run % 70));
                setPlain(*e, kReverbMix, run % 300 < 150 ? 30.0 : 0.0);
            }
        }
        const int n = runLength(rng);
        byBlock.renderBlock(left.data(), right.data(), n);
        for (int i = 0; i < n; ++i) {
            const Stereo s = bySample.renderSample();
            ASSERT_EQ(s.left, left[i]) << "run " << run << ", sample " << i;
            ASSERT_EQ(s.right, right[i]) << "run " << run << ", sample " << i;
        }
    }
}

}  // namespace
}  // namespace velk
