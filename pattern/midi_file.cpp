#include "pattern/midi_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <tuple>

namespace velk {
namespace {

// What the tracks contribute, kept in file order (track by track, each in its own
// order), which a stable sort by time keeps among events at one time. Small, since
// a file may hold up to kMaxMidiEvents of them.
struct RawNote {
    std::int32_t pulses;
    std::uint8_t channel;
    std::uint8_t pitch;
    std::uint8_t velocity;  // 0..127; 0 for a note-off
    bool on;
};

struct RawTempo {
    std::int32_t pulses;
    std::uint32_t microsPerQuarter;  // > 0
};

// The one pass over a file's bytes. Every length, status byte and count is checked
// before anything is read, and each refusal names what is wrong; nothing is trusted
// to be where the header or a chunk says it is.
class SmfReader {
public:
    explicit SmfReader(const std::vector<std::uint8_t>& fileBytes) : bytes(fileBytes) {}

    bool run(MidiSong& song, std::string& error) {
        if (bytes.size() >= 4 && !hasTag(0, "MThd")) {
            error = "This is not a Standard MIDI File (it does not start with an MThd header).";
            return false;
        }
        if (bytes.size() < 14) {
            error = "The MIDI file ends inside its header (it is truncated).";
            return false;
        }
        const std::uint32_t headerLength = be32(4);
        const unsigned format = be16(8);
        const unsigned declaredTracks = be16(10);
        const unsigned division = be16(12);
        // A longer header may carry more in later versions of the format: what
        // follows the first six bytes is skipped.
        if (headerLength < 6 || format > 2) {
            error = "The MIDI file's header is damaged.";
            return false;
        }
        if (headerLength > bytes.size() - 8) {
            error = "The MIDI file ends inside its header (it is truncated).";
            return false;
        }
        if (format == 2) {
            error = "The MIDI file is of format 2 (independent sequences), which is not supported.";
            return false;
        }
        if (declaredTracks == 0) {
            error = "The MIDI file has no tracks.";
            return false;
        }
        if (division == 0 || (division & 0x8000) != 0) {
            error = "The MIDI file counts time in SMPTE frames; only files timed in beats are supported.";
            return false;
        }
        // Chunks of other kinds are skipped; track chunks beyond the declared count
        // must be sound but are not played. Once every declared track is read, bytes
        // that make no whole chunk are stray (some writers pad or leave a few) and
        // end the file.
        unsigned tracks = 0;
        std::size_t at = 8 + std::size_t{headerLength};
        while (at < bytes.size()) {
            const bool allRead = tracks >= declaredTracks;
            if (bytes.size() - at < 8) {
                if (allRead) break;
                error = "The MIDI file ends inside a chunk header (it is truncated).";
                return false;
            }
            const std::uint32_t length = be32(at + 4);
            if (length > bytes.size() - at - 8) {
                if (allRead) break;
                error = "The MIDI file ends inside a chunk (it is truncated).";
                return false;
            }
            if (hasTag(at, "MTrk")) {
                if (!readTrack(at + 8, at + 8 + length, tracks, tracks < declaredTracks, error)) {
                    return false;
                }
                ++tracks;
            }
            at += 8 + length;
        }
        if (tracks < declaredTracks) {
            error = "The MIDI file has " + std::to_string(tracks) + " of its " +
                    std::to_string(declaredTracks) + " tracks (it is truncated).";
            return false;
        }
        build(song, division);
        return true;
    }

private:
    // A file's time stays within what the tempo map counts in int pulses.
    static constexpr std::int64_t kMaxPulses = INT_MAX;

    // Counts one more kept event; false, with the message, past the cap. Checked
    // before each is stored, so memory never grows beyond what the cap allows.
    bool roomForOneMore(std::string& error) {
        if (++keptEvents <= kMaxMidiEvents) return true;
        error = "The MIDI file has more than " + std::to_string(kMaxMidiEvents) +
                " note and tempo events; the renderer plays at most that many.";
        return false;
    }

    bool hasTag(std::size_t at, const char* tag) const noexcept {
        return std::equal(tag, tag + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    unsigned be16(std::size_t at) const noexcept { return (unsigned{bytes[at]} << 8) | bytes[at + 1]; }
    std::uint32_t be32(std::size_t at) const noexcept {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    }

    enum class VarLen { ok, truncated, tooLong };
    // A variable-length quantity of at most 4 bytes, within [at, end).
    VarLen readVarLen(std::size_t& at, std::size_t end, std::uint32_t& value) const noexcept {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= end) {
                return VarLen::truncated;
            }
            const std::uint8_t byte = bytes[at++];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return VarLen::ok;
            }
        }
        return VarLen::tooLong;
    }

