// The gator through the loaded module, timed from rendered audio: a steady sine
// (2093 Hz, note 96) through a fully deep gate with 0.2 ms edges, so every gate
// edge shows within half a millisecond of where the beat grid puts it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "frame/params.h"  // ids and ranges only (header data)
#include "host/hosted_plugin.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kFs = 48000.0;
constexpr int kEdgeTolerance = 24;  // samples: the 0.2 ms edge plus a sixth of a sine cycle

// The host's own conversion: plain units to the normalized values it sends.
std::vector<ParamChange> steadySineThroughGate(HostedPlugin& plugin,
                                               std::vector<std::pair<int, double>> extra) {
    std::vector<std::pair<int, double>> plain = {
        {kWaveform, 2},      {kCutoff, 14000},  {kResonance, 0},     {kEnvelope, 0},
        {kFilterDrive, 0},   {kAccent, 0},      {kGlide, 0},         {kAmpMode, 1},
        {kAmpAttack, 1},     {kAmpSustain, 100}, {kRelease, 8},      {kDistMix, 0},
        {kDelayMix, 0},      {kReverbMix, 0},   {kGatorDepth, 100},  {kGatorSmoothing, 0.2},
        {kGatorLength, 50},
    };
    plain.insert(plain.end(), extra.begin(), extra.end());
    std::vector<ParamChange> changes;
    for (auto [id, value] : plain) {
        const auto tag = static_cast<ParamID>(id);
        changes.push_back({tag, 0, plugin.controller()->plainParamToNormalized(tag, value)});
    }
    return changes;
}

ProcessContext context(double tempo, bool playing, double beats = 0.0) {
    ProcessContext c{};
    c.sampleRate = kFs;
    c.tempo = tempo;
    c.projectTimeMusic = beats;
    c.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    if (playing) c.state |= ProcessContext::kPlaying;
    return c;
}

double peak(const StereoBuffer& b, int from, int to) {
    double m = 0.0;
    for (int i = std::max(from, 0); i < std::min<int>(to, static_cast<int>(b.size())); ++i) {
        m = std::max({m, std::fabs(b.left[static_cast<std::size_t>(i)]),
                      std::fabs(b.right[static_cast<std::size_t>(i)])});
    }
    return m;
}

// First sample in [from, to) whose level exceeds half of the steady level; -1 if none.
int firstAbove(const StereoBuffer& b, double level, int from, int to) {
    for (int i = std::max(from, 0); i < std::min<int>(to, static_cast<int>(b.size())); ++i) {
        if (std::fabs(b.left[static_cast<std::size_t>(i)]) > 0.5 * level) return i;
    }
    return -1;
}
int lastAbove(const StereoBuffer& b, double level, int from, int to) {
    for (int i = std::min<int>(to, static_cast<int>(b.size())) - 1; i >= std::max(from, 0); --i) {
        if (std::fabs(b.left[static_cast<std::size_t>(i)]) > 0.5 * level) return i;
    }
    return -1;
}

// "PULSE", "1/16", 50 %, host playing at 120 BPM from position 0: every 125 ms
// (6000-sample) step opens at its start and closes 62.5 ms (3000 samples) later.
TEST(GatorModule, PulseSixteenthsFollowTheHostFromPositionZero) {
    HostedPlugin plugin;
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 512;
    ASSERT_EQ(plugin.start(setup), kResultOk);
    const ProcessContext stopped = context(120.0, false);
    plugin.render(9600, {noteOn(0, 96)}, steadySineThroughGate(plugin, {{kGatorRate, 3}, {kGatorPattern, 0}}),
                  &stopped);

    const ProcessContext playing = context(120.0, true, 0.0);
    const StereoBuffer out = plugin.render(8 * 6000, {}, {}, &playing);
    const double level = peak(out, 500, 2900);
    ASSERT_GT(level, 0.05);
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        const int start = step * 6000;
        EXPECT_NEAR(firstAbove(out, level, start - 300, start + 300), start, kEdgeTolerance);
        EXPECT_NEAR(lastAbove(out, level, start + 2700, start + 3300), start + 3000, kEdgeTolerance);
        EXPECT_GT(peak(out, start + 300, start + 2900), 0.95 * level);
        EXPECT_LT(peak(out, start + 3400, start + 5900), 0.05 * level);
        for (int i = start; i < start + 6000; ++i) {
            ASSERT_EQ(out.left[static_cast<std::size_t>(i)], out.right[static_cast<std::size_t>(i)]);
        }
    }
}

// Host stopped, "OFFBEAT" at "1/8" (12000-sample steps, step 0 closed): a note
// after all notes were released restarts the pattern, so the gate first opens
// 12000 samples after it; a legato note 14000 samples in does not, so the next
// opening stays 36000 samples after the phrase began.
TEST(GatorModule, StoppedHostRestartsThePatternOnANewPhraseOnly) {
    HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    const ProcessContext stopped = context(120.0, false);
    const int phrase = 31234;
    const int legato = phrase + 14000;
    const StereoBuffer out = plugin.render(
        phrase + 48000, {noteOn(0, 96), noteOff(20000, 96), noteOn(phrase, 96), noteOn(legato, 93)},
        steadySineThroughGate(plugin, {{kGatorRate, 1}, {kGatorPattern, 1}}), &stopped);
    const double level = peak(out, phrase + 12500, phrase + 17500);
    ASSERT_GT(level, 0.05);
    // Without the restart the free clock would open at 36000, 4766 samples in.
    EXPECT_LT(peak(out, phrase + 300, phrase + 11900), 0.05 * level);
    EXPECT_NEAR(firstAbove(out, level, phrase, phrase + 13000), phrase + 12000, kEdgeTolerance);
    EXPECT_NEAR(lastAbove(out, level, phrase + 12000, phrase + 19000), phrase + 18000, kEdgeTolerance);
    // A restart at the legato note would open at phrase + 26000.
    EXPECT_LT(peak(out, phrase + 18400, phrase + 35900), 0.05 * level);
    EXPECT_NEAR(firstAbove(out, level, phrase + 18400, phrase + 37000), phrase + 36000, kEdgeTolerance);
    EXPECT_GT(peak(out, phrase + 36300, phrase + 41900), 0.95 * level);
}

// Tempo 0.5 BPM counts as 1 for the gator. One 4096-sample block with the host at
// 1000 samples before the end of step 0 of "1/32" (0.125 beats): at 1 BPM a beat
// is 2880000 samples, so "OFFBEAT" opens step 1 at sample 1000 of the block (2000
// at the raw 0.5 BPM, 33 at the 30 BPM floor of the delay).
TEST(GatorModule, TempoBelowOneCountsAsOne) {
    HostedPlugin plugin;
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 4096;
    ASSERT_EQ(plugin.start(setup), kResultOk);
    const ProcessContext stopped = context(0.5, false);
    plugin.render(9600, {noteOn(0, 96)}, steadySineThroughGate(plugin, {{kGatorRate, 5}, {kGatorPattern, 1}}),
                  &stopped);
    const double beatsPerSample = 1.0 / (60.0 * kFs);
    const ProcessContext playing = context(0.5, true, 0.125 - 1000.0 * beatsPerSample);
    const StereoBuffer out = plugin.render(4096, {}, {}, &playing);
    const double level = peak(out, 1300, 2300);
    ASSERT_GT(level, 0.05);
    EXPECT_LT(peak(out, 0, 990), 0.05 * level);
    EXPECT_NEAR(firstAbove(out, level, 0, 4096), 1000, kEdgeTolerance);
}

}  // namespace
}  // namespace velk::testhost
