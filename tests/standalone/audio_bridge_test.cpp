// The bridge between raw MIDI, the editor, the transport and the loaded module:
// what each message becomes in the block the processor sees, and the process
// context that PLAY / STOP, the tempo and JACK's transport make.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "host/hosted_plugin.h"
#include "standalone/audio_bridge.h"

namespace velk::standalone {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Each test starts with a fresh running plug-in and a bridge wired to it by two mailboxes. A test
// feeds the bridge through send() or fromUi, then either reads what is queued for the processor
// with events() and points(), or calls render() and looks at the sound, the saved state or
// lastContext().
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::HostedPlugin::Setup setup;
        // A block holds at most 256 frames, so a longer period has to be split by the bridge.
        setup.maxBlockSize = 256;
        ASSERT_EQ(plugin.start(setup), kResultOk);
        bridge = std::make_unique<AudioBridge>(plugin, MidiMap::of(plugin.controller()), fromUi, toUi);
    }
    void send(std::uint32_t frame, std::vector<std::uint8_t> bytes) { bridge->midi(frame, bytes.data(), bytes.size()); }
    std::vector<Event> events() {
        std::vector<Event> out;
        for (int32 i = 0; i < plugin.inputEvents().getEventCount(); ++i) {
            Event e{};
            plugin.inputEvents().getEvent(i, e);
            out.push_back(e);
        }
        return out;
    }
    // (id, offset, value) of every point waiting for the processor.
    struct Point {
        ParamID id;
        int32 offset;
        double value;
    };
    // Flattens the queues, one per parameter, into one list: points come grouped by queue, not
    // sorted by offset across parameters.
    std::vector<Point> points() {
        std::vector<Point> out;
        for (int32 q = 0; q < plugin.inputChanges().getParameterCount(); ++q) {
            IParamValueQueue* queue = plugin.inputChanges().getParameterData(q);
            for (int32 i = 0; i < queue->getPointCount(); ++i) {
                Point p{queue->getParameterId(), 0, 0};
                queue->getPoint(i, p.offset, p.value);
                out.push_back(p);
            }
        }
        return out;
    }

    testhost::HostedPlugin plugin;
    ValueMailbox fromUi{96}, toUi{96};
    // Declared after the plug-in and the mailboxes it is built on, so it is destroyed before them.
    std::unique_ptr<AudioBridge> bridge;
    float left[1024] = {}, right[1024] = {};
};

TEST_F(Bridge, NotesKeepTheirFramesAndVelocityZeroIsANoteOff) {
    send(3, {0x90, 45, 127});
    // The low half of the status byte is the channel: 0x92 is a note-on for channel 2, counted
    // from 0. Velocity is divided by 127, so 64 gives about 0.504.
    send(10, {0x92, 47, 64});
    send(20, {0x90, 45, 0});
    send(30, {0x80, 47, 10});
    const auto e = events();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].type, Event::kNoteOnEvent);
    EXPECT_EQ(e[0].sampleOffset, 3);
    EXPECT_FLOAT_EQ(e[0].noteOn.velocity, 1.0f);
    EXPECT_EQ(e[1].noteOn.channel, 2);
    EXPECT_FLOAT_EQ(e[1].noteOn.velocity, static_cast<float>(64 / 127.0));
    EXPECT_EQ(e[2].type, Event::kNoteOffEvent);
    EXPECT_EQ(e[2].noteOff.pitch, 45);
    EXPECT_EQ(e[2].sampleOffset, 20);
    EXPECT_EQ(e[3].type, Event::kNoteOffEvent);
}

TEST_F(Bridge, ControllersBecomeChangesOfTheirMappedParameters) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        int id;  // -1: nothing
        double value;
    };
    // Pitch bend carries two 7-bit halves, the low one first: 0x00, 0x40 is 64 * 128 = 8192 of
    // 16383, just above the middle, and 0x7F, 0x7F is the full 16383.
    const Row rows[] = {
        {{0xB0, 74, 127}, 3, 1.0},         {{0xB0, 71, 0}, 4, 0.0},
        {{0xB0, 1, 64}, 27, 64 / 127.0},   {{0xB0, 64, 127}, 28, 1.0},
        {{0xB0, 123, 0}, 29, 0.0},         {{0xE0, 0x00, 0x40}, 26, 8192 / 16383.0},
        {{0xE0, 0x7F, 0x7F}, 26, 1.0},     {{0xB1, 74, 127}, -1, 0},  // only the first channel is mapped
        {{0xB0, 7, 100}, -1, 0},           {{0xD0, 90}, -1, 0},       // volume and aftertouch are not
        {{0xF8}, -1, 0},                   {{0x45, 10}, -1, 0},       // a clock; a byte without status
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(row.bytes[0]) << " " << int(row.bytes.size() > 1 ? row.bytes[1] : 0));
        send(17, row.bytes);
        const auto p = points();
        if (row.id < 0) {
            EXPECT_TRUE(p.empty());
        } else {
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].id, static_cast<ParamID>(row.id));
            EXPECT_EQ(p[0].offset, 17);
            EXPECT_DOUBLE_EQ(p[0].value, row.value);
            // ...and the controller hears of it.
            int told = 0;
            toUi.drain([&](std::uint32_t id, double value) {
                EXPECT_EQ(id, static_cast<std::uint32_t>(row.id));
                EXPECT_DOUBLE_EQ(value, row.value);
                ++told;
            });
            EXPECT_EQ(told, 1);
        }
        // No render() takes the points here, so without this the next row would find this row's
        // point as well.
        plugin.inputChanges().clear();
    }
}

