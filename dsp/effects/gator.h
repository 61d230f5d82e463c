#pragma once
// Placeholder: passes the signal through until the stage itself is built.
// The chain calls exactly these members; keep their signatures.

#include "dsp/effects/signal.h"
#include "frame/params.h"

namespace velk {

struct Gator {
    void prepare(double sampleRate) { fs = sampleRate; }
    void reset() {}
    void updateCoefficients(const Sound& plain) { (void)plain; }
    Stereo process(Stereo in, BeatClock& clock) noexcept { ++clock.samplesSinceBase; return in; }
    double fs = 48000.0;
};

}  // namespace velk
