#pragma once
// What the preset bar says about a sound: derived every time from the live values,
// the factory table and the remembered user preset; nothing about a selection is
// stored. User-interface thread.

#include <string>

#include "frame/params.h"
#include "presets/preset_format.h"

namespace velk {

// The first factory preset equal to `live` on every sound parameter (within 1e-5), or -1.
int factoryPresetIndex(const Sound& live) noexcept;

// The remembered preset's name (with " *" once the sound has moved from it), else the
// matching factory preset's name, else "CUSTOM / MODIFIED".
std::string presetTitleFor(const Sound& live, const UserPreset& remembered);

// "USER PRESET" or "USER PRESET *" while a user preset is remembered, else "FACTORY PRESET".
const char* bankLabel(const Sound& live, const UserPreset& remembered) noexcept;

}  // namespace velk
