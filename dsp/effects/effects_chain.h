#pragma once
// The fixed series of stages after the voice: mono voice sample in, stereo pair out.
// prepareEffects and resetEffects run off the audio thread (setup, activation);
// updateEffectCoefficients and processBlock run on the audio thread and never allocate.

#include "dsp/copies.h"
#include "dsp/effects/bitcrusher.h"
#include "dsp/effects/compressor.h"
#include "dsp/effects/distortion.h"
#include "dsp/effects/flanger.h"
#include "dsp/effects/gator.h"
#include "dsp/effects/phaser.h"
#include "dsp/effects/reverb.h"
#include "dsp/signal.h"
#include "dsp/effects/spatializer.h"
#include "dsp/effects/stereo_delay.h"
#include "frame/params.h"

namespace velk {

// State of the last stage; value-initialised means silent and unfaded-in.
struct OutputStage {
    double bypassFade = 0.0;   // gain Z, 0..1, heads for 0 while "Bypass" is on
    DcBlocker dcLeft;          // 18 Hz, after the spatializer
    DcBlocker dcRight;
    double monoBlend = 0.0;    // 0 = stereo, 1 = both channels carry the mid signal
};

class EffectsChain {
public:
    // sampleRate already clamped to 8000..384000. Every stage sizes its own buffers here.
    void prepareEffects(double sampleRate);
    // targets: the engine's normalized targets; "Bypass" and "Mono check" jump to them.
    void resetEffects(const Sound& targets) noexcept;
    // Control rate: plain values after MORPH; tempo in beats per minute.
    void updateEffectCoefficients(const Sound& plain, double tempo) noexcept;

    // count samples: x the voice's output, targets give the unsmoothed "Bypass"
    // and "Mono check", clock is advanced by the gator. A sample whose result
    // would not be finite is (0, 0). Each sample is what a run of one would
    // give, except after a blow-up inside a stage: the stages are cleared, and
    // the rest of the run (at most 15 samples) is silent. Returns whether that
    // happened, so that the voice can clear itself; a non-finite voice sample
    // alone only silences itself.
    VELK_INLINE_IN_COPIES bool processBlock(const double* x, double* left, double* right, int count, const Sound& targets,
                      BeatClock& clock) noexcept;

    Bitcrusher crusher;
    Distortion distortion;
    DcBlocker distDc;  // 18 Hz after the distortion; its output is the delay's dry signal
    StereoDelay delay;
    Reverb reverb;
    Phaser phaser;
    Flanger flanger;
    Compressor compressor;
    Gator gator;
    Spatializer spatializer;
    OutputStage output;

    double fs = 48000.0;
    double distDcR = 0.0;   // both DC blockers' pole, corner 18 Hz
    double dcR = 0.0;
    double monoCoef = 0.0;  // 8 ms smoothing, 1 - exp(-1 / (0.008 fs))
    double outputGain = 1.0;  // linear, from "Output" dB
    double clipGain = 1.0 / 0.95;  // outputGain over the clip ceiling
    double reverbMix = 0.0;   // 0..1

private:
    static constexpr int kMaxRun = 16;
    bool processRun(const double* x, double* left, double* right, int n, const Sound& targets,
                    BeatClock& clock) noexcept;
    void clearStages() noexcept;
};

}  // namespace velk
