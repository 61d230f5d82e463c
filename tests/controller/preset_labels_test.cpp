/*
 * Checks the title, bank label and factory index given for a live sound and a remembered user
 * preset. One table runs the three lookups on the same pair, since title and label look at the
 * user preset first while the index depends on the sound alone. A second test feeds the factory
 * table back through the lookups. Sounds are normalized, so the small offsets used here are
 * fractions of a parameter's range.
 */
#include "controller/preset_labels.h"

#include <gtest/gtest.h>

#include "presets/factory_presets.h"

namespace velk {
namespace {

UserPreset remembered(std::string name, Sound sound) {
    UserPreset p;
    p.name = std::move(name);
    p.sound = sound;
    return p;
}

TEST(PresetLabels, TitleAndBankLabelTable) {
    const Sound defaults = defaultNormalizedSound();
    Sound nudged = defaults;
    nudged[kCutoff] += 0.00002;  // twice the tolerance
    Sound withinTolerance = defaults;
    withinTolerance[kCutoff] += 0.000005;
    Sound performanceOnly = defaults;
    // These values sit outside what a preset is matched on: even at full value they must not turn
    // the sound into a modified one.
    performanceOnly[kPitchBend] = 1.0, performanceOnly[kModWheel] = 1.0, performanceOnly[kSustainPedal] = 1.0;
    performanceOnly[kAllNotesOff] = 1.0, performanceOnly[kBypass] = 1.0;
    Sound night = presets()[6].sound;
    // Moves the seventh factory sound off its row, so the index is -1 and the title can come only
    // from the user preset.
    night[kMorph] = 0.3;
    Sound nightNudged = night;
    nightNudged[kCutoff] -= 0.01;

    struct Row { const char* what; Sound live; UserPreset user; std::string title; const char* label; int index; };
    const Row rows[] = {
        {"defaults", defaults, UserPreset{}, "01  Liquid Circuit", "FACTORY PRESET", 0},
        {"nudged", nudged, UserPreset{}, "CUSTOM / MODIFIED", "FACTORY PRESET", -1},
        {"within tolerance", withinTolerance, UserPreset{}, "01  Liquid Circuit", "FACTORY PRESET", 0},
        {"performance ids and Bypass", performanceOnly, UserPreset{}, "01  Liquid Circuit", "FACTORY PRESET", 0},
        {"factory 7", presets()[6].sound, UserPreset{}, "07  Acid Razor", "FACTORY PRESET", 6},
        {"factory 24", presets()[23].sound, UserPreset{}, "24  SPACE BASS Orbit", "FACTORY PRESET", 23},
        {"user preset", night, remembered("Night Bass", night), "Night Bass", "USER PRESET", -1},
        {"user preset moved", nightNudged, remembered("Night Bass", night), "Night Bass *", "USER PRESET *", -1},
        // A remembered user preset wins even when the sound is a factory one.
        {"user preset on a factory sound", defaults, remembered("Init Copy", defaults), "Init Copy", "USER PRESET", 0},
        {"user preset, factory sound, moved", defaults, remembered("Night Bass", night), "Night Bass *", "USER PRESET *", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(presetTitleFor(r.live, r.user), r.title);
        EXPECT_STREQ(bankLabel(r.live, r.user), r.label);
        EXPECT_EQ(factoryPresetIndex(r.live), r.index);
    }
}

// Also requires the factory sounds to differ: if two rows were equal, one lookup result could not
// match both indices.
TEST(PresetLabels, EveryFactoryRowIsRecognisedAsItself) {
    for (int i = 0; i < kFactoryPresetCount; ++i) {
        EXPECT_EQ(factoryPresetIndex(presets()[i].sound), i);
        EXPECT_EQ(presetTitleFor(presets()[i].sound, UserPreset{}), presets()[i].name);
    }
}

}  // namespace
}  // namespace velk
