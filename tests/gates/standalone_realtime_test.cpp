// The standalone program's JACK cycle, as its process callback runs it: raw MIDI
// (notes, a velocity-0 note-on, every mapped controller, pitch bend, aftertouch,
// unmapped controllers and system messages) into the bridge, the editor's edits
// and PLAY/STOP/tempo arriving from another thread, JACK's transport on some
// cycles, and periods larger than the processor was set up for. Everything the
// cycle does must stay free of allocations, locks and system calls.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/hosted_plugin.h"
#include "standalone/audio_bridge.h"
#include "standalone/value_mailbox.h"
#include "tests/gates/rt_probe.h"

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using standalone::AudioBridge;
using standalone::ExternalTransport;
using standalone::MidiMap;
using standalone::ValueMailbox;

TEST(RealtimeGate, StandaloneCycleNeverAllocatesLocksOrCallsTheSystem) {
    testhost::HostedPlugin plugin;
    testhost::HostedPlugin::Setup setup;
    setup.maxBlockSize = 2048;
    ASSERT_EQ(plugin.start(setup), kResultOk);
    ValueMailbox fromUi(85), toUi(85);
    AudioBridge bridge(plugin, MidiMap::of(plugin.controller()), fromUi, toUi);

    const std::uint32_t periods[] = {64, 256, 1024, 3000};  // 3000: more than the setup's largest block
    std::vector<float> left(4096), right(4096);
    std::atomic<bool> done{false};
    // The UI thread: knob edits, PLAY/STOP and the tempo field, all the while.
    std::thread ui([&] {
        std::mt19937 rng(7);
        for (int i = 0; !done.load(); ++i) {
            fromUi.post(static_cast<std::uint32_t>(rng() % 85), static_cast<double>(rng() % 1000) / 999.0);
            bridge.setPlaying(i % 3 != 0);
            bridge.setTempo(60.0 + (i % 200));
            toUi.drain([](std::uint32_t, double) {});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::mt19937 rng(11);
    long cycles = 0;
    std::string error;
    rtprobe::resetCounts();
    const bool ran = rtprobe::runOnAudioThread(
        [&] {
            for (int cycle = 0; cycle < 600; ++cycle) {
                const std::uint32_t frames = periods[cycle % 4];
                // What the cycle's MIDI buffer holds, decided before the guard.
                std::uint8_t messages[8][3];
                const int count = static_cast<int>(rng() % 8);
                for (int m = 0; m < count; ++m) {
                    static const std::uint8_t kinds[] = {0x90, 0x80, 0xB0, 0xE0, 0xD0, 0xA0, 0xF8, 0x91};
                    static const std::uint8_t controllers[] = {1, 64, 71, 74, 120, 123, 7, 0};
                    const std::uint8_t kind = kinds[rng() % 8];
                    messages[m][0] = kind;
                    messages[m][1] = static_cast<std::uint8_t>(kind == 0xB0 ? controllers[rng() % 8] : 30 + rng() % 40);
                    messages[m][2] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 128);
                }
                ExternalTransport transport;
                transport.rolling = cycle % 5 != 0;
                transport.tempoValid = true;
                transport.tempoBpm = 90 + cycle % 60;
                transport.beatsValid = true;
                transport.beats = cycle * 0.5;
                const bool external = cycle % 7 == 0;
                {
                    rtprobe::Guard guard;
                    for (int m = 0; m < count; ++m)
                        bridge.midi(static_cast<std::uint32_t>(m) * frames / 8, messages[m], m == 6 ? 1 : 3);
                    bridge.render(frames, left.data(), right.data(), external ? &transport : nullptr);
                }
                ++cycles;
            }
        },
        error);
    done.store(true);
    ui.join();
    ASSERT_TRUE(ran) << error;
    const rtprobe::Counts counts = rtprobe::counts();
    EXPECT_EQ(cycles, 600);
    EXPECT_TRUE(counts.clean()) << rtprobe::describe(counts);
    plugin.stop();
}

}  // namespace
}  // namespace velk
