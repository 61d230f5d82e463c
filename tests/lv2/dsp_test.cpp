/*
 * Exercises the Dsp with no host: the tests forge the atom sequences a host would pass in, run
 * blocks and check the audio, the received parameter values or the notify port. Within a test one
 * UridTable serves the Dsp and the forge, so the ids written into events are the ones the Dsp
 * looks for. A Rig owns the buffers behind its ports and is used in a fixed order: begin(), events
 * by ascending frame, then run().
 */
#include "lv2/dsp.h"

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::lv2 {
namespace {

// Hands out ids in order of first request, starting at 1 because LV2 reserves 0: the first URI
// gets 1, the next new one 2, and a repeat gets its old id back. The map structure holds this
// object's address, so a copy would still answer from the original's table.
struct UridTable {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto& table = static_cast<UridTable*>(h)->ids;
                         return table.emplace(uri, static_cast<LV2_URID>(table.size() + 1)).first->second;
                     }};
    LV2_URID operator()(const char* uri) { return map.map(this, uri); }

    Urids urids() {
        Urids u;
        u.atomBlank = (*this)(LV2_ATOM__Blank);
        u.atomObject = (*this)(LV2_ATOM__Object);
        u.atomFloat = (*this)(LV2_ATOM__Float);
        u.atomDouble = (*this)(LV2_ATOM__Double);
        u.atomInt = (*this)(LV2_ATOM__Int);
        u.atomLong = (*this)(LV2_ATOM__Long);
        u.atomSequence = (*this)(LV2_ATOM__Sequence);
        u.midiEvent = (*this)(LV2_MIDI__MidiEvent);
        u.timePosition = (*this)(LV2_TIME__Position);
        u.timeBar = (*this)(LV2_TIME__bar);
        u.timeBarBeat = (*this)(LV2_TIME__barBeat);
        u.timeBeat = (*this)(LV2_TIME__beat);
        u.timeBeatUnit = (*this)(LV2_TIME__beatUnit);
        u.timeBeatsPerBar = (*this)(LV2_TIME__beatsPerBar);
        u.timeBeatsPerMinute = (*this)(LV2_TIME__beatsPerMinute);
        u.timeSpeed = (*this)(LV2_TIME__speed);
        return u;
    }
};

// One instance with its ports, and a forge for what a block's control port holds.
struct Rig {
    // The ports start at their parameters' defaults, converted from normalized to port units. The
    // Dsp keeps raw pointers into these buffers, so none of them may be resized after this.
    explicit Rig(UridTable& table) : uris(table), dsp(std::make_unique<Dsp>(48000.0, table.urids())) {
        for (std::size_t row = 0; row < paramPorts.size(); ++row) {
            const int id = paramPorts[row].id;
            ports[row] = static_cast<float>(portValue(id, defaultNormalized(id)));
            dsp->connect(static_cast<std::uint32_t>(kFirstParamPort + row), &ports[row]);
        }
        dsp->connect(kControlPort, control.data());
        dsp->connect(kNotifyPort, notify.data());
        dsp->connect(kLeftPort, left.data());
        dsp->connect(kRightPort, right.data());
        lv2_atom_forge_init(&forge, &table.map);
        dsp->activate();
    }
    void setPort(int id, float v) { ports[static_cast<std::size_t>(portOfParam(id)) - kFirstParamPort] = v; }

