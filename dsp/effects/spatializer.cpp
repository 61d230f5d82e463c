#include "dsp/effects/spatializer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/copies.h"


namespace velk {

namespace {

constexpr double kAllPassGain = 0.6;

// Schroeder all-pass whose delay is the full line length.
double schroeder(DelayLine& line, double x) noexcept {
    const double a = line.atWrite() - kAllPassGain * x;
    line.write(kAllPassGain * a + x);
    return a;
}

// The upper band delayed by d samples; at one sample or less, a blend between
// no delay and the previous sample, which the clamped read cannot reach.
double haasRead(const DelayLine& line, double d, double x) noexcept {
    if (d > 1.0) return line.read(d);
    const std::size_t w = line.writeIndex();
    const double previous = line.at(w == 0 ? line.size() - 1 : w - 1);
    return x + d * (previous - x);
}

}  // namespace

std::size_t Spatializer::allPassALength(double sampleRate) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(0.0071 * sampleRate) + 1);
}
std::size_t Spatializer::allPassBLength(double sampleRate) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(0.0113 * sampleRate) + 1);
}
std::size_t Spatializer::haasLineLength(double sampleRate) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(std::ceil(0.03 * sampleRate)) + 4);
}
std::size_t Spatializer::earlyLineLength(double sampleRate) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(0.07 * sampleRate) + 8);
}

void Spatializer::prepare(double sampleRate) {
    fs = sampleRate;
    allPassA.resize(allPassALength(fs));
    allPassB.resize(allPassBLength(fs));
    for (DelayLine& line : haasLines) line.resize(haasLineLength(fs));
    earlyLine.resize(earlyLineLength(fs));
    coefs.rampCoef = 1.0 - std::exp(-1.0 / (0.005 * fs));
    coefs.bandR = DcBlocker::coefficient(180.0, fs);
    coefs.earlyTaps = {0.014 * fs, 0.027 * fs, 0.043 * fs};
    state = {};
}

void Spatializer::reset() noexcept {
    allPassA.clear();
    allPassB.clear();
    for (DelayLine& line : haasLines) line.clear();
    earlyLine.clear();
    state = {};
}

void Spatializer::updateCoefficients(const Sound& plain) noexcept {
    coefs.width = plain[kSpatialWidth] * 0.01;
    coefs.position = plain[kSpatialPosition] * 0.01;
    coefs.depth = plain[kSpatialDepth] * 0.01;
    coefs.mix = mixFromPercent(plain[kSpatialMix]);
    coefs.modeTarget = plain[kSpatialMode] >= 0.5 ? 1.0 : 0.0;
    const double haasMs[2] = {plain[kHaasLeft], plain[kHaasRight]};
    for (std::size_t ch = 0; ch < 2; ++ch) {
        coefs.haasTarget[ch] = std::clamp(haasMs[ch], 0.0, 30.0) * 0.001 * fs;
    }
    coefs.depthLpCoef = onePoleCoef(18000.0 * std::pow(0.15555555555555556, coefs.depth), fs);
    coefs.directGain = (1.0 - 0.45 * coefs.depth) / (1.0 + 0.45 * coefs.depth);
    coefs.reflectionGain = 0.32 * coefs.depth / (1.0 + 0.45 * coefs.depth);

    const double theta = std::fabs(coefs.position) * std::numbers::pi / 2.0;
    const double s = std::sin(theta);
    coefs.panNorm = 1.0 / std::sqrt(1.0 + s);
    coefs.panKeep = std::cos(theta) * coefs.panNorm;
    coefs.panFeed = s;

    if (!state.firstRefreshDone) {
        state.modeBlend = coefs.modeTarget;
        state.haasDelay = coefs.haasTarget;
        state.firstRefreshDone = true;
    }
}

void Spatializer::glideHaasDelays() noexcept {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        double& d = state.haasDelay[ch];
        d += (coefs.haasTarget[ch] - d) * coefs.rampCoef;
        if (std::fabs(coefs.haasTarget[ch] - d) < 1e-9) d = coefs.haasTarget[ch];
    }
}

bool Spatializer::imageNeutral() const noexcept {
    return state.modeBlend == 0.0 && coefs.modeTarget == 0.0 && coefs.depth == 0.0 &&
           coefs.position == 0.0 && coefs.width == 1.0;
}

