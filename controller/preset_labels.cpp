/*
 * Derives the preset bar's texts by comparing the live sound with the remembered user preset first
 * and the factory table second.
 */
#include "controller/preset_labels.h"

#include "presets/factory_presets.h"

namespace velk {

int factoryPresetIndex(const Sound& live) noexcept {
    const auto& table = presets();
    for (int i = 0; i < kFactoryPresetCount; ++i)
        if (sameSound(table[static_cast<std::size_t>(i)].sound, live)) return i;
    return -1;
}

// A remembered preset takes precedence even when the live sound equals a factory preset: with
// "Pad" remembered and its sound changed, the title is "Pad *".
std::string presetTitleFor(const Sound& live, const UserPreset& remembered) {
    if (!remembered.name.empty())
        return sameSound(live, remembered.sound) ? remembered.name : remembered.name + " *";
    const int index = factoryPresetIndex(live);
    return index < 0 ? "CUSTOM / MODIFIED" : presets()[static_cast<std::size_t>(index)].name;
}

const char* bankLabel(const Sound& live, const UserPreset& remembered) noexcept {
    if (remembered.name.empty()) return "FACTORY PRESET";
    return sameSound(live, remembered.sound) ? "USER PRESET" : "USER PRESET *";
}

}  // namespace velk
