#pragma once
// The user preset record: magic "ORVPREST", version, name, (id, value) entries and
// a CRC-32. The same bytes are a .velkpreset file and the controller state payload.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/params.h"

namespace velk {

struct UserPreset {
    std::string name;                       // UTF-8; empty means "no preset"
    Sound sound = defaultNormalizedSound();  // normalized; ids 26..30 are never stored
};

// 1..512 bytes of well-formed UTF-8, no control characters, not only spaces.
bool isValidPresetName(std::string_view name) noexcept;

// On success `bytes` is replaced and `error` is empty; on failure `bytes` is untouched
// and `error` holds one message. Neither throws.
bool encodePreset(const UserPreset& preset, std::vector<std::uint8_t>& bytes, std::string& error);
bool decodePreset(const std::vector<std::uint8_t>& bytes, UserPreset& preset, std::string& error);

}  // namespace velk
