#include "tools/render/demo_pattern.h"

#include <algorithm>
#include <array>

namespace velk {
namespace {

struct Step {
    int note;     // semitones above the root; kRest for a silent step
    bool accent;
    bool slide;   // held into the next step, so the next note glides in
};

constexpr int kRest = -100;
constexpr int kRootNote = 36;           // C2
constexpr double kStepBeats = 0.25;     // a 16th note
constexpr double kGateSteps = 0.5;      // a plain step sounds for half its length
constexpr double kSlideSteps = 1.25;    // a slide overlaps the next step by a quarter step
constexpr int kBarsPerSection = 2;

// Two bars of 16 steps in C minor.
constexpr std::array<Step, 32> kPattern{{
    {0, true, false},   {0, false, false},  {12, false, true}, {15, false, false},
    {kRest, false, false}, {0, false, false}, {7, true, true},  {10, false, false},
    {0, false, false},  {kRest, false, false}, {12, true, false}, {0, false, true},
    {3, false, false},  {5, true, false},   {kRest, false, false}, {7, false, true},
    {0, true, false},   {12, false, false}, {0, false, true},  {3, false, false},
    {0, false, false},  {kRest, false, false}, {15, true, true}, {12, false, true},
    {10, false, false}, {0, true, false},   {kRest, false, false}, {7, false, false},
    {12, true, true},   {10, false, true},  {7, false, false}, {3, true, false},
}};

// Liquid Circuit, Acid Razor, Chrome Echo, Rusted Circuit: clean, biting, echoing, crushed.
constexpr std::array<int, 4> kSectionPresets{0, 6, 4, 11};

}  // namespace

DemoSong demoSong() {
    DemoSong demo;
    MidiSong& song = demo.song;
    song.tempos = {TempoPoint{0.0, 0.0, kDemoTempoBpm}};
    const double barsBeats = 4.0;
    const double sectionBeats = kBarsPerSection * barsBeats;
    const int patternRepeats = static_cast<int>(sectionBeats / (kPattern.size() * kStepBeats));
    double beat = 0.0;
    for (std::size_t section = 0; section < kSectionPresets.size(); ++section) {
        demo.sections.push_back({beat, kSectionPresets[section]});
        for (int repeat = 0; repeat < patternRepeats; ++repeat) {
            for (const Step& step : kPattern) {
                if (step.note != kRest) {
                    const int pitch = kRootNote + step.note;
                    const double length = (step.slide ? kSlideSteps : kGateSteps) * kStepBeats;
                    MidiNoteEvent on;
                    on.beats = beat;
                    on.pitch = static_cast<std::uint8_t>(pitch);
                    on.velocity = step.accent ? kDemoAccentVelocity : kDemoPlainVelocity;
                    on.on = true;
                    MidiNoteEvent off = on;
                    off.beats = beat + length;
                    off.velocity = 0.0;
                    off.on = false;
                    song.events.push_back(on);
                    song.events.push_back(off);
                }
                beat += kStepBeats;
            }
        }
    }
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const MidiNoteEvent& a, const MidiNoteEvent& b) {
                         if (a.beats != b.beats) {
                             return a.beats < b.beats;
                         }
                         return !a.on && b.on;
                     });
    for (MidiNoteEvent& event : song.events) {
        event.seconds = event.beats * 60.0 / kDemoTempoBpm;
    }
    song.lengthBeats = beat;
    song.lengthSeconds = beat * 60.0 / kDemoTempoBpm;
    return demo;
}

}  // namespace velk
