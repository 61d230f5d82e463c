/*
 * Checks the built-in table of 24 sounds against lists written out by hand. Settings are stored as
 * normalized numbers from 0 to 1, and toPlain converts them where a list gives plain units. The
 * checks overlap on purpose of coverage: one counts how many ids leave their defaults, one
 * compares variants with the row they build on, and one rebuilds each row from the defaults plus
 * its changes. Editing a sound can therefore mean updating several lists here. The tests only read
 * the table, and none needs another to have run first.
 */
#include "presets/factory_presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

// Collects the ids whose normalized values are more than 1e-12 apart, so tiny rounding in a
// conversion does not count as a change. The result is an ordered set: callers take its size, look
// up one id, or compare it with an expected set written in whatever order.
std::set<int> differingIds(const Sound& a, const Sound& b) {
    std::set<int> ids;
    for (int id = 0; id < kParamCount; ++id)
        if (std::fabs(a[id] - b[id]) > 1e-12) ids.insert(id);
    return ids;
}

// A name's position here is the index the other tests use, one less than the number in the title:
// index 5 is "06  Init / Dry". Titles must match character for character, including the two spaces
// after the number.
TEST(FactoryPresets, NamesInOrder) {
    const char* names[kFactoryPresetCount] = {
        "01  Liquid Circuit", "02  Warehouse Teeth", "03  Broken Transistor", "04  Deep Current",
        "05  Chrome Echo", "06  Init / Dry", "07  Acid Razor", "08  Concrete Riot",
        "09  Digital Shrapnel", "10  Siren Overdrive", "11  Furnace Bass", "12  Rusted Circuit",
        "13  Sine Breaker", "14  Three-Quarter Riot", "15  BASS Pure Sub", "16  BASS Round",
        "17  BASS Pluck", "18  BASS Glide", "19  BASS Velvet", "20  BASS Dirt",
        "21  MORPH Warehouse Rise", "22  MORPH Razor Motion", "23  SPACE Acid Halo",
        "24  SPACE BASS Orbit"};
    // ASSERT ends the test on a wrong size, because the loop below would index past the end of a
    // shorter table.
    ASSERT_EQ(presets().size(), 24u);
    for (int i = 0; i < kFactoryPresetCount; ++i) EXPECT_STREQ(presets()[i].name, names[i]) << i;
}

TEST(FactoryPresets, FirstIsTheDefaultSound) {
    // Compared without a tolerance: row 0 must hold the very same doubles, not just values that
    // round to the same plain number.
    const Sound defaults = defaultNormalizedSound();
    for (int id = 0; id < kParamCount; ++id) EXPECT_EQ(presets()[0].sound[id], defaults[id]) << id;
}

// Each row changes exactly as many ids from the defaults as its recipe lists, so no
// listed value is lost or equal to its default, and nothing else moves; ids 26..30 never.
TEST(FactoryPresets, RowsDifferFromTheDefaultsOnlyWhereListed) {
    // Counts by row index, which must stay in step with the change lists in
    // EveryValueMatchesThePresetList. Row 21 has 15, for example: the 13 settings that row 6 also
    // changes, plus morph and spatial width.
    const int listed[kFactoryPresetCount] = {0,  9,  10, 9,  10, 7,  13, 18, 20, 22, 16, 24,
                                             19, 27, 15, 18, 17, 21, 19, 17, 6,  15, 14, 20};
    const Sound defaults = defaultNormalizedSound();
    for (int i = 0; i < kFactoryPresetCount; ++i) {
        SCOPED_TRACE(presets()[i].name);
        const std::set<int> ids = differingIds(presets()[i].sound, defaults);
        EXPECT_EQ(static_cast<int>(ids.size()), listed[i]);
        // Looks at these ids one by one because the count alone could come out right with one of
        // them changed in place of a listed setting.
        for (int id = kPitchBend; id <= kBypass; ++id) EXPECT_EQ(ids.count(id), 0u) << id;
    }
}

