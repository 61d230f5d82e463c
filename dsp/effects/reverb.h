#pragma once
// Placeholder: passes the signal through until the stage itself is built.
// The chain calls exactly these members; keep their signatures.

#include "dsp/effects/signal.h"
#include "frame/params.h"

namespace velk {

struct Reverb {
    void prepare(double sampleRate) { fs = sampleRate; }
    void reset() {}
    void updateCoefficients(const Sound& plain) { (void)plain; }
    // As its "wet" pair the input itself, so the frame's blend passes it unchanged.
    Stereo process(Stereo in) noexcept { return in; }
    double fs = 48000.0;
};

}  // namespace velk