    static std::string trackName(unsigned index) { return "track " + std::to_string(index + 1); }

    static bool truncated(std::string& error, unsigned track) {
        error = "The MIDI file's " + trackName(track) +
                " ends without its end-of-track event (it is truncated).";
        return false;
    }

    static bool varLenError(VarLen result, std::string& error, unsigned track) {
        if (result == VarLen::tooLong) {
            error = "The MIDI file's " + trackName(track) + " has a number longer than four bytes.";
            return false;
        }
        return truncated(error, track);
    }

    // Walks one track chunk [at, end) to its end-of-track event; with `keep`, its
    // notes and tempo changes are collected.
    bool readTrack(std::size_t at, std::size_t end, unsigned track, bool keep, std::string& error) {
        const std::string where = trackName(track);
        // Only channel messages set it, and a system exclusive message clears it;
        // players carry it across meta events, and so does this reader.
        std::uint8_t runningStatus = 0;
        std::int64_t pulses = 0;
        for (;;) {
            std::uint32_t delta = 0;
            if (const VarLen r = readVarLen(at, end, delta); r != VarLen::ok) {
                return varLenError(r, error, track);
            }
            pulses += delta;
            if (pulses > kMaxPulses) {
                error = "The MIDI file's " + where + " lasts too long.";
                return false;
            }
            if (at >= end) {
                return truncated(error, track);
            }
            std::uint8_t status = bytes[at];
            if (status & 0x80) {
                ++at;
            } else if (runningStatus != 0) {
                status = runningStatus;
            } else {
                error = "The MIDI file's " + where + " has a data byte where an event should start.";
                return false;
            }

            if (status < 0xF0) {
                runningStatus = status;
                const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, pressure
                if (length > end - at) {
                    return truncated(error, track);
                }
                const std::uint8_t kind = status & 0xF0;
                if (keep && (kind == 0x80 || kind == 0x90)) {
                    if (!roomForOneMore(error)) {
                        return false;
                    }
                    const std::uint8_t velocity = bytes[at + 1] & 0x7F;
                    const bool on = kind == 0x90 && velocity > 0;
                    notes.push_back({static_cast<std::int32_t>(pulses), static_cast<std::uint8_t>(status & 0x0F),
                                     static_cast<std::uint8_t>(bytes[at] & 0x7F),
                                     on ? velocity : std::uint8_t{0}, on});
                }
                at += length;
                continue;
            }

            std::uint8_t metaType = 0;
            if (status == 0xFF) {
                if (at >= end) {
                    return truncated(error, track);
                }
                metaType = bytes[at++];
            } else if (status == 0xF0 || status == 0xF7) {  // sysex and escaped bytes have a length
                runningStatus = 0;
            } else {
                error = "The MIDI file's " + where + " has a system message that files cannot hold.";
                return false;
            }
            std::uint32_t length = 0;
            if (const VarLen r = readVarLen(at, end, length); r != VarLen::ok) {
                return varLenError(r, error, track);
            }
            if (length > end - at) {
                return truncated(error, track);
            }
            if (status == 0xFF && metaType == 0x2F) {  // end of track: what follows is not read
                if (keep) {
                    lastPulses = std::max(lastPulses, pulses);
                }
                return true;
            }
            if (status == 0xFF && metaType == 0x51) {
                if (length != 3) {
                    error = "The MIDI file's " + where + " has a damaged tempo event.";
                    return false;
                }
                const std::uint32_t microsPerQuarter = (std::uint32_t{bytes[at]} << 16) |
                                                       (std::uint32_t{bytes[at + 1]} << 8) |
                                                       bytes[at + 2];
                // A tempo of 0 has no meaning; it is passed over, as it always was.
                if (keep && microsPerQuarter > 0) {
                    if (!roomForOneMore(error)) {
                        return false;
                    }
                    tempi.push_back({static_cast<std::int32_t>(pulses), microsPerQuarter});
                }
            }
            at += length;
        }
    }

