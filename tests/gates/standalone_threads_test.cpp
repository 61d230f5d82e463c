// The standalone program's two threads meet only through lock-free hand-overs:
// the editor's edits, PLAY / STOP and the tempo go to the JACK cycle, the values
// MIDI controllers set come back, and the sequencer's messages cross in a ring.
// Built under ThreadSanitizer by scripts/gates.sh, where any unsynchronised
// access fails the run; in every build each hand-over must arrive whole.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/hosted_plugin.h"
#include "standalone/audio_bridge.h"
#include "standalone/jack_client.h"
#include "standalone/value_mailbox.h"

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace velk::standalone;

TEST(StandaloneThreads, EditsTransportAndControllersCrossWhole) {
    testhost::HostedPlugin plugin;
    testhost::HostedPlugin::Setup setup;
    setup.maxBlockSize = 128;
    ASSERT_EQ(plugin.start(setup), kResultOk);
    ValueMailbox fromUi(85), toUi(85);
    AudioBridge bridge(plugin, MidiMap::of(plugin.controller()), fromUi, toUi);

    std::atomic<bool> done{false};
    std::atomic<long> learned{0};
    std::thread ui([&] {
        for (int i = 0; !done.load(); ++i) {
            fromUi.post(3, (i % 100) / 99.0);
            bridge.setPlaying(i % 2 == 0);
            bridge.setTempo(100.0 + i % 50);
            const double shown = bridge.tempo();
            EXPECT_TRUE(shown >= kMinTempoBpm && shown <= kMaxTempoBpm);
            toUi.drain([&](std::uint32_t id, double value) {
                EXPECT_EQ(id, 4u);  // CC 71 is Resonance
                EXPECT_TRUE(value >= 0.0 && value <= 1.0);
                learned.fetch_add(1);
            });
            std::this_thread::yield();
        }
    });
    float left[128], right[128];
    for (int block = 0; block < 3000; ++block) {
        const std::uint8_t cc[3] = {0xB0, 71, static_cast<std::uint8_t>(block % 128)};
        bridge.midi(5, cc, 3);
        bridge.render(128, left, right, nullptr);
    }
    done.store(true);
    ui.join();
    toUi.drain([&](std::uint32_t, double) { learned.fetch_add(1); });
    EXPECT_GT(learned.load(), 0);
    plugin.stop();
}

TEST(StandaloneThreads, TheSequencerRingKeepsOrderAndContent) {
    static SpscRing<StampedMidi, 64> ring;
    constexpr std::uint32_t kCount = 200000;
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kCount;) {
            StampedMidi m;
            m.frame = i;
            m.size = 3;
            m.bytes[0] = static_cast<std::uint8_t>(i);
            m.bytes[1] = static_cast<std::uint8_t>(i >> 8);
            m.bytes[2] = static_cast<std::uint8_t>(i >> 16);
            if (ring.push(m))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    std::uint32_t next = 0;
    while (next < kCount) {
        StampedMidi m;
        if (!ring.pop(m)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(m.frame, next);
        ASSERT_EQ(m.bytes[0] | m.bytes[1] << 8 | m.bytes[2] << 16, static_cast<int>(next & 0xFFFFFF));
        ++next;
    }
    producer.join();
}

}  // namespace
}  // namespace velk
