#include "tools/render/timeline.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/render/block_sizer.h"
#include "tools/render/level_meter.h"

namespace velk {
namespace {

MidiSong twoNoteSong() {
    // 120 BPM for 2 beats (1 s), then 60 BPM.
    MidiSong song;
    song.tempos = {{0.0, 0.0, 120.0}, {1.0, 2.0, 60.0}};
    song.events = {{0.5, 1.0, 0, 40, 0.8, true}, {2.0, 3.0, 0, 40, 0.0, false}};
    song.lengthBeats = 4.0;
    song.lengthSeconds = 3.0;
    return song;
}

TEST(Timeline, PlacesNotesAndSectionsOnTheFilesTempoMap) {
    Timeline t;
    std::string error;
    ASSERT_TRUE(makeTimeline(twoNoteSong(), {{0.0, 3}, {3.0, 5}}, std::nullopt, 1000.0, 0.25, t,
                             error));
    ASSERT_EQ(t.notes.size(), 2u);
    EXPECT_EQ(t.notes[0].sample, 500);   // 0.5 s at 1000 Hz
    EXPECT_EQ(t.notes[1].sample, 2000);  // beat 3 = 1 s + 1 beat at 60 BPM
    EXPECT_TRUE(t.notes[0].on);
    EXPECT_DOUBLE_EQ(t.notes[0].velocity, 0.8);
    ASSERT_EQ(t.soundChanges.size(), 2u);
    EXPECT_EQ(t.soundChanges[1].sample, 2000);
    EXPECT_EQ(t.soundChanges[1].soundIndex, 5);
    EXPECT_EQ(t.songSamples, 3000);
    EXPECT_EQ(t.totalSamples, 3250);
    EXPECT_DOUBLE_EQ(t.beatsAt(1500), 2.5);  // 1 s = beat 2, then 0.5 s at 1 beat/s
    EXPECT_DOUBLE_EQ(t.tempoAt(500), 120.0);
    EXPECT_DOUBLE_EQ(t.tempoAt(1500), 60.0);
}

// The renderer ends a block at each of these samples: the first of the new tempo.
TEST(Timeline, TempoChangesAreTheFirstSamplesOfEachNewTempo) {
    Timeline t;
    std::string error;
    ASSERT_TRUE(makeTimeline(twoNoteSong(), {}, std::nullopt, 1000.0, 0.25, t, error));
    EXPECT_EQ(t.tempoChanges, std::vector<std::int64_t>{1000});  // 1 s at 1000 Hz
    EXPECT_DOUBLE_EQ(t.tempoAt(999), 120.0);
    EXPECT_DOUBLE_EQ(t.tempoAt(1000), 60.0);
    // A fixed tempo has no changes; nor has a change the render never reaches.
    ASSERT_TRUE(makeTimeline(twoNoteSong(), {}, 90.0, 1000.0, 0.0, t, error));
    EXPECT_TRUE(t.tempoChanges.empty());
    MidiSong late = twoNoteSong();
    late.tempos.push_back({30.0, 32.0, 100.0});
    ASSERT_TRUE(makeTimeline(late, {}, std::nullopt, 1000.0, 0.0, t, error));
    EXPECT_EQ(t.tempoChanges, std::vector<std::int64_t>{1000});
}

// Times whose product with the rate rounds either way still give the sample where
// tempoAtSeconds first answers the new tempo.
TEST(Timeline, FirstSampleAtOrAfterAgreesWithTheTempoLookup) {
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (double seconds : {0.1, 1.0 / 3.0, 0.7, 61.0 / 96.0 * 0.5, 2.9999999999, 12345.678}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << seconds << " s");
            const std::vector<TempoPoint> map{{0.0, 0.0, 120.0}, {seconds, seconds * 2.0, 77.0}};
            const std::int64_t at = firstSampleAtOrAfter(seconds, rate);
            EXPECT_DOUBLE_EQ(tempoAtSeconds(map, static_cast<double>(at) / rate), 77.0);
            EXPECT_DOUBLE_EQ(tempoAtSeconds(map, static_cast<double>(at - 1) / rate), 120.0);
        }
    }
}

TEST(Timeline, AFixedTempoRetimesTheBeats) {
    Timeline t;
    std::string error;
    ASSERT_TRUE(makeTimeline(twoNoteSong(), {{3.0, 1}}, 240.0, 1000.0, 0.0, t, error));
    EXPECT_EQ(t.notes[0].sample, 250);   // beat 1 at 4 beats/s
    EXPECT_EQ(t.notes[1].sample, 750);
    EXPECT_EQ(t.soundChanges[0].sample, 750);
    EXPECT_EQ(t.totalSamples, 1000);     // 4 beats
    EXPECT_DOUBLE_EQ(t.tempoAt(900), 240.0);
    EXPECT_DOUBLE_EQ(t.beatsAt(500), 2.0);
}

TEST(Timeline, RefusesRendersLongerThanAnHour) {
    MidiSong song = twoNoteSong();
    song.lengthSeconds = 3599.0;
    Timeline t;
    std::string error;
    EXPECT_TRUE(makeTimeline(song, {}, std::nullopt, 8000.0, 1.0, t, error));
    EXPECT_FALSE(makeTimeline(song, {}, std::nullopt, 8000.0, 1.5, t, error));
    EXPECT_NE(error.find("hour"), std::string::npos);
}

TEST(BlockSizer, FixedOrSeededWithinRange) {
    BlockSizer fixed(64);
    EXPECT_EQ(fixed.next(), 64);
    EXPECT_EQ(fixed.next(), 64);
    BlockSizer a(7, 1024), b(7, 1024), c(8, 1024);
    std::set<int> seen;
    bool differs = false;
    for (int i = 0; i < 2000; ++i) {
        const int n = a.next();
        ASSERT_EQ(n, b.next());
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 1024);
        differs = differs || n != c.next();
        seen.insert(n);
    }
    EXPECT_TRUE(differs);
    EXPECT_GT(seen.size(), 500u);  // 2000 draws from 1024 values cover most of them
}

TEST(LevelMeter, PeakAndRmsInDecibels) {
    LevelMeter m;
    EXPECT_EQ(m.peakDb(), -std::numeric_limits<double>::infinity());
    for (double s : {0.5, -0.5, 0.5, -0.5}) {
        m.add(s);
    }
    EXPECT_NEAR(m.peakDb(), -6.020599913, 1e-9);  // 20 log10(0.5)
    EXPECT_NEAR(m.rmsDb(), -6.020599913, 1e-9);   // a square wave's RMS equals its peak
    m.add(-1.0);
    EXPECT_DOUBLE_EQ(m.peakDb(), 0.0);
    EXPECT_NEAR(m.rms(), std::sqrt(2.0 / 5.0), 1e-15);  // (4 * 0.25 + 1) / 5
}

}  // namespace
}  // namespace velk
