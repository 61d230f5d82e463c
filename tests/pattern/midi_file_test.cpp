#include "pattern/midi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velk {
namespace {

std::vector<std::uint8_t> fixtureBytes() {
    std::ifstream in(ORVANE_TOOLS_FIXTURES "/acid_two_bars.mid", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture: format 1, 96 pulses per quarter, a tempo track with 120 BPM at 0 and
// 428571 us per quarter (140 BPM) at beat 4, and 32 16th notes whose every 4th step
// is held 30 pulses (past the next step's start); the note-off of every 8th step from
// step 5 is a note-on with velocity 0; one controller; end of track at pulse 816.
TEST(ReadMidiFile, ReadsNotesTempoMapAndLength) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(fixtureBytes(), song, error)) << error;
    EXPECT_TRUE(error.empty());

    ASSERT_EQ(song.tempos.size(), 2u);
    EXPECT_DOUBLE_EQ(song.tempos[0].bpm, 120.0);
    EXPECT_DOUBLE_EQ(song.tempos[1].beats, 4.0);
    EXPECT_DOUBLE_EQ(song.tempos[1].seconds, 2.0);  // 4 beats at 0.5 s
    EXPECT_DOUBLE_EQ(song.tempos[1].bpm, 60.0e6 / 428571.0);

    ASSERT_EQ(song.events.size(), 64u);  // the controller is skipped
    int ons = 0;
    for (const MidiNoteEvent& e : song.events) {
        ons += e.on ? 1 : 0;
    }
    EXPECT_EQ(ons, 32);  // the velocity-0 note-ons count as note-offs

    const MidiNoteEvent& first = song.events.front();
    EXPECT_TRUE(first.on);
    EXPECT_EQ(first.pitch, 36);
    EXPECT_DOUBLE_EQ(first.velocity, 120.0 / 127.0);

    // Step 20 starts at pulse 480 = beat 5: 2 s + 1 beat at 0.428571 s.
    auto step20 = std::find_if(song.events.begin(), song.events.end(),
                               [](const MidiNoteEvent& e) { return e.on && e.beats == 5.0; });
    ASSERT_NE(step20, song.events.end());
    EXPECT_NEAR(step20->seconds, 2.428571, 1e-9);

    EXPECT_DOUBLE_EQ(song.lengthBeats, 8.5);                       // 816 / 96
    EXPECT_NEAR(song.lengthSeconds, 2.0 + 4.5 * 0.428571, 1e-9);
}

TEST(ReadMidiFile, KeepsOverlapsAndPutsOffsFirstAtEqualTimes) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(fixtureBytes(), song, error)) << error;
    // Step 3 (pulse 72) lasts 30 pulses: its note-off at 102 comes after step 4's
    // note-on at 96, so the two overlap.
    auto at = [&](double beats, bool on) {
        return std::find_if(song.events.begin(), song.events.end(), [&](const MidiNoteEvent& e) {
            return e.on == on && std::abs(e.beats - beats) < 1e-12;
        });
    };
    EXPECT_LT(at(96.0 / 96, true), at(102.0 / 96, false));
    for (std::size_t i = 1; i < song.events.size(); ++i) {
        const MidiNoteEvent& a = song.events[i - 1];
        const MidiNoteEvent& b = song.events[i];
        EXPECT_LE(a.beats, b.beats);
        if (a.beats == b.beats) {
            EXPECT_FALSE(a.on && !b.on) << "note-on before note-off at beat " << a.beats;
        }
    }
}

