// Real-time safety of the LV2 bundle's run: loaded through lilv as a host loads it,
// fed dense MIDI (notes, the mapped controllers, pitch bend), time:Position
// changes inside blocks, changes of every control port between runs, and the
// UI's pattern edits and requests for the bank, at several rates and block sizes. No run may allocate, free, lock or call the system.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lv2/ports.h"
#include "tests/gates/rt_probe.h"
#include "tests/lv2/hosted/lilv_host.h"

namespace velk {
namespace {

TEST(Lv2RealtimeGate, RunNeverAllocatesLocksOrCallsTheSystem) {
    lv2test::World world;
    struct Scenario {
        double rate;
        std::uint32_t block;
    };
    for (Scenario s : {Scenario{44100, 64}, Scenario{48000, 512}, Scenario{96000, 1000}, Scenario{8000, 1}}) {
        SCOPED_TRACE(s.rate);
        const unsigned seed = static_cast<unsigned>(s.rate) + s.block;
        std::mt19937 generator(seed);
        auto random = [&generator] { return static_cast<std::uint32_t>(generator()); };
        const std::uint32_t frames = static_cast<std::uint32_t>(s.rate / 2);
        std::vector<lv2test::TimedMidi> midi;
        const std::uint8_t controllers[] = {1, 64, 71, 74, 120, 123, 7};
        for (std::uint32_t f = 0; f < frames; f += 1 + random() % 300) {
            const auto a = static_cast<std::uint8_t>(random() % 128);
            const auto b = static_cast<std::uint8_t>(random() % 128);
            switch (random() % 5) {
                case 0: midi.push_back({f, {0x90, a, b}}); break;
                case 1: midi.push_back({f, {0x80, a, b}}); break;
                case 2: midi.push_back({f, {0xB0, controllers[random() % 7], b}}); break;
                case 3: midi.push_back({f, {0xE0, a, b}}); break;
                default: midi.push_back({f, {0x91, a, 0}}); break;
            }
        }
        std::vector<lv2test::TimedPosition> positions;
        for (std::uint32_t f = 0; f < frames; f += 1 + random() % 5000) {
            lv2test::TimedPosition p{f};
            p.bar = static_cast<double>(random() % 64);
            p.barBeat = static_cast<double>(random() % 400) / 100.0;
            p.beatsPerMinute = 60.0 + static_cast<double>(random() % 120);
            p.speed = random() % 4 ? 1 : 0;
            positions.push_back(p);
        }
        std::vector<lv2test::Instance::PortAt> ports;
        for (std::uint32_t f = 0; f < frames; f += s.block * (1 + random() % 8))
            for (const lv2::PortSymbol& port : lv2::paramPorts) {
                const ParamSpec& row = *paramSpec(port.id);
                const double x = static_cast<double>(random() % 1001) / 1000.0;
                ports.push_back({f, port.symbol, static_cast<float>(row.minPlain + x * (row.maxPlain - row.minPlain))});
            }

        lv2test::Instance instance(world, s.rate, s.block);
        instance.runBlock = [](LilvInstance* i, std::uint32_t n) {
            rtprobe::Guard guard;
            lilv_instance_run(i, n);
        };
        // Every few blocks a pattern edit, now and then a damaged one, and a request
        // for the bank: run hands them to the worker and sends the answer.
        std::uint32_t blocks = 0;
        instance.beforeBlock = [&](std::int64_t) {
            if (++blocks % 3 != 0) return;
            std::uint8_t bytes[1 + 4 * 16] = {16};
            for (std::size_t i = 1; i < sizeof bytes; i += 4) bytes[i + 1] = 2;
            const bool damaged = blocks % 9 == 0;
            instance.postPattern(static_cast<int>(blocks % 16), bytes, damaged ? 7u : sizeof bytes);
            instance.postBankRequest();
        };
        instance.activate();
        std::string error;
        rtprobe::resetCounts();
        ASSERT_TRUE(rtprobe::runOnAudioThread([&] { instance.render(frames, midi, positions, ports); }, error))
            << error;
        const rtprobe::Counts counts = rtprobe::counts();
        EXPECT_TRUE(counts.clean()) << "seed " << seed << ": " << rtprobe::describe(counts);
        EXPECT_FALSE(instance.banksSent().empty()) << "the bank was sent";
    }
}

}  // namespace
}  // namespace velk
