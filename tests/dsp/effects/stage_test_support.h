#pragma once
// What the effect stages' tests share: the plain values of the defaults, the
// subnormal check, and a rig that drives one stage the way the chain does.

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "dsp/effects/effects_chain.h"
#include "frame/params.h"

namespace velk::test {

// Plain values of every parameter's default.
inline Sound plainDefaults() {
    Sound s{};
    for (int id = 0; id < kParamCount; ++id) s[static_cast<std::size_t>(id)] = toPlain(id, defaultNormalized(id));
    return s;
}

inline bool isSubnormal(double v) { return std::fpclassify(v) == FP_SUBNORMAL; }
inline bool finiteAndNormal(double v) { return std::isfinite(v) && !isSubnormal(v); }

// The engine refreshes every stage's coefficients once per this many samples.
inline constexpr unsigned kRefreshSamples = 16;

// One stage as the chain drives it: prepared, reset and refreshed from plain, then
// one sample at a time with a refresh every 16 samples starting with the first.
// The mono stages (bitcrusher, distortion) take the left input and give their
// result on both channels; the stereo delay takes the left input; the gator
// advances clock. tempoBpm is what the stereo delay syncs to and what sets the
// clock's speed.
template <class Stage>
struct StageRig {
    Stage stage;
    Sound plain = plainDefaults();
    double tempoBpm;
    BeatClock clock;
    unsigned n = 0;

    explicit StageRig(double fs = 48000.0, double tempo = 120.0) : tempoBpm(tempo) {
        stage.prepare(fs);
        stage.reset();
        clock.beatsPerSample = tempoBpm / (60.0 * fs);
        refresh();
    }
    void refresh() {
        if constexpr (std::is_same_v<Stage, StereoDelay>) {
            stage.updateCoefficients(plain, tempoBpm);
        } else {
            stage.updateCoefficients(plain);
        }
    }
    // The engine's order: reset, then the refresh of sample 0.
    void restart() {
        stage.reset();
        clock.clear();
        n = 0;
    }
    Stereo step(Stereo in) {
        if (n++ % kRefreshSamples == 0) refresh();
        if constexpr (std::is_same_v<Stage, Bitcrusher> || std::is_same_v<Stage, Distortion>) {
            const double y = stage.process(in.left);
            return {y, y};
        } else if constexpr (std::is_same_v<Stage, StereoDelay>) {
            return stage.process(in.left);
        } else if constexpr (std::is_same_v<Stage, Gator>) {
            return stage.process(in, clock);
        } else {
            return stage.process(in);
        }
    }
};

}  // namespace velk::test
