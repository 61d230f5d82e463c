#include "tools/render/midi_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pattern/midi_file.h"
#include "tools/render/timeline.h"

namespace velk {
namespace {

// The sequencer's notes, written and read back, land on the samples they were
// played at, with their velocities; a slid note ends after the next one starts.
TEST(MidiWriter, NotesComeBackOnTheirSamples) {
    struct Row { double rate, bpm; };
    for (Row r : {Row{48000, 120}, Row{44100, 120}, Row{48000, 174}, Row{96000, 250}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.bpm << " BPM");
        const std::vector<TimedNote> played = {
            {0, 36, 1.0, true},      {3001, 36, 0.0, false},  {6000, 43, 88.0 / 127.0, true},
            {6000, 36, 0.0, false},  // a slide: on first, then off, at one sample
            {9000, 43, 0.0, false},  {12345, 50, 88.0 / 127.0, true}, {20000, 50, 0.0, false}};
        const double lengthBeats = 4.0;
        const auto bytes = encodeMidiFile(played, r.rate, r.bpm, lengthBeats);
        MidiSong song;
        std::string error;
        ASSERT_TRUE(readMidiFile(bytes, song, error)) << error;
        Timeline timeline;
        ASSERT_TRUE(makeTimeline(song, {}, r.bpm, r.rate, 0.0, timeline, error)) << error;
        ASSERT_EQ(timeline.notes.size(), played.size());
        EXPECT_EQ(timeline.songSamples, std::llround(lengthBeats * 60.0 / r.bpm * r.rate));
        // Read back in time order, the slide's note-off after the note-on it overlaps.
        const std::vector<std::pair<std::int64_t, bool>> want = {{0, true},     {3001, false}, {6000, true},
                                                                 {6000, false}, {9000, false}, {12345, true},
                                                                 {20000, false}};
        for (std::size_t i = 0; i < played.size(); ++i) {
            SCOPED_TRACE(i);
            const TimedNote& n = timeline.notes[i];
            EXPECT_EQ(n.on, want[i].second);
            // Every tick here is shorter than a sample; the slide's note-off is a tick late.
            EXPECT_NEAR(static_cast<double>(n.sample), static_cast<double>(want[i].first), i == 3 ? 1.0 : 0.0);
            if (n.on) {
                EXPECT_EQ(static_cast<float>(n.velocity), static_cast<float>(played[i].velocity));
            }
        }
        EXPECT_EQ(timeline.notes[2].pitch, 43);
        EXPECT_EQ(timeline.notes[3].pitch, 36);
    }
}

}  // namespace
}  // namespace velk