TEST_F(Bridge, TheEditorsEditsReachTheNextBlock) {
    fromUi.post(3, 0.25);
    fromUi.post(3, 0.75);  // only the newest counts
    ASSERT_TRUE(bridge->render(64, left, right, nullptr));
    std::vector<std::uint8_t> state = plugin.processorState();
    double cutoff = 0;
    // The state begins with 12 bytes of header, then 8 bytes per parameter: id 3 lies at 12 + 24 =
    // 36. That is no multiple of 8, so the double is copied out instead of read in place.
    std::memcpy(&cutoff, state.data() + 12 + 3 * 8, 8);
    EXPECT_DOUBLE_EQ(cutoff, 0.75);
}

TEST_F(Bridge, PlayStartsTheSongAtItsFirstBeatAndTheTempoDrivesIt) {
    bridge->setTempo(150);
    ASSERT_TRUE(bridge->render(256, left, right, nullptr));
    EXPECT_FALSE(bridge->lastContext().state & ProcessContext::kPlaying);
    EXPECT_DOUBLE_EQ(bridge->lastContext().tempo, 150);

    bridge->setPlaying(true);
    ASSERT_TRUE(bridge->render(256, left, right, nullptr));
    ASSERT_TRUE(bridge->render(256, left, right, nullptr));
    const ProcessContext& c = bridge->lastContext();
    EXPECT_TRUE(c.state & ProcessContext::kPlaying);
    EXPECT_TRUE(c.state & ProcessContext::kProjectTimeMusicValid);
    // The context describes the start of the last block, so after two blocks one has passed: 256 /
    // 48000 s, which at 150 BPM makes about 0.0133 quarter notes.
    EXPECT_DOUBLE_EQ(c.projectTimeMusic, 256 * 150 / 60.0 / 48000);
    EXPECT_EQ(c.projectTimeSamples, 256);

    bridge->setPlaying(false);
    ASSERT_TRUE(bridge->render(256, left, right, nullptr));
    bridge->setPlaying(true);
    ASSERT_TRUE(bridge->render(256, left, right, nullptr));
    EXPECT_DOUBLE_EQ(bridge->lastContext().projectTimeMusic, 0.0);  // STOP, then PLAY: from the start

    bridge->setTempo(1e9);
    ASSERT_TRUE(bridge->render(256, left, right, nullptr));
    EXPECT_DOUBLE_EQ(bridge->lastContext().tempo, kMaxTempoBpm);
}

TEST_F(Bridge, PlayAndStopDriveTheSequencer) {
    // "Seq mode" (id 85) HOST: the plug-in's pattern plays while the transport does.
    fromUi.post(85, 0.5);
    // Sums |left| over the given number of blocks; 200 blocks are 51200 frames, a little over a
    // second at 48 kHz. EXPECT_TRUE is used because a failing ASSERT_TRUE returns without a value,
    // which a lambda returning double cannot do.
    auto loudness = [&](int blocks) {
        double sum = 0;
        for (int b = 0; b < blocks; ++b) {
            EXPECT_TRUE(bridge->render(256, left, right, nullptr));
            for (int i = 0; i < 256; ++i) sum += std::abs(left[i]);
        }
        return sum;
    };
    // The first of these blocks also carries the posted mode to the processor, so only the stopped
    // transport holds the pattern back.
    EXPECT_EQ(loudness(200), 0.0);  // stopped: silence
    bridge->setPlaying(true);
    EXPECT_GT(loudness(200), 1.0);  // a second of the pattern
    bridge->setPlaying(false);
    loudness(800);                  // the last note's tail
    EXPECT_LT(loudness(20), 1e-3);
}

TEST_F(Bridge, JacksTransportReplacesOurOwn) {
    bridge->setPlaying(false);
    ExternalTransport jack;
    jack.rolling = true;
    jack.tempoValid = true;
    jack.tempoBpm = 97;
    jack.beatsValid = true;
    jack.beats = 12.5;
    ASSERT_TRUE(bridge->render(128, left, right, &jack));
    const ProcessContext& c = bridge->lastContext();
    EXPECT_TRUE(c.state & ProcessContext::kPlaying);
    EXPECT_DOUBLE_EQ(c.tempo, 97);
    EXPECT_DOUBLE_EQ(c.projectTimeMusic, 12.5);
    EXPECT_DOUBLE_EQ(c.barPositionMusic, 12.0);
    // playing() follows the transport given to render(), although our own was set to stop.
    EXPECT_TRUE(bridge->playing());
}

TEST_F(Bridge, APeriodLargerThanTheSetupIsRenderedWhole) {
    send(0, {0x90, 45, 127});
    float bigLeft[1000], bigRight[1000];
    // 9.0 marks frames that were not written. With a limit of 256 the period needs four pieces,
    // 256 + 256 + 256 + 232, so frames 900 and 999 both lie in the last one.
    std::fill(std::begin(bigLeft), std::end(bigLeft), 9.0f);
    ASSERT_TRUE(bridge->render(1000, bigLeft, bigRight, nullptr));
    EXPECT_NE(bigLeft[999], 9.0f);
    EXPECT_GT(std::abs(bigLeft[900]), 0.0f);  // the note plays on through the later pieces
    EXPECT_EQ(bridge->framesRendered(), 1000u);
}

}  // namespace
}  // namespace velk::standalone
