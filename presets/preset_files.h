#pragma once
// User preset files: one preset per file, written through a temporary file and an
// atomic rename so that a failed save never damages an existing preset. Called on
// the user-interface thread; every failure is one message, nothing throws.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "presets/preset_format.h"

namespace velk {

struct PresetFile {
    std::string path;  // full path, as the file system gives it
    std::string name;  // the file name without its extension: what the menu shows
};

// The file name's extension is ".velkpreset" in any ASCII letter case.
bool presetExtension(std::string_view path) noexcept;

// On failure `preset` is untouched and `error` holds one message.
bool readPresetFile(const std::string& path, UserPreset& preset, std::string& error) noexcept;
bool writePresetFile(const std::string& path, const UserPreset& preset, std::string& error) noexcept;

// The folder's preset files, sorted by name without regard to ASCII letter case.
// `error` is empty when the listing is complete; a partial list may come with a message.
// Temporary files of saves that were killed, older than a minute, are removed on the way.
std::vector<PresetFile> listPresetFiles(const std::string& folder, std::string& error) noexcept;

// Process-wide: every save attempt takes the next value for its temporary file, which
// is made in the target's folder under temporaryPresetName(pid, counter). Exposed for
// tests.
extern std::atomic<std::uint32_t> presetTempCounter;
// ".orvane-<pid>-<counter>.tmp": hidden, and short whatever the target's name, so that
// a name near the 255-byte limit still saves.
std::string temporaryPresetName(std::uint32_t processId, std::uint32_t counter);

}  // namespace velk
