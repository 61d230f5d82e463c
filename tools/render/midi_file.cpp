/*
 * Turns the bytes of a Standard MIDI File into a MidiSong whose notes are timed in both seconds
 * and beats, and answers beat and tempo lookups on a tempo map. readMidiFile wraps readSong, which
 * checks the size, then the framing, and only then lets libsmf parse; that order must stay, as
 * libsmf can abort the process on bad framing. The tempo entries become pulse points, from which a
 * TempoClock converts the pulse time of each note. The song is built in a local and moved out at
 * the very end, so a failure leaves the caller's song untouched and a message in error.
 */
#include "tools/render/midi_file.h"

#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>

namespace velk {
namespace {

// libsmf reports why a file is refused through GLib's log; while it parses, the
// first such message is kept here (instead of being printed) and becomes the detail
// of our own message.
struct LogCapture {
    std::string firstMessage;
    GLogFunc previous = nullptr;
    gpointer previousData = nullptr;

    static void handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        auto* capture = static_cast<LogCapture*>(self);
        if (capture->firstMessage.empty() && message != nullptr) {
            capture->firstMessage = message;
        }
    }
    // The default handler is shared by the whole process, so messages of other GLib code can also
    // land here while a capture lives.
    LogCapture() { previous = g_log_set_default_handler(&LogCapture::handler, this); }
    ~LogCapture() { g_log_set_default_handler(previous, previousData); }
    // GLib holds the address of this very object, and the destructor of a copy would put the
    // earlier handler back too soon.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

struct SmfDeleter {
    void operator()(smf_t* smf) const noexcept { smf_delete(smf); }
};

std::string withDetail(const char* message, const std::string& detail) {
    std::string text = message;
    if (!detail.empty()) {
        text += " (";
        text += detail;
        text += ")";
    }
    return text;
}

// libsmf stops the process with a failed assertion on several malformed files (a
// track that ends inside an event or without its end-of-track event, an escaped F7
// event). So before it sees the bytes, the chunk and event framing is checked here:
// only lengths and status bytes, the events themselves are left to libsmf.
class FramingCheck {
public:
    explicit FramingCheck(const std::vector<std::uint8_t>& fileBytes) : bytes(fileBytes) {}

