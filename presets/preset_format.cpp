/*
 * Turns a UserPreset into a flat little-endian byte record and back, and decides which names are
 * valid. The record is a 20-byte header, the name, 12-byte entries and a CRC-32 of all bytes
 * before it. encodePreset checks the name and values before it builds anything; decodePreset
 * proves size, magic, version, lengths and checksum, in that order, before it looks at name or
 * entries. Both work on local copies and hand over the result at the end, so a failed call leaves
 * the output alone.
 */
#include "presets/preset_format.h"

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace velk {
namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'P', 'R', 'E', 'S', 'T'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kMaxNameBytes = 512;
constexpr std::size_t kHeaderBytes = 20;  // magic, version, name length, entry count
constexpr std::size_t kEntryBytes = 12;   // id, value
// The 20-byte header plus the 4-byte checksum: the fixed part of every record, and the base of the
// size sum in decodePreset.
constexpr std::size_t kMinFileBytes = 24;
// An early limit only: the largest record that decodes is 24 + 512 + 12 * 85 = 1556 bytes.
constexpr std::size_t kMaxFileBytes = 65536;
// Must equal the number of ids isSoundParam accepts. It goes into the header before the entries
// are written, and decodePreset refuses a record whose size does not match its count.
constexpr std::uint32_t kWrittenEntries = 80;

constexpr const char* kBadNameMessage =
    "Use a non-empty name (up to 512 UTF-8 bytes), without control characters.";
constexpr const char* kBadValueMessage = "Invalid sound setting. The preset was not saved.";
constexpr const char* kNotPresetMessage = "This is not an Orvane .velkpreset file.";
constexpr const char* kVersionMessage = "This preset uses an unsupported format version.";
constexpr const char* kIncompleteMessage = "The preset is incomplete or invalid.";
constexpr const char* kChecksumMessage = "The preset is damaged (checksum mismatch).";
constexpr const char* kNameInvalidMessage = "The preset name is invalid.";
constexpr const char* kUnknownIdMessage = "The preset contains unknown or duplicate settings.";
constexpr const char* kInvalidValueMessage = "The preset contains an invalid sound setting.";
constexpr const char* kEncodeMemoryMessage = "Not enough memory to save the preset.";
constexpr const char* kDecodeMemoryMessage = "Not enough memory to read the preset.";

// A negative zero is a valid setting; NaN fails both comparisons.
bool validNormalized(double v) noexcept { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

// Lowest byte first whatever the machine's own order: 80 becomes 50 00 00 00 in hex.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Stores the bit pattern, so a value comes back exactly, a negative zero included.
void putF64(std::vector<std::uint8_t>& out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::uint32_t getU32(const std::uint8_t* p) noexcept {
    // Widened before shifting: a byte of 0x80 or more, promoted to int, would overflow when
    // shifted by 24.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

double getF64(const std::uint8_t* p) noexcept {
    std::uint64_t bits = 0;
    // Starts at the last byte, the most significant one, to undo putF64.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    return std::bit_cast<double>(bits);
}

// Sizes here never exceed 65536, well inside zlib's uInt.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) noexcept {
    const uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

void setError(std::string& error, const char* message) noexcept {
    try {
        error = message;
    } catch (...) {
        error.clear();  // the messages fit the small-string buffer; this is a last resort
    }
}

}  // namespace

bool isValidPresetName(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    bool anyNonSpace = false;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        std::size_t length;
        std::uint32_t codePoint;
        std::uint32_t minimum;
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            if (lead != 0x20) anyNonSpace = true;
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
        } else {
            // Refused as lead bytes: 80..BF (continuations), C0 and C1 (only overlong forms) and
            // F5 upwards (beyond U+10FFFF).
            return false;
        }
        // Must precede the loop, which would otherwise read past the end of a name cut off inside
        // a character.
        if (name.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            codePoint = codePoint << 6 | (next & 0x3Fu);
        }
        // `minimum` catches overlong forms: E0 80 80 yields 0, below 0x800. F4 90 80 80 yields
        // 0x110000, above the upper limit.
        if (codePoint < minimum || codePoint > 0x10FFFF) return false;
        // Surrogates belong to UTF-16 and are not characters in UTF-8.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        anyNonSpace = true;
        i += length;
    }
    return anyNonSpace;
}

bool encodePreset(const UserPreset& preset, std::vector<std::uint8_t>& bytes, std::string& error) {
    error.clear();
    if (!isValidPresetName(preset.name)) {
        setError(error, kBadNameMessage);
        return false;
    }
    for (int id = 0; id < kParamCount; ++id) {
        // Other ids are not written, so their values cannot block a save.
        if (isSoundParam(id) && !validNormalized(preset.sound[static_cast<std::size_t>(id)])) {
            setError(error, kBadValueMessage);
            return false;
        }
    }
    try {
        std::vector<std::uint8_t> out;
        // The exact final size, so `out` does not reallocate: a 10-byte name gives 24 + 10 + 960 =
        // 994.
        out.reserve(kMinFileBytes + preset.name.size() + kEntryBytes * kWrittenEntries);
        out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
        // Version, name length and entry count land at offsets 8, 12 and 16, where decodePreset
        // reads them.
        putU32(out, kVersion);
        putU32(out, static_cast<std::uint32_t>(preset.name.size()));
        putU32(out, kWrittenEntries);
        out.insert(out.end(), preset.name.begin(), preset.name.end());
        for (int id = 0; id < kParamCount; ++id) {
            if (!isSoundParam(id)) continue;
            putU32(out, static_cast<std::uint32_t>(id));
            putF64(out, preset.sound[static_cast<std::size_t>(id)]);
        }
        // The checksum is computed before putU32 appends, so it covers everything except itself.
        putU32(out, crc32Of(out.data(), out.size()));
        bytes.swap(out);
        return true;
    } catch (...) {
        setError(error, kEncodeMemoryMessage);
        return false;
    }
}

bool decodePreset(const std::vector<std::uint8_t>& bytes, UserPreset& preset, std::string& error) {
    error.clear();
    const std::size_t size = bytes.size();
    // The lower limit makes the fixed header reads and `size - 4` below valid.
    if (size < kMinFileBytes || size > kMaxFileBytes) {
        setError(error, kNotPresetMessage);
        return false;
    }
    const std::uint8_t* data = bytes.data();
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        setError(error, kNotPresetMessage);
        return false;
    }
    if (getU32(data + 8) != kVersion) {
        setError(error, kVersionMessage);
        return false;
    }
    const std::uint64_t nameBytes = getU32(data + 12);
    const std::uint64_t entryCount = getU32(data + 16);
    // An exact match leaves no room for missing or trailing bytes. Fewer than 80 entries are
    // accepted, but not none; an empty name passes here and is refused by isValidPresetName.
    if (nameBytes > kMaxNameBytes || entryCount < 1 || entryCount > static_cast<std::uint64_t>(kParamCount) ||
        size != kMinFileBytes + nameBytes + kEntryBytes * entryCount) {
        setError(error, kIncompleteMessage);
        return false;
    }
    if (getU32(data + size - 4) != crc32Of(data, size - 4)) {
        setError(error, kChecksumMessage);
        return false;
    }
    const std::string_view name(reinterpret_cast<const char*>(data + kHeaderBytes), nameBytes);
    if (!isValidPresetName(name)) {
        setError(error, kNameInvalidMessage);
        return false;
    }
    // Settings absent from the record get their defaults, not what `preset` held before.
    Sound sound = defaultNormalizedSound();
    bool seen[kParamCount] = {};
    const std::uint8_t* entry = data + kHeaderBytes + nameBytes;
    for (std::uint64_t k = 0; k < entryCount; ++k, entry += kEntryBytes) {
        const std::uint32_t id = getU32(entry);
        // The range test comes first because the cast and `seen[id]` rely on it.
        if (id >= static_cast<std::uint32_t>(kParamCount) || !isSoundParam(static_cast<int>(id)) || seen[id]) {
            setError(error, kUnknownIdMessage);
            return false;
        }
        seen[id] = true;
        const double value = getF64(entry + 4);
        // A matching checksum shows only that the bytes agree with it, not that a value is in
        // range.
        if (!validNormalized(value)) {
            setError(error, kInvalidValueMessage);
            return false;
        }
        sound[id] = value;
    }
    try {
        // Copying the name can run out of memory, so it happens before `preset` changes.
        std::string decodedName(name);
        preset.name.swap(decodedName);
        preset.sound = sound;
        return true;
    } catch (...) {
        setError(error, kDecodeMemoryMessage);
        return false;
    }
}

}  // namespace velk
