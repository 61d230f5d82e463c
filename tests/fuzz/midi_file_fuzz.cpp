// Fuzzes the renderer's Standard MIDI File reader with any bytes.
//
// Checked beyond "no crash": a refusal leaves the song alone and gives one
// message; an accepted song has a tempo map starting at 0 with finite positive
// tempos, events in time order with valid channels, pitches and velocities, and
// a length that covers them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "pattern/midi_file.h"

namespace {
using velk::fuzz::check;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    velk::MidiSong song;
    song.lengthSeconds = -5.0;
    std::string error;
    if (!velk::readMidiFile(bytes, song, error)) {
        check(!error.empty());
        check(song.events.empty() && song.tempos.empty() && song.lengthSeconds == -5.0);
        return 0;
    }
    check(error.empty());
    check(!song.tempos.empty() && song.tempos.front().seconds == 0.0);
    for (const velk::TempoPoint& t : song.tempos) check(std::isfinite(t.bpm) && t.bpm > 0.0);
    double last = 0.0;
    for (const velk::MidiNoteEvent& e : song.events) {
        check(std::isfinite(e.seconds) && e.seconds >= last);
        check(e.channel <= 15 && e.pitch <= 127 && e.velocity >= 0.0 && e.velocity <= 1.0);
        last = e.seconds;
    }
    check(std::isfinite(song.lengthSeconds) && song.lengthSeconds >= last);
    return 0;
}
