#include "presets/factory_presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

std::set<int> differingIds(const Sound& a, const Sound& b) {
    std::set<int> ids;
    for (int id = 0; id < kParamCount; ++id)
        if (std::fabs(a[id] - b[id]) > 1e-12) ids.insert(id);
    return ids;
}

TEST(FactoryPresets, NamesInOrder) {
    const char* names[kFactoryPresetCount] = {
        "01  Liquid Circuit", "02  Warehouse Teeth", "03  Broken Transistor", "04  Deep Current",
        "05  Chrome Echo", "06  Init / Dry", "07  Acid Razor", "08  Concrete Riot",
        "09  Digital Shrapnel", "10  Siren Overdrive", "11  Furnace Bass", "12  Rusted Circuit",
        "13  Sine Breaker", "14  Three-Quarter Riot", "15  BASS Pure Sub", "16  BASS Round",
        "17  BASS Pluck", "18  BASS Glide", "19  BASS Velvet", "20  BASS Dirt",
        "21  MORPH Warehouse Rise", "22  MORPH Razor Motion", "23  SPACE Acid Halo",
        "24  SPACE BASS Orbit"};
    ASSERT_EQ(presets().size(), 24u);
    for (int i = 0; i < kFactoryPresetCount; ++i) EXPECT_STREQ(presets()[i].name, names[i]) << i;
}

TEST(FactoryPresets, FirstIsTheDefaultSound) {
    const Sound defaults = defaultNormalizedSound();
    for (int id = 0; id < kParamCount; ++id) EXPECT_EQ(presets()[0].sound[id], defaults[id]) << id;
}

// Each row changes exactly as many ids from the defaults as its recipe lists, so no
// listed value is lost or equal to its default, and nothing else moves; ids 26..30 never.
TEST(FactoryPresets, RowsDifferFromTheDefaultsOnlyWhereListed) {
    const int listed[kFactoryPresetCount] = {0,  9,  10, 9,  10, 7,  13, 18, 20, 22, 16, 24,
                                             19, 27, 15, 18, 17, 21, 19, 17, 6,  15, 14, 20};
    const Sound defaults = defaultNormalizedSound();
    for (int i = 0; i < kFactoryPresetCount; ++i) {
        SCOPED_TRACE(presets()[i].name);
        const std::set<int> ids = differingIds(presets()[i].sound, defaults);
        EXPECT_EQ(static_cast<int>(ids.size()), listed[i]);
        for (int id = kPitchBend; id <= kBypass; ++id) EXPECT_EQ(ids.count(id), 0u) << id;
    }
}

TEST(FactoryPresets, VariantsDifferFromTheirBasesOnlyWhereListed) {
    struct Row { int variant, base; std::set<int> ids; };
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
        EXPECT_NEAR(toPlain(r.id, presets()[r.preset].sound[r.id]), r.plain, 1e-9 * (1.0 + std::fabs(r.plain)));
    }
}

// Every stored value, listed or default, comes back to the same plain value; stepped
// ids hold whole plain numbers exactly.
TEST(FactoryPresets, EveryValueRoundTripsThroughPlain) {
    for (const FactoryPreset& p : presets()) {
        SCOPED_TRACE(p.name);
        for (int id = 0; id < kParamCount; ++id) {
            const double n = p.sound[id];
            ASSERT_TRUE(n >= 0.0 && n <= 1.0) << id;
            const double plain = toPlain(id, n);
            EXPECT_NEAR(toNormalized(id, plain), n, 1e-12) << id;
            if (soundParams[id].stepCount != 0) {
                EXPECT_EQ(toNormalized(id, plain), n) << id;
            }
        }
    }
}

TEST(FactoryPresets, NoTwoRowsAreTheSameSound) {
    for (int a = 0; a < kFactoryPresetCount; ++a)
        for (int b = a + 1; b < kFactoryPresetCount; ++b)
            EXPECT_FALSE(sameSound(presets()[a].sound, presets()[b].sound)) << a << " " << b;
}

TEST(FactoryPresets, OneTableForEveryThread) {
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&seen, t] { seen[t] = &presets(); });
    for (std::thread& t : threads) t.join();
    for (const void* p : seen) EXPECT_EQ(p, &presets());
}

}  // namespace
}  // namespace velk
