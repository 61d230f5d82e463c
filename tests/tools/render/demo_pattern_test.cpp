/*
 * Checks the demo song as data, with no audio rendered. One walk over the events keeps a running
 * count of sounding notes, up at a note-on and down at a note-off, so the events have to be listed
 * in playing order. The section list is then checked against the song's length.
 */
#include "tools/render/demo_pattern.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk {
namespace {

TEST(DemoPattern, SixteenthsAt130WithAccentsSlidesAndSections) {
    const DemoSong demo = demoSong();
    const MidiSong& song = demo.song;
    ASSERT_EQ(song.tempos.size(), 1u);
    EXPECT_DOUBLE_EQ(song.tempos[0].bpm, 130.0);
    EXPECT_GE(song.lengthBeats, 16.0);  // a few bars

    int accented = 0, plain = 0, overlaps = 0;
    int held = -1;  // the pitch sounding, -1 none
    int heldCount = 0;
    for (const MidiNoteEvent& e : song.events) {
        // Every note starts on the 16th grid; seconds follow 130 BPM.
        if (e.on) {
            // Four steps per beat: 1.25 beats gives 5 and passes, 1.3 gives 5.2 and fails.
            EXPECT_DOUBLE_EQ(e.beats * 4.0, std::round(e.beats * 4.0));
            // Velocities between 0.7 and 0.9 count as neither accented nor plain.
            accented += e.velocity >= 0.9 ? 1 : 0;
            plain += e.velocity <= 0.7 ? 1 : 0;
            if (heldCount > 0 && held != e.pitch) {
                ++overlaps;
            }
            held = e.pitch;
            ++heldCount;
        } else {
            --heldCount;
        }
        EXPECT_NEAR(e.seconds, e.beats * 60.0 / 130.0, 1e-12);
        // Stops at the first note-off that has no earlier note-on to end.
        ASSERT_GE(heldCount, 0);
    }
    EXPECT_EQ(heldCount, 0);
    EXPECT_GT(accented, 8);
    EXPECT_GT(plain, 8);
    EXPECT_GT(overlaps, 4);  // slides: a new note starts while the previous one still sounds

    ASSERT_GE(demo.sections.size(), 3u);
    EXPECT_DOUBLE_EQ(demo.sections.front().startBeat, 0.0);
    for (std::size_t i = 1; i < demo.sections.size(); ++i) {
        EXPECT_GT(demo.sections[i].startBeat, demo.sections[i - 1].startBeat);
        // Only neighbours must differ; a preset may return in a later section.
        EXPECT_NE(demo.sections[i].presetIndex, demo.sections[i - 1].presetIndex);
        EXPECT_GE(demo.sections[i].presetIndex, 0);
        EXPECT_LT(demo.sections[i].presetIndex, 24);
    }
    EXPECT_LT(demo.sections.back().startBeat, song.lengthBeats);
}

}  // namespace
}  // namespace velk
