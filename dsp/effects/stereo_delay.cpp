#include "dsp/effects/stereo_delay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/fast_math.h"

namespace velk {

std::size_t stereoDelayLineLength(double sampleRate) noexcept {
    // The truncation of the double product is intended: at 48 kHz 8.2 * fs lands
    // just below 393600 and the line holds one sample less.
    return std::max<std::size_t>(8, static_cast<std::size_t>(8.2 * sampleRate) + 4);
}

double stereoDelayTargetSamples(int longSync, int sync, double timeMs, double tempoBpm,
                                double sampleRate) noexcept {
    double tempo = tempoBpm;
    if (!(tempo >= 30.0)) tempo = 30.0;  // also a NaN tempo
    if (tempo > 300.0) tempo = 300.0;

    double seconds;
    if (longSync > 0) {
        seconds = (std::min(longSync, 3) * 60.0 + 60.0) / tempo;  // longSync + 1 beats
    } else if (sync > 0) {
        seconds = delaySyncBeats[static_cast<std::size_t>(std::min(sync, 7))] * 60.0 / tempo;
    } else {
        seconds = timeMs * 0.001;
    }
    double samples = seconds * sampleRate;
    if (!(samples >= 1.0)) samples = 1.0;
    if (samples > 8.0 * sampleRate) samples = 8.0 * sampleRate;
    return samples;
}

void StereoDelay::prepare(double sampleRate) {
    fs = sampleRate;
    const std::size_t n = stereoDelayLineLength(fs);
    for (DelayLine& line : lines) line.resize(n);
    coefs.timeGlideCoef = 1.0 - std::exp(-1.0 / (0.045 * fs));
    coefs.duckAttack = timeConstantCoef(3.0, fs);
    reset();
}

void StereoDelay::reset() noexcept {
    for (DelayLine& line : lines) line.clear();
    state = {};
    state.delay = 0.32 * fs;  // after every reset the time glides in from 320 ms
}

void StereoDelay::updateCoefficients(const Sound& plain, double tempoBpm) noexcept {
    const auto index = [&](int id, int last) {
        const double v = std::round(plain[static_cast<std::size_t>(id)]);
        return v >= 0.0 ? static_cast<int>(std::min(v, static_cast<double>(last))) : 0;
    };
    coefs.targetDelay = stereoDelayTargetSamples(index(kDelayLongSync, 3), index(kDelaySync, 7),
                                                 plain[kDelayTime], tempoBpm, fs);
    coefs.feedback = plain[kDelayFeedback] * 0.01;
    coefs.mix = mixFromPercent(plain[kDelayMix]);
    coefs.pingPong = plain[kDelayPingPong] * 0.01;
    coefs.width = plain[kDelayWidth] * 0.01;
    coefs.filtersOn = plain[kDelayFilters] > 0.5;
    const double lowCutHz = std::min(plain[kDelayLowCut], 0.42 * fs);
    coefs.lowCutR = std::exp(-2.0 * std::numbers::pi * lowCutHz / fs);
    coefs.highCutCoef = onePoleCoef(plain[kDelayHighCut], fs);
    coefs.saturation = std::pow(10.0, plain[kDelaySaturation] / 20.0);
    coefs.feedbackAfterTanh = coefs.feedback / coefs.saturation;
    coefs.duckAmount = plain[kDelayDucking] * 0.01;
    coefs.duckRelease = timeConstantCoef(plain[kDelayDuckRelease], fs);
    coefs.modDepth = plain[kDelayModDepth] * 0.001 * fs;
    coefs.modStep = plain[kDelayModRate] / fs;
}

// What every sample does first, heard or not: the glide, the LFO phase and
// the follower. Returns what enters the lines and the follower: it must stay
// finite, or one bad voice sample would silence the echoes for good; the
// output still passes F on.
double StereoDelay::advance(double F, const StereoDelayCoefs& c, StereoDelayState& s) noexcept {
    const double in = std::isfinite(F) ? F : 0.0;
    s.delay += (c.targetDelay - s.delay) * c.timeGlideCoef;
    s.modPhase += c.modStep;
    if (s.modPhase >= 1.0) s.modPhase -= 1.0;
    const double a = std::fabs(in);
    const double follow = a > s.duckEnv ? c.duckAttack : c.duckRelease;
    s.duckEnv = flush((s.duckEnv - a) * follow + a);
    return in;
}

// Samples at dry/wet 0: the glide, the LFO phase and the follower
// sample by sample, then each line's writes in one loop of their own.
void StereoDelay::restRun(const double* F, double* left, double* right, int n, const StereoDelayCoefs& c,
                          StereoDelayState& s) noexcept {
    constexpr int kMax = 16;
    double in[kMax];
    for (int start = 0; start < n; start += kMax) {
        const int m = n - start < kMax ? n - start : kMax;
        for (int i = 0; i < m; ++i) {
            const double f = F[start + i];
            in[i] = advance(f, c, s);
            left[start + i] = f;
            right[start + i] = f;
        }
        const double p = c.pingPong;
        const auto count = static_cast<std::size_t>(m);
        lines[0].writeRun(count, [&](std::size_t i, double) { return in[i]; });
        lines[1].writeRun(count, [&](std::size_t i, double) { return (1.0 - p) * in[i]; });
        if (m > 0) s.resting = true;
    }
}

// m heard samples (at most kSpan) whose reads all lie before the first of
// their writes (spanFits; a single sample always does, since it reads before
// it writes): the reads need none of the run's writes, so they go first, then
// the loop filters, the only recursion left, then the feedback tanh and the
// outputs, independent across the samples, and each line's writes in one
// loop. A sample gives the same bits in a run of any length.
void StereoDelay::heardSpan(const double* F, double* left, double* right, int m, const StereoDelayCoefs& c,
                            StereoDelayState& s) noexcept {
    double in[kSpan];
    double duck[kSpan];
    Double2 read[kSpan];
    for (int i = 0; i < m; ++i) {
        in[i] = advance(F[i], c, s);
        duck[i] = s.duckEnv;
        const auto ahead = static_cast<std::size_t>(i);
        if (c.modDepth > 0.0) {
            const double swing = c.modDepth * sinTwoPi(s.modPhase);
            read[i] = Double2{lines[0].readAhead(s.delay + swing, ahead), lines[1].readAhead(s.delay - swing, ahead)};
        } else {
            // Unmodulated, both lines read the glided time, which sits still once the
            // glide has settled: split it only when it moved.
            if (s.delay != s.splitDelay) {
                s.splitDelay = s.delay;
                s.split = lines[0].fixedDelay(s.delay);
            }
            read[i] = Double2{lines[0].readFixedAhead(s.split, ahead), lines[1].readFixedAhead(s.split, ahead)};
        }
    }

    // The two channels' filters run in the two lanes, each lane's arithmetic
    // that of its channel alone.
    const Double2 zero = {0.0, 0.0};
    Double2 filtered[kSpan];
    for (int i = 0; i < m; ++i) {
        if (s.resting) {
            // Waking: the filters start from the line as it stands, without a step.
            s.hpIn = read[i];
            s.hpOut = zero;
            s.lpState = c.filtersOn ? zero : read[i];
            s.resting = false;
        }
        const Double2 h = c.lowCutR * s.hpOut + read[i] - s.hpIn;
        s.hpIn = read[i];
        s.hpOut = flush(h);
        const Double2 lpIn = c.filtersOn ? h : read[i];
        const double k = c.filtersOn ? c.highCutCoef : 0.28;  // filters off: repeats still darken
        s.lpState = flush(s.lpState + k * (lpIn - s.lpState));
        filtered[i] = s.lpState;
    }

    const double p = c.pingPong;
    Double2 written[kSpan];
    for (int i = 0; i < m; ++i) {
        const Double2 out = filtered[i];
        const Double2 crossed = {out[1], out[0]};
        const Double2 feed = (1.0 - p) * out + p * crossed;
        const Double2 fed = fastTanhPair(feed * c.saturation);
        written[i] = fed * c.feedbackAfterTanh + Double2{in[i], (1.0 - p) * in[i]};

        double wetL = c.filtersOn ? out[0] : read[i][0];
        double wetR = c.filtersOn ? out[1] : read[i][1];
        if (c.width != 1.0) {
            const double mid = (wetL + wetR) * 0.5;
            const double side = (wetL - wetR) * 0.5 * c.width;
            wetL = mid + side;
            wetR = mid - side;
        }
        // Without ducking (the default) the gain is exactly 1, with no division.
        const double duckGain = c.duckAmount == 0.0 ? 1.0 : 1.0 / (c.duckAmount * 12.0 * duck[i] + 1.0);
        const double dry = (1.0 - c.mix) * F[i];
        left[i] = wetL * c.mix * duckGain + dry;
        right[i] = wetR * c.mix * duckGain + dry;
    }
    const auto count = static_cast<std::size_t>(m);
    lines[0].writeRun(count, [&](std::size_t i, double) { return written[i][0]; });
    lines[1].writeRun(count, [&](std::size_t i, double) { return written[i][1]; });
}

// One sample: a run of one, heard or resting.
Stereo StereoDelay::step(double F, const StereoDelayCoefs& c, StereoDelayState& s) noexcept {
    Stereo out;
    if (c.mix > 0.0) {
        heardSpan(&F, &out.left, &out.right, 1, c, s);
    } else {
        restRun(&F, &out.left, &out.right, 1, c, s);
    }
    return out;
}

}  // namespace velk
