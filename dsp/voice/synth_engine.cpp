/*
 * Construction loads the default targets and then runs prepare, which stores a clamped sample rate
 * before reset clears the beat clock.
 */
#include "dsp/voice/synth_engine.h"

#include <algorithm>

namespace velk {

SynthEngine::SynthEngine() : targets(defaultNormalizedSound()) { prepare(48000.0); }

void SynthEngine::prepare(double rate) {
    sampleRate = std::clamp(rate, 8000.0, 384000.0);
    clock.clear();
    reset();
}

// Targets, tempo and sample rate survive; only the clock starts over.
void SynthEngine::reset() { clock.clear(); }

void SynthEngine::noteOn(int, int, double) noexcept {}
void SynthEngine::noteOff(int, int) noexcept {}
void SynthEngine::setSustain(double) noexcept {}
void SynthEngine::allNotesOff() noexcept {}

Stereo SynthEngine::renderSample() noexcept { return {}; }

}  // namespace velk
