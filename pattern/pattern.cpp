/*
 * Checks, clears, copies, rotates, reverses and transposes step patterns. Each editing operation
 * works on a copy and returns it, so the caller's pattern or bank stays as it was. Rotation and
 * reversal share one clamped length, while validation and transposition go through all sixteen
 * steps.
 */
#include "pattern/pattern.h"

#include <algorithm>

namespace velk {

namespace {
constexpr int kLowestOffset = -24;  // octave -2, key 0
constexpr int kHighestOffset = 36;  // octave +2, key 12

// Keeps the iterator ranges below inside the array: a length of 0 counts as 1, and 20 as 16.
int lengthOf(const Pattern& p) noexcept { return std::clamp(p.length, 1, kPatternSteps); }
}  // namespace

bool validPattern(const Pattern& p) noexcept {
    if (p.length < 1 || p.length > kPatternSteps) return false;
    for (const Step& s : p.steps) {
        if (s.key < 0 || s.key > 12 || s.octave < -2 || s.octave > 2) return false;
        if (s.gate != StepGate::note && s.gate != StepGate::tie && s.gate != StepGate::rest) return false;
    }
    return true;
}

Pattern clearPattern() noexcept { return Pattern{}; }

Bank copyPattern(const Bank& bank, int from, int to) noexcept {
    Bank out = bank;
    // An index out of range gives back the bank unchanged.
    if (from >= 0 && from < kBankPatterns && to >= 0 && to < kBankPatterns)
        out[static_cast<std::size_t>(to)] = bank[static_cast<std::size_t>(from)];
    return out;
}

Pattern shiftLeft(const Pattern& p) noexcept {
    Pattern out = p;
    std::rotate(out.steps.begin(), out.steps.begin() + 1, out.steps.begin() + lengthOf(p));
    return out;
}

Pattern shiftRight(const Pattern& p) noexcept {
    Pattern out = p;
    const int n = lengthOf(p);
    // Rotating left by n - 1 places is one place to the right; with n = 1 nothing moves.
    std::rotate(out.steps.begin(), out.steps.begin() + (n - 1), out.steps.begin() + n);
    return out;
}

Pattern reversePattern(const Pattern& p) noexcept {
    Pattern out = p;
    std::reverse(out.steps.begin(), out.steps.begin() + lengthOf(p));
    return out;
}

Pattern transposePattern(const Pattern& p, int semitones) noexcept {
    Pattern out = p;
    // Without this, key 12 at octave 0 would be respelled as key 0 at octave 1.
    if (semitones == 0) return out;
    for (Step& s : out.steps) {
        const int offset = std::clamp(s.key + 12 * s.octave + semitones, kLowestOffset, kHighestOffset);
        // The lowest octave that holds the key in 0..12 keeps keys below 12.
        const int octave = std::clamp(offset >= 0 ? offset / 12 : -((-offset + 11) / 12), -2, 2);
        s.octave = static_cast<std::int8_t>(octave);
        s.key = static_cast<std::int8_t>(offset - 12 * octave);
    }
    return out;
}

}  // namespace velk
