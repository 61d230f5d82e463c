#pragma once
// The sequencer's patterns: plain data and the pure operations the editor needs.
// A bank holds 16 patterns of 16 steps each; a pattern plays its first `length`
// steps. No SDK, no platform, nothing that allocates.

#include <array>
#include <cstdint>

namespace velk {

inline constexpr int kPatternSteps = 16;
inline constexpr int kBankPatterns = 16;
// Key 0 at octave 0.
inline constexpr int kPatternBaseNote = 36;

enum class StepGate : std::uint8_t { note = 0, tie = 1, rest = 2 };

struct Step {
    std::int8_t key = 0;     // semitones above the octave's C, 0..12
    std::int8_t octave = 0;  // -2..+2
    StepGate gate = StepGate::rest;
    bool accent = false;
    bool slide = false;  // holds the note into the next step, gliding to it

    bool operator==(const Step&) const = default;
};

struct Pattern {
    int length = kPatternSteps;  // 1..16
    std::array<Step, kPatternSteps> steps{};

    bool operator==(const Pattern&) const = default;
};

using Bank = std::array<Pattern, kBankPatterns>;

// The MIDI note of a step before any transposition: 36 + key + 12 * octave.
constexpr int stepNote(const Step& s) noexcept { return kPatternBaseNote + s.key + 12 * s.octave; }

// Every field inside its range (what a pattern from a stream or a message must be).
bool validPattern(const Pattern& p) noexcept;

// Sixteen rests, full length.
Pattern clearPattern() noexcept;
// A copy of pattern `from` written over pattern `to`; the rest of the bank is unchanged.
Bank copyPattern(const Bank& bank, int from, int to) noexcept;
// Rotations of the first `length` steps by one place; the steps beyond stay.
Pattern shiftLeft(const Pattern& p) noexcept;
Pattern shiftRight(const Pattern& p) noexcept;
// The first `length` steps in the opposite order.
Pattern reversePattern(const Pattern& p) noexcept;
// Every step's pitch moved by `semitones`, held inside the range a step can hold
// (octave -2 key 0 to octave +2 key 12); gates, accents and slides stay.
Pattern transposePattern(const Pattern& p, int semitones) noexcept;

// The 16 patterns a new instance starts with, simple to busy.
const Bank& factoryBank() noexcept;

}  // namespace velk