    // The kept tracks merged into one song, timed through their tempo map.
    void build(MidiSong& song, unsigned division) {
        const double ppqn = division;
        // Stable: at one pulse, track and file order stay.
        std::stable_sort(tempi.begin(), tempi.end(),
                         [](const RawTempo& a, const RawTempo& b) { return a.pulses < b.pulses; });
        // At one pulse the tempo change of the latest track wins; a change to the
        // tempo already in force is no new segment.
        std::vector<std::pair<std::int64_t, double>> map{{0, kDefaultMidiTempoBpm}};
        for (const RawTempo& t : tempi) {
            const double bpm = 60.0e6 / t.microsPerQuarter;
            if (t.pulses == map.back().first) {
                map.back().second = bpm;
            } else {
                map.emplace_back(t.pulses, bpm);
            }
        }
        std::vector<TempoPoint> points;
        std::vector<std::int64_t> pointPulses;
        double seconds = 0.0;
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (!points.empty() && points.back().bpm == map[i].second) {
                continue;
            }
            if (!points.empty()) {
                const double beatSpan = static_cast<double>(map[i].first - pointPulses.back()) / ppqn;
                seconds += beatSpan * 60.0 / points.back().bpm;
            }
            points.push_back({seconds, static_cast<double>(map[i].first) / ppqn, map[i].second});
            pointPulses.push_back(map[i].first);
        }
        auto secondsAt = [&](std::int64_t pulses) {
            const auto after = std::upper_bound(pointPulses.begin(), pointPulses.end(), pulses);
            const auto i = static_cast<std::size_t>(after - pointPulses.begin()) - 1;
            return points[i].seconds +
                   (static_cast<double>(pulses) / ppqn - points[i].beats) * 60.0 / points[i].bpm;
        };

        // At equal times note-offs come first, then track and file order (stable).
        std::stable_sort(notes.begin(), notes.end(), [](const RawNote& a, const RawNote& b) {
            return std::tie(a.pulses, a.on) < std::tie(b.pulses, b.on);
        });
        MidiSong result;
        result.events.reserve(notes.size());
        for (const RawNote& raw : notes) {
            MidiNoteEvent note;
            note.seconds = secondsAt(raw.pulses);
            note.beats = static_cast<double>(raw.pulses) / ppqn;
            note.channel = raw.channel;
            note.pitch = raw.pitch;
            note.velocity = raw.on ? raw.velocity / 127.0 : 0.0;
            note.on = raw.on;
            result.events.push_back(note);
        }
        result.lengthBeats = static_cast<double>(lastPulses) / ppqn;
        result.lengthSeconds = secondsAt(lastPulses);
        result.tempos = std::move(points);  // secondsAt reads it: last
        song = std::move(result);
    }

    const std::vector<std::uint8_t>& bytes;
    std::vector<RawNote> notes;
    std::vector<RawTempo> tempi;
    std::int64_t lastPulses = 0;  // the latest end of track
    std::size_t keptEvents = 0;   // notes and tempo changes, against kMaxMidiEvents
};

bool readSong(const std::vector<std::uint8_t>& bytes, MidiSong& song, std::string& error) {
    if (bytes.empty()) {
        error = "The MIDI file is empty.";
        return false;
    }
    if (bytes.size() > kMaxMidiFileBytes) {
        error = "The MIDI file is too large.";
        return false;
    }
    return SmfReader(bytes).run(song, error);
}

const TempoPoint* segmentAt(const std::vector<TempoPoint>& tempos, double seconds) noexcept {
    if (tempos.empty()) {
        return nullptr;
    }
    auto after = std::upper_bound(tempos.begin(), tempos.end(), seconds,
                                  [](double s, const TempoPoint& point) { return s < point.seconds; });
    return after == tempos.begin() ? &tempos.front() : &*(after - 1);
}

}  // namespace

bool readMidiFile(const std::vector<std::uint8_t>& bytes, MidiSong& song, std::string& error) {
    error.clear();
    try {
        return readSong(bytes, song, error);
    } catch (const std::exception&) {
        error = "Cannot read this MIDI file.";
        return false;
    }
}

double beatsAtSeconds(const std::vector<TempoPoint>& tempos, double seconds) noexcept {
    seconds = std::max(seconds, 0.0);
    const TempoPoint* segment = segmentAt(tempos, seconds);
    if (segment == nullptr) {
        return seconds * kDefaultMidiTempoBpm / 60.0;
    }
    return segment->beats + (seconds - segment->seconds) * segment->bpm / 60.0;
}

double tempoAtSeconds(const std::vector<TempoPoint>& tempos, double seconds) noexcept {
    const TempoPoint* segment = segmentAt(tempos, std::max(seconds, 0.0));
    return segment == nullptr ? kDefaultMidiTempoBpm : segment->bpm;
}

}  // namespace velk
