// The built Orvane.lv2 through lilv, as an LV2 host loads it, against the built
// Orvane.vst3 through the VST 3 test host: one engine, so one sound to the sample.

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/params.h"
#include "pattern/pattern.h"
#include "pattern/pattern_codec.h"
#include "host/hosted_plugin.h"
#include "lv2/ports.h"
#include "presets/factory_presets.h"
#include "tests/lv2/hosted/lilv_host.h"

namespace velk {
namespace {

using lv2test::Instance;
using lv2test::Stereo;
using lv2test::TimedMidi;
using lv2test::TimedPosition;
using Steinberg::Vst::Event;
using testhost::HostedPlugin;
using testhost::ParamChange;

// Both sides run at this rate: setupFor gives it to the VST 3 host and the rendering tests give it
// to each Instance, so a frame number is the same moment in both.
constexpr double kRate = 48000.0;

// One note or controller of a test sequence, in MIDI's own terms.
struct Midi {
    // Counted from the start of the whole render, not of a block.
    std::int64_t frame;
    std::uint8_t status, data1, data2;
};

// What a VST 3 host makes of the same MIDI: notes as events (a note-on of velocity
// 0 as a note-off), the first channel's mapped controllers and pitch bend as
// parameter changes.
void toVst3(const std::vector<Midi>& midi, std::vector<Event>& events, std::vector<ParamChange>& changes) {
    for (const Midi& m : midi) {
        // The high four bits are the message kind and the low four the channel: 0x90 is a note-on
        // on channel 0.
        const int kind = m.status & 0xF0;
        Event e{};
        // The offset is that of the whole render and may lie far past one block. The cast to 32
        // bits loses nothing here, since the longest render is 72000 frames.
        e.sampleOffset = static_cast<Steinberg::int32>(m.frame);
        if (kind == 0x90 && m.data2 > 0) {
            e.type = Event::kNoteOnEvent;
            // Velocity 127 becomes 1.0 and 80 about 0.63. The zeros are tuning and length, and the
            // note ID of -1 means none, so a note-off finds its note by channel and pitch.
            e.noteOn = {static_cast<Steinberg::int16>(m.status & 0x0F), m.data1, 0.f, m.data2 / 127.f, 0, -1};
            events.push_back(e);
        } else if (kind == 0x80 || kind == 0x90) {
            // A note-on with velocity 0 fails the test above and lands here, as a note-off with
            // velocity 0.
            e.type = Event::kNoteOffEvent;
            e.noteOff = {static_cast<Steinberg::int16>(m.status & 0x0F), m.data1, m.data2 / 127.f, -1, 0.f};
            events.push_back(e);
        } else if (kind == 0xB0) {
            // Each controller other than 74, 71, 1 and 64 becomes kAllNotesOff, so a sequence
            // passed through here must use no other controller unless it means that.
            const int id = m.data1 == 74 ? kCutoff : m.data1 == 71 ? kResonance : m.data1 == 1 ? kModWheel
                         : m.data1 == 64 ? kSustainPedal : kAllNotesOff;
            changes.push_back({static_cast<Steinberg::Vst::ParamID>(id), e.sampleOffset, m.data2 / 127.0});
        } else if (kind == 0xE0) {
            // The bend is 14 bits with the low seven first. Acid line bytes 0x00, 0x60 give 96 *
            // 128 = 12288, and 12288 / 16383 is about 0.75; the centre, 8192, is about 0.5.
            changes.push_back({kPitchBend, e.sampleOffset, (m.data1 | (m.data2 << 7)) / 16383.0});
        }
    }
}

// The bytes go over as they are, so a velocity-0 note-on stays one and the plug-in itself has to
// read it as a note-off, where toVst3 has already turned it into one.
std::vector<TimedMidi> toLv2(const std::vector<Midi>& midi) {
    std::vector<TimedMidi> out;
    for (const Midi& m : midi) out.push_back({m.frame, {m.status, m.data1, m.data2}});
    return out;
}

// An acid line over block borders: accents, an overlap that slides, a velocity-0
// note-off, a filter sweep on CC 74, pitch bend and the mod wheel.
std::vector<Midi> acidLine() {
    std::vector<Midi> m;
    const std::uint8_t pitches[] = {36, 48, 39, 36, 43, 36, 51, 38};
    // The start at 5 and the step of 5513 keep the note-ons off the block starts: 5513 is 86
    // blocks of 64 and 9 frames over, so each note falls at another place in its block.
    std::int64_t t = 5;
    for (int i = 0; i < 8; ++i) {
        // Notes 0, 3 and 6 get velocity 120, the others 80.
        const std::uint8_t velocity = i % 3 == 0 ? 120 : 80;
        m.push_back({t, 0x90, pitches[i], velocity});
        if (i == 3) {
            // Here t is 16544: key 36 goes down there, 60 goes down at 18544 and up at 19544, and
            // 36 is let go only at 21044. The line therefore goes up to 60 and back with 36 held
            // throughout.
            m.push_back({t + 2000, 0x90, 60, 100});  // overlaps: a slide
            m.push_back({t + 3000, 0x90, 60, 0});    // velocity 0: its note-off
        }
        // 4500 is less than the step of 5513, so successive line notes leave a gap of 1013 frames
        // and do not overlap by themselves.
        m.push_back({t + 4500, 0x80, pitches[i], 64});
        t += 5513;
    }
    // The values run from 20 to 115, within MIDI's seven bits, at frames 777 to 38758. The odd
    // spacing puts the changes inside blocks and not on their borders.
    for (int k = 0; k < 20; ++k) m.push_back({777 + k * 1999, 0xB0, 74, static_cast<std::uint8_t>(20 + 5 * k)});
    m.push_back({12345, 0xE0, 0x00, 0x60});
    m.push_back({23456, 0xB0, 1, 90});
    // The pedal is down from 30000 to 33000. The sixth note starts at 27570 and has its note-off
    // at 32070, while the pedal is down; the next note starts at 33083, after it is up.
    m.push_back({30000, 0xB0, 64, 127});
    m.push_back({33000, 0xB0, 64, 0});
    // The controllers were appended after the notes, so the list is out of time order until here.
    // The stable sort keeps messages at one frame in the order they were added.
    std::stable_sort(m.begin(), m.end(), [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
    return m;
}

// Compares without a tolerance: one sample that differs on either side fails the test. The VST 3
// samples are cast to float first, the type of the LV2 ports' audio.
void expectSameAudio(const testhost::StereoBuffer& vst3, const Stereo& lv2) {
    // A failed ASSERT leaves this helper only, before the loop would index buffers of unequal
    // length; the calling test carries on with its next statement.
    ASSERT_EQ(vst3.size(), lv2.left.size());
    std::size_t differ = 0, first = vst3.size();
    double energy = 0;
    for (std::size_t i = 0; i < vst3.size(); ++i) {
        // Two silent renders would match perfectly, so the sum of squares proves that something
        // played. Over 48000 samples a sum of 1 is an RMS level of about 0.005.
        energy += vst3.left[i] * vst3.left[i];
        if (static_cast<float>(vst3.left[i]) != lv2.left[i] || static_cast<float>(vst3.right[i]) != lv2.right[i]) {
            // Only the first mismatch is kept, since it shows where the two part; later ones are
            // often just its consequence.
            if (!differ) first = i;
            ++differ;
        }
    }
    EXPECT_GT(energy, 1.0) << "the sequence must sound";
    EXPECT_EQ(differ, 0u) << "first difference at sample " << first;
}

// Fields other than the rate and the block size keep the defaults of HostedPlugin::Setup.
HostedPlugin::Setup setupFor(std::uint32_t block) {
    HostedPlugin::Setup setup;
    setup.sampleRate = kRate;
    setup.maxBlockSize = static_cast<Steinberg::int32>(block);
    return setup;
}

// The VST 3 module's answer to the same input, through the VST 3 test host.
testhost::StereoBuffer renderVst3(std::uint32_t block, std::uint32_t frames, const std::vector<Event>& events,
                                  const std::vector<ParamChange>& changes,
                                  const Steinberg::Vst::ProcessContext* context = nullptr) {
    // A new plug-in for each call, so no voice, parameter or pattern carries over from one block
    // size to the next.
    HostedPlugin vst3;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_EQ(vst3.start(setupFor(block)), Steinberg::kResultOk);
    return vst3.render(static_cast<Steinberg::int32>(frames), events, changes, context);
}

class Lv2Plugin : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, and so a new world. An Instance keeps a
    // reference to it; as a local of the test body it is gone before the fixture is destroyed.
    lv2test::World world;
};

TEST_F(Lv2Plugin, SoundsLikeTheVst3ModuleToTheSample) {
    const std::vector<Midi> midi = acidLine();
    std::vector<Event> events;
    std::vector<ParamChange> changes;
    toVst3(midi, events, changes);
    constexpr std::uint32_t kFrames = 48000;
    // The two sizes put the same messages at different places in their blocks. 48000 is 750 blocks
    // of 64, but 93 blocks of 512 and a last one of 384, so a short final block is covered too.
    for (std::uint32_t block : {64u, 512u}) {
        SCOPED_TRACE(block);
        // Rendered again for each size: the two formats must agree at the same block size, and
        // nothing here asks that 64 and 512 agree with each other.
        const testhost::StereoBuffer want = renderVst3(block, kFrames, events, changes);

        Instance lv2(world, kRate, block);
        lv2.activate();
        expectSameAudio(want, lv2.render(kFrames, toLv2(midi)));
    }
}

// The gator follows the song position; a port set between runs lands at the next
// run's first sample, as a host's change at that block's start would.
TEST_F(Lv2Plugin, FollowsTimePositionAndPortsLikeTheVst3Module) {
    const std::vector<Midi> midi = {{0, 0x90, 36, 110}, {30000, 0x80, 36, 0}, {31000, 0x90, 41, 100}};
    std::vector<Event> events;
    std::vector<ParamChange> changes;
    toVst3(midi, events, changes);
    constexpr std::uint32_t kFrames = 40000;
    for (std::uint32_t block : {64u, 512u}) {
        SCOPED_TRACE(block);
        // Frame 2368 for blocks of 64 and 18944 for blocks of 512, both inside the 40000 frames.
        // It must be a multiple of the block, because a control port can change only between runs.
        const std::int64_t changeAt = block * 37;  // a block's start
        // Copied inside the loop because changeAt depends on the block size; adding to the shared
        // list would leave the first pass's cutoff change in the second.
        std::vector<ParamChange> vstChanges = changes;
        // VST 3 parameters are normalized to 0..1 while the LV2 ports take plain values, so
        // toNormalized turns the same 80 that setPort gets below into its VST 3 form. Offset 0
        // matches a port set before the first run.
        vstChanges.push_back({kGatorDepth, 0, toNormalized(kGatorDepth, 80.0)});
        vstChanges.push_back({kGatorRate, 0, toNormalized(kGatorRate, 4.0)});
        vstChanges.push_back({kCutoff, static_cast<Steinberg::int32>(changeAt), toNormalized(kCutoff, 1200.0)});

        Steinberg::Vst::ProcessContext context{};
        // The flags tell the plug-in which context fields it may read. No time signature is
        // flagged.
        context.state = Steinberg::Vst::ProcessContext::kPlaying | Steinberg::Vst::ProcessContext::kTempoValid |
                        Steinberg::Vst::ProcessContext::kProjectTimeMusicValid;
        context.tempo = 128;
        context.projectTimeMusic = 6.0;  // bar 1, beat 2 of 4/4
        context.sampleRate = kRate;
        const testhost::StereoBuffer want = renderVst3(block, kFrames, events, vstChanges, &context);

        Instance lv2(world, kRate, block);
        lv2.setPort("gator_depth", 80.f);
        lv2.setPort("gator_rate", 4.f);
        lv2.activate();
        // The defaults fill in the rest: 4/4, and speed 1 for a rolling transport, which matches
        // kPlaying. Bar 1 and beat 2 are 1 * 4 + 2 = 6 quarter notes, the projectTimeMusic above.
        TimedPosition start{0};
        start.bar = 1;
        start.barBeat = 2;
        start.beatsPerMinute = 128;
        // The position is given once, at frame 0, so the plug-in has to count the song position on
        // by itself through all later blocks.
        expectSameAudio(want, lv2.render(kFrames, toLv2(midi), {start}, {{changeAt, "cutoff", 1200.f}}));
    }
}

// In KEY mode a held key plays the pattern: the same notes reach the voice, and
// the notify port carries them as MIDI.
TEST_F(Lv2Plugin, PlaysTheSequencerLikeTheVst3ModuleAndSendsItsNotes) {
    // The key goes up at 60000 and the render runs to 72000, which leaves 12000 frames for the
    // last pattern note to end and the sequencer to stop.
    const std::vector<Midi> keys = {{100, 0x90, 48, 100}, {60000, 0x80, 48, 0}};
    std::vector<Event> events;
    std::vector<ParamChange> changes;
    toVst3(keys, events, changes);
    changes.push_back({kSeqMode, 0, toNormalized(kSeqMode, 2.0)});
    changes.push_back({kSeqPattern, 0, toNormalized(kSeqPattern, 3.0)});
    constexpr std::uint32_t kFrames = 72000;
    for (std::uint32_t block : {64u, 512u}) {
        SCOPED_TRACE(block);
        const testhost::StereoBuffer want = renderVst3(block, kFrames, events, changes);

        Instance lv2(world, kRate, block);
        lv2.setPort("seq_mode", 2.f);
        lv2.setPort("seq_pattern", 3.f);
        lv2.activate();
        const Stereo got = lv2.render(kFrames, toLv2(keys));
        expectSameAudio(want, got);
        int ons = 0, offs = 0;
        for (const TimedMidi& m : got.midiOut) {
            ASSERT_EQ(m.bytes.size(), 3u);
            // The whole status byte is compared, so only channel 0 counts. A note-on with velocity
            // 0 would count as an on, so the counts match only if notes end with real 0x80
            // messages.
            if (m.bytes[0] == 0x90) ++ons;
            if (m.bytes[0] == 0x80) ++offs;
        }
        // Without a lower bound, a sequencer that sent nothing would pass the next check with 0
        // equal to 0.
        EXPECT_GT(ons, 4);
        EXPECT_EQ(offs, ons) << "every note the pattern plays ends, the last when the key goes up";
        EXPECT_EQ(lv2.port("seq_position"), 0.f) << "stopped with the key up";
    }
}

TEST_F(Lv2Plugin, InstantiatesOnlyAtTheProcessorsRatesAndWithUridMapAndWorker) {
    LV2_Feature map{LV2_URID__map, world.urids().mapFeature()};
    // A worker that accepts each job and runs none. That is enough here, since the instances are
    // made and freed without a run.
    LV2_Worker_Schedule schedule{nullptr, [](LV2_Worker_Schedule_Handle, std::uint32_t, const void*) {
                                     return LV2_WORKER_SUCCESS;
                                 }};
    LV2_Feature worker{LV2_WORKER__schedule, &schedule};
    // LV2 feature lists end with a null pointer, so the empty list is a single null and not a null
    // array.
    const LV2_Feature* withMap[] = {&map, &worker, nullptr};
    const LV2_Feature* mapAlone[] = {&map, nullptr};
    const LV2_Feature* none[] = {nullptr};
    struct Row {
        double rate;
        const LV2_Feature* const* features;
        bool made;
    };
    // The first four rows take both ends of the rate range and one hertz beyond each. The last two
    // use a good rate, so only the missing features can make them fail.
    for (Row r : {Row{8000, withMap, true}, Row{384000, withMap, true}, Row{7999, withMap, false},
                  Row{384001, withMap, false}, Row{48000, mapAlone, false}, Row{48000, none, false}}) {
        SCOPED_TRACE(r.rate);
        // Goes to lilv directly because Instance builds its own feature list and could not leave
        // one out.
        LilvInstance* instance = lilv_plugin_instantiate(world.plugin(), r.rate, r.features);
        EXPECT_EQ(instance != nullptr, r.made);
        if (instance) lilv_instance_free(instance);
    }
}

TEST_F(Lv2Plugin, RestoredStateGivesTheSameSound) {
    const std::vector<TimedMidi> notes = toLv2({{10, 0x90, 40, 120}, {9000, 0x80, 40, 0}});
    Instance first(world, kRate, 256);
    first.setPort("cutoff", 2500.f);
    first.setPort("waveform", 3.f);
    first.setPort("delay_dry_wet", 40.f);
    first.setPort("morph", 35.f);
    first.activate();
    // Rendered before the state is saved and from a fresh start, as the second instance will be,
    // so the settings alone have to carry the sound over.
    const Stereo want = first.render(12000, notes);

    LilvState* saved = first.saveState();
    ASSERT_NE(saved, nullptr);
    // Through the text a host writes into its session.
    char* text = lilv_state_to_string(world.get(), world.urids().mapFeature(), world.urids().unmapFeature(),
                                      saved, "urn:test:state", nullptr);
    // Freed before the text is parsed: from here on the text is the only carrier of the settings.
    lilv_state_free(saved);
    ASSERT_NE(text, nullptr);
    LilvState* loaded = lilv_state_new_from_string(world.get(), world.urids().mapFeature(), text);
    lilv_free(text);
    ASSERT_NE(loaded, nullptr);

    Instance second(world, kRate, 256);
    second.restoreState(loaded);
    lilv_state_free(loaded);
    // Checked before any audio, so that a port that was not restored shows up by itself and not
    // just as a different sound.
    EXPECT_EQ(second.port("cutoff"), 2500.f);
    second.activate();
    const Stereo got = second.render(12000, notes);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.right, want.right);
}

// The bank is what the ports do not hold: state:interface saves it, and a session
// saved and loaded as text plays the same patterns.
TEST_F(Lv2Plugin, RestoredStateGivesTheSamePatterns) {
    SeqState changed;
    changed.settings = {toNormalized(kSeqMode, 2.0), toNormalized(kSeqPattern, 3.0), 0.0, 0.0, 0.5};
    // The other patterns stay as the factory has them, so a difference in sound comes from index 2
    // alone.
    changed.bank = factoryBank();
    for (int i = 0; i < kPatternSteps; ++i) {
        // The bank counts from 0 and the seq_pattern port from 1: index 2 is the pattern that
        // value 3 plays.
        Step& step = changed.bank[2].steps[static_cast<std::size_t>(i)];
        // The first number runs 0, 5, 10, 3, 8, 1 and on, the second alternates between 0 and 1,
        // and the first flag is set on every third step.
        step = Step{static_cast<std::int8_t>((i * 5) % 12), static_cast<std::int8_t>(i % 2), StepGate::note,
                    i % 3 == 0, false};
    }
    const std::vector<std::uint8_t> block = encodeSeqBlock(changed);
    const std::vector<TimedMidi> keys = toLv2({{10, 0x90, 48, 100}, {30000, 0x80, 48, 0}});

    // Sets the same ports on each instance, so that only the bank can make their output differ. It
    // also activates, so a state must be restored before the call, and each instance goes through
    // it once.
    auto playing = [&](Instance& instance) {
        instance.setPort("seq_mode", 2.f);
        instance.setPort("seq_pattern", 3.f);
        instance.activate();
        return instance.render(36000, keys);
    };
    Instance first(world, kRate, 256);
    // The edited bank is put in through the plug-in's own state interface, with this test as the
    // host, because no port holds it.
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(first.get(), LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    struct Given {
        const std::vector<std::uint8_t>* bytes;
        LV2_URID key, chunk;
    } given{&block, world.urids().map(lv2::kSequencerStateKey), world.urids().map(LV2_ATOM__Chunk)};
    // The C interface takes a plain function pointer, so the lambda can capture nothing and gets
    // its data through the handle.
    auto retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                       std::uint32_t* flags) -> const void* {
        const auto* g = static_cast<const Given*>(h);
        // A null answer tells the plug-in that the state holds nothing under that key.
        if (key != g->key) return nullptr;
        *size = g->bytes->size();
        *type = g->chunk;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into block, which lives to the end of the test and so outlasts the restore call.
        return g->bytes->data();
    };
    ASSERT_EQ(state->restore(first.get()->lv2_handle, retrieve, &given, 0, nullptr), LV2_STATE_SUCCESS);
    const Stereo want = playing(first);

    LilvState* saved = first.saveState();
    ASSERT_NE(saved, nullptr);
    char* text = lilv_state_to_string(world.get(), world.urids().mapFeature(), world.urids().unmapFeature(),
                                      saved, "urn:test:state", nullptr);
    lilv_state_free(saved);
    LilvState* loaded = lilv_state_new_from_string(world.get(), world.urids().mapFeature(), text);
    lilv_free(text);
    ASSERT_NE(loaded, nullptr);
    Instance second(world, kRate, 256);
    second.restoreState(loaded);
    lilv_state_free(loaded);
    const Stereo got = playing(second);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.midiOut.size(), want.midiOut.size());

