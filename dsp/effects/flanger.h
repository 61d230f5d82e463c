#pragma once
// Stereo flanger: one short modulated delay per channel sweeping from a fixed
// 1 ms up to 1 ms + depth, the right LFO a quarter cycle ahead. Only the
// feedback path is DC-blocked (20 Hz) and saturated; the heard wet signal is
// the raw delayed value. At dry/wet 0 nothing of it is heard: the lines take
// the plain input, so that they are full when the stage is raised again, and
// the feedback path rests; it wakes from 0, its DC blocker settled on the
// line's value, so that it starts without a step. Audio thread only, except
// prepare().

#include <array>

#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

struct Flanger {
    struct Coefs {
        double lfoStep = 0.0;   // cycles per sample
        double depthMs = 0.1;   // 0.1..8 ms of sweep above the 1 ms minimum
        double feedback = 0.0;  // -0.9..0.9
        double mix = 0.0;       // 0..1
        double wetGain = 0.5;   // 0.5 / (|feedback| / 2 + 1)
        double samplesPerMs = 48.0;
        double hpR = 0.0;       // feedback DC blocker, 20 Hz corner (prepare)
    };
    struct State {
        double lfoPhase = 0.0;  // 0 <= phase < 1
        std::array<DcBlocker, 2> feedbackHp{};
        bool resting = false;  // dry/wet 0: the lines hold the plain input
    };

    // Lines of max(8, floor(0.012 fs) + 4) samples: 1 + 8 ms fits at every rate.
    static std::size_t lineLength(double sampleRate) noexcept;

    void prepare(double sampleRate);
    void reset() noexcept;
    void updateCoefficients(const Sound& plain) noexcept;
    Stereo process(Stereo in) noexcept;
    // n samples of process, in place: the same bits.
    void processRun(double* left, double* right, int n) noexcept;

    double fs = 48000.0;
    Coefs coefs;
    State state;
    std::array<DelayLine, 2> lines;

private:
    static constexpr int kSpan = 16;
    void heardSpan(double* left, double* right, int m) noexcept;
};

}  // namespace velk
