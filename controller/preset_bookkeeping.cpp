// Preset selection and sound bookkeeping of the controller: loading a preset into the
// parameters as one host gesture, and the preset bar's title. User-interface thread.

#include "controller/controller.h"
#include "controller/preset_labels.h"
#include "presets/factory_presets.h"

namespace velk {

using Steinberg::Vst::ParamID;

void Controller::applySound(const Sound& sound) {
    // Without a component handler the edit calls fail; the values still reach the
    // parameter objects, which is all a host-less caller needs.
    startGroupEdit();
    for (int id = 0; id < kParamCount; ++id) {
        if (!isSoundParam(id)) continue;
        const auto tag = static_cast<ParamID>(id);
        const double value = safeNormalized(sound[static_cast<std::size_t>(id)]);
        beginEdit(tag);
        setParamNormalized(tag, value);
        performEdit(tag, value);
        endEdit(tag);
    }
    finishGroupEdit();
    setDirty(true);
}

void Controller::loadPreset(int index) {
    if (index < 0 || index >= kFactoryPresetCount) return;
    userPreset = UserPreset{};
    applySound(presets()[static_cast<std::size_t>(index)].sound);
}

bool Controller::loadUserPreset(const UserPreset& preset) {
    // Encoding is the one validation of a preset: a valid name and every sound value
    // finite and within 0..1. The bytes themselves are not needed.
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!encodePreset(preset, bytes, error)) return false;
    UserPreset copy = preset;
    userPreset = std::move(copy);
    applySound(userPreset.sound);
    return true;
}

void Controller::rememberUserPreset(const UserPreset& preset) {
    UserPreset copy = preset;
    userPreset = std::move(copy);
    setDirty(true);
}

Sound Controller::soundValues() {
    Sound sound = defaultNormalizedSound();
    for (int id = 0; id < kParamCount; ++id) {
        if (isSoundParam(id)) sound[static_cast<std::size_t>(id)] = getParamNormalized(static_cast<ParamID>(id));
    }
    return sound;
}

int Controller::presetIndex() { return factoryPresetIndex(soundValues()); }

std::string Controller::presetTitle() { return presetTitleFor(soundValues(), userPreset); }

}  // namespace velk
