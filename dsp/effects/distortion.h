#pragma once
// Second stage: tanh drive with level compensation, a one-pole tone low-pass on
// the distorted path, and a dry/wet blend. Mono, audio thread only. Its inputs
// arrive already moved by MORPH. At dry/wet 0 the distorted path is not heard
// and rests; it wakes with the tone filter on the distorted value.

#include "dsp/fast_math.h"
#include "dsp/signal.h"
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
        return filterAndBlend(c, fastTanh(coefs.distortionGain * c) * coefs.levelGain);
    }

    // process over v[0 .. n), n at most kMaxRun, in place: the same bits. The
    // tanh does not depend on the filter, so the run's samples go through it in
    // pairs before the filter runs.
    static constexpr int kMaxRun = 16;
    void processRun(double* v, int n) noexcept {
        if (!(coefs.mix > 0.0)) {
            if (n > 0) state.resting = true;
            return;
        }
        double t[kMaxRun];
        const double g = coefs.distortionGain;
        for (int i = 0; i + 1 < n; i += 2) {
            const Double2 pair = fastTanhPair(Double2{g * v[i], g * v[i + 1]}) * coefs.levelGain;
            t[i] = pair[0];
            t[i + 1] = pair[1];
        }
        // An odd run's last sample goes through the pair as well: every sample
        // then sees the same code whatever the run length, even where a compiler
        // would contract the scalar and the two-lane arithmetic differently.
        if (n % 2 != 0) t[n - 1] = (fastTanhPair(Double2{g * v[n - 1], 0.0}) * coefs.levelGain)[0];
        for (int i = 0; i < n; ++i) v[i] = filterAndBlend(v[i], t[i]);
    }

    // The tone filter on the distorted t of c, and the dry/wet blend.
    double filterAndBlend(double c, double t) noexcept {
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
