#include "pattern/pattern_midi.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pattern/generator.h"
#include "pattern/midi_file.h"

namespace velk {
namespace {

Step note(int key, int octave = 0, bool accent = false, bool slide = false) {
    return Step{static_cast<std::int8_t>(key), static_cast<std::int8_t>(octave), StepGate::note, accent, slide};
}
Step tie(bool slide = false) { return Step{0, 0, StepGate::tie, false, slide}; }
Step rest() { return Step{}; }

Pattern patternOf(std::initializer_list<Step> steps) {
    Pattern p;
    p.length = static_cast<int>(steps.size());
    std::size_t i = 0;
    for (const Step& s : steps) p.steps[i++] = s;
    return p;
}

// Every kind of step the file can tell apart, with a slide from the last step round
// into the first and notes at both ends of the range.
Pattern everyKind() {
    return patternOf({note(0, 0, true), note(3, 0, false, true), note(5, 1, true), tie(), tie(true),
                      note(7, -2), rest(), note(10, 2, true, true), note(11, 2), note(2, -1, false, true),
                      note(2, -1), note(0, 0, false, true)});
}

std::string describe(const MidiSong& song) {
    std::string out;
    for (const MidiNoteEvent& e : song.events)
        out += (e.on ? "on " : "off ") + std::to_string(e.pitch) + "@" + std::to_string(e.beats) +
               (e.on ? " v" + std::to_string(static_cast<int>(std::lround(e.velocity * 127))) : "") + "\n";
    return out;
}

TEST(PatternMidi, ExportWritesWhatTheSequencerPlays) {
    // 1/16 steps at 140 BPM: an accent, a slide into another key, a tie, a rest, and
    // a slide into the same key, which plays as one note.
    const Pattern p = patternOf({note(0, 0, true), note(3, 0, false, true), note(7), tie(), rest(),
                                 note(5, 0, false, true), note(5, 0, true), rest()});
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(patternToMidiFile(p, 140.0, 0.25), song, error)) << error;
    ASSERT_EQ(song.tempos.size(), 1u);
    EXPECT_NEAR(song.tempos[0].bpm, 140.0, 1e-3);
    EXPECT_DOUBLE_EQ(song.lengthBeats, 2.0);
    // Half a step is 0.125 beats, the overlap an eighth of a step (0.03125).
    EXPECT_EQ(describe(song),
              "on 36@0.000000 v127\n"
              "off 36@0.125000\n"
              "on 39@0.250000 v88\n"
              "on 43@0.500000 v88\n"
              "off 39@0.531250\n"
              "off 43@1.000000\n"  // the tie holds it to the end of its step
              "on 41@1.250000 v88\n"
              "off 41@1.625000\n");  // through the same key, to the half of its step
}

TEST(PatternMidi, ExportThenImportGivesBackThePattern) {
    struct Row { const char* name; Pattern p; double stepBeats; };
    Pattern full = everyKind();
    full.length = 16;
    for (int i = 12; i < 16; ++i) full.steps[static_cast<std::size_t>(i)] = note(i - 12, 1, i % 2 == 0);
    for (const Row& r : {Row{"every kind, 1/16", everyKind(), 0.25}, Row{"every kind, 1/16 T", everyKind(), 1.0 / 6.0},
                         Row{"every kind, 1/32", everyKind(), 0.125}, Row{"sixteen steps, 1/8", full, 0.5},
                         Row{"one step", patternOf({note(4, 0, true)}), 0.25}}) {
        SCOPED_TRACE(r.name);
        Pattern back = clearPattern();
        std::string error;
        ASSERT_TRUE(patternFromMidiFile(patternToMidiFile(r.p, 120.0, r.stepBeats), r.stepBeats, back, error))
            << error;
        EXPECT_TRUE(error.empty());
        for (int i = 0; i < r.p.length; ++i) {
            // What a file cannot hold: a REST's key, a TIE's key.
            if (r.p.steps[static_cast<std::size_t>(i)].gate == StepGate::note)
                EXPECT_EQ(back.steps[static_cast<std::size_t>(i)], r.p.steps[static_cast<std::size_t>(i)]) << i;
            else
                EXPECT_EQ(back.steps[static_cast<std::size_t>(i)].gate, r.p.steps[static_cast<std::size_t>(i)].gate)
                    << i;
        }
        EXPECT_EQ(back.length, r.p.length);
        // Into the pattern it came from, nothing changes at all.
        Pattern same = r.p;
        ASSERT_TRUE(patternFromMidiFile(patternToMidiFile(r.p, 120.0, r.stepBeats), r.stepBeats, same, error));
        EXPECT_EQ(same, r.p);
    }
}

// Whatever a pattern holds, the line survives the trip: the factory patterns and
// generated ones come back playing the same notes.
TEST(PatternMidi, EveryFactoryAndGeneratedLineSurvivesTheTrip) {
    std::vector<Pattern> lines(factoryBank().begin(), factoryBank().end());
    GenSettings s;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        s.seed = seed;
        s.slidePercent = static_cast<int>(seed * 5 % 100);
        s.octaveLow = -2;
        s.octaveHigh = 2;
        lines.push_back(generatePattern(clearPattern(), s));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::uint8_t> file = patternToMidiFile(lines[i], 130.0, 0.25);
        Pattern back = clearPattern();
        std::string error;
        ASSERT_TRUE(patternFromMidiFile(file, 0.25, back, error)) << error;
        EXPECT_EQ(patternToMidiFile(back, 130.0, 0.25), file);
    }
}