VELK_FLATTEN_IN_COPIES void Spatializer::processRun(double* left, double* right, int n) noexcept {
    if (imageNeutral()) {
        neutralRun(left, right, n);
        return;
    }
    // The split and the two all-passes over the run first: every all-pass line
    // is longer than a run, so their reads see none of the run's writes.
    constexpr int kMax = 16;
    Split f[kMax];
    double aA[kMax];
    double aB[kMax];
    for (int start = 0; start < n; start += kMax) {
        const int m = n - start < kMax ? n - start : kMax;
        for (int i = 0; i < m; ++i) f[i] = split(Stereo{left[start + i], right[start + i]});
        const auto count = static_cast<std::size_t>(m);
        const auto schroederRun = [&](DelayLine& line, double* out) {
            line.writeRun(count, [&](std::size_t i, double atWrite) {
                const double a = atWrite - kAllPassGain * f[i].mh;
                out[i] = a;
                return kAllPassGain * a + f[i].mh;
            });
        };
        schroederRun(allPassA, aA);
        schroederRun(allPassB, aB);
        for (int i = 0; i < m; ++i) {
            const Stereo s = image(Stereo{left[start + i], right[start + i]}, f[i], aA[i], aB[i]);
            left[start + i] = s.left;
            right[start + i] = s.right;
        }
    }
}

// The neutral path of process over a run, its recursions (the band split, the
// glides and the depth low-pass) in one loop and each line's writes in one
// loop of their own: every line is longer than a run, so the all-passes' reads
// of the run see none of its writes. The input passes unchanged.
void Spatializer::neutralRun(const double* left, const double* right, int n) noexcept {
    constexpr int kMax = 16;
    double mids[kMax];
    double highs[kMax];  // the mid's upper band
    double highL[kMax];  // the channels' upper bands
    double highR[kMax];
    const Coefs c = coefs;
    State s = state;
    for (int i = 0; i < n; ++i) {
        const double mid = (left[i] + right[i]) * 0.5;
        const double side = (left[i] - right[i]) * 0.5;
        const Double2 band = s.bandHp[1].process(s.bandHp[0].process(Double2{mid, side}, c.bandR), c.bandR);
        mids[i] = mid;
        highs[i] = band[0];
        highL[i] = band[0] + band[1];
        highR[i] = band[0] - band[1];
        s.depthLp = flush(s.depthLp + c.depthLpCoef * (Double2{mid + side, mid - side} - s.depthLp));
    }
    state = s;
    // Glides at their targets step by 0 and stay put.
    if (state.haasDelay != coefs.haasTarget)
        for (int i = 0; i < n; ++i) glideHaasDelays();
    const auto count = static_cast<std::size_t>(n);
    const auto schroederRun = [&](DelayLine& line) {
        line.writeRun(count, [&](std::size_t i, double atWrite) {
            const double a = atWrite - kAllPassGain * highs[i];
            return kAllPassGain * a + highs[i];
        });
    };
    schroederRun(allPassA);
    schroederRun(allPassB);
    earlyLine.writeRun(count, [&](std::size_t i, double) { return mids[i]; });
    haasLines[0].writeRun(count, [&](std::size_t i, double) { return highL[i]; });
    haasLines[1].writeRun(count, [&](std::size_t i, double) { return highR[i]; });
}

Spatializer::Split Spatializer::split(Stereo in) noexcept {
    const double mid = (in.left + in.right) * 0.5;
    const double side = (in.left - in.right) * 0.5;
    // Band split: only the mid and side above 180 Hz are widened or delayed.
    const Double2 band =
        state.bandHp[1].process(state.bandHp[0].process(Double2{mid, side}, coefs.bandR), coefs.bandR);
    return {mid, side, band[0], band[1]};
}

Stereo Spatializer::process(Stereo in) noexcept {
    const Split f = split(in);
    const double aA = schroeder(allPassA, f.mh);
    const double aB = schroeder(allPassB, f.mh);
    return image(in, f, aA, aB);
}

