#pragma once

#include <array>

#include "frame/params.h"

namespace velk {

struct FactoryPreset {
    const char* name;  // "01  Liquid Circuit": number, two spaces, title
    Sound sound;       // normalized; ids 26..30 at their defaults
};

inline constexpr int kFactoryPresetCount = 24;

// Built on first use (thread-safe), read-only afterwards, alive until unload.
const std::array<FactoryPreset, kFactoryPresetCount>& presets();

}  // namespace velk
