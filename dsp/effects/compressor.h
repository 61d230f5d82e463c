#pragma once
// Stereo-linked peak compressor with a 6 dB quadratic soft knee centred on the
// threshold and a parallel (dry/wet) blend; one gain for both channels. The
// decibel conversions run per sample only while the dry/wet is above 0.
// Audio thread only, except prepare().

#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

struct Compressor {
    struct Coefs {
        double thresholdDb = -18.0;
        double slope = 0.0;  // 1 / ratio - 1: 0 at ratio 1, towards -0.95 at 20:1
        double attackCoef = 0.0;
        double releaseCoef = 0.0;
        double makeupDb = 0.0;
        double mix = 0.0;
    };
    struct State {
        double envelope = 0.0;  // linked peak level, linear
    };

    // Reduction in dB (<= 0) for a level overDb above the threshold.
    static double gainReductionDb(double overDb, double slope) noexcept;

    void prepare(double sampleRate);
    void reset() noexcept { state = {}; }
    void updateCoefficients(const Sound& plain) noexcept;
    Stereo process(Stereo in) noexcept;
    // n samples of process, in place: the same bits.
    void processRun(double* left, double* right, int n) noexcept;

    double fs = 48000.0;
    Coefs coefs;
    State state;

private:
    // The follower's next envelope, and the gain of an envelope.
    double follow(double envelope, Stereo in) const noexcept;
    double gainAt(double envelope) const noexcept;
};

}  // namespace velk
