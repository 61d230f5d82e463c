#include "pattern/pattern_midi.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "pattern/midi_file.h"

namespace velk {

namespace {

struct FileNote {
    std::int64_t on = 0;   // ticks
    std::int64_t off = 0;
    int pitch = 0;
    int velocity = 0;
};

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putVarLen(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[4];
    int n = 0;
    do {
        bytes[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 4);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
}

// The notes the sequencer sends for one pass, by the same rules: a NOTE's gate ends
// half a step after its start unless a TIE, or a slide into a NOTE, carries it on;
// a carried note ends where the next step ends it; a slide into another key
// overlaps the next note, and into the same key it is one longer note.
std::vector<FileNote> playedNotes(const Pattern& p, std::int64_t stepTicks) {
    const int n = std::clamp(p.length, 1, kPatternSteps);
    const std::int64_t half = stepTicks / 2;
    // Long enough to be an overlap in any sequencer, short of the tie rule's reach.
    const std::int64_t overlap = stepTicks / 8;
    std::vector<FileNote> notes;
    bool open = false, slides = false, gatePending = false;
    FileNote current;
    std::int64_t gateEnd = 0;
    auto close = [&](std::int64_t at) {
        current.off = at;
        notes.push_back(current);
        open = false;
    };
    auto carries = [&](const Step& next) {
        return next.gate == StepGate::tie || (slides && next.gate == StepGate::note);
    };
    for (int k = 0; k < n; ++k) {
        const Step& st = p.steps[static_cast<std::size_t>(k)];
        const std::int64_t t = k * stepTicks;
        if (open && gatePending) {
            gatePending = false;
            if (!carries(st)) close(gateEnd);
        }
        if (st.gate == StepGate::rest) {
            if (open) close(t);
            continue;
        }
        if (st.gate == StepGate::tie) {
            if (open) slides = st.slide;
            continue;
        }
        const int pitch = std::clamp(stepNote(st), 0, 127);
        const int velocity = st.accent ? kMidiAccentVelocity : kMidiPlainVelocity;
        if (open && slides) {
            if (pitch != current.pitch) {
                close(t + overlap);
                current = FileNote{t, 0, pitch, velocity};
                open = true;
            }
        } else {
            if (open) close(t);
            current = FileNote{t, 0, pitch, velocity};
            open = true;
        }
        slides = st.slide;
        gatePending = true;
        gateEnd = t + half;
    }
    if (open) {
        // The pass ends; the loop's first step decides as it would on the next pass.
        const Step& first = p.steps[0];
        const std::int64_t end = n * stepTicks;
        if (gatePending && !carries(first))
            close(gateEnd);
        else
            close(slides && first.gate != StepGate::rest ? end + overlap : end);
    }
    return notes;
}

Step stepOfPitch(int pitch, Step step) {
    // The lowest note a step holds is 12, the highest 72: octaves outside fold in.
    int offset = pitch - kPatternBaseNote;
    while (offset < -24) offset += 12;
    while (offset > 35) offset -= 12;
    const int octave = offset >= 0 ? offset / 12 : -((-offset + 11) / 12);
    step.octave = static_cast<std::int8_t>(octave);
    step.key = static_cast<std::int8_t>(offset - 12 * octave);
    return step;
}

struct BeatNote {
    double on = 0.0, off = 0.0;  // beats
    int pitch = 0;
    double velocity = 0.0;
};

// Note-ons paired with their note-offs, first in first out per key and channel, in
// the order they start; a note the file never ends lasts to the file's end.
std::vector<BeatNote> pairNotes(const MidiSong& song) {
    std::vector<BeatNote> notes;
    std::map<int, std::deque<std::size_t>> openByKey;
    for (const MidiNoteEvent& e : song.events) {
        const int key = e.channel * 128 + e.pitch;
        if (e.on) {
            openByKey[key].push_back(notes.size());
            notes.push_back(BeatNote{e.beats, song.lengthBeats, e.pitch, e.velocity});
        } else if (auto it = openByKey.find(key); it != openByKey.end() && !it->second.empty()) {
            notes[it->second.front()].off = e.beats;
            it->second.pop_front();
        }
    }
    return notes;
}

}  // namespace

std::vector<std::uint8_t> patternToMidiFile(const Pattern& pattern, double bpm, double stepBeats) {
    const std::int64_t stepTicks = std::max<std::int64_t>(8, std::llround(stepBeats * kPatternMidiPpq));
    const std::vector<FileNote> notes = playedNotes(pattern, stepTicks);

    struct Event {
        std::int64_t tick;
        bool on;
        int pitch, velocity;
    };
    std::vector<Event> events;
    for (const FileNote& n : notes) {
        events.push_back({n.on, true, n.pitch, n.velocity});
        events.push_back({n.off, false, n.pitch, 0});
    }
    // At one tick the ends come first, so that a note ending where the next begins
    // does not overlap it.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });

    std::vector<std::uint8_t> track;
    const double safeBpm = std::isfinite(bpm) && bpm > 0.0 ? bpm : 120.0;
    const auto micros = static_cast<std::uint32_t>(std::clamp(std::llround(60.0e6 / safeBpm), 1LL, 0xFFFFFFLL));
    putVarLen(track, 0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                               static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)});
    std::int64_t at = 0;
    for (const Event& e : events) {
        putVarLen(track, static_cast<std::uint32_t>(e.tick - at));
        at = e.tick;
        track.push_back(e.on ? 0x90 : 0x80);
        track.push_back(static_cast<std::uint8_t>(e.pitch));
        track.push_back(static_cast<std::uint8_t>(e.on ? e.velocity : 0));
    }
    const std::int64_t end = std::max<std::int64_t>(at, std::clamp(pattern.length, 1, kPatternSteps) * stepTicks);
    putVarLen(track, static_cast<std::uint32_t>(end - at));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                  static_cast<std::uint8_t>(kPatternMidiPpq >> 8),
                                  static_cast<std::uint8_t>(kPatternMidiPpq & 0xFF),
                                  'M', 'T', 'r', 'k'};
    putBe32(out, static_cast<std::uint32_t>(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

bool patternFromMidiFile(const std::vector<std::uint8_t>& bytes, double stepBeats, Pattern& pattern,
                         std::string& error) {
    MidiSong song;
    if (!readMidiFile(bytes, song, error)) return false;
    if (!(stepBeats > 0.0) || !std::isfinite(stepBeats)) {
        error = "The sequencer's step length is not usable.";
        return false;
    }
    const std::vector<BeatNote> notes = pairNotes(song);
    if (notes.empty()) {
        error = "The MIDI file has no notes.";
        return false;
    }
    // Positions in steps from the start of the pattern-long span of the first note.
    constexpr double eps = 1.0 / 64.0;
    const double span = stepBeats * kPatternSteps;
    const double origin = std::floor(notes.front().on / span + eps / kPatternSteps) * span;
    auto steps = [&](double beats) { return (beats - origin) / stepBeats; };

    std::array<const BeatNote*, kPatternSteps> at{};
    int last = 0;
    for (const BeatNote& n : notes) {
        const double s = std::round(steps(n.on));
        if (s < 0.0 || s >= kPatternSteps) continue;
        const auto i = static_cast<std::size_t>(s);
        if (!at[i]) at[i] = &n;
        last = std::max(last, static_cast<int>(i));
    }
    const int length = std::clamp(static_cast<int>(std::lround(steps(song.lengthBeats))), last + 1, kPatternSteps);

    Pattern out = pattern;
    out.length = length;
    for (int k = 0; k < length; ++k) {
        Step& st = out.steps[static_cast<std::size_t>(k)];
        st.gate = StepGate::rest;
        st.accent = false;
        st.slide = false;
    }
    for (int i = 0; i < length; ++i) {
        const BeatNote* n = at[static_cast<std::size_t>(i)];
        if (!n) continue;
        int next = i + 1;
        while (next < length && !at[static_cast<std::size_t>(next)]) ++next;
        const double end = steps(n->off);
        Step& first = out.steps[static_cast<std::size_t>(i)];
        first = stepOfPitch(n->pitch, first);
        first.gate = StepGate::note;
        first.accent = n->velocity * 127.0 >= kMidiAccentThreshold - 0.5;
        auto tie = [&](int k) {
            Step& t = out.steps[static_cast<std::size_t>(k)];
            t.gate = StepGate::tie;
            return &t;
        };
        Step* runEnd = &first;
        if (end > next + eps) {
            // It overlaps the next note, or the loop's first one past the end: a slide.
            for (int k = i + 1; k < next; ++k) runEnd = tie(k);
            runEnd->slide = true;
            continue;
        }
        // Ties for every later step it lasts through to its end.
        int j = i;
        while (j + 1 < next && end >= j + 2 - eps) runEnd = tie(++j);
        // One that ends halfway into a later step is the same key slid into.
        if (j + 1 < next && end >= j + 1.5 - eps) {
            runEnd->slide = true;
            Step& same = out.steps[static_cast<std::size_t>(j + 1)];
            same = stepOfPitch(n->pitch, same);
            same.gate = StepGate::note;
        }
    }
    pattern = out;
    error.clear();
    return true;
}

}  // namespace velk
