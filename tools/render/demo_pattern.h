#pragma once
// The built-in demo: a two-bar acid line in 16th notes at 130 BPM, with accented and
// plain steps and slides (a note held into the next one, so the two overlap), played
// in sections that each switch to another factory preset.

#include <vector>

#include "pattern/midi_file.h"

namespace velk {

inline constexpr double kDemoTempoBpm = 130.0;
inline constexpr double kDemoAccentVelocity = 1.0;  // full accent
inline constexpr double kDemoPlainVelocity = 0.6;   // below the accent threshold 0.7

struct DemoSection {
    double startBeat;   // quarter notes from the start of the song
    int presetIndex;    // factory preset index 0..23
};

struct DemoSong {
    MidiSong song;                      // timed at kDemoTempoBpm
    std::vector<DemoSection> sections;  // in time order, the first at beat 0
};

DemoSong demoSong();

}  // namespace velk
