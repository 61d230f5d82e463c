#include "tools/render/timeline.h"

#include <algorithm>
#include <cmath>

namespace velk {

double secondsAtBeats(const std::vector<TempoPoint>& tempos, double beats) noexcept {
    beats = std::max(beats, 0.0);
    if (tempos.empty()) {
        return beats * 60.0 / kDefaultMidiTempoBpm;
    }
    auto after = std::upper_bound(tempos.begin(), tempos.end(), beats,
                                  [](double b, const TempoPoint& point) { return b < point.beats; });
    const TempoPoint& segment = after == tempos.begin() ? tempos.front() : *(after - 1);
    return segment.seconds + (beats - segment.beats) * 60.0 / segment.bpm;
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
    auto secondsOf = [&](double beats, double fileSeconds) {
        return tempoBpm ? beats * 60.0 / *tempoBpm : fileSeconds;
    };
    const double songSeconds = secondsOf(song.lengthBeats, song.lengthSeconds);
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
    timeline = std::move(result);
    return true;
}

}  // namespace velk
