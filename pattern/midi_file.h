#pragma once
// Standard MIDI Files as the renderer and the sequencer's import need them: the timed note-ons and
// note-offs of every track and channel merged into one stream, and the tempo map that times them.
// Reading works on bytes in memory so that a fuzzer can drive it without files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

struct MidiNoteEvent {
    double seconds = 0.0;    // from the start of the song, through the file's tempo map
    double beats = 0.0;      // quarter notes from the start of the song
    std::uint8_t channel = 0;  // 0..15
    std::uint8_t pitch = 0;    // 0..127
    double velocity = 0.0;     // note-on velocity / 127; 0 for a note-off
    bool on = false;           // a note-on with velocity 0 is read as a note-off
};

// One segment of the tempo map; it lasts until the next point.
struct TempoPoint {
    double seconds = 0.0;
    double beats = 0.0;
    double bpm = 120.0;  // always finite and > 0
};

struct MidiSong {
    // In time order; at equal times note-offs come before note-ons, so a note that
    // ends where the next begins does not overlap it.
    std::vector<MidiNoteEvent> events;
    std::vector<TempoPoint> tempos;  // never empty, first point at time 0
    double lengthSeconds = 0.0;      // the last event or end of track, whichever is later
    double lengthBeats = 0.0;
};

inline constexpr double kDefaultMidiTempoBpm = 120.0;  // a file without a tempo event
inline constexpr std::size_t kMaxMidiFileBytes = 64u << 20;
// Note-ons, note-offs and tempo changes a song may hold: far more than an hour's
// render plays, and few enough that reading one costs tens of megabytes, not the
// gigabytes that a full-size file of notes would.
inline constexpr std::size_t kMaxMidiEvents = 1'000'000;

// On success `song` is replaced and `error` is empty. On failure `song` is untouched,
// `error` holds one message and false is returned. Every malformed file is refused
// this way: never throws, never prints, never stops the process.
bool readMidiFile(const std::vector<std::uint8_t>& bytes, MidiSong& song, std::string& error);

// The tempo map's position in quarter notes at `seconds` (clamped below at 0), and
// the tempo in force there.
double beatsAtSeconds(const std::vector<TempoPoint>& tempos, double seconds) noexcept;
double tempoAtSeconds(const std::vector<TempoPoint>& tempos, double seconds) noexcept;

}  // namespace velk
