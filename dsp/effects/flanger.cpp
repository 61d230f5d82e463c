#include "dsp/effects/flanger.h"

#include <algorithm>
#include <cmath>

#include "dsp/copies.h"
#include "dsp/fast_math.h"

namespace velk {

std::size_t Flanger::lineLength(double sampleRate) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(0.012 * sampleRate) + 4);
}

void Flanger::prepare(double sampleRate) {
    fs = sampleRate;
    for (DelayLine& line : lines) line.resize(lineLength(fs));
    coefs.hpR = DcBlocker::coefficient(20.0, fs);
    coefs.samplesPerMs = 0.001 * fs;
    state = {};
}

void Flanger::reset() noexcept {
    for (DelayLine& line : lines) line.clear();
    state = {};
}

void Flanger::updateCoefficients(const Sound& plain) noexcept {
    coefs.lfoStep = plain[kFlangerRate] / fs;
    coefs.depthMs = plain[kFlangerDepth];
    coefs.feedback = plain[kFlangerFeedback] * 0.01;
    coefs.mix = mixFromPercent(plain[kFlangerMix]);
    coefs.wetGain = 0.5 / (std::fabs(coefs.feedback) * 0.5 + 1.0);
}

// A single sample reads before it writes: a run of one.
Stereo Flanger::process(Stereo in) noexcept {
    processRun(&in.left, &in.right, 1);
    return in;
}

// The shortest delay is 1 ms: from 17 kHz on it is longer than a run, and no
// read of a run then sees one of its writes. Below, spans of one sample.
VELK_FLATTEN_IN_COPIES void Flanger::processRun(double* left, double* right, int n) noexcept {
    if (!(coefs.mix > 0.0)) {
        // At rest the input passes and only the LFO and the lines move on: the
        // phase in a register, each line's writes in one loop of their own.
        double phase = state.lfoPhase;
        for (int i = 0; i < n; ++i) {
            phase += coefs.lfoStep;
            if (phase >= 1.0) phase -= 1.0;
        }
        state.lfoPhase = phase;
        const auto count = static_cast<std::size_t>(n);
        lines[0].writeRun(count, [&](std::size_t i, double) { return left[i]; });
        lines[1].writeRun(count, [&](std::size_t i, double) { return right[i]; });
        if (n > 0) state.resting = true;
        return;
    }
    const bool spans = coefs.mix > 0.0 && coefs.depthMs >= 0.0 && coefs.samplesPerMs > kSpan + 2.0;
    if (!spans) {
        for (int i = 0; i < n; ++i) heardSpan(left + i, right + i, 1);
        return;
    }
    for (int start = 0; start < n; start += kSpan)
        heardSpan(left + start, right + start, n - start < kSpan ? n - start : kSpan);
}

// m heard samples whose reads all lie before the first of their writes (every
// one sample does): the LFO, the reads and the feedback DC blockers first,
// then the feedback tanh and the outputs, independent across the samples, and
// each line's writes in one loop.
void Flanger::heardSpan(double* left, double* right, int m) noexcept {
    Double2 read[kSpan];
    Double2 blocked[kSpan];
    for (int i = 0; i < m; ++i) {
        state.lfoPhase += coefs.lfoStep;
        if (state.lfoPhase >= 1.0) state.lfoPhase -= 1.0;
        const bool waking = state.resting;
        state.resting = false;
        const Double2 lfo = sinTwoPiPair(Double2{state.lfoPhase, state.lfoPhase + 0.25}) * 0.5 + 0.5;
        Double2 v{};
        Double2 b{};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double delaySamples = (lfo[ch] * coefs.depthMs + 1.0) * coefs.samplesPerMs;
            v[ch] = lines[ch].readAhead(delaySamples, static_cast<std::size_t>(i));
            if (waking) state.feedbackHp[ch] = {v[ch], 0.0};
            b[ch] = state.feedbackHp[ch].process(v[ch], coefs.hpR);
        }
        read[i] = v;
        blocked[i] = b;
    }
    Double2 written[kSpan];
    for (int i = 0; i < m; ++i) {
        const Double2 input = {left[i], right[i]};
        const Double2 saturated = fastTanhPair(blocked[i]);
        double out[2];
        for (std::size_t ch = 0; ch < 2; ++ch) {
            written[i][ch] = saturated[ch] * coefs.feedback + input[ch];
            out[ch] = input[ch] + coefs.mix * ((read[i][ch] + input[ch]) * coefs.wetGain - input[ch]);
        }
        left[i] = out[0];
        right[i] = out[1];
    }
    const auto count = static_cast<std::size_t>(m);
    lines[0].writeRun(count, [&](std::size_t i, double) { return written[i][0]; });
    lines[1].writeRun(count, [&](std::size_t i, double) { return written[i][1]; });
}

}  // namespace velk
