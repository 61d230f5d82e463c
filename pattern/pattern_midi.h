#pragma once
// A pattern as a Standard MIDI File and back, the way a piano roll holds an acid
// line: accents at velocity 127, other notes at 88, a slide as a note that overlaps
// the next one, ties as long notes. Bytes in memory; the caller reads and writes files.

#include <cstdint>
#include <string>
#include <vector>

#include "pattern/pattern.h"

namespace velk {

inline constexpr int kPatternMidiPpq = 960;  // every step length's half and eighth is whole
inline constexpr int kMidiAccentVelocity = 127;
inline constexpr int kMidiPlainVelocity = 88;
inline constexpr int kMidiAccentThreshold = 89;  // the lowest velocity that accents

// One pass of the pattern's first `length` steps from beat 0, format 0, channel 1,
// with the tempo at its start: the notes the sequencer plays, with no transposition
// and no swing. A step is `stepBeats` quarter notes long.
std::vector<std::uint8_t> patternToMidiFile(const Pattern& pattern, double bpm, double stepBeats);

// The first notes of a file into `pattern`, quantized to a grid of `stepBeats`: the
// grid starts at the pattern-long span that holds the file's first note, each step
// takes the first note that starts on it, a note that overlaps the next one (or runs
// past the pattern's end) slides, one that lasts through later steps ties them, and a
// velocity of 89 or more accents. The length becomes the file's, up to 16 steps. Keys
// and octaves of steps the file leaves silent stay as they were. On failure `pattern`
// is untouched and `error` says why, in the words of the MIDI reader for a damaged file.
bool patternFromMidiFile(const std::vector<std::uint8_t>& bytes, double stepBeats, Pattern& pattern,
                         std::string& error);

}  // namespace velk
