#pragma once
// First stage of the chain: sample-and-hold rate reduction and rounding to a
// few levels, blended with the untouched input. Mono, audio thread only.

#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

// Written by updateCoefficients (every 16th sample).
struct BitcrusherCoefs {
    double rateReduction = 1.0;  // R >= 1: one capture every R input samples on average
    double phaseStep = 1.0;      // 1 / R
    double levels = 127.0;       // L = 2^(bits - 1) - 1 positive steps, 3 to 32767
    double mix = 0.0;            // 0..1
};

// Written by process and reset.
struct BitcrusherState {
    // Capture clock; a capture is due when it has reached 1. Starting at 1 makes
    // the first sample after a reset a capture.
    double phase = 1.0;
    double heldSample = 0.0;  // last captured, quantized value, within [-1, 1]
};

// R steps of 1 / R can sum to a rounding error short of 1 (six steps of 1/6 give
// 0.9999999999999999), which would hold the first value of a whole-number rate one
// sample too long; a capture is therefore due from this far below 1.
inline constexpr double kCaptureSlack = 1e-9;

struct Bitcrusher {
    void prepare(double sampleRate);
    void reset() noexcept { state = {}; }
    void updateCoefficients(const Sound& plain) noexcept;

    // x is the voice sample; the dry part is passed on unlimited.
    double process(double x) noexcept {
        if (state.phase >= 1.0 - kCaptureSlack) {
            state.phase -= std::floor(state.phase + kCaptureSlack);
            if (state.phase < 0.0) state.phase = 0.0;
            state.heldSample = quantize(x);
        }
        state.phase += coefs.phaseStep;
        return x + (state.heldSample - x) * coefs.mix;
    }

    double quantize(double x) const noexcept {
        double v = x;
        if (v > 1.0) v = 1.0;
        if (v < -1.0) v = -1.0;
        if (v != v) v = 0.0;  // a NaN must not be held: it would outlive the voice's recovery
        return std::round(v * coefs.levels) / coefs.levels;  // halves away from zero
    }

    double fs = 48000.0;  // sample rate in Hz
    BitcrusherCoefs coefs;
    BitcrusherState state;
};

}  // namespace velk