// The rest of process after the split and the all-passes, whose inputs depend
// on nothing below: a run may take those first for all its samples.
Stereo Spatializer::image(Stereo in, const Split& f, double aA, double aB) noexcept {
    const double L = in.left;
    const double R = in.right;
    // A local copy: the line writes below cannot alias it, so nothing is reloaded.
    const Coefs c = coefs;
    const double mid = f.mid;
    const double side = f.side;
    const double mh = f.mh;
    const double sh = f.sh;
    const double Lh = mh + sh;
    const double Rh = mh - sh;

    // A neutral image returns its input. Everything that carries state runs on
    // as it would, so that moving the image later finds the split, the lines and
    // the glides exactly where they would be; only the arithmetic of the image
    // itself (both modes, the crossfade, distance and position) is left out.
    if (imageNeutral()) {
        earlyLine.write(mid);
        glideHaasDelays();
        haasLines[0].write(Lh);
        haasLines[1].write(Rh);
        state.depthLp = flush(state.depthLp + c.depthLpCoef * (Double2{mid + side, mid - side} - state.depthLp));
        return in;
    }

    // The reflections are heard only at a depth above 0 and the reads change no
    // state, so at depth 0 (the default) the three interpolated reads are skipped.
    // They must see the line before this sample's write.
    double tap14 = 0.0;
    double tap27 = 0.0;
    double tap43 = 0.0;
    if (c.depth > 0.0) {
        tap14 = earlyLine.read(c.earlyTaps[0]);
        tap27 = earlyLine.read(c.earlyTaps[1]);
        tap43 = earlyLine.read(c.earlyTaps[2]);
    }
    earlyLine.write(mid);

    // "M/S SAFE".
    const double sideMs =
        c.width <= 1.0 ? side * c.width : side + ((aA - aB) * 0.5 * 0.85 + sh) * (c.width - 1.0);
    const double msL = mid + sideMs;
    const double msR = mid - sideMs;

    // "HAAS": running whenever the image is not neutral, so that a mode switch
    // finds its lines filled.
    glideHaasDelays();
    // The delayed bands reach the output only while the mode blend below is above
    // 0; it can be only if it is now or if it heads for "HAAS". In pure "M/S SAFE"
    // the two reads, which change no state, are skipped and the "HAAS" result is
    // computed from zeros and discarded; the glides and writes keep running.
    double Ld = 0.0;
    double Rd = 0.0;
    if (state.modeBlend > 0.0 || c.modeTarget > 0.0) {
        Ld = haasRead(haasLines[0], state.haasDelay[0], Lh);
        Rd = haasRead(haasLines[1], state.haasDelay[1], Rh);
    }
    haasLines[0].write(Lh);
    haasLines[1].write(Rh);
    const double HL = L - Lh + Ld;
    const double HR = R - Rh + Rd;
    const double mid2 = (HL + HR) * 0.5;
    double side2 = (HL - HR) * 0.5;
    side2 = c.width <= 1.0 ? side2 * c.width : side2 + (Ld - Rd) * (c.width - 1.0) * 0.5;
    const double haasL = mid2 + side2;
    const double haasR = mid2 - side2;

    double& blend = state.modeBlend;
    blend += (c.modeTarget - blend) * c.rampCoef;
    if (std::fabs(c.modeTarget - blend) < 1e-12) blend = c.modeTarget;
    double wetL = msL;
    double wetR = msR;
    if (blend >= 1.0) {
        wetL = haasL;
        wetR = haasR;
    } else if (blend > 0.0) {
        wetL = msL * (1.0 - blend) + haasL * blend;
        wetR = msR * (1.0 - blend) + haasR * blend;
    }

    // Distance.
    state.depthLp = flush(state.depthLp + c.depthLpCoef * (Double2{wetL, wetR} - state.depthLp));
    if (c.depth > 0.0) {
        // Mono reflections, equal on both channels.
        const double reflections = (0.5 * tap14 + 0.3 * tap27 + 0.2 * tap43) * c.reflectionGain;
        wetL = (wetL + c.depth * (state.depthLp[0] - wetL)) * c.directGain + reflections;
        wetR = (wetR + c.depth * (state.depthLp[1] - wetR)) * c.directGain + reflections;
    }

    // Position: the far channel is crossfed into the near one, not discarded.
    if (c.position > 0.0) {
        const double oldL = wetL;
        wetL = oldL * c.panKeep;
        wetR = (wetR + c.panFeed * oldL) * c.panNorm;
    } else if (c.position < 0.0) {
        const double oldR = wetR;
        wetR = oldR * c.panKeep;
        wetL = (wetL + c.panFeed * oldR) * c.panNorm;
    }

    if (!(c.mix > 0.0)) return in;
    if (blend == 0.0 && c.depth == 0.0 && c.position == 0.0 && c.width == 1.0) return in;
    if (c.mix >= 1.0) return {wetL, wetR};
    return {L + c.mix * (wetL - L), R + c.mix * (wetR - R)};
}

}  // namespace velk
