// Snapshot of the whole engine's output, kept apart from the tests of behaviour:
// it guards optimisations that may reorder arithmetic or replace a library call
// by a bounded approximation, but must not change what is heard. The fixtures
// are our own output recorded before those optimisations (every stride-th
// stereo sample as little-endian doubles), not golden numbers of the sound;
// re-record them only for a change that is meant to alter the sound, never to
// make an optimisation pass:
//   test_dsp --gtest_also_run_disabled_tests --gtest_filter='*RecordScenarios*'
// Two scenarios: every effect busy, and the default sound, whose stages at
// dry/wet 0 rest throughout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <span>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/dsp/engine_fixture.h"
#include "dsp/synth_engine.h"
#include "frame/params.h"

namespace velk {
namespace {

// Every effect on and audible, MORPH in, an off-centre position.
void busySound(SynthEngine& e) {
    using test::setPlain;
    for (auto [id, value] : std::initializer_list<std::pair<ParamId, double>>{
             {kSubOsc, 50.0},         {kMorph, 40.0},          {kBitDepth, 7.0},
             {kRateReduction, 4.0},   {kCrusherMix, 40.0},     {kDistMix, 60.0},
             {kDelayFeedback, 55.0},  {kDelayMix, 35.0},       {kDelayFilters, 1.0},
             {kDelaySaturation, 6.0}, {kDelayDucking, 40.0},   {kDelayModDepth, 3.0},
             {kReverbModel, 1.0},     {kReverbDecay, 3.0},     {kReverbMix, 30.0},
             {kReverbPreDelay, 25.0}, {kReverbEarly, 40.0},    {kReverbModDepth, 40.0},
             {kReverbLowCut, 200.0},  {kReverbHighCut, 8000.0}, {kPhaserMix, 50.0},
             {kFlangerMix, 40.0},     {kCompMix, 100.0},       {kGatorDepth, 60.0},
             {kSpatialWidth, 150.0},  {kSpatialPosition, -20.0}, {kSpatialDepth, 40.0}}) {
        setPlain(e, id, value);
    }
}

// Continuous ids swept during the moving phases, MORPH and the wheels among them.
constexpr ParamId sweptIds[] = {kCutoff, kResonance, kEnvelope, kDecay, kAccent, kFilterDrive,
                                kSubOsc, kDistDrive, kDistTone, kDelayTime, kReverbSize,
                                kReverbDamping, kReverbEarly, kReverbWidth, kReverbModDepth,
                                kMorph, kSpatialWidth, kSpatialPosition, kSpatialDepth,
                                kHaasLeft, kHaasRight, kPhaserDepth, kFlangerFeedback,
                                kCompThreshold, kGatorDepth, kModWheel, kPitchBend};

// Writes targets directly, as the processor's block loop does, and plays a
// 16th-note line whose timing follows the tempo. Phases (seconds):
//   0.0-0.5  every swept id moves, written every 32 samples as automation arrives
//   0.5-1.1  nothing moves, so every smoothed value settles
//   1.1      stepped changes: HAAS, SINE, another reverb model, a new tempo
//   1.4      one continuous change after the settled stretch, then back at 1.45
//   1.7      depth 0, reverb modulation off, AUTO decay, diffusion 0, position 0
//   2.1      "M/S SAFE" again, spatial dry/wet 0, Haas delays 0 ms, width 100 %
//   2.4      reset while playing, then a short sweep
//   2.7      all notes released: tails
// The default sound with only the voice's ids and the stages' own settings
// moving: every stage at dry/wet 0 stays there, so the resting stages are heard
// (as their dry path) but never woken.
constexpr ParamId voiceSweptIds[] = {kCutoff, kResonance, kEnvelope, kDecay, kAccent, kFilterDrive,
                                     kDistDrive, kDistTone, kDelayTime, kReverbSize, kReverbDamping,
                                     kModWheel, kPitchBend, kMorph};

enum class Scenario { busy, defaultSound };

template <typename Sink>
void renderScenario(Scenario scenario, double rate, Sink&& sink) {
    SynthEngine e;
    if (scenario == Scenario::busy) busySound(e);
    e.prepare(rate);
    const double fs = e.sampleRate;
    const auto at = [fs](double seconds) { return static_cast<long>(seconds * fs); };

    long stepStart = 0;
    int step = 0;
    int lastPitch = -1;
    const int line[16] = {36, 36, 48, 36, 39, 36, 43, 36, 36, 46, 36, 41, 36, 48, 34, 36};
    const long end = at(3.1);
    for (long n = 0; n < end; ++n) {
        const double t = static_cast<double>(n) / fs;
        const bool sweeping = (n < at(0.5)) || (n >= at(2.4) && n < at(2.55));
        if (sweeping && n % 32 == 0) {
            int k = 0;
            const auto swept = scenario == Scenario::busy ? std::span<const ParamId>(sweptIds)
                                                          : std::span<const ParamId>(voiceSweptIds);
            for (ParamId id : swept) {
                const double phase = t * (0.7 + 0.23 * k) + 0.1 * k;
                e.targets[static_cast<std::size_t>(id)] = 0.5 + 0.45 * std::sin(6.283185307179586 * phase);
                ++k;
            }
        }
        if (n == at(0.5)) {
            test::setPlain(e, kPitchBend, 0.0);
            test::setPlain(e, kModWheel, 0.0);  // glides to 0 through the flush
        }
        if (n == at(1.1)) {
            test::setPlain(e, kSpatialMode, 1.0);
            test::setPlain(e, kWaveform, 2.0);
            test::setPlain(e, kReverbModel, 2.0);
            test::setPlain(e, kHaasLeft, 5.0);
            test::setPlain(e, kHaasRight, 17.5);
            test::setPlain(e, kSpatialWidth, 80.0);
            e.tempo = 97.0;
        }
        if (n == at(1.4)) test::setPlain(e, kCutoff, 2000.0);
        if (n == at(1.45)) test::setPlain(e, kCutoff, 300.0);
        if (n == at(1.2)) {
            e.targets[kSustainPedal] = 1.0;
            e.setSustain(1.0);
        }
        if (n == at(1.5)) {
            e.targets[kSustainPedal] = 0.0;
            e.setSustain(0.0);
        }
        if (n == at(1.6)) e.targets[kResonance] = std::nextafter(e.targets[kResonance], 2.0);  // one ulp
        if (n == at(1.7)) {
            test::setPlain(e, kSpatialDepth, 0.0);
            test::setPlain(e, kReverbModDepth, 0.0);
            test::setPlain(e, kReverbDecay, 0.0);
            test::setPlain(e, kReverbDiffusion, 0.0);
            test::setPlain(e, kSpatialPosition, 0.0);
            test::setPlain(e, kWaveform, 3.0);
            test::setPlain(e, kOctave, 1.0);
            e.tempo = 174.0;
        }
        if (n == at(1.9)) {
            test::setPlain(e, kHaasLeft, 0.0);
            test::setPlain(e, kHaasRight, 0.0);
            test::setPlain(e, kSpatialWidth, 100.0);
            test::setPlain(e, kReverbEarly, 100.0);
            test::setPlain(e, kReverbWidth, 0.0);
        }
        if (n == at(2.1)) {
            test::setPlain(e, kSpatialMode, 0.0);
            test::setPlain(e, kWaveform, 1.0);
            test::setPlain(e, kTranspose, -5.0);
            test::setPlain(e, kMorph, 0.0);
        }
        if (n == at(2.25)) test::setPlain(e, kSpatialMix, 0.0);
        if (n == at(2.4)) {
            test::setPlain(e, kSpatialMix, 100.0);
            test::setPlain(e, kSpatialDepth, 60.0);
            test::setPlain(e, kReverbEarly, 0.0);
            e.tempo = 130.0;
            e.reset();
        }

        // The line: a note every 16th, half a step long; every fourth note slides
        // (its note-on comes before the previous note-off), every third accented.
        const long stepLength = static_cast<long>(fs * 60.0 / e.tempo / 4.0);
        if (n < at(2.7)) {
            if (n == stepStart) {
                const int pitch = line[step % 16];
                const bool slide = step % 4 == 3;
                if (!slide && lastPitch >= 0) e.noteOff(lastPitch, -1);
                e.noteOn(pitch, step, step % 3 == 0 ? 1.0 : 0.6);
                if (slide && lastPitch >= 0 && lastPitch != pitch) e.noteOff(lastPitch, -1);
                lastPitch = pitch;
            } else if (n == stepStart + stepLength / 2 && step % 4 != 2 && lastPitch >= 0) {
                e.noteOff(lastPitch, -1);  // a step before a slide holds on
                lastPitch = -1;
            }
            if (n == stepStart + stepLength - 1) {
                stepStart = n + 1;
                ++step;
            }
        } else if (n == at(2.7)) {
            e.allNotesOff();
        }

        sink(n, e.renderSample());
    }
}

// Samples kept per rate: about 4000 stereo pairs each, a stride that is no
// multiple of the 16-sample control period so every position within it is seen.
struct SnapshotRate {
    Scenario scenario;
    double rate;
    long stride;
    const char* file;
};
constexpr SnapshotRate snapshotRates[] = {
    {Scenario::busy, 8000.0, 7, "busy_8000.f64"},
    {Scenario::busy, 48000.0, 37, "busy_48000.f64"},
    {Scenario::busy, 192000.0, 149, "busy_192000.f64"},
    {Scenario::defaultSound, 8000.0, 7, "default_8000.f64"},
    {Scenario::defaultSound, 48000.0, 37, "default_48000.f64"},
    {Scenario::defaultSound, 192000.0, 149, "default_192000.f64"}};

std::string fixturePath(const char* file) { return std::string(ORVANE_DSP_FIXTURES) + "/" + file; }

std::vector<double> kept(const SnapshotRate& r) {
    std::vector<double> out;
    renderScenario(r.scenario, r.rate, [&](long n, Stereo s) {
        if (n % r.stride == 0) {
            out.push_back(s.left);
            out.push_back(s.right);
        }
    });
    return out;
}

// Every kept sample within 1e-6 (-120 dB) of the recorded output.
TEST(SynthEngineSnapshot, BusyAndDefaultScenariosStayWithinTolerance) {
    for (const SnapshotRate& r : snapshotRates) {
        SCOPED_TRACE(r.file);
        std::ifstream in(fixturePath(r.file), std::ios::binary);
        ASSERT_TRUE(in) << fixturePath(r.file);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<double> want(bytes.size() / sizeof(double));
        std::memcpy(want.data(), bytes.data(), want.size() * sizeof(double));
        const std::vector<double> got = kept(r);
        ASSERT_EQ(got.size(), want.size());
        double worst = 0.0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double d = std::fabs(got[i] - want[i]);
            if (!(d <= worst)) {
                worst = d;
                worstAt = i;
            }
        }
        std::printf("%s: %zu stereo samples, max deviation %.3g\n", r.file, got.size() / 2, worst);
        EXPECT_LE(worst, 1e-6) << "at kept value " << worstAt;
    }
}

TEST(SynthEngineSnapshot, DISABLED_RecordScenarios) {
    for (const SnapshotRate& r : snapshotRates) {
        const std::vector<double> got = kept(r);
        std::ofstream out(fixturePath(r.file), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(got.data()),
                  static_cast<std::streamsize>(got.size() * sizeof(double)));
        ASSERT_TRUE(out) << fixturePath(r.file);
    }
}

}  // namespace
}  // namespace velk
