/*
 * Builds the table of factory presets from short recipes, each listing just the values that differ
 * from the default sound. On the first call of presets(), buildTable hands each recipe to build,
 * which copies the defaults, converts the listed plain values to normalized ones and stores them
 * by parameter id. The finished table is kept in a function-local static, and later calls return a
 * reference to it. A change to a parameter's default or to its conversion therefore alters the
 * presets too, although no number here changes.
 */
#include "presets/factory_presets.h"

#include <initializer_list>

namespace velk {
namespace {

// One changed value, in the parameter's own plain unit (choices and switches by index).
struct PlainValue {
    // Also the index of the value in Sound, so it must be a valid position there; build does not
    // check it.
    ParamId id;
    // Passed to toNormalized together with the id, which gives the number its meaning: 260 for
    // kCutoff is a value in that parameter's unit, while 3 for kWaveform picks a choice. Negative
    // values occur as well, such as -1 for kOctave.
    double plain;
};

// Exists only while the table is being built. The initializer_list does not own its entries; they
// live as long as the recipes array in buildTable, so a recipe must not be stored or returned
// beyond that function.
struct PresetRecipe {
    // The pointer itself ends up in the finished preset without a copy of the text, so it must
    // point to something that outlives the table, as a string literal does.
    const char* name;
    std::initializer_list<PlainValue> changes;  // everything else stays at its default
};

// Makes one complete sound from a recipe. The order of the changes does not matter unless an id is
// listed twice, in which case the last value wins. An empty list, as in "01  Liquid Circuit",
// gives exactly the defaults.
FactoryPreset build(const PresetRecipe& recipe) {
    // Starting from the full default sound gives every parameter a value, so a recipe has to name
    // only what it changes.
    FactoryPreset preset{recipe.name, defaultNormalizedSound()};
    // The sound holds normalized values, so a plain number must be converted before it is stored:
    // 260 for kCutoff written directly would be far outside the 0 to 1 range.
    for (const PlainValue& change : recipe.changes)
        preset.sound[static_cast<std::size_t>(change.id)] = toNormalized(change.id, change.plain);
    return preset;
}

// Position in the array is the preset's index, one less than the number in its name: index 6 is
// "07  Acid Razor". Adding a preset means raising kFactoryPresetCount. One recipe too many does
// not compile, but one too few compiles and leaves a last entry with a null name. Names should
// stay distinct, because the preset file tool derives its file names from them and a second file
// of the same name would replace the first. The header's promise that ids 26..30 keep their
// defaults holds only while no recipe lists them.
std::array<FactoryPreset, kFactoryPresetCount> buildTable() {
    // 20 to 23 are variants of 0, 6, 4 and 19; each list is the complete difference from
    // the defaults, so a variant repeats its base's changes.
    const PresetRecipe recipes[kFactoryPresetCount] = {
        {"01  Liquid Circuit", {}},
        {"02  Warehouse Teeth",
         {{kCutoff, 260}, {kResonance, 91}, {kEnvelope, 4.6}, {kDecay, 165}, {kFilterDrive, 10},
          {kDistDrive, 26}, {kDistMix, 57}, {kDelayMix, 13}, {kReverbMix, 6}}},
        {"03  Broken Transistor",
         {{kWaveform, 3}, {kCutoff, 680}, {kResonance, 69}, {kBitDepth, 6}, {kRateReduction, 11},
          {kCrusherMix, 65}, {kDistMix, 32}, {kDelaySync, 4}, {kDelayMix, 22}, {kReverbMix, 12}}},
        {"04  Deep Current",
         {{kWaveform, 3}, {kSubOsc, 38}, {kCutoff, 140}, {kResonance, 55}, {kEnvelope, 2.7},
          {kDecay, 390}, {kDistMix, 12}, {kDelayMix, 8}, {kReverbMix, 7}}},
        {"05  Chrome Echo",
         {{kCutoff, 800}, {kResonance, 84}, {kEnvelope, 3.8}, {kDecay, 470}, {kGlide, 95},
          {kDistMix, 16}, {kDelayFeedback, 56}, {kDelayMix, 35}, {kReverbSize, 72}, {kReverbMix, 25}}},
        {"06  Init / Dry",
         {{kCutoff, 1000}, {kResonance, 55}, {kEnvelope, 3}, {kFilterDrive, 0}, {kDistMix, 0},
          {kDelayMix, 0}, {kReverbMix, 0}}},
        {"07  Acid Razor",
         {{kCutoff, 370}, {kResonance, 94}, {kEnvelope, 5.2}, {kDecay, 125}, {kAccent, 92},
          {kFilterDrive, 13}, {kDistDrive, 31}, {kDistTone, 9200}, {kDistMix, 72}, {kDelaySync, 4},
          {kDelayMix, 15}, {kReverbMix, 5}, {kOutput, -13}}},
        {"08  Concrete Riot",
         {{kWaveform, 3}, {kSubOsc, 23}, {kCutoff, 480}, {kResonance, 83}, {kEnvelope, 4.8},
          {kDecay, 190}, {kFilterDrive, 16}, {kBitDepth, 7}, {kRateReduction, 6}, {kCrusherMix, 38},
          {kDistDrive, 34}, {kDistMix, 82}, {kDelayMix, 12}, {kOutput, -14}, {kDelayFilters, 1},
          {kDelaySaturation, 6}, {kReverbModel, 2}, {kReverbDecay, 0.8}}},
        {"09  Digital Shrapnel",
         {{kWaveform, 1}, {kCutoff, 1350}, {kResonance, 76}, {kEnvelope, 2.8}, {kDecay, 100},
          {kBitDepth, 5}, {kRateReduction, 18}, {kCrusherMix, 78}, {kDistDrive, 25}, {kDistMix, 62},
          {kDelaySync, 7}, {kDelayFeedback, 49}, {kDelayMix, 27}, {kReverbMix, 9}, {kOutput, -14},
          {kDelayWidth, 150}, {kDelayFilters, 1}, {kDelayLowCut, 450}, {kDelayHighCut, 4800},
          {kReverbDecay, 1.2}}},
        {"10  Siren Overdrive",
         {{kWaveform, 2}, {kTranspose, 12}, {kCutoff, 1900}, {kResonance, 72}, {kEnvelope, 4},
          {kDecay, 580}, {kGlide, 180}, {kSlideMode, 2}, {kFilterDrive, 18}, {kDistDrive, 36},
          {kDistMix, 90}, {kDelayFeedback, 58}, {kDelayMix, 30}, {kReverbMix, 19},
          {kDelayLongSync, 2}, {kDelayDucking, 45}, {kDelayModDepth, 3}, {kReverbModel, 1},
          {kReverbPreDelay, 28}, {kReverbDecay, 4.2}, {kReverbLowCut, 320}, {kReverbHighCut, 8500}}},
        {"11  Furnace Bass",
         {{kWaveform, 3}, {kSubOsc, 48}, {kCutoff, 125}, {kResonance, 61}, {kEnvelope, 3.1},
          {kDecay, 220}, {kFilterDrive, 15}, {kBitDepth, 9}, {kCrusherMix, 18}, {kDistDrive, 32},
          {kDistTone, 3300}, {kDistMix, 85}, {kDelaySync, 4}, {kDelayMix, 6}, {kReverbMix, 4},
          {kOutput, -14}}},
        {"12  Rusted Circuit",
         {{kWaveform, 1}, {kCutoff, 310}, {kResonance, 97}, {kEnvelope, 5.5}, {kDecay, 260},
          {kAccent, 100}, {kFilterDrive, 12}, {kBitDepth, 7}, {kRateReduction, 8}, {kCrusherMix, 45},
          {kDistDrive, 30}, {kDistMix, 62}, {kDelaySync, 5}, {kDelayFeedback, 48}, {kDelayMix, 21},
          {kReverbMix, 12}, {kOutput, -14}, {kDelayFilters, 1}, {kDelaySaturation, 9},
          {kDelayModDepth, 1.8}, {kDelayModRate, 0.7}, {kReverbModel, 2}, {kReverbDecay, 1.6},
          {kReverbDiffusion, 83}}},
        {"13  Sine Breaker",
         {{kWaveform, 2}, {kSubOsc, 30}, {kCutoff, 680}, {kResonance, 35}, {kEnvelope, 2.1},
          {kDecay, 160}, {kFilterDrive, 18}, {kBitDepth, 6}, {kCrusherMix, 28}, {kDistDrive, 36},
          {kDistMix, 100}, {kDelaySync, 4}, {kDelayMix, 15}, {kReverbMix, 8}, {kDelayPingPong, 65},
          {kDelayModDepth, 2.2}, {kDelayModRate, 1.2}, {kReverbDecay, 0.7}, {kReverbEarly, 30}}},
        {"14  Three-Quarter Riot",
         {{kCutoff, 520}, {kResonance, 90}, {kEnvelope, 4.8}, {kDecay, 310}, {kAccent, 90},
          {kFilterDrive, 14}, {kDistDrive, 30}, {kDistMix, 76}, {kDelayFeedback, 64}, {kDelayMix, 36},
          {kReverbMix, 17}, {kOutput, -14}, {kDelayLongSync, 2}, {kDelayWidth, 160},
          {kDelayFilters, 1}, {kDelayLowCut, 230}, {kDelayHighCut, 6200}, {kDelayDucking, 55},
          {kDelayDuckRelease, 280}, {kReverbModel, 1}, {kReverbPreDelay, 35}, {kReverbDecay, 3.4},
          {kReverbDiffusion, 75}, {kReverbWidth, 145}, {kReverbLowCut, 380}, {kReverbHighCut, 7800},
          {kReverbModDepth, 18}}},
        {"15  BASS Pure Sub",
         {{kWaveform, 2}, {kCutoff, 1800}, {kResonance, 0}, {kEnvelope, 0}, {kAccent, 0},
          {kFilterDrive, 0}, {kRelease, 120}, {kDistMix, 0}, {kDelayMix, 0}, {kReverbMix, 0},
          {kOutput, -7}, {kOctave, -1}, {kAmpAttack, 6}, {kAmpSustain, 100}, {kAmpMode, 1}}},
        {"16  BASS Round",
         {{kWaveform, 2}, {kCutoff, 700}, {kResonance, 8}, {kEnvelope, 0}, {kAccent, 0},
          {kFilterDrive, 0}, {kRelease, 160}, {kDistDrive, 12}, {kDistTone, 1500}, {kDistMix, 12},
          {kDelayMix, 0}, {kReverbMix, 0}, {kOutput, -6}, {kOctave, -1}, {kAmpAttack, 10},
          {kAmpDecay, 280}, {kAmpSustain, 80}, {kAmpMode, 1}}},
        {"17  BASS Pluck",
         {{kWaveform, 2}, {kSubOsc, 24}, {kCutoff, 900}, {kResonance, 0}, {kEnvelope, 0},
          {kAccent, 0}, {kSlideMode, 0}, {kFilterDrive, 0}, {kRelease, 70}, {kDistMix, 0},
          {kDelayMix, 0}, {kReverbMix, 0}, {kOutput, -6}, {kAmpAttack, 3}, {kAmpDecay, 300},
          {kAmpSustain, 0}, {kAmpMode, 1}}},
        {"18  BASS Glide",
         {{kWaveform, 2}, {kCutoff, 850}, {kResonance, 12}, {kEnvelope, 0}, {kAccent, 0},
          {kGlide, 140}, {kFilterDrive, 0}, {kRelease, 180}, {kDistDrive, 9}, {kDistMix, 14},
          {kDelaySync, 2}, {kDelayMix, 7}, {kReverbMix, 0}, {kOutput, -6}, {kDelayFilters, 1},
          {kDelayLowCut, 250}, {kOctave, -1}, {kAmpAttack, 5}, {kAmpDecay, 210}, {kAmpSustain, 85},
          {kAmpMode, 1}}},
        {"19  BASS Velvet",
         {{kWaveform, 2}, {kCutoff, 1300}, {kResonance, 0}, {kEnvelope, 0}, {kAccent, 0},
          {kFilterDrive, 0}, {kRelease, 420}, {kDistMix, 0}, {kDelayMix, 0}, {kReverbMix, 6},
          {kOutput, -5}, {kReverbDecay, 1.6}, {kReverbLowCut, 240}, {kReverbHighCut, 2500},
          {kOctave, -1}, {kAmpAttack, 130}, {kAmpDecay, 500}, {kAmpSustain, 68}, {kAmpMode, 1}}},
        {"20  BASS Dirt",
         {{kWaveform, 2}, {kCutoff, 620}, {kResonance, 16}, {kEnvelope, 0}, {kAccent, 0},
          {kFilterDrive, 8}, {kRelease, 95}, {kDistDrive, 22}, {kDistTone, 1800}, {kDistMix, 60},
          {kDelayMix, 0}, {kReverbMix, 0}, {kOutput, -7}, {kOctave, -1}, {kAmpAttack, 4},
          {kAmpSustain, 75}, {kAmpMode, 1}}},
        {"21  MORPH Warehouse Rise",
         {{kCutoff, 150}, {kResonance, 65}, {kEnvelope, 2.5}, {kDistMix, 10}, {kMorph, 25},
          {kSpatialWidth, 140}}},
        {"22  MORPH Razor Motion",
         {{kCutoff, 210}, {kResonance, 94}, {kEnvelope, 3.1}, {kDecay, 125}, {kAccent, 92},
          {kFilterDrive, 13}, {kDistDrive, 31}, {kDistTone, 9200}, {kDistMix, 72}, {kDelaySync, 4},
          {kDelayMix, 15}, {kReverbMix, 5}, {kOutput, -14}, {kMorph, 45}, {kSpatialWidth, 165}}},
        {"23  SPACE Acid Halo",
         {{kCutoff, 800}, {kResonance, 84}, {kEnvelope, 3.8}, {kDecay, 470}, {kGlide, 95},
          {kDistMix, 16}, {kDelayFeedback, 56}, {kDelayMix, 35}, {kReverbSize, 72}, {kReverbMix, 25},
          {kMorph, 18}, {kSpatialWidth, 175}, {kSpatialPosition, -15}, {kSpatialDepth, 35}}},
        {"24  SPACE BASS Orbit",
         {{kWaveform, 2}, {kCutoff, 620}, {kResonance, 16}, {kEnvelope, 0}, {kAccent, 0},
          {kFilterDrive, 8}, {kRelease, 95}, {kDistDrive, 22}, {kDistTone, 1800}, {kDistMix, 60},
          {kDelayMix, 0}, {kReverbMix, 0}, {kOutput, -9}, {kOctave, -1}, {kAmpAttack, 4},
          {kAmpSustain, 75}, {kAmpMode, 1}, {kMorph, 20}, {kSpatialWidth, 170}, {kSpatialDepth, 12}}},
    };
    // Starts out value-initialized, with null names and zeroed sounds; the loop replaces every
    // element, so none of these placeholders remains in the result.
    std::array<FactoryPreset, kFactoryPresetCount> table{};
    // Recipe i becomes preset i, which keeps the written order. Code that refers to a preset by
    // index depends on this, so inserting a recipe in the middle shifts all that follow.
    for (int i = 0; i < kFactoryPresetCount; ++i)
        table[static_cast<std::size_t>(i)] = build(recipes[i]);
    return table;
}

}  // namespace

// Hands out the one shared table by reference, so callers can keep pointers to its presets and
// names for as long as the module stays loaded.
const std::array<FactoryPreset, kFactoryPresetCount>& presets() {
    // Building on the first call, not at load time, means that the defaults and conversions are
    // not needed while other files' static objects may still be waiting for their initialization.
    // If building throws, the static stays uninitialized, the exception reaches the caller and the
    // next call tries again.
    static const std::array<FactoryPreset, kFactoryPresetCount> table = buildTable();
    return table;
}

}  // namespace velk
