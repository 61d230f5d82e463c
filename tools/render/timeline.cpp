/*
 * Turns a song measured in beats and file seconds into sample positions at one rate. makeTimeline
 * takes each position through seconds, whether a fixed tempo or the song's own map applies, and
 * fills a local result that replaces the caller's timeline only on success. beatsAt and tempoAt go
 * the other way, from a sample to seconds and then into the tempo map.
 */
#include "tools/render/timeline.h"

#include <algorithm>
#include <cmath>

namespace velk {

double secondsAtBeats(const std::vector<TempoPoint>& tempos, double beats) noexcept {
    beats = std::max(beats, 0.0);
    if (tempos.empty()) {
        return beats * 60.0 / kDefaultMidiTempoBpm;
    }
    // The point before the first one past `beats` governs, so a beat exactly on a tempo point
    // already belongs to it. Two beats into a segment at 120 BPM add 2 * 60 / 120 = 1 second to
    // its start.
    auto after = std::upper_bound(tempos.begin(), tempos.end(), beats,
                                  [](double b, const TempoPoint& point) { return b < point.beats; });
    const TempoPoint& segment = after == tempos.begin() ? tempos.front() : *(after - 1);
    return segment.seconds + (beats - segment.beats) * 60.0 / segment.bpm;
}

std::int64_t firstSampleAtOrAfter(double seconds, double sampleRate) noexcept {
    // The product may round either way; step to the sample whose own time,
    // computed as tempoAt computes it, is the first not before `seconds`.
    auto at = static_cast<std::int64_t>(std::ceil(seconds * sampleRate));
    while (at > 0 && static_cast<double>(at - 1) / sampleRate >= seconds) --at;
    while (static_cast<double>(at) / sampleRate < seconds) ++at;
    return at;
}

double Timeline::beatsAt(std::int64_t sample) const noexcept {
    return beatsAtSeconds(tempos, static_cast<double>(sample) / sampleRate);
}

double Timeline::tempoAt(std::int64_t sample) const noexcept {
    return tempoAtSeconds(tempos, static_cast<double>(sample) / sampleRate);
}

bool makeTimeline(const MidiSong& song, const std::vector<std::pair<double, int>>& sectionBeats,
                  std::optional<double> tempoBpm, double sampleRate, double tailSeconds,
                  Timeline& timeline, std::string& error) {
    Timeline result;
    result.sampleRate = sampleRate;
    if (tempoBpm) {
        result.tempos = {TempoPoint{0.0, 0.0, *tempoBpm}};
    } else {
        result.tempos = song.tempos.empty() ? std::vector<TempoPoint>{TempoPoint{}} : song.tempos;
    }
    // Under a fixed tempo the file's own seconds are ignored: beat 3 at 90 BPM falls at 2 s,
    // sample 96000 at 48 kHz.
    auto secondsOf = [&](double beats, double fileSeconds) {
        return tempoBpm ? beats * 60.0 / *tempoBpm : fileSeconds;
    };
    const double songSeconds = secondsOf(song.lengthBeats, song.lengthSeconds);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(songSeconds + tailSeconds <= kMaxRenderSeconds)) {
        error = "The render would be longer than one hour; it is refused.";
        return false;
    }
    auto toSample = [&](double seconds) { return std::llround(seconds * sampleRate); };
    result.notes.reserve(song.events.size());
    for (const MidiNoteEvent& event : song.events) {
        result.notes.push_back(
            {toSample(secondsOf(event.beats, event.seconds)), event.pitch, event.velocity, event.on});
    }
    for (const auto& [beats, soundIndex] : sectionBeats) {
        result.soundChanges.push_back({toSample(secondsAtBeats(result.tempos, beats)), soundIndex});
    }
    result.songSamples = toSample(songSeconds);
    result.totalSamples = result.songSamples + toSample(tailSeconds);
    // The first tempo needs no change entry. Tempos landing on the same sample share one entry,
    // which keeps the list strictly rising.
    for (std::size_t i = 1; i < result.tempos.size(); ++i) {
        const std::int64_t at = firstSampleAtOrAfter(result.tempos[i].seconds, sampleRate);
        const bool newSample = result.tempoChanges.empty() || at > result.tempoChanges.back();
        if (at > 0 && at < result.totalSamples && newSample) result.tempoChanges.push_back(at);
    }
    timeline = std::move(result);
    return true;
}

}  // namespace velk
