// Points and events a host places at or past the end of a block, or before its
// start, through the loaded bundle: none is lost, and each sounds exactly as the
// same point or event at the nearest sample inside the block.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/params.h"  // the table only (header data), for the ids
#include "host/hosted_plugin.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kBlock = 256;
constexpr int16 kPitch = 45;

struct Take {
    std::vector<double> left;  // from the block under test on, for one second more
    std::vector<std::uint8_t> state;
};

// A held note with delay and reverb off, then one block carrying `events` and
// `changes`, then a second of empty blocks.
Take play(const std::vector<Event>& events, const std::vector<ParamChange>& changes) {
    HostedPlugin plugin;
    HostedPlugin::Setup setup;
    setup.maxBlockSize = kBlock;
    EXPECT_EQ(plugin.start(setup), kResultOk);
    plugin.inputChanges().addPoint(kDelayMix, 0, 0.0);
    plugin.inputChanges().addPoint(kReverbMix, 0, 0.0);
    plugin.inputEvents().add(noteOn(0, kPitch, 0.9f));
    plugin.processBlock(kBlock);

    for (const Event& e : events) plugin.inputEvents().add(e);
    for (const ParamChange& c : changes) plugin.inputChanges().addPoint(c.id, c.sampleOffset, c.value);
    Take take;
    for (int b = 0; b <= 48000 / kBlock; ++b) {
        EXPECT_EQ(plugin.processBlock(kBlock), kResultOk);
        const std::vector<double>& block = plugin.lastBlock().left;
        take.left.insert(take.left.end(), block.begin(), block.end());
    }
    take.state = plugin.processorState();
    return take;
}

double savedValue(const std::vector<std::uint8_t>& state, int id) {
    double v = 0.0;
    std::memcpy(&v, state.data() + 12 + 8 * id, sizeof v);  // after magic, version, count
    return v;
}

double tailPeak(const std::vector<double>& left) {  // the last 0.2 s
    double peak = 0.0;
    for (std::size_t i = left.size() - 9600; i < left.size(); ++i) peak = std::fmax(peak, std::fabs(left[i]));
    return peak;
}

TEST(BlockEndModule, PointsAndEventsOutsideTheBlockSoundAsAtItsNearestSample) {
    struct Row {
        const char* name;
        std::vector<Event> events;
        std::vector<ParamChange> changes;
        std::vector<Event> sameAsEvents;  // what the row must sound exactly like
        std::vector<ParamChange> sameAsChanges;
        bool noteEnds;
        double cutoffSaved;  // NaN: the default
    };
    const double none = std::nan("");
    const Row rows[] = {
        {"note-off at numSamples", {noteOff(kBlock, kPitch)}, {}, {noteOff(kBlock - 1, kPitch)}, {}, true, none},
        {"note-off at numSamples + 100", {noteOff(kBlock + 100, kPitch)}, {},
         {noteOff(kBlock - 1, kPitch)}, {}, true, none},
        {"cutoff queue {100: 0.2, numSamples: 0.9}", {}, {{kCutoff, 100, 0.2}, {kCutoff, kBlock, 0.9}},
         {}, {{kCutoff, 100, 0.2}, {kCutoff, kBlock - 1, 0.9}}, false, 0.9},
        {"note-off at -5", {noteOff(-5, kPitch)}, {}, {noteOff(0, kPitch)}, {}, true, none},
        {"cutoff at -20, then 0.7 at 100", {}, {{kCutoff, -20, 0.2}, {kCutoff, 100, 0.7}},
         {}, {{kCutoff, 0, 0.2}, {kCutoff, 100, 0.7}}, false, 0.7},
    };
    const Take held = play({}, {});
    ASSERT_GT(tailPeak(held.left), 0.01);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Take take = play(r.events, r.changes);
        const Take same = play(r.sameAsEvents, r.sameAsChanges);
        ASSERT_EQ(take.left.size(), same.left.size());
        std::size_t firstDifference = 0;
        while (firstDifference < take.left.size() && take.left[firstDifference] == same.left[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, take.left.size()) << "the sound differs from this sample on";
        EXPECT_EQ(take.state, same.state);
        if (r.noteEnds)
            EXPECT_LT(tailPeak(take.left), 1e-4);
        else
            EXPECT_GT(tailPeak(take.left), 0.01);
        if (!std::isnan(r.cutoffSaved)) {
            EXPECT_EQ(savedValue(take.state, kCutoff), r.cutoffSaved);
        }
    }
}

}  // namespace
}  // namespace velk::testhost
