#include "dsp/effects/effects_chain.h"

#include <cmath>

#include "dsp/effects/fast_math.h"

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

void EffectsChain::clearStages() noexcept {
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

Stereo EffectsChain::processEffects(double x, const Sound& targets, BeatClock& clock,
                                    bool& nonFinite) noexcept {
    // A non-finite voice sample would lodge in every recursive state below (the DC
    // blockers alone would hold it for good), so the chain runs on silence instead.
    const bool voiceFinite = std::isfinite(x);
    double mono = crusher.process(voiceFinite ? x : 0.0);
    mono = distortion.process(mono);
    mono = distDc.process(mono, distDcR);

    Stereo s = delay.process(mono);
    if (reverbMix > 0.0) {
        const Stereo wet = reverb.process(s);
        s.left = s.left * (1.0 - reverbMix) + wet.left * reverbMix;
        s.right = s.right * (1.0 - reverbMix) + wet.right * reverbMix;
    } else {
        reverb.rest(s);
    }
    s = phaser.process(s);
    s = flanger.process(s);
    s = compressor.process(s);
    s = gator.process(s, clock);
    s = spatializer.process(s);

    double& z = output.bypassFade;
    if (targets[kBypass] >= 0.5) {
        z = flush(z * kBypassFall);
    } else {
        z += (1.0 - z) * kBypassRise;
    }
    const double ya = output.dcLeft.process(s.left, dcR);
    const double yb = output.dcRight.process(s.right, dcR);
    const double gain = z * clipGain;
    Stereo out{kClipCeiling * fastTanh(ya * gain), kClipCeiling * fastTanh(yb * gain)};

    if (!voiceFinite || !std::isfinite(out.left) || !std::isfinite(out.right)) {
        // With a finite voice sample only a stage's own state can have produced this;
        // clearing the stages keeps one blow-up from silencing the output for good.
        if (voiceFinite) clearStages();
        nonFinite = true;
        return {};
    }
    nonFinite = false;

    double& m = output.monoBlend;
    const double monoTarget = targets[kMonoCheck] >= 0.5 ? 1.0 : 0.0;
    m += (monoTarget - m) * monoCoef;
    if (std::fabs(monoTarget - m) < 1e-12) m = monoTarget;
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
    return out;
}

}  // namespace velk