TEST(ReadMidiFile, RefusesBrokenInputWithOneMessage) {
    const std::vector<std::uint8_t> good = fixtureBytes();
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 40);
    std::vector<std::uint8_t> badMagic = good;
    badMagic[0] = 'X';
    std::vector<std::uint8_t> smpte = good;
    smpte[12] = 0xE7;  // division: -25 frames per second,
    smpte[13] = 0x28;  // 40 ticks per frame
    std::vector<std::uint8_t> noEndOfTrack = good;
    noEndOfTrack[39] = 0x2E;  // the tempo track's FF 2F 00 becomes an unknown meta event
    std::vector<std::uint8_t> escaped = good;
    escaped[31] = 0xF7;  // the second tempo event becomes an F7 escape event
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto withBytes = [&](std::size_t at, std::vector<std::uint8_t> patch) {
        std::vector<std::uint8_t> bytes = good;
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<long>(at));
        return bytes;
    };
    const std::vector<Row> rows{
        {"header length 7 over a header of 6", withBytes(4, {0, 0, 0, 7})},
        {"header length 5", withBytes(4, {0, 0, 0, 5})},
        {"format 2", withBytes(8, {0, 2})},
        {"format 3", withBytes(8, {0, 3})},
        {"no tracks", withBytes(10, {0, 0})},
        {"three tracks declared, two present", withBytes(10, {0, 3})},
        {"division 0", withBytes(12, {0, 0})},
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"header only begun", {'M', 'T', 'h', 'd', 0, 0}},
        {"bad magic", badMagic},
        {"truncated", truncated},
        {"SMPTE division", smpte},
        {"no end of track", noEndOfTrack},
        {"escaped event", escaped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MidiSong song;
        song.lengthBeats = 123.0;  // must survive a failure
        std::string error;
        EXPECT_FALSE(readMidiFile(row.bytes, song, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_DOUBLE_EQ(song.lengthBeats, 123.0);
    }
}

using Bytes = std::vector<std::uint8_t>;

Bytes be32(std::size_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A chunk of `body`, whose header announces `length` bytes (the body's own by default).
Bytes chunk(const char* tag, const Bytes& body, std::size_t length = SIZE_MAX) {
    Bytes out(tag, tag + 4);
    const Bytes lengthBytes = be32(length == SIZE_MAX ? body.size() : length);
    out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes withStray(Bytes file, const Bytes& stray) {
    file.insert(file.end(), stray.begin(), stray.end());
    return file;
}

// A format 1 file at 96 pulses per quarter of the given chunks, declaring `tracks`.
Bytes smf(unsigned tracks, const std::vector<Bytes>& chunks) {
    Bytes out = chunk("MThd", {0, 1, 0, static_cast<std::uint8_t>(tracks), 0, 96});
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes track(Bytes events) {
    events.insert(events.end(), {0, 0xFF, 0x2F, 0});
    return chunk("MTrk", events);
}

const Bytes kNote{0, 0x90, 40, 100, 96, 0x80, 40, 0};

std::vector<Bytes> crashInputs() {
    std::vector<Bytes> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_TOOLS_FIXTURES "/midi_crashes")) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// Files on which the reader used before stopped the process: each is refused with a
// message that says what is wrong.
TEST(ReadMidiFile, RefusesTheInputsThatOnceStoppedTheProcess) {
    const std::vector<Bytes> inputs = crashInputs();
    ASSERT_EQ(inputs.size(), 3u);
    for (const Bytes& bytes : inputs) {
        MidiSong song;
        std::string error;
        EXPECT_FALSE(readMidiFile(bytes, song, error));
        EXPECT_EQ(error, "The MIDI file's track 2 has a damaged tempo event.");
    }
}

TEST(ReadMidiFile, NamesWhatIsWrongWithAMalformedTrack) {
    struct Row {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    Bytes nineLongDeltas;  // 9 * (2^28 - 1) pulses
    for (int i = 0; i < 9; ++i) nineLongDeltas.insert(nineLongDeltas.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 7, 0});
    const Row rows[] = {
        {"delta of five bytes", smf(1, {track({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 40, 100})}),
         "The MIDI file's track 1 has a number longer than four bytes."},
        {"meta length of five bytes", smf(1, {track({0, 0xFF, 0x01, 0x81, 0x81, 0x81, 0x81, 0x01})}),
         "The MIDI file's track 1 has a number longer than four bytes."},
        {"tempo of two bytes", smf(1, {track({0, 0xFF, 0x51, 2, 0x07, 0xA1})}),
         "The MIDI file's track 1 has a damaged tempo event."},
        {"tempo of four bytes", smf(1, {track({0, 0xFF, 0x51, 4, 0, 0x07, 0xA1, 0x20})}),
         "The MIDI file's track 1 has a damaged tempo event."},
        {"data byte with no status before it", smf(1, {track({0, 0xFF, 0x01, 0, 0, 40, 100})}),
         "The MIDI file's track 1 has a data byte where an event should start."},
        {"running status after a sysex", smf(1, {track({0, 0x90, 40, 100, 0, 0xF0, 1, 0xF7, 96, 40, 0})}),
         "The MIDI file's track 1 has a data byte where an event should start."},
        {"stray bytes where a declared track should be", withStray(smf(2, {track(kNote)}), {0, 0, 0}),
         "The MIDI file ends inside a chunk header (it is truncated)."},
        {"header longer than the file", chunk("MThd", {0, 1, 0, 1, 0, 96, 0, 0, 0, 0, 0, 0}, 64),
         "The MIDI file ends inside its header (it is truncated)."},
        {"song position pointer", smf(1, {track({0, 0xF2, 0, 0})}),
         "The MIDI file's track 1 has a system message that files cannot hold."},
        {"note cut by the end of its chunk", smf(1, {chunk("MTrk", {0, 0x90, 40})}),
         "The MIDI file's track 1 ends without its end-of-track event (it is truncated)."},
        {"sysex longer than its chunk", smf(1, {chunk("MTrk", {0, 0xF0, 9, 1, 2})}),
         "The MIDI file's track 1 ends without its end-of-track event (it is truncated)."},
        {"second track broken",
         smf(2, {track(kNote), track({0, 0xFF, 0x51, 0})}),
         "The MIDI file's track 2 has a damaged tempo event."},
        {"beyond 2^31 pulses", smf(1, {track(nineLongDeltas)}), "The MIDI file's track 1 lasts too long."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MidiSong song;
        std::string error;
        EXPECT_FALSE(readMidiFile(r.bytes, song, error));
        EXPECT_EQ(error, r.message);
    }
}

// Sound files that are read in full: what the standard allows, even where a
// reader may not expect it.
TEST(ReadMidiFile, ReadsWhatTheStandardAllows) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::size_t events;
        double lengthBeats;
    };
    Bytes longText{0, 0xFF, 0x01, 0x81, 0x00};  // a 128-byte text: its length takes two bytes
    longText.insert(longText.end(), 128, 'a');
    longText.insert(longText.end(), kNote.begin(), kNote.end());
    Bytes escaped{0, 0xF7, 2, 0xF3, 1};  // an escaped song select, passed over
    escaped.insert(escaped.end(), kNote.begin(), kNote.end());
    const Row rows[] = {
        {"a note", smf(1, {track(kNote)}), 2, 1.0},
        // An unknown chunk does not count as one of the declared tracks.
        {"unknown chunk between tracks", smf(2, {track(kNote), chunk("XUNK", {1, 2, 3}), track(kNote)}), 4, 1.0},
        {"tracks beyond the declared count are not played", smf(1, {track(kNote), track(kNote)}), 2, 1.0},
        {"long text", smf(1, {track(longText)}), 2, 1.0},
        {"escaped event", smf(1, {track(escaped)}), 2, 1.0},
        {"tempo 0 passed over", smf(1, {track({0, 0xFF, 0x51, 3, 0, 0, 0, 96, 0x90, 40, 100})}), 1, 1.0},
        {"data after the end of track", smf(1, {chunk("MTrk", {0, 0xFF, 0x2F, 0, 0x42, 0x42})}), 0, 0.0},
        // What players accept beyond the letter of the standard.
        {"header of 8 bytes",
         withStray(chunk("MThd", {0, 1, 0, 1, 0, 96, 0xAB, 0xCD}), track(kNote)), 2, 1.0},
        {"stray bytes after the last track", withStray(smf(1, {track(kNote)}), {0, 0, 0}), 2, 1.0},
        {"a cut chunk after the last track",
         withStray(smf(1, {track(kNote)}), {'M', 'T', 'r', 'k', 0, 0, 0, 40, 0, 0x90}), 2, 1.0},
        {"running status across a meta event",
         smf(1, {track({0, 0x90, 40, 100, 96, 0xFF, 0x01, 1, 'x', 0, 40, 0})}), 2, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MidiSong song;
        std::string error;
        ASSERT_TRUE(readMidiFile(r.bytes, song, error)) << error;
        EXPECT_EQ(song.events.size(), r.events);
        EXPECT_EQ(song.lengthBeats, r.lengthBeats);
        ASSERT_EQ(song.tempos.size(), 1u);
        EXPECT_EQ(song.tempos[0].bpm, 120.0);
    }
}

// The note-off of "running status across a meta event" above is the note-on's
// status carried over the text event: the note lasts its beat.
TEST(ReadMidiFile, CarriesRunningStatusAcrossAMetaEvent) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(smf(1, {track({0, 0x92, 40, 100, 96, 0xFF, 0x01, 1, 'x', 0, 40, 0})}), song,
                             error))
        << error;
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_TRUE(song.events[0].on);
    EXPECT_FALSE(song.events[1].on);
    EXPECT_EQ(song.events[1].channel, 2);
    EXPECT_EQ(song.events[1].pitch, 40);
    EXPECT_EQ(song.events[1].beats, 1.0);
}

// A track of one tempo change and `notes` note events, all but the first in running
// status, one pulse apart.
Bytes denseTrack(std::size_t notes) {
    Bytes events{0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0x90, 40, 100};
    events.reserve(events.size() + 3 * notes);
    for (std::size_t i = 1; i < notes; ++i) {
        events.insert(events.end(), {1, 40, static_cast<std::uint8_t>(i % 2 ? 0 : 100)});
    }
    return track(events);
}

// The cap counts note and tempo events as they are read: one more than it allows
// is refused before it is stored, and the message says why.
TEST(ReadMidiFile, RefusesMoreEventsThanTheCap) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(smf(1, {denseTrack(kMaxMidiEvents - 1)}), song, error)) << error;
    EXPECT_EQ(song.events.size(), kMaxMidiEvents - 1);
    EXPECT_FALSE(readMidiFile(smf(1, {denseTrack(kMaxMidiEvents)}), song, error));
    EXPECT_EQ(error, "The MIDI file has more than 1000000 note and tempo events; the renderer plays "
                     "at most that many.");
    EXPECT_EQ(song.events.size(), kMaxMidiEvents - 1);  // untouched by the refusal
}

