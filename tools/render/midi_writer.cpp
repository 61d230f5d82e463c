/*
 * Turns a list of timed notes into the bytes of a Standard MIDI File, and writes bytes to disk as
 * a separate step. The track is built first, because its chunk header needs the length, and the
 * file is then put together around it. Each event is stored as a tick distance from the one
 * before, so the notes must come in time order.
 */
#include "tools/render/midi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace velk {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Splits `v` into groups of seven bits, lowest first, then emits them in reverse; every byte but
// the last has its top bit set. 300 is 2 * 128 + 44 and comes out as 0x82 0x2C.
void putVariable(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = static_cast<std::uint8_t>(v & 0x7F);
    while ((v >>= 7) != 0) bytes[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

}  // namespace

std::vector<std::uint8_t> encodeMidiFile(const std::vector<TimedNote>& notes, double sampleRate, double bpm,
                                         double lengthBeats) {
    const double ticksPerSample = bpm / 60.0 / sampleRate * kMidiOutTicksPerQuarter;
    std::vector<std::uint8_t> track;
    // The tempo, in microseconds a quarter note.
    const auto micros = static_cast<std::uint32_t>(std::llround(60e6 / bpm));
    // At 120 BPM this is 500000, stored as 07 A1 20.
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                               static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)});
    std::int64_t lastTick = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const TimedNote& n = notes[i];
        std::int64_t tick = std::llround(static_cast<double>(n.sample) * ticksPerSample);
        if (!n.on && i > 0 && notes[i - 1].on && notes[i - 1].sample == n.sample) ++tick;
        // A note-off moved one tick on can pass the next event's tick; without this the difference
        // would be negative and wrap when cast to unsigned.
        tick = std::max(tick, lastTick);
        putVariable(track, static_cast<std::uint32_t>(tick - lastTick));
        lastTick = tick;
        if (n.on) {
            // At least 1, since a note-on of velocity 0 is read as a note-off.
            const auto velocity = static_cast<std::uint8_t>(std::clamp<long>(std::lround(n.velocity * 127.0), 1, 127));
            track.insert(track.end(), {0x90, static_cast<std::uint8_t>(n.pitch & 0x7F), velocity});
        } else {
            track.insert(track.end(), {0x80, static_cast<std::uint8_t>(n.pitch & 0x7F), 0x00});
        }
    }
    const std::int64_t end = std::max<std::int64_t>(lastTick, std::llround(lengthBeats * kMidiOutTicksPerQuarter));
    putVariable(track, static_cast<std::uint32_t>(end - lastTick));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    put32(file, 6);
    file.insert(file.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(kMidiOutTicksPerQuarter >> 8),
                             static_cast<std::uint8_t>(kMidiOutTicksPerQuarter & 0xFF)});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put32(file, static_cast<std::uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

bool writeMidiFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a disk that fills up only now still fails the check below.
    if (out) out.close();
    if (!out) {
        error = "Cannot write the MIDI file \"" + path + "\": " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}

}  // namespace velk
