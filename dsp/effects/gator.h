#pragma once
// Tempo-synced rhythmic gate: an eight-step on/off pattern, one step per note
// value, open for the first gate-length fraction of each active step, with
// one-pole edges. The time base is the engine's beat clock, which this stage
// reads and advances by one sample per call. Audio thread only.

#include <array>
#include <cstdint>

#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

struct Gator {
    // Beats per step, indexed by "Gator rate": 1/4, 1/8, 1/8 T, 1/16, 1/16 T, 1/32.
    static constexpr std::array<double, 6> beatsPerStepTable{1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0,
                                                             0.125};
    // Bit i is step i, indexed by "Gator pattern": PULSE, OFFBEAT, TRANCE, BROKEN.
    static constexpr std::array<std::uint8_t, 4> patternMasks{255, 170, 221, 181};

    struct Coefs {
        double beatsPerStep = 0.25;
        std::uint8_t mask = 255;
        double depth = 0.0;       // 0..1
        double gateLength = 0.5;  // open fraction of an active step, 0.05..0.95
        double smoothCoef = 0.0;
    };
    struct State {
        double gateState = 1.0;  // smoothed gate gain; fully open after reset
        bool resting = false;    // depth 0: gateState waits for the next target
    };

    void prepare(double sampleRate);
    void reset() noexcept { state = {}; }
    void updateCoefficients(const Sound& plain) noexcept;
    Stereo process(Stereo in, BeatClock& clock) noexcept;

    double fs = 48000.0;
    Coefs coefs;
    State state;
};

}  // namespace velk