    void begin() {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(control.data()),
                                  control.size() * sizeof(std::uint64_t));
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    }
    void midi(std::int64_t frame, std::vector<std::uint8_t> bytes) {
        lv2_atom_forge_frame_time(&forge, frame);
        lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(bytes.size()), uris(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Forges a rolling transport (speed 1) at the given beat. The object must be popped before the
    // next event, or what follows would be counted into its size.
    void position(std::int64_t frame, double beat, float bpm) {
        lv2_atom_forge_frame_time(&forge, frame);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, uris(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, uris(LV2_TIME__beat));
        lv2_atom_forge_double(&forge, beat);
        lv2_atom_forge_key(&forge, uris(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, bpm);
        lv2_atom_forge_key(&forge, uris(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, 1.f);
        lv2_atom_forge_pop(&forge, &object);
    }
    // Runs what was forged since begin(); appends the output. With a shift, the
    // control port reads a copy of the sequence that many bytes further on.
    void run(std::uint32_t frames, std::size_t shift = 0) {
        lv2_atom_forge_pop(&forge, &sequence);
        // One word longer than the control buffer, so the copy can start later without running
        // over the end. A shift of 4 gives an address divisible by 4 but not by 8.
        std::vector<std::uint64_t> shifted(control.size() + 1);
        if (shift) {
            std::memcpy(reinterpret_cast<std::uint8_t*>(shifted.data()) + shift, control.data(),
                        control.size() * sizeof(std::uint64_t) - shift);
            dsp->connect(kControlPort, reinterpret_cast<std::uint8_t*>(shifted.data()) + shift);
        }
        // An output atom port states its capacity in the size field when a run starts, here 64 * 8
        // - 8 = 504 bytes after the header. The Dsp replaces it with the size it wrote, so it is
        // set again before every run.
        reinterpret_cast<LV2_Atom*>(notify.data())->size = static_cast<std::uint32_t>(notify.size() * 8 - 8);
        dsp->run(frames);
        dsp->connect(kControlPort, control.data());
        out.insert(out.end(), left.begin(), left.begin() + frames);
    }
    LV2_Atom_Sequence* forged() { return reinterpret_cast<LV2_Atom_Sequence*>(control.data()); }

    UridTable& uris;
    std::unique_ptr<Dsp> dsp;
    std::array<float, paramPorts.size()> ports{};
    std::vector<std::uint64_t> control = std::vector<std::uint64_t>(4096);
    std::vector<std::uint64_t> notify = std::vector<std::uint64_t>(64);
    std::vector<float> left = std::vector<float>(8192), right = std::vector<float>(8192);
    LV2_Atom_Forge forge{};
    // A member because the forge keeps a pointer to it from begin() until the sequence is popped.
    LV2_Atom_Forge_Frame sequence{};
    std::vector<float> out;
};

// A gated note follows the song position, so a position inside a run must act
// from its own frame: the same as a run that ends there and one that starts there.
TEST(Lv2Dsp, PositionInsideARunTakesEffectAtItsFrame) {
    UridTable table;
    Rig whole(table), split(table);
    for (Rig* r : {&whole, &split}) {
        r->setPort(kGatorDepth, 100.f);
        r->setPort(kGatorRate, 5.f);
    }
    whole.begin();
    whole.midi(0, {0x90, 40, 100});
    whole.position(3000, 3.3, 180.f);
    whole.run(8000);

    // The same 8000 frames in two runs: frame 3000 of the long run is frame 0 of the second one,
    // and out collects both parts for the comparison.
    split.begin();
    split.midi(0, {0x90, 40, 100});
    split.run(3000);
    split.begin();
    split.position(0, 3.3, 180.f);
    split.run(5000);
    EXPECT_EQ(whole.out, split.out);

    Rig without(table);
    without.setPort(kGatorDepth, 100.f);
    without.setPort(kGatorRate, 5.f);
    without.begin();
    without.midi(0, {0x90, 40, 100});
    without.run(8000);
    EXPECT_NE(without.out, whole.out) << "the position must be heard for this to show anything";
}

// Controllers map on the first MIDI channel only, as the controller's mapping says;
// notes play on any channel.
TEST(Lv2Dsp, ControllersOnOtherChannelsChangeNothing) {
    UridTable table;
    Rig plain(table), other(table), first(table);
    for (Rig* r : {&plain, &other, &first}) r->begin();
    // The low half of a status byte is the channel, counted from 0: 0x93 is a note-on for channel
    // 4, 0xB3 a controller and 0xE3 a pitch bend there, 0xB0 a controller for channel 1.
    plain.midi(0, {0x93, 40, 100});
    other.midi(0, {0x93, 40, 100});
    other.midi(10, {0xB3, 74, 127});
    other.midi(20, {0xE3, 0x7F, 0x7F});
    first.midi(0, {0x93, 40, 100});
    first.midi(10, {0xB0, 74, 127});
    for (Rig* r : {&plain, &other, &first}) r->run(1000);
    EXPECT_EQ(other.out, plain.out);
    // Shows that controller 74 can be heard when it counts, so the equality above means something.
    EXPECT_NE(first.out, plain.out);
    EXPECT_EQ(first.dsp->received(kCutoff), 1.0);
}

// Some hosts align their buffers to 4 bytes only; the sequence must read the same.
TEST(Lv2Dsp, ReadsASequenceAlignedToFourBytes) {
    UridTable table;
    Rig aligned(table), shifted(table);
    for (Rig* r : {&aligned, &shifted}) {
        r->begin();
        r->midi(3, {0x90, 40, 100});
        r->position(10, 1.5, 140.f);
        r->midi(20, {0xB0, 74, 30});
    }
    aligned.run(512);
    shifted.run(512, 4);
    EXPECT_EQ(shifted.out, aligned.out);
    EXPECT_EQ(shifted.dsp->received(kCutoff), aligned.dsp->received(kCutoff));
    // Two instances that both ignored the controller would also agree, so the value must have
    // moved.
    EXPECT_NE(aligned.dsp->received(kCutoff), defaultNormalized(kCutoff));
}

// An event that claims more bytes than the sequence holds ends the sequence.
TEST(Lv2Dsp, AnEventPastTheSequencesEndEndsIt) {
    UridTable table;
    // Only the second event of rig is damaged below; first holds the note alone and so shows what
    // must remain.
    Rig rig(table), first(table);
    rig.begin();
    rig.midi(3, {0x90, 40, 100});
    rig.midi(20, {0xB0, 74, 30});
    first.begin();
    first.midi(3, {0x90, 40, 100});
    first.run(256);
    lv2_atom_forge_pop(&rig.forge, &rig.sequence);
    // The second event's size, at its header's end, now runs far past the sequence.
    auto* bytes = reinterpret_cast<std::uint8_t*>(rig.control.data());
    // 16 bytes of sequence header, 16 for the first event's time and atom header, 8 for its 3-byte
    // body with padding, 8 for the second event's time: the size field is at offset 48.
    const std::size_t secondSize = sizeof(LV2_Atom_Sequence) + sizeof(LV2_Atom_Event) + 8 + 8;
    const std::uint32_t huge = 1u << 30;
    std::memcpy(bytes + secondSize, &huge, sizeof huge);
    reinterpret_cast<LV2_Atom*>(rig.notify.data())->size = static_cast<std::uint32_t>(rig.notify.size() * 8 - 8);
    rig.dsp->run(256);
    rig.out.assign(rig.left.begin(), rig.left.begin() + 256);
    EXPECT_EQ(rig.out, first.out);
    EXPECT_EQ(rig.dsp->received(kCutoff), defaultNormalized(kCutoff));
}

TEST(Lv2Dsp, NotifyIsAnEmptySequenceEveryRun) {
    UridTable table;
    Rig rig(table);
    rig.begin();
    rig.run(64);
    const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(rig.notify.data());
    EXPECT_EQ(notify->atom.type, table(LV2_ATOM__Sequence));
    // The size leaves out the atom header but counts the 8-byte sequence body header, so exactly
    // that much means no events.
    EXPECT_EQ(notify->atom.size, sizeof(LV2_Atom_Sequence_Body));
}

}  // namespace
}  // namespace velk::lv2