// Every prefix and single-byte corruption of the fixture is read or refused, never
// crashes; what is read has sorted, finite times.
TEST(ReadMidiFile, SurvivesEveryTruncationAndByteFlip) {
    const std::vector<std::uint8_t> good = fixtureBytes();
    auto check = [](const std::vector<std::uint8_t>& bytes) {
        MidiSong song;
        std::string error;
        if (readMidiFile(bytes, song, error)) {
            for (const MidiNoteEvent& e : song.events) {
                ASSERT_TRUE(std::isfinite(e.seconds) && e.seconds >= 0.0);
            }
            ASSERT_TRUE(std::isfinite(song.lengthSeconds));
        } else {
            ASSERT_FALSE(error.empty());
        }
    };
    for (std::size_t n = 0; n < good.size(); ++n) {
        check(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
            std::vector<std::uint8_t> bytes = good;
            bytes[i] = value;
            check(bytes);
        }
    }
}

TEST(TempoMap, PositionAndTempoFollowTheSegments) {
    const std::vector<TempoPoint> map{{0.0, 0.0, 120.0}, {2.0, 4.0, 60.0}};
    struct Row { double seconds, beats, bpm; };
    for (Row r : {Row{0.0, 0.0, 120.0}, Row{1.0, 2.0, 120.0}, Row{2.0, 4.0, 60.0},
                  Row{5.0, 7.0, 60.0}, Row{-1.0, 0.0, 120.0}}) {
        SCOPED_TRACE(r.seconds);
        EXPECT_DOUBLE_EQ(beatsAtSeconds(map, r.seconds), r.beats);
        EXPECT_DOUBLE_EQ(tempoAtSeconds(map, r.seconds), r.bpm);
    }
}

}  // namespace
}  // namespace velk
