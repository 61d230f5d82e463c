#pragma once
// A song laid out in samples at one rate: the note events at their sample positions,
// the sound changes of the demo's sections, and the host transport (song position
// and tempo) that the processor sees in its process context.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pattern/midi_file.h"

namespace velk {

inline constexpr double kMaxRenderSeconds = 3600.0;

struct TimedNote {
    std::int64_t sample = 0;
    std::uint8_t pitch = 0;
    double velocity = 0.0;
    bool on = false;
};

struct TimedSoundChange {
    std::int64_t sample = 0;
    int soundIndex = 0;  // which of the render's sounds takes over here
};

struct Timeline {
    double sampleRate = 48000.0;
    std::vector<TimedNote> notes;              // in time order
    std::vector<TimedSoundChange> soundChanges;  // in time order
    std::vector<TempoPoint> tempos;            // the tempo map in force
    // The first sample of each later tempo of the map, in order: a block never
    // spans one, so the plug-in gets each tempo from its own sample on.
    std::vector<std::int64_t> tempoChanges;
    std::int64_t songSamples = 0;              // up to the end of the song
    std::int64_t totalSamples = 0;             // song plus tail

    // Quarter notes from the song start at `sample`, and the tempo there.
    double beatsAt(std::int64_t sample) const noexcept;
    double tempoAt(std::int64_t sample) const noexcept;
};

// `sectionBeats`: (start in quarter notes, sound index) of each sound change.
// With `tempoBpm` the song is played at that one tempo, its beats kept; otherwise it
// follows its own tempo map. Fails when the render would exceed kMaxRenderSeconds.
bool makeTimeline(const MidiSong& song, const std::vector<std::pair<double, int>>& sectionBeats,
                  std::optional<double> tempoBpm, double sampleRate, double tailSeconds,
                  Timeline& timeline, std::string& error);

// The first sample at `sampleRate` that tempoAtSeconds places at or after `seconds`.
std::int64_t firstSampleAtOrAfter(double seconds, double sampleRate) noexcept;

double secondsAtBeats(const std::vector<TempoPoint>& tempos, double beats) noexcept;

}  // namespace velk
