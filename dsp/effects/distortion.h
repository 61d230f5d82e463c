#pragma once
// Second stage: tanh drive with level compensation, a one-pole tone low-pass on
// the distorted path, and a dry/wet blend. Mono, audio thread only. Its inputs
// arrive already moved by MORPH. At dry/wet 0 the distorted path is not heard
// and rests; it wakes with the tone filter on the distorted value.

#include "dsp/effects/fast_math.h"
#include "dsp/effects/signal.h"
#include "frame/params.h"

namespace velk {

// Written by updateCoefficients (every 16th sample).
struct DistortionCoefs {
    double distortionGain = 1.0;  // G = 10^(drive dB / 20), 1 to about 63
    // sqrt(max(G / 2, 1)): 1 up to about 6 dB, then it keeps the louder tanh level down.
    double levelDivisor = 1.0;
    double levelGain = 1.0;       // 1 / levelDivisor
    double toneCoef = 1.0;        // one-pole coefficient of the tone low-pass
    double mix = 0.0;             // 0..1
};

struct DistortionState {
    double toneState = 0.0;
    bool resting = false;
};

struct Distortion {
    void prepare(double sampleRate);
    void reset() noexcept { state = {}; }
    void updateCoefficients(const Sound& plain) noexcept;

    // c is the bitcrusher's output; only the distorted path is filtered.
    double process(double c) noexcept {
        if (!(coefs.mix > 0.0)) {
            state.resting = true;
            return c;
        }
        const double t = fastTanh(coefs.distortionGain * c) * coefs.levelGain;
        if (state.resting) state.toneState = t != t ? 0.0 : t;
        state.resting = false;
        double s = flush(state.toneState + coefs.toneCoef * (t - state.toneState));
        if (s != s) s = 0.0;  // tanh(NaN): keep the filter usable once the input is sane again
        state.toneState = s;
        return c + (s - c) * coefs.mix;
    }

    double fs = 48000.0;  // sample rate in Hz
    DistortionCoefs coefs;
    DistortionState state;
};

}  // namespace velk
