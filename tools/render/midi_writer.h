#pragma once
// The sequencer's MIDI out as a Standard MIDI File: format 0, one tempo, the notes
// on channel 1. A tick is at most one sample long wherever the tempo and rate
// allow it (24000 ticks a quarter note: at 48 kHz from 120 BPM up), so that the
// file read back puts every note on the sample it was played at.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/timeline.h"

namespace velk {

inline constexpr int kMidiOutTicksPerQuarter = 24000;

// `notes` in time order, at samples of `sampleRate`, played at `bpm`; the track
// ends at `lengthBeats`. A note-off that follows a note-on at its sample (a slide)
// is written one tick later: a reader puts note-offs first at equal times, which
// would part the two notes.
std::vector<std::uint8_t> encodeMidiFile(const std::vector<TimedNote>& notes, double sampleRate, double bpm,
                                         double lengthBeats);

// Writes the bytes to `path`; false with one message in `error` when it cannot.
bool writeMidiFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace velk
