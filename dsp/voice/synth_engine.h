#pragma once
// The processor's single audio object: parameter targets, notes, voice, effects
// and the beat clock. Runs on the audio thread only; nothing here allocates
// except prepare().

#include "dsp/effects/signal.h"
#include "frame/params.h"

namespace velk {

class SynthEngine {
public:
    // Targets at their defaults, tempo 130, then prepare(48000): complete and silent.
    SynthEngine();

    // Sample rate clamped to 8000..384000; sizes every buffer, then reset().
    void prepare(double sampleRate);
    void reset();

    // Note entry points, called by the block loop at the event's exact sample.
    void noteOn(int pitch, int noteId, double velocity) noexcept;
    void noteOff(int pitch, int noteId) noexcept;
    void setSustain(double value) noexcept;
    void allNotesOff() noexcept;

    Stereo renderSample() noexcept;

    // Normalized (0..1) value each parameter heads for; written by the processor.
    Sound targets{};
    double sampleRate = 48000.0;
    double tempo = 130.0;  // beats per minute, from the host when it reports one
    BeatClock clock;
};

}  // namespace velk
