#pragma once
// Six-stage stereo phaser: first-order all-passes swept by a free-running sine
// LFO around 800 Hz, with saturated feedback from the last stage. The all-pass
// coefficients follow the LFO on the phaser's own 16-sample schedule, counted
// from its reset. At dry/wet 0 nothing of it is heard, so the chain rests,
// cleared, while the LFO and its schedule run on; raised again, the chain
// starts from silence under a dry/wet that glides in from 0. Audio thread
// only, except prepare().

#include <array>
#include <cstdint>

#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

struct Phaser {
    static constexpr int kStages = 6;
    // Stage frequency multipliers of the sweep centre, stage 1 first.
    static constexpr std::array<double, kStages> stageMultipliers{0.65, 0.85, 1.0, 1.2, 1.55, 1.9};

    struct Coefs {
        double lfoStep = 0.0;   // cycles per sample
        double depth = 0.0;     // 0..1
        double feedback = 0.0;  // 0..0.85
        double mix = 0.0;       // 0..1
        double wetGain = 1.0;   // 0.5 / (1 + feedback / 2): halves the dry + all-pass sum
        // Per stage, lane 0 left and 1 right, from the phaser's own schedule.
        std::array<Double2, kStages> apCoef{};
    };
    struct State {
        double lfoPhase = 0.0;  // 0 <= phase < 1
        std::uint32_t counter = 0;
        double sweepPhase = 0.0;  // the LFO phase of the schedule's latest sweep
        bool resting = false;     // dry/wet 0: apState and lastOut are cleared, apCoef stale
        std::array<Double2, kStages> apState{};  // lane 0 left, 1 right
        Double2 lastOut{};  // stage 6 output of the previous sample
    };

    void prepare(double sampleRate);
    void reset() noexcept { state = {}; }
    void updateCoefficients(const Sound& plain) noexcept;
    Stereo process(Stereo in) noexcept;
    // n (at most 16) samples in place, as n calls of process would give them.
    void processRun(double* left, double* right, int n) noexcept;

    // (1 - t) / (1 + t), t = tan(pi * fc / fs), fc held to [20 Hz, 0.42 fs].
    static double allPassCoef(double stageHz, double sampleRate) noexcept;

    double fs = 48000.0;
    Coefs coefs;
    State state;

private:
    void sweep(double lfoPhase) noexcept;
};

}  // namespace velk
