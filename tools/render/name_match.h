#pragma once
// How the command line names presets and parameters: letter case and runs of spaces
// do not matter, and a factory preset may be named with or without its number.

#include <string>
#include <string_view>
#include <vector>

namespace velk {

// Lower-case ASCII, runs of white space collapsed to one space, ends trimmed.
std::string normalizedName(std::string_view text);

// `names` are the factory preset names ("07  Acid Razor"). `text` is a number 1..N,
// the full name, or the name without its number. Returns the index, or -1.
int findPresetByName(std::string_view text, const std::vector<std::string>& names);

// The index of the entry of `titles` that matches `title`, or -1.
int findByTitle(std::string_view title, const std::vector<std::string>& titles);

}  // namespace velk