TEST(FactoryPresets, VariantsDifferFromTheirBasesOnlyWhereListed) {
    struct Row { int variant, base; std::set<int> ids; };
    // Both numbers are table indices, and each set must match in full, so an extra change fails as
    // surely as a missing one. Row 21 against row 6 lists kCutoff, kEnvelope and kOutput because
    // they go from 370 to 210, from 5.2 to 3.1 and from -13 to -14; resonance is 94 in both and so
    // is left out. Row 20 is compared with the default sound, so its set is its whole change list.
    const Row rows[] = {
        {20, 0, {kCutoff, kResonance, kEnvelope, kDistMix, kMorph, kSpatialWidth}},
        {21, 6, {kCutoff, kEnvelope, kOutput, kMorph, kSpatialWidth}},
        {22, 4, {kMorph, kSpatialWidth, kSpatialPosition, kSpatialDepth}},
        {23, 19, {kOutput, kMorph, kSpatialWidth, kSpatialDepth}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(presets()[r.variant].name);
        EXPECT_EQ(differingIds(presets()[r.variant].sound, presets()[r.base].sound), r.ids);
    }
}

// Addresses settings by id constant, while the full table below finds them by title. Row 1 expects
// 260 under kCutoff here and under "Cutoff" there, so a constant and a title that drift apart make
// one of the two tests fail.
TEST(FactoryPresets, SpotValuesInPlainUnits) {
    struct Row { int preset; int id; double plain; };
    const Row rows[] = {
        {1, kCutoff, 260},         {2, kWaveform, 3},          {2, kBitDepth, 6},
        {5, kCutoff, 1000},        {5, kFilterDrive, 0},       {6, kOutput, -13},
        {7, kReverbModel, 2},      {7, kReverbDecay, 0.8},     {8, kDelaySync, 7},
        {8, kDelayHighCut, 4800},  {9, kTranspose, 12},        {9, kSlideMode, 2},
        {9, kReverbHighCut, 8500}, {11, kDelayModRate, 0.7},   {13, kReverbModDepth, 18},
        {14, kAmpMode, 1},         {14, kAmpSustain, 100},     {14, kOctave, -1},
        {16, kSlideMode, 0},       {18, kAmpAttack, 130},      {22, kSpatialPosition, -15},
        {23, kOutput, -9},         {23, kSpatialDepth, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << presets()[r.preset].name << " id " << r.id);
        // The tolerance grows with the value: 1e-9 for a plain 0, about 8.5e-6 for 8500. Large
        // values carry larger rounding errors, so one fixed limit would not suit both ends.
        EXPECT_NEAR(toPlain(r.id, presets()[r.preset].sound[r.id]), r.plain, 1e-9 * (1.0 + std::fabs(r.plain)));
    }
}

// The whole table in plain units, titles and values as the preset list gives them:
// every listed value is where it belongs and every other id sits at its default.
TEST(FactoryPresets, EveryValueMatchesThePresetList) {
    struct Change { const char* title; double plain; };
    struct Row { int preset; std::vector<Change> changes; };
    // Changes may stand in any order within a row, but a title belongs there once, since a later
    // entry would overwrite an earlier one. Row 0 is empty because all its settings are defaults.
    const Row rows[] = {
        {0, {}},
        {1, {{"Cutoff", 260}, {"Resonance", 91}, {"Envelope", 4.6}, {"Decay", 165},
              {"Filter drive", 10}, {"Distortion drive", 26}, {"Distortion dry/wet", 57},
              {"Delay dry/wet", 13}, {"Reverb dry/wet", 6}}},
        {2, {{"Waveform", 3}, {"Cutoff", 680}, {"Resonance", 69}, {"Bit depth", 6},
              {"Rate reduction", 11}, {"Crusher dry/wet", 65}, {"Distortion dry/wet", 32},
              {"Delay sync", 4}, {"Delay dry/wet", 22}, {"Reverb dry/wet", 12}}},
        {3, {{"Waveform", 3}, {"Sub oscillator", 38}, {"Cutoff", 140}, {"Resonance", 55},
              {"Envelope", 2.7}, {"Decay", 390}, {"Distortion dry/wet", 12}, {"Delay dry/wet", 8},
              {"Reverb dry/wet", 7}}},
        {4, {{"Cutoff", 800}, {"Resonance", 84}, {"Envelope", 3.8}, {"Decay", 470}, {"Glide", 95},
              {"Distortion dry/wet", 16}, {"Delay feedback", 56}, {"Delay dry/wet", 35},
              {"Reverb size", 72}, {"Reverb dry/wet", 25}}},
        {5, {{"Cutoff", 1000}, {"Resonance", 55}, {"Envelope", 3}, {"Filter drive", 0},
              {"Distortion dry/wet", 0}, {"Delay dry/wet", 0}, {"Reverb dry/wet", 0}}},
        {6, {{"Cutoff", 370}, {"Resonance", 94}, {"Envelope", 5.2}, {"Decay", 125}, {"Accent", 92},
              {"Filter drive", 13}, {"Distortion drive", 31}, {"Distortion tone", 9200},
              {"Distortion dry/wet", 72}, {"Delay sync", 4}, {"Delay dry/wet", 15},
              {"Reverb dry/wet", 5}, {"Output", -13}}},
        {7, {{"Waveform", 3}, {"Sub oscillator", 23}, {"Cutoff", 480}, {"Resonance", 83},
              {"Envelope", 4.8}, {"Decay", 190}, {"Filter drive", 16}, {"Bit depth", 7},
              {"Rate reduction", 6}, {"Crusher dry/wet", 38}, {"Distortion drive", 34},
              {"Distortion dry/wet", 82}, {"Delay dry/wet", 12}, {"Output", -14}, {"Delay filters", 1},
              {"Delay saturation", 6}, {"Reverb model", 2}, {"Reverb decay", 0.8}}},
        {8, {{"Waveform", 1}, {"Cutoff", 1350}, {"Resonance", 76}, {"Envelope", 2.8}, {"Decay", 100},
              {"Bit depth", 5}, {"Rate reduction", 18}, {"Crusher dry/wet", 78},
              {"Distortion drive", 25}, {"Distortion dry/wet", 62}, {"Delay sync", 7},
              {"Delay feedback", 49}, {"Delay dry/wet", 27}, {"Reverb dry/wet", 9}, {"Output", -14},
              {"Delay stereo width", 150}, {"Delay filters", 1}, {"Delay low cut", 450},
              {"Delay high cut", 4800}, {"Reverb decay", 1.2}}},
        {9, {{"Waveform", 2}, {"Transpose", 12}, {"Cutoff", 1900}, {"Resonance", 72}, {"Envelope", 4},
              {"Decay", 580}, {"Glide", 180}, {"Slide mode", 2}, {"Filter drive", 18},
              {"Distortion drive", 36}, {"Distortion dry/wet", 90}, {"Delay feedback", 58},
              {"Delay dry/wet", 30}, {"Reverb dry/wet", 19}, {"Delay long sync", 2},
              {"Delay ducking", 45}, {"Delay modulation depth", 3}, {"Reverb model", 1},
              {"Reverb pre-delay", 28}, {"Reverb decay", 4.2}, {"Reverb low cut", 320},
              {"Reverb high cut", 8500}}},
        {10, {{"Waveform", 3}, {"Sub oscillator", 48}, {"Cutoff", 125}, {"Resonance", 61},
              {"Envelope", 3.1}, {"Decay", 220}, {"Filter drive", 15}, {"Bit depth", 9},
              {"Crusher dry/wet", 18}, {"Distortion drive", 32}, {"Distortion tone", 3300},
              {"Distortion dry/wet", 85}, {"Delay sync", 4}, {"Delay dry/wet", 6},
              {"Reverb dry/wet", 4}, {"Output", -14}}},
        {11, {{"Waveform", 1}, {"Cutoff", 310}, {"Resonance", 97}, {"Envelope", 5.5}, {"Decay", 260},
              {"Accent", 100}, {"Filter drive", 12}, {"Bit depth", 7}, {"Rate reduction", 8},
              {"Crusher dry/wet", 45}, {"Distortion drive", 30}, {"Distortion dry/wet", 62},
              {"Delay sync", 5}, {"Delay feedback", 48}, {"Delay dry/wet", 21}, {"Reverb dry/wet", 12},
              {"Output", -14}, {"Delay filters", 1}, {"Delay saturation", 9},
              {"Delay modulation depth", 1.8}, {"Delay modulation rate", 0.7}, {"Reverb model", 2},
              {"Reverb decay", 1.6}, {"Reverb diffusion", 83}}},
        {12, {{"Waveform", 2}, {"Sub oscillator", 30}, {"Cutoff", 680}, {"Resonance", 35},
              {"Envelope", 2.1}, {"Decay", 160}, {"Filter drive", 18}, {"Bit depth", 6},
              {"Crusher dry/wet", 28}, {"Distortion drive", 36}, {"Distortion dry/wet", 100},
              {"Delay sync", 4}, {"Delay dry/wet", 15}, {"Reverb dry/wet", 8}, {"Delay ping-pong", 65},
              {"Delay modulation depth", 2.2}, {"Delay modulation rate", 1.2}, {"Reverb decay", 0.7},
              {"Reverb early reflections", 30}}},
        {13, {{"Cutoff", 520}, {"Resonance", 90}, {"Envelope", 4.8}, {"Decay", 310}, {"Accent", 90},
              {"Filter drive", 14}, {"Distortion drive", 30}, {"Distortion dry/wet", 76},
              {"Delay feedback", 64}, {"Delay dry/wet", 36}, {"Reverb dry/wet", 17}, {"Output", -14},
              {"Delay long sync", 2}, {"Delay stereo width", 160}, {"Delay filters", 1},
              {"Delay low cut", 230}, {"Delay high cut", 6200}, {"Delay ducking", 55},
              {"Delay duck release", 280}, {"Reverb model", 1}, {"Reverb pre-delay", 35},
              {"Reverb decay", 3.4}, {"Reverb diffusion", 75}, {"Reverb stereo width", 145},
              {"Reverb low cut", 380}, {"Reverb high cut", 7800}, {"Reverb modulation depth", 18}}},
        {14, {{"Waveform", 2}, {"Cutoff", 1800}, {"Resonance", 0}, {"Envelope", 0}, {"Accent", 0},
              {"Filter drive", 0}, {"Release", 120}, {"Distortion dry/wet", 0}, {"Delay dry/wet", 0},
              {"Reverb dry/wet", 0}, {"Output", -7}, {"Octave", -1}, {"Amp attack", 6},
              {"Amp sustain", 100}, {"Amp envelope mode", 1}}},
        {15, {{"Waveform", 2}, {"Cutoff", 700}, {"Resonance", 8}, {"Envelope", 0}, {"Accent", 0},
              {"Filter drive", 0}, {"Release", 160}, {"Distortion drive", 12},
              {"Distortion tone", 1500}, {"Distortion dry/wet", 12}, {"Delay dry/wet", 0},
              {"Reverb dry/wet", 0}, {"Output", -6}, {"Octave", -1}, {"Amp attack", 10},
              {"Amp decay", 280}, {"Amp sustain", 80}, {"Amp envelope mode", 1}}},
        {16, {{"Waveform", 2}, {"Sub oscillator", 24}, {"Cutoff", 900}, {"Resonance", 0},
              {"Envelope", 0}, {"Accent", 0}, {"Slide mode", 0}, {"Filter drive", 0}, {"Release", 70},
              {"Distortion dry/wet", 0}, {"Delay dry/wet", 0}, {"Reverb dry/wet", 0}, {"Output", -6},
              {"Amp attack", 3}, {"Amp decay", 300}, {"Amp sustain", 0}, {"Amp envelope mode", 1}}},
        {17, {{"Waveform", 2}, {"Cutoff", 850}, {"Resonance", 12}, {"Envelope", 0}, {"Accent", 0},
              {"Glide", 140}, {"Filter drive", 0}, {"Release", 180}, {"Distortion drive", 9},
              {"Distortion dry/wet", 14}, {"Delay sync", 2}, {"Delay dry/wet", 7},
              {"Reverb dry/wet", 0}, {"Output", -6}, {"Delay filters", 1}, {"Delay low cut", 250},
              {"Octave", -1}, {"Amp attack", 5}, {"Amp decay", 210}, {"Amp sustain", 85},
              {"Amp envelope mode", 1}}},
        {18, {{"Waveform", 2}, {"Cutoff", 1300}, {"Resonance", 0}, {"Envelope", 0}, {"Accent", 0},
              {"Filter drive", 0}, {"Release", 420}, {"Distortion dry/wet", 0}, {"Delay dry/wet", 0},
              {"Reverb dry/wet", 6}, {"Output", -5}, {"Reverb decay", 1.6}, {"Reverb low cut", 240},
              {"Reverb high cut", 2500}, {"Octave", -1}, {"Amp attack", 130}, {"Amp decay", 500},
              {"Amp sustain", 68}, {"Amp envelope mode", 1}}},
        {19, {{"Waveform", 2}, {"Cutoff", 620}, {"Resonance", 16}, {"Envelope", 0}, {"Accent", 0},
              {"Filter drive", 8}, {"Release", 95}, {"Distortion drive", 22},
              {"Distortion tone", 1800}, {"Distortion dry/wet", 60}, {"Delay dry/wet", 0},
              {"Reverb dry/wet", 0}, {"Output", -7}, {"Octave", -1}, {"Amp attack", 4},
              {"Amp sustain", 75}, {"Amp envelope mode", 1}}},
        {20, {{"Cutoff", 150}, {"Resonance", 65}, {"Envelope", 2.5}, {"Distortion dry/wet", 10},
              {"MORPH", 25}, {"Spatial width", 140}}},
        {21, {{"Cutoff", 210}, {"Resonance", 94}, {"Envelope", 3.1}, {"Decay", 125}, {"Accent", 92},
              {"Filter drive", 13}, {"Distortion drive", 31}, {"Distortion tone", 9200},
              {"Distortion dry/wet", 72}, {"Delay sync", 4}, {"Delay dry/wet", 15},
              {"Reverb dry/wet", 5}, {"Output", -14}, {"MORPH", 45}, {"Spatial width", 165}}},
        {22, {{"Cutoff", 800}, {"Resonance", 84}, {"Envelope", 3.8}, {"Decay", 470}, {"Glide", 95},
              {"Distortion dry/wet", 16}, {"Delay feedback", 56}, {"Delay dry/wet", 35},
              {"Reverb size", 72}, {"Reverb dry/wet", 25}, {"MORPH", 18}, {"Spatial width", 175},
              {"Spatial position", -15}, {"Spatial depth", 35}}},
        {23, {{"Waveform", 2}, {"Cutoff", 620}, {"Resonance", 16}, {"Envelope", 0}, {"Accent", 0},
              {"Filter drive", 8}, {"Release", 95}, {"Distortion drive", 22},
              {"Distortion tone", 1800}, {"Distortion dry/wet", 60}, {"Delay dry/wet", 0},
              {"Reverb dry/wet", 0}, {"Output", -9}, {"Octave", -1}, {"Amp attack", 4},
              {"Amp sustain", 75}, {"Amp envelope mode", 1}, {"MORPH", 20}, {"Spatial width", 170},
              {"Spatial depth", 12}}},
    };
    // Searches the titles in turn and returns the first match, or -1 if there is none. Building a
    // std::string makes == compare the text instead of two pointers, so case, spaces and hyphens
    // must all agree.
    auto idOf = [](const char* title) {
        for (int id = 0; id < kParamCount; ++id)
            if (std::string(soundParams[id].title) == title) return id;
        return -1;
    };
    // If kFactoryPresetCount grows without a new row here, the test stops instead of leaving a
    // preset unchecked.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kFactoryPresetCount));
    for (const Row& r : rows) {
        SCOPED_TRACE(presets()[r.preset].name);
        double want[kParamCount];
        // Fills in the default of each id first, so the changes below only need to replace some of
        // them. For row 5 the list supplies seven values, such as cutoff 1000, and the remaining
        // ids keep their defaults.
        for (int id = 0; id < kParamCount; ++id) want[id] = soundParams[id].defaultPlain;
        for (const Change& c : r.changes) {
            const int id = idOf(c.title);
            // Has to stop the test before the write below: an unknown title gives -1, which would
            // write in front of the array.
            ASSERT_GE(id, 0) << c.title;
            want[id] = c.plain;
        }
        for (int id = 0; id < kParamCount; ++id) {
            // Nested inside the preset's trace, so a failure shows both the preset name and the
            // parameter title.
            SCOPED_TRACE(soundParams[id].title);
            const double n = presets()[r.preset].sound[id];
            EXPECT_NEAR(toPlain(id, n), want[id], 1e-9 * (1.0 + std::fabs(want[id])));
        }
    }
}

// Every stored value, listed or default, comes back to the same plain value; stepped
// ids hold whole plain numbers exactly.
TEST(FactoryPresets, EveryValueRoundTripsThroughPlain) {
    for (const FactoryPreset& p : presets()) {
        SCOPED_TRACE(p.name);
        for (int id = 0; id < kParamCount; ++id) {
            const double n = p.sound[id];
            // Both ends of the range are allowed, while NaN fails because its comparisons are
            // false. A bad value ends the test before it reaches the conversions.
            ASSERT_TRUE(n >= 0.0 && n <= 1.0) << id;
            const double plain = toPlain(id, n);
            EXPECT_NEAR(toNormalized(id, plain), n, 1e-12) << id;
            // Stepped settings get a second, stricter check: the way back must give the identical
            // double, where the others may be off by up to 1e-12.
            if (soundParams[id].stepCount != 0) {
                EXPECT_EQ(toNormalized(id, plain), n) << id;
            }
        }
    }
}

TEST(FactoryPresets, NoTwoRowsAreTheSameSound) {
    // Starting b at a + 1 tests each pair once and never a row against itself: 24 rows make 24 *
    // 23 / 2 = 276 pairs.
    for (int a = 0; a < kFactoryPresetCount; ++a)
        for (int b = a + 1; b < kFactoryPresetCount; ++b)
            EXPECT_FALSE(sameSound(presets()[a].sound, presets()[b].sound)) << a << " " << b;
}

TEST(FactoryPresets, OneTableForEveryThread) {
    // Sized before the threads start, so no element moves while they run. Each thread writes only
    // its own slot and needs no lock.
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while earlier threads may still
    // be running.
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&seen, t] { seen[t] = &presets(); });
    // The joins must come before seen is read: they guarantee that each thread's write has
    // happened and is visible here.
    for (std::thread& t : threads) t.join();
    for (const void* p : seen) EXPECT_EQ(p, &presets());
}

}  // namespace
}  // namespace velk
