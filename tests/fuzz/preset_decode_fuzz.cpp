// Fuzzes the user preset decoder with any bytes: a file from disk or the payload of
// a controller state. Random bytes rarely carry a right CRC-32, so each input is
// also tried with its last four bytes replaced by the checksum of the rest; that
// way the name and entry checks behind the checksum are reached too.
//
// Beyond "no crash, no undefined behaviour", the decoder's promises are checked:
// a refusal leaves the preset untouched and gives one message; an accepted preset
// holds valid values and a valid name and survives encode and decode unchanged.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "presets/preset_format.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using velk::fuzz::check;

void decodeAndCheck(const std::vector<std::uint8_t>& bytes) {
    velk::UserPreset preset;
    preset.name = "untouched";
    preset.sound[0] = 0.125;
    const velk::UserPreset before = preset;
    std::string error = "stale";
    if (!velk::decodePreset(bytes, preset, error)) {
        check(!error.empty() && error != "stale");
        check(preset.name == before.name && preset.sound == before.sound);
        return;
    }
    check(error.empty());
    check(velk::isValidPresetName(preset.name));
    for (double v : preset.sound) check(v >= 0.0 && v <= 1.0);

    std::vector<std::uint8_t> again;
    check(velk::encodePreset(preset, again, error));
    velk::UserPreset back;
    check(velk::decodePreset(again, back, error));
    check(back.name == preset.name && back.sound == preset.sound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    decodeAndCheck(bytes);
    if (size >= 4 && size <= 65536) {
        const uLong crc = crc32(0L, bytes.data(), static_cast<uInt>(size - 4));
        for (int i = 0; i < 4; ++i) bytes[size - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        decodeAndCheck(bytes);
    }
    return 0;
}
