#pragma once
// The per-user preset folder on Linux: "Brennick/Orvane/Presets" below the user's
// data folder ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share).
// Shared by the editor and the tools; user-interface thread.

#include <string>

namespace velk {

inline constexpr const char* kPresetFolderRelative = "Brennick/Orvane/Presets";

// Where the folder belongs, without touching the file system. False with a message
// when no home folder can be found.
bool userPresetFolderPath(std::string& folder, std::string& error) noexcept;

// The folder, created with any missing parents (an existing one is fine), so that a
// deleted folder comes back on next use. False with one message on failure.
bool userPresetFolder(std::string& folder, std::string& error) noexcept;

}  // namespace velk