    // The control: if restore were ignored, both instances above would play the factory pattern
    // and still agree.
    Instance factory(world, kRate, 256);
    EXPECT_NE(playing(factory).left, want.left) << "the changed pattern must be heard";
}

// The index is the bank's, from 0, and is passed on unchecked so that a test can send one out of
// range. The message waits for the next block rendered.
void postPattern(Instance& instance, int index, const Pattern& pattern) {
    const PatternBytes bytes = encodePattern(pattern);
    instance.postPattern(index, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The banks the notify port carried, in order.
std::vector<SeqState> banksSent(const Instance& instance) {
    std::vector<SeqState> banks;
    for (const auto& block : instance.banksSent()) {
        SeqState state;
        // A block that cannot be decoded fails the test but is still added below, so callers'
        // counts remain the number of messages sent.
        EXPECT_EQ(decodeSeqBlock(block.data(), block.size(), state), SeqBlockRead::ok);
        banks.push_back(state);
    }
    return banks;
}

// The plug-in must have been started. The index counts from 0, as in postPattern.
void sendVst3Pattern(HostedPlugin& plugin, int index, const Pattern& pattern) {
    const PatternBytes bytes = encodePattern(pattern);
    ASSERT_EQ(plugin.sendPatternMessage(index, {bytes.begin(), bytes.end()}), Steinberg::kResultOk);
}

// Gives the same pattern at each call, so a test may send one and compare with another. It starts
// from a factory pattern, which leaves whatever is not a step at a valid value.
Pattern editedPattern() {
    Pattern p = factoryBank()[2];
    for (int i = 0; i < kPatternSteps; ++i)
        p.steps[static_cast<std::size_t>(i)] = Step{static_cast<std::int8_t>((i * 7) % 12), static_cast<std::int8_t>(i % 3 - 1),
                                                    i % 4 == 3 ? StepGate::rest : StepGate::note, i % 3 == 0, i % 5 == 1};
    return p;
}

// A pattern edit from the UI reaches the player through the worker, and plays as
// the VST 3 module plays the same pattern sent by its controller.
TEST_F(Lv2Plugin, APatternFromTheUiPlaysLikeTheVst3ModuleGivenThatPattern) {
    const Pattern edited = editedPattern();
    // The key comes after the first block of either size: the worker runs after the
    // run that scheduled it, so the pattern is the player's from the second block on.
    const std::vector<Midi> keys = {{1000, 0x90, 48, 100}, {50000, 0x80, 48, 0}};
    std::vector<Event> events;
    std::vector<ParamChange> changes;
    toVst3(keys, events, changes);
    changes.push_back({kSeqMode, 0, toNormalized(kSeqMode, 2.0)});
    changes.push_back({kSeqPattern, 0, toNormalized(kSeqPattern, 3.0)});
    constexpr std::uint32_t kFrames = 60000;
    for (std::uint32_t block : {64u, 512u}) {
        SCOPED_TRACE(block);
        // Not renderVst3, because the pattern has to be sent between start and render.
        HostedPlugin vst3;
        ASSERT_EQ(vst3.start(setupFor(block)), Steinberg::kResultOk);
        sendVst3Pattern(vst3, 2, edited);
        const testhost::StereoBuffer want = vst3.render(static_cast<Steinberg::int32>(kFrames), events, changes);

        Instance lv2(world, kRate, block);
        lv2.setPort("seq_mode", 2.f);
        lv2.setPort("seq_pattern", 3.f);
        lv2.activate();
        postPattern(lv2, 2, edited);
        const Stereo got = lv2.render(kFrames, toLv2(keys));
        expectSameAudio(want, got);

        Instance factory(world, kRate, block);
        factory.setPort("seq_mode", 2.f);
        factory.setPort("seq_pattern", 3.f);
        factory.activate();
        EXPECT_NE(factory.render(kFrames, toLv2(keys)).left, got.left) << "the edited pattern must be heard";
    }
}

// The UI asks for the bank when it opens: the answer holds the edits that came
// before the question, and messages that are no whole pattern change nothing.
TEST_F(Lv2Plugin, AnswersTheBankRequestWithItsBank) {
    Instance lv2(world, kRate, 256);
    lv2.activate();
    // Four blocks of 256, enough runs for an unasked message to show up.
    lv2.render(1024);
    EXPECT_TRUE(banksSent(lv2).empty()) << "nothing is sent unasked";

    const Pattern edited = editedPattern();
    const PatternBytes bytes = encodePattern(edited);
    PatternBytes badLength = bytes;
    // The size is right and only the first byte is spoilt, so a check of the size alone would let
    // this one through.
    badLength[0] = 0;
    postPattern(lv2, 5, edited);
    // kBankPatterns is the first index past the end, and -1 below is the last one before the
    // start.
    postPattern(lv2, kBankPatterns, edited);
    postPattern(lv2, -1, edited);
    lv2.postPattern(6, bytes.data(), static_cast<std::uint32_t>(bytes.size() - 1));
    lv2.postPattern(7, badLength.data(), static_cast<std::uint32_t>(badLength.size()));
    // Posted last, so the answer must already hold the edit of pattern 5, although that edit goes
    // through the worker.
    lv2.postBankRequest();
    lv2.render(1024);
    const std::vector<SeqState> banks = banksSent(lv2);
    ASSERT_EQ(banks.size(), 1u);
    // Patterns 6 and 7 stay as the factory has them in the expected bank, which is how a damaged
    // message that was taken after all would be noticed.
    Bank want = factoryBank();
    want[5] = edited;
    EXPECT_TRUE(banks[0].bank == want);
}

// After a state restore the UI learns the restored bank without asking.
TEST_F(Lv2Plugin, SendsTheBankAgainAfterAStateRestore) {
    Instance first(world, kRate, 256);
    first.activate();
    postPattern(first, 9, editedPattern());
    // The edit reaches the plug-in only when a block runs, and its bank only after the worker has
    // run; a state saved before this would lack it.
    first.render(1024);
    LilvState* saved = first.saveState();
    ASSERT_NE(saved, nullptr);

    Instance second(world, kRate, 256);
    second.activate();
    // Unlike the sound and pattern tests above, this restores into an instance that is active and
    // has already run.
    second.render(512);
    second.restoreState(saved);
    lilv_state_free(saved);
    // The notify port is written only during a run, so the restored bank can come out only once
    // more blocks are rendered.
    second.render(1024);
    const std::vector<SeqState> banks = banksSent(second);
    ASSERT_EQ(banks.size(), 1u);
    Bank want = factoryBank();
    want[9] = editedPattern();
    EXPECT_TRUE(banks[0].bank == want);
}

TEST_F(Lv2Plugin, EveryFactoryPresetLoadsByItsUri) {
    for (const FactoryPreset& preset : presets()) {
        SCOPED_TRACE(preset.name);
        // The URI ends in the first two characters of the preset's name.
        const std::string uri = std::string(lv2::kPresetUriPrefix) + std::string(preset.name, 2);
        LilvNode* node = lilv_new_uri(world.get(), uri.c_str());
        // The bundle's manifest only names a preset and points to its data; lilv reads that data
        // on this call, and the state below is built from it.
        lilv_world_load_resource(world.get(), node);
        LilvState* state = lilv_state_new_from_world(world.get(), world.urids().mapFeature(), node);
        lilv_node_free(node);
        ASSERT_NE(state, nullptr);
        std::string label = preset.name;
        // The name has two spaces in a row where the label has one. A name without them would make
        // erase throw, as find would return npos.
        label.erase(label.find("  "), 1);
        EXPECT_STREQ(lilv_state_get_label(state), label.c_str());

        Instance instance(world, kRate, 64);
        // The instance is never activated: only its port values are read.
        instance.restoreState(state);
        lilv_state_free(state);
        // Starts from the defaults, so a sound parameter without a port in paramPorts compares as
        // its default, and a preset that needs another value there fails.
        Sound loaded = defaultNormalizedSound();
        for (const lv2::PortSymbol& port : lv2::paramPorts)
            if (isSoundParam(port.id))
                loaded[static_cast<std::size_t>(port.id)] = lv2::normalizedFromPort(port.id, instance.port(port.symbol));
        EXPECT_TRUE(sameSound(loaded, preset.sound));
    }
}

}  // namespace
}  // namespace velk
