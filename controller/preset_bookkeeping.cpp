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
    const Sound before = soundValues();
    const UserPreset rememberedBefore = userPreset;
    userPreset = UserPreset{};
    applySound(presets()[static_cast<std::size_t>(index)].sound);
    recordLoad(before, rememberedBefore);
}

bool Controller::loadUserPreset(const UserPreset& preset) {
    // Encoding is the one validation of a preset: a valid name and every sound value
    // finite and within 0..1. The bytes themselves are not needed.
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!encodePreset(preset, bytes, error)) return false;
    const Sound before = soundValues();
    UserPreset rememberedBefore = userPreset;
    UserPreset copy = preset;
    userPreset = std::move(copy);
    applySound(userPreset.sound);
    recordLoad(before, rememberedBefore);
    return true;
}

void Controller::recordLoad(const Sound& before, const UserPreset& rememberedBefore) {
    EditStep step;
    const Sound after = soundValues();
    for (int id = 0; id < kParamCount; ++id) {
        const auto i = static_cast<std::size_t>(id);
        if (isSoundParam(id)) step.note(id, before[i], after[i]);
    }
    if (rememberedBefore.name != userPreset.name || !sameSound(rememberedBefore.sound, userPreset.sound))
        step.remembered.emplace(rememberedBefore, userPreset);
    history.record(std::move(step));
}

void Controller::applyStep(const EditStep& step, bool forward) {
    const bool grouped = step.changes.size() > 1;
    if (grouped) startGroupEdit();
    for (const ValueChange& c : step.changes) {
        const auto tag = static_cast<ParamID>(c.id);
        const double value = forward ? c.after : c.before;
        beginEdit(tag);
        setParamNormalized(tag, value);
        performEdit(tag, value);
        endEdit(tag);
    }
    if (grouped) finishGroupEdit();
    if (step.pattern) setPattern(step.pattern->index, forward ? step.pattern->after : step.pattern->before);
    if (step.remembered) {
        userPreset = forward ? step.remembered->second : step.remembered->first;
        setDirty(true);
    }
}

bool Controller::undo() {
    const std::optional<EditStep> step = history.undo();
    if (!step) return false;
    applyStep(*step, false);
    return true;
}

bool Controller::redo() {
    const std::optional<EditStep> step = history.redo();
    if (!step) return false;
    applyStep(*step, true);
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
