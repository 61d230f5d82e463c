#pragma once
// GENERATE: acid lines from a seed and a few settings, as pure functions. The same
// seed and settings give the same pattern on every machine and standard library:
// the random numbers come from a fixed algorithm of our own, never from <random>'s
// distributions.

#include <array>
#include <cstdint>

#include "pattern/pattern.h"

namespace velk {

enum class GenScale : std::uint8_t { minor = 0, phrygian = 1, dorian = 2, harmonicMinor = 3, chromatic = 4 };
inline constexpr int kGenScaleCount = 5;

// What a run leaves of the pattern it writes over.
enum class GenKeep : std::uint8_t {
    nothing = 0,  // a new line
    rhythm = 1,   // "notes only": gates, accents and slides stay, new keys and octaves
    notes = 2,    // "rhythm only": keys and octaves stay, new gates, accents and slides
};

struct GenSettings {
    std::uint32_t seed = 1;
    GenScale scale = GenScale::minor;
    int densityPercent = 75;  // steps of the length that sound (NOTE or TIE)
    int accentPercent = 30;   // NOTE steps that are accented
    int slidePercent = 20;    // NOTE steps that slide (only into a NOTE)
    int octaveLow = 0;        // -2..+2, the octaves the notes may use
    int octaveHigh = 1;
    GenKeep keep = GenKeep::nothing;

    bool operator==(const GenSettings&) const = default;
};

// The scale's keys as a mask of semitones 0..11 above C (bit k: key k).
std::uint16_t scaleMask(GenScale scale) noexcept;
// The settings held inside their ranges (percentages 0..100, octaves -2..+2, low <= high).
GenSettings clampedSettings(const GenSettings& s) noexcept;

// The exact counts a run makes over `length` steps, so that tests and the panel can
// say them: round(density * length / 100) sounding steps, at least one unless the
// density is 0; of the NOTE steps, round(percent * notes / 100) accents and at most
// that many slides.
int soundingStepsFor(int densityPercent, int length) noexcept;
int amountOf(int percent, int count) noexcept;

// A new pattern over the first `current.length` steps of `current`; the length and
// the steps beyond it stay.
Pattern generatePattern(const Pattern& current, const GenSettings& settings) noexcept;

// The seed GENERATE offers next: a fixed step from the one shown, so that pressing
// it again gives a new line and the one before can still be typed back.
std::uint32_t nextSeed(std::uint32_t seed) noexcept;

}  // namespace velk
