#pragma once
// Patterns as bytes: one pattern in a controller-to-processor message, and the
// sequencer's block in the processor state (settings and bank), versioned and
// checksummed. Little-endian throughout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern/pattern.h"

namespace velk {

// A pattern: its length, then per step key, octave + 2, gate, flags (1 accent, 2 slide).
inline constexpr std::size_t kPatternBytes = 1 + 4 * kPatternSteps;
using PatternBytes = std::array<std::uint8_t, kPatternBytes>;

PatternBytes encodePattern(const Pattern& pattern) noexcept;
// False, leaving `pattern` alone, unless exactly kPatternBytes of a valid pattern.
bool decodePattern(const std::uint8_t* data, std::size_t size, Pattern& pattern) noexcept;

// The sequencer's settings as normalized values of its parameters in id order
// ("Seq mode", "Seq pattern", "Seq step", "Seq swing", "Seq transpose").
inline constexpr int kSeqSettingCount = 5;
using SeqSettings = std::array<double, kSeqSettingCount>;

struct SeqState {
    SeqSettings settings{};
    Bank bank{};
};

// The block: magic "ORVS", version 1, payload length, payload (the settings as
// doubles, then the 16 patterns), then the CRC-32 of the payload.
inline constexpr std::uint32_t kSeqBlockMagic = 0x5356524F;  // bytes 4F 52 56 53
inline constexpr std::uint32_t kSeqBlockVersion = 1;
inline constexpr std::size_t kSeqPayloadBytes = 8 * kSeqSettingCount + kBankPatterns * kPatternBytes;
inline constexpr std::size_t kSeqBlockBytes = 12 + kSeqPayloadBytes + 4;

std::vector<std::uint8_t> encodeSeqBlock(const SeqState& state);

enum class SeqBlockRead {
    absent,   // the bytes do not start with the block's magic: not ours, ignored
    ok,
    damaged,  // our magic, but a wrong version, length, checksum or value
};
// Reads the block at the start of `data`; `state` changes only when ok. Bytes
// after the block are not read. Settings come back clamped to 0..1.
SeqBlockRead decodeSeqBlock(const std::uint8_t* data, std::size_t size, SeqState& state) noexcept;

}  // namespace velk