// A piano roll's notes: off the grid by a little, in two tracks, a chord on one step,
// velocities either side of the accent threshold, and held and overlapping notes.
TEST(PatternMidi, ImportQuantizesAPianoRollsLine) {
    std::vector<std::uint8_t> track0{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 120 BPM
                                     0x00, 0xFF, 0x2F, 0x00};
    // 96 pulses per quarter: a 1/16 step is 24.
    std::vector<std::uint8_t> track1{
        0x03, 0x90, 48, 89,   // step 0, 3 pulses late, accent (89)
        0x00, 0x90, 55, 100,  // the chord's second note: passed over
        0x09, 0x80, 48, 0,    // ends at 12: half a step
        0x00, 0x80, 55, 0,
        0x0A, 0x90, 51, 88,   // step 1, 2 pulses early; no accent (88)
        0x28, 0x80, 51, 0,    // ends at 62, past the half of step 2
        0x20, 0x90, 60, 64,   // step 4, 2 pulses early
        0x32, 0x90, 58, 127,  // step 6 while 60 still sounds: 60 slides into 58
        0x08, 0x80, 60, 0,
        0x0C, 0x80, 58, 0,    // the file ends at 164: 6.8 steps
        0x00, 0xFF, 0x2F, 0x00};
    auto chunk = [](const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> out{'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
    for (const auto& t : {chunk(track0), chunk(track1)}) file.insert(file.end(), t.begin(), t.end());

    Pattern p = clearPattern();
    p.steps[3].key = 9;  // a silent step's key stays
    std::string error;
    ASSERT_TRUE(patternFromMidiFile(file, 0.25, p, error)) << error;
    // 48 = key 0 octave 1; 51 = D# octave 1; 60 = C octave 2; 58 = A# octave 1.
    EXPECT_EQ(p.length, 7);
    EXPECT_EQ(p.steps[0], note(0, 1, true));
    EXPECT_EQ(p.steps[1], note(3, 1, false, true)) << "lasts to the half of step 2: the same key slid into";
    EXPECT_EQ(p.steps[2], note(3, 1));
    EXPECT_EQ(p.steps[3], (Step{9, 0, StepGate::rest, false, false}));
    EXPECT_EQ(p.steps[4], note(0, 2));
    EXPECT_EQ(p.steps[5], tie(true));
    EXPECT_EQ(p.steps[6], note(10, 1, true));
}

TEST(PatternMidi, DamagedFilesAreRefusedWithTheReadersMessageAndChangeNothing) {
    const std::vector<std::uint8_t> good = patternToMidiFile(everyKind(), 120.0, 0.25);
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 5);
    std::vector<std::uint8_t> notMidi = good;
    notMidi[0] = 'X';
    std::vector<std::uint8_t> badTrackLength = good;
    badTrackLength[21] = 0xFF;  // the track claims more bytes than there are
    const std::vector<std::uint8_t> noNotes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                            'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
    struct Row { const char* name; std::vector<std::uint8_t> bytes; };
    for (const Row& r : {Row{"empty", {}}, Row{"truncated", truncated}, Row{"not MIDI", notMidi},
                         Row{"bad track length", badTrackLength}, Row{"no notes", noNotes}}) {
        SCOPED_TRACE(r.name);
        MidiSong song;
        std::string readerError;
        const bool readable = readMidiFile(r.bytes, song, readerError);
        Pattern p = everyKind();
        std::string error;
        EXPECT_FALSE(patternFromMidiFile(r.bytes, 0.25, p, error));
        EXPECT_EQ(p, everyKind());
        if (readable)
            EXPECT_EQ(error, "The MIDI file has no notes.");
        else
            EXPECT_EQ(error, readerError);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace velk
