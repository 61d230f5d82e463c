#include "dsp/copies.h"
#include "dsp/effects/effects_chain.h"

#include <cmath>

#include "dsp/fast_math.h"

namespace velk {

namespace {

constexpr double kDcCornerHz = 18.0;
constexpr double kClipCeiling = 0.95;
// Per-sample bypass fade: a 200-sample time constant, -60 dB after 1378 samples.
constexpr double kBypassFall = 0.995;
constexpr double kBypassRise = 0.005;

}  // namespace

void EffectsChain::prepareEffects(double sampleRate) {
    fs = sampleRate;
    crusher.prepare(fs);
    distortion.prepare(fs);
    delay.prepare(fs);
    reverb.prepare(fs);
    phaser.prepare(fs);
    flanger.prepare(fs);
    compressor.prepare(fs);
    gator.prepare(fs);
    spatializer.prepare(fs);
    distDcR = DcBlocker::coefficient(kDcCornerHz, fs);
    dcR = distDcR;
    monoCoef = 1.0 - std::exp(-1.0 / (0.008 * fs));
}

VELK_FLATTEN_IN_COPIES void EffectsChain::clearStages() noexcept {
    crusher.reset();
    distortion.reset();
    distDc = {};
    delay.reset();
    reverb.reset();
    phaser.reset();
    flanger.reset();
    compressor.reset();
    gator.reset();
    spatializer.reset();
    output.dcLeft = {};
    output.dcRight = {};
}

void EffectsChain::resetEffects(const Sound& targets) noexcept {
    clearStages();
    output.bypassFade = targets[kBypass] >= 0.5 ? 0.0 : 1.0;
    output.monoBlend = safeNormalized(targets[kMonoCheck]) >= 0.5 ? 1.0 : 0.0;
}

void EffectsChain::updateEffectCoefficients(const Sound& plain, double tempo) noexcept {
    crusher.updateCoefficients(plain);
    distortion.updateCoefficients(plain);
    delay.updateCoefficients(plain, tempo);
    reverb.updateCoefficients(plain);
    phaser.updateCoefficients(plain);
    flanger.updateCoefficients(plain);
    compressor.updateCoefficients(plain);
    gator.updateCoefficients(plain);
    spatializer.updateCoefficients(plain);
    outputGain = std::pow(10.0, plain[kOutput] / 20.0);
    clipGain = outputGain / kClipCeiling;
    reverbMix = mixFromPercent(plain[kReverbMix]);
}

VELK_FLATTEN_IN_COPIES bool EffectsChain::processBlock(const double* x, double* left, double* right, int count,
                                                 const Sound& targets, BeatClock& clock) noexcept {
    bool cleared = false;
    for (int start = 0; start < count; start += kMaxRun) {
        const int n = count - start < kMaxRun ? count - start : kMaxRun;
        cleared = processRun(x + start, left + start, right + start, n, targets, clock) || cleared;
    }
    return cleared;
}

// Stage after stage over the run: each loop keeps its stage's state in
// registers, and the samples of a run, independent within most stages, overlap
// in the processor. Every sample sees exactly the arithmetic a run of one would.
// Flattened, so that each stage's loop holds its stage's arithmetic, not a call.
[[gnu::flatten]] bool EffectsChain::processRun(const double* x, double* left, double* right, int n, const Sound& targets,
                              BeatClock& clock) noexcept {
    // A non-finite voice sample would lodge in every recursive state below (the DC
    // blockers alone would hold it for good), so the chain runs on silence instead.
    bool voiceFinite[kMaxRun];
    double mono[kMaxRun];
    double l[kMaxRun] = {};  // set below for the n samples of the run
    double r[kMaxRun] = {};
    for (int i = 0; i < n; ++i) {
        voiceFinite[i] = std::isfinite(x[i]);
        mono[i] = crusher.process(voiceFinite[i] ? x[i] : 0.0);
    }
    distortion.processRun(mono, n);
    for (int i = 0; i < n; ++i) mono[i] = distDc.process(mono[i], distDcR);
    delay.processRun(mono, l, r, n);
    if (reverbMix > 0.0) {
        double wetL[kMaxRun];
        double wetR[kMaxRun];
        reverb.processRun(l, r, wetL, wetR, n);
        for (int i = 0; i < n; ++i) {
            l[i] = l[i] * (1.0 - reverbMix) + wetL[i] * reverbMix;
            r[i] = r[i] * (1.0 - reverbMix) + wetR[i] * reverbMix;
        }
    } else {
        reverb.restRun(l, r, n);
    }
    phaser.processRun(l, r, n);
    flanger.processRun(l, r, n);
    compressor.processRun(l, r, n);
    for (int i = 0; i < n; ++i) {
        const Stereo s = gator.process(Stereo{l[i], r[i]}, clock);
        l[i] = s.left;
        r[i] = s.right;
    }
    spatializer.processRun(l, r, n);

    const bool bypassed = targets[kBypass] >= 0.5;
    const double monoTarget = targets[kMonoCheck] >= 0.5 ? 1.0 : 0.0;
    // The output stage in three loops: the recursions (bypass fade, DC blockers)
    // first, then the clip, whose samples are independent and run as pairs
    // through the two-lane tanh, then the guard and the mono blend. The fade is
    // kept per sample so that a blow-up leaves it where a run of one would.
    double fade[kMaxRun];
    Double2 y[kMaxRun];
    double z = output.bypassFade;
    DcBlockerPair dc{{output.dcLeft.x1, output.dcRight.x1}, {output.dcLeft.y1, output.dcRight.y1}};
    // A fade that one step leaves where it is stays there for the whole run
    // (fully on, or fully off): its recursion is then left out.
    const double next = bypassed ? flush(z * kBypassFall) : z + (1.0 - z) * kBypassRise;
    const bool fadeSettled = next == z;
    for (int i = 0; i < n; ++i) {
        if (!fadeSettled) {
            if (bypassed) {
                z = flush(z * kBypassFall);
            } else {
                z += (1.0 - z) * kBypassRise;
            }
        }
        fade[i] = z;
        y[i] = dc.process(Double2{l[i], r[i]}, dcR);
    }
    output.bypassFade = z;
    output.dcLeft = {dc.x1[0], dc.y1[0]};
    output.dcRight = {dc.x1[1], dc.y1[1]};
    Double2 clipped[kMaxRun];
    for (int i = 0; i < n; ++i) clipped[i] = kClipCeiling * fastTanhPair(y[i] * (fade[i] * clipGain));
    // At its target the mono blend steps by (target - m) * c = 0 and stays put.
    const bool monoSettled = output.monoBlend == monoTarget;
    for (int i = 0; i < n; ++i) {
        Stereo out{clipped[i][0], clipped[i][1]};

        if (!voiceFinite[i] || !std::isfinite(out.left) || !std::isfinite(out.right)) {
            left[i] = 0.0;
            right[i] = 0.0;
            if (!voiceFinite[i]) continue;
            // With a finite voice sample only a stage's own state can have produced
            // this; clearing the stages keeps one blow-up from silencing the output
            // for good. The rest of the run came from the broken states: silence.
            output.bypassFade = fade[i];
            clearStages();
            for (int j = i + 1; j < n; ++j) left[j] = right[j] = 0.0;
            return true;
        }

        double& m = output.monoBlend;
        if (!monoSettled) {
            m += (monoTarget - m) * monoCoef;
            if (std::fabs(monoTarget - m) < 1e-12) m = monoTarget;
        }
        if (m > 0.0) {
            const double mid = (out.left + out.right) * 0.5;
            if (m == 1.0) {
                out.left = mid;
                out.right = mid;
            } else {
                out.left += m * (mid - out.left);
                out.right += m * (mid - out.right);
            }
        }
        left[i] = out.left;
        right[i] = out.right;
    }
    return false;
}

}  // namespace velk
