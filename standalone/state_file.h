#pragma once
// The standalone program's memory of the last sound: the processor's and the
// controller's state streams, whole, in one small self-checking file. Saving goes
// through a temporary file in the same folder, flushed to storage and renamed over
// the old one, so a crash during a save leaves the previous file intact.

#include <cstdint>
#include <string>
#include <vector>

namespace velk::standalone {

struct SavedStates {
    std::vector<std::uint8_t> processor;
    std::vector<std::uint8_t> controller;
};

// $XDG_STATE_HOME/Brennick/Orvane/standalone.state, with ~/.local/state when
// XDG_STATE_HOME is unset or not absolute; empty when neither can be found.
std::string defaultStatePath();

// The file's bytes: "ORVS", version 1, the two lengths, a CRC-32 of what follows,
// then the processor state and the controller state.
std::vector<std::uint8_t> encodeStates(const SavedStates& states);
// False with one message when the bytes are not a whole, intact state file.
bool decodeStates(const std::vector<std::uint8_t>& bytes, SavedStates& states, std::string& error);

enum class LoadResult { loaded, missing, damaged };
LoadResult readStateFile(const std::string& path, SavedStates& states, std::string& error);

// Writes atomically, creating the folders; false with one message on failure (the
// old file is then untouched).
bool writeStateFile(const std::string& path, const SavedStates& states, std::string& error);

// Renames a damaged file out of the way ("<path>.damaged-<date>-<time>") and says
// so in one message. Never deletes it.
std::string setAsideDamaged(const std::string& path, const std::string& why);

// Removes temporary files that a killed save of this path left behind (only those
// of processes that no longer run).
void removeStaleTemporaries(const std::string& path);

}  // namespace velk::standalone