    bool run(std::string& error) {
        // Tested before the length, so that some other kind of file is not called truncated; with
        // fewer than 4 bytes only the length test remains.
        if (bytes.size() >= 4 && !hasTag(0, "MThd")) {
            error = "This is not a Standard MIDI File (it does not start with an MThd header).";
            return false;
        }
        // 8 bytes of chunk header and 6 of data; past this test the fixed reads up to offset 13
        // are in bounds.
        if (bytes.size() < 14) {
            error = "The MIDI file ends inside its header (it is truncated).";
            return false;
        }
        // What libsmf refuses in the header it also leaks, so it is refused here.
        const std::uint32_t headerLength = be32(4);
        const unsigned format = be16(8);
        const unsigned declaredTracks = be16(10);
        const unsigned division = be16(12);
        if (headerLength != 6 || format > 2) {
            error = "The MIDI file's header is damaged.";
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
        // A set top bit means SMPTE timing. Zero is refused as well, because TempoClock later
        // divides by the pulses per quarter note.
        if (division == 0 || (division & 0x8000) != 0) {
            error = "The MIDI file counts time in SMPTE frames; only files timed in beats are supported.";
            return false;
        }
        unsigned tracks = 0;
        std::size_t at = 8 + headerLength;
        while (at < bytes.size()) {
            if (bytes.size() - at < 8) {
                error = "The MIDI file ends inside a chunk header (it is truncated).";
                return false;
            }
            const std::uint32_t length = be32(at + 4);
            // Comparing with what is left, instead of adding to at, keeps a huge length from
            // overflowing. With 30 bytes and a chunk at 14, 30 - 14 - 8 = 8 bytes remain, so a
            // length of 9 is refused.
            if (length > bytes.size() - at - 8) {
                error = "The MIDI file ends inside a chunk (it is truncated).";
                return false;
            }
            if (hasTag(at, "MTrk")) {
                ++tracks;
                if (!checkTrack(at + 8, at + 8 + length, tracks, error)) {
                    return false;
                }
            }
            at += 8 + length;
        }
        if (tracks < declaredTracks) {
            error = "The MIDI file has " + std::to_string(tracks) + " of its " +
                    std::to_string(declaredTracks) + " tracks (it is truncated).";
            return false;
        }
        return true;
    }

private:
    bool hasTag(std::size_t at, const char* tag) const noexcept {
        return std::equal(tag, tag + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Most significant byte first, as the format stores numbers: 01 E0 is 256 + 224 = 480. There
    // is no bounds check, so the caller must have made one.
    unsigned be16(std::size_t at) const noexcept { return (unsigned{bytes[at]} << 8) | bytes[at + 1]; }
    std::uint32_t be32(std::size_t at) const noexcept {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    }
    // A variable-length quantity of at most 4 bytes, within [at, end).
    bool readVarLen(std::size_t& at, std::size_t end, std::uint32_t& value) const noexcept {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= end) {
                return false;
            }
            const std::uint8_t byte = bytes[at++];
            // Seven bits per byte, highest first, with the top bit set on all but the last: 81 48
            // gives 1 * 128 + 72 = 200. A fourth byte that still announces another makes the read
            // fail.
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }

    // Walks one track event by event and succeeds only at an end-of-track event that fits in the
    // chunk; each break out of the outer loop means the data ran out and leads to the truncation
    // error at the bottom.
    bool checkTrack(std::size_t at, std::size_t end, unsigned number, std::string& error) const {
        const std::string where = "track " + std::to_string(number);
        std::uint8_t runningStatus = 0;
        while (at < end) {
            std::uint32_t delta = 0;
            if (!readVarLen(at, end, delta) || at >= end) {
                break;
            }
            std::uint8_t status = bytes[at];
            // Without the top bit this is already the first data byte of an event that repeats the
            // previous status, so at stays on it and the event's length includes it.
            if (status & 0x80) {
                ++at;
            } else if (runningStatus != 0) {
                status = runningStatus;
            } else {
                error = "The MIDI file's " + where + " has a data byte where an event should start.";
                return false;
            }
            std::uint32_t length = 0;
            if (status < 0xF0) {
                runningStatus = status;
                // The mask folds C0 and D0 together: D0 & E0 is C0, so 1 data byte, while 90 & E0
                // is 80, so 2.
                length = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, channel pressure
            } else if (status == 0xFF) {
                runningStatus = 0;
                if (at >= end) {
                    break;
                }
                const std::uint8_t type = bytes[at++];
                if (!readVarLen(at, end, length)) {
                    break;
                }
                if (type == 0x2F) {  // end of track: libsmf reads no further
                    return length <= end - at || fail(error, where);
                }
            } else if (status == 0xF0) {
                runningStatus = 0;
                if (!readVarLen(at, end, length)) {
                    break;
                }
            } else if (status == 0xF7) {
                error = "The MIDI file's " + where +
                        " has an escaped (F7) event, which this reader does not support.";
                return false;
            } else {
                error = "The MIDI file's " + where + " has a system message that files cannot hold.";
                return false;
            }
            if (length > end - at) {
                break;
            }
            at += length;
        }
        return fail(error, where);
    }

    static bool fail(std::string& error, const std::string& where) {
        error = "The MIDI file's " + where + " ends without its end-of-track event (it is truncated).";
        return false;
    }

    const std::vector<std::uint8_t>& bytes;
};

struct PulsePoint {
    int pulses;
    double bpm;
};

// The tempo map in pulses, as libsmf keeps it, with repeated tempi (its time
// signature entries) folded away; the first point is always at pulse 0.
bool collectTempi(const smf_t* smf, std::vector<PulsePoint>& points, std::string& error) {
    points.clear();
    for (int i = 0;; ++i) {
        const smf_tempo_t* tempo = smf_get_tempo_by_number(smf, i);
        if (tempo == nullptr) {
            break;
        }
        if (tempo->microseconds_per_quarter_note <= 0 || tempo->time_pulses < 0) {
            error = "The MIDI file has an invalid tempo.";
            return false;
        }
        const double bpm = 60.0e6 / tempo->microseconds_per_quarter_note;
        // Of several entries at one pulse the last one wins, so no two neighbouring points share a
        // pulse.
        if (!points.empty() && points.back().pulses == tempo->time_pulses) {
            points.back().bpm = bpm;
        } else if (points.empty() || points.back().bpm != bpm) {
            points.push_back({tempo->time_pulses, bpm});
        }
    }
    // secondsAt relies on this first point: with it, a lookup for pulse 0 or later finds a
    // segment.
    if (points.empty() || points.front().pulses != 0) {
        points.insert(points.begin(), {0, kDefaultMidiTempoBpm});
    }
    return true;
}

struct TempoClock {
    std::vector<PulsePoint> pulsePoints;
    std::vector<TempoPoint> points;  // the same, timed in seconds and beats
    double ppqn;

    TempoClock(std::vector<PulsePoint> tempi, int pulsesPerQuarter)
        : pulsePoints(std::move(tempi)), ppqn(pulsesPerQuarter) {
        double seconds = 0.0;
        for (std::size_t i = 0; i < pulsePoints.size(); ++i) {
            if (i > 0) {
                // Each stretch is timed with the tempo that held before the change. At 480 pulses
                // per quarter, 120 BPM up to pulse 960 spans 2 beats, so 2 * 60 / 120 = 1 second,
                // and the next point is stored at second 1, beat 2.
                const double beatSpan = (pulsePoints[i].pulses - pulsePoints[i - 1].pulses) / ppqn;
                seconds += beatSpan * 60.0 / pulsePoints[i - 1].bpm;
            }
            points.push_back({seconds, pulsePoints[i].pulses / ppqn, pulsePoints[i].bpm});
        }
    }

    double secondsAt(int pulses) const noexcept {
        // The first point after pulses, less one, is the tempo in force, so a change applies from
        // its own pulse on. If 60 BPM starts at second 1, beat 2, then pulse 1440 at 480 per
        // quarter is beat 3: 1 + (3 - 2) * 60 / 60 = 2 seconds. pulses must not be negative, or
        // the index would fall below 0.
        auto after = std::upper_bound(pulsePoints.begin(), pulsePoints.end(), pulses,
                                      [](int p, const PulsePoint& point) { return p < point.pulses; });
        const std::size_t i = static_cast<std::size_t>(after - pulsePoints.begin()) - 1;
        return points[i].seconds + (pulses / ppqn - points[i].beats) * 60.0 / points[i].bpm;
    }
};

bool readSong(const std::vector<std::uint8_t>& bytes, MidiSong& song, std::string& error) {
    if (bytes.empty()) {
        error = "The MIDI file is empty.";
        return false;
    }
    if (bytes.size() > kMaxMidiFileBytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "The MIDI file is too large.";
        return false;
    }
    if (!FramingCheck(bytes).run(error)) {
        return false;
    }
    // Must exist before the load to catch its messages; declared before smf, it is also destroyed
    // after it.
    LogCapture log;
    std::unique_ptr<smf_t, SmfDeleter> smf(
        smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
    if (!smf) {
        error = withDetail("This is not a valid Standard MIDI File.", log.firstMessage);
        return false;
    }
    std::vector<PulsePoint> tempi;
    if (!collectTempi(smf.get(), tempi, error)) {
        return false;
    }
    const TempoClock clock(std::move(tempi), smf->ppqn);

    MidiSong result;
    result.tempos = clock.points;
    int lastPulses = 0;
    smf_rewind(smf.get());
    for (smf_event_t* event = smf_get_next_event(smf.get()); event != nullptr;
         event = smf_get_next_event(smf.get())) {
        if (event->time_pulses < 0) {
            error = "The MIDI file has an event before its start.";
            return false;
        }
        // Taken before the filter, so events that are not notes also count towards the song's
        // length.
        lastPulses = std::max(lastPulses, event->time_pulses);
        if (event->midi_buffer == nullptr || event->midi_buffer_length < 3 ||
            smf_event_is_metadata(event)) {
            continue;
        }
        const std::uint8_t status = event->midi_buffer[0];
        const std::uint8_t kind = status & 0xF0;
        if (kind != 0x80 && kind != 0x90) {
            continue;
        }
        MidiNoteEvent note;
        note.seconds = clock.secondsAt(event->time_pulses);
        note.beats = event->time_pulses / clock.ppqn;
        note.channel = status & 0x0F;
        note.pitch = event->midi_buffer[1] & 0x7F;
        const int velocity = event->midi_buffer[2] & 0x7F;
        // A note-on with velocity 0 is by convention a note-off. Velocity 64 becomes 64 / 127,
        // about 0.504; a note-off gets 0.
        note.on = kind == 0x90 && velocity > 0;
        note.velocity = note.on ? velocity / 127.0 : 0.0;
        result.events.push_back(note);
    }
    // At the same beat note-offs go first, so a pitch struck again is released before it restarts
    // and is not cut off at once. Equal pulses give equal beats, so the exact comparison holds,
    // and the stable sort keeps chords in the order they were read.
    std::stable_sort(result.events.begin(), result.events.end(),
                     [](const MidiNoteEvent& a, const MidiNoteEvent& b) {
                         if (a.beats != b.beats) {
                             return a.beats < b.beats;
                         }
                         return !a.on && b.on;
                     });
    lastPulses = std::max(lastPulses, smf_get_length_pulses(smf.get()));
    result.lengthBeats = lastPulses / clock.ppqn;
    result.lengthSeconds = clock.secondsAt(lastPulses);
    song = std::move(result);
    return true;
}

// Null for an empty map; a time before the first point gets the first segment, and a time exactly
// on a change gets the new tempo.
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

// Negative times count as 0, and an empty map means the default tempo throughout. With 120 BPM
// from 0 and 60 BPM from second 1, beat 2, a time of 2.5 s gives 2 + 1.5 * 60 / 60 = 3.5 beats.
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
