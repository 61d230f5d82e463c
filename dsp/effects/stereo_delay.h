#pragma once
// The stage where the mono signal becomes stereo: two echo lines with
// ping-pong cross-feed, a gliding time (free or tempo-synced), optional loop
// filters, tanh-saturated feedback, time modulation, width and ducking by the
// dry level. At dry/wet 0 the echoes are not heard: the lines take the plain
// input (their echoes of echoes are dropped) and the loop filters rest, so a
// raised dry/wet finds the lines filled and the echoes build up from there.
// Audio thread only; the lines are sized in prepare.

#include <array>
#include <cstddef>

#include "dsp/copies.h"
#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

// Note values of "Delay sync" in quarter notes; index 0 "FREE" uses "Delay time".
inline constexpr std::array<double, 8> delaySyncBeats{0.0, 1.0, 0.5, 0.75, 0.25, 0.375, 1.5, 1.0 / 3.0};

// max(8, trunc(8.2 fs) + 4): room for the 8 s cap plus the modulation swing.
std::size_t stereoDelayLineLength(double sampleRate) noexcept;

// Delay time in samples for a long sync index (0 = "STANDARD"), a sync index
// (0 = "FREE"), a free time in ms and a tempo in BPM; clamped to [1, 8 fs].
double stereoDelayTargetSamples(int longSync, int sync, double timeMs, double tempoBpm,
                                double sampleRate) noexcept;

// Written by updateCoefficients (every 16th sample); timeGlideCoef and
// duckAttack depend on the rate alone and are set in prepare.
struct StereoDelayCoefs {
    double targetDelay = 1.0;     // samples, 1 to 8 fs
    double timeGlideCoef = 0.0;   // 1 - exp(-1 / (0.045 fs)): 45 ms glide of the time
    double feedback = 0.0;        // 0..0.9
    double mix = 0.0;             // 0..1
    double pingPong = 1.0;        // 0 centred repeats .. 1 alternating left/right
    double width = 1.0;           // 0..2, applied to the wet pair only
    bool filtersOn = false;
    double lowCutR = 1.0;         // pole of the low-cut high-pass
    double highCutCoef = 1.0;     // one-pole coefficient of the loop low-pass when filtersOn
    double saturation = 1.0;      // S = 10^(dB / 20), drive into the feedback tanh
    double feedbackAfterTanh = 0.0;  // feedback / S
    double duckAmount = 0.0;      // 0..1
    double duckAttack = 0.0;      // 3 ms follower coefficient
    double duckRelease = 0.0;     // follower coefficient of "Delay duck release"
    double modDepth = 0.0;        // samples, 0 to 15 ms
    double modStep = 0.0;         // LFO cycles per sample
};

// Written by process and reset; lane 0 is left, 1 right.
struct StereoDelayState {
    double delay = 0.0;     // smoothed delay time in samples; 0.32 fs after a reset
    double modPhase = 0.0;  // 0 <= phase < 1
    double splitDelay = -1.0;      // the delay split below; never a delay
    DelayLine::Fixed split;
    Double2 hpIn{};
    Double2 hpOut{};
    Double2 lpState{};
    double duckEnv = 0.0;   // follower of |F|
    bool resting = false;   // dry/wet 0: the loop filters wait for the next read
};

struct StereoDelay {
    // Allocates the two lines (reusing storage), clears them, then resets.
    void prepare(double sampleRate);
    void reset() noexcept;
    // tempoBpm is the host tempo; synced times clamp it to 30..300.
    void updateCoefficients(const Sound& plain, double tempoBpm) noexcept;

    // F is the mono dry signal after the chain's DC blocker; returns the dry F
    // blended with the ducked echoes.
    Stereo process(double F) noexcept { return step(F, coefs, state); }
    // n samples of process, F[i] in, the pairs to left and right: the same bits.
    VELK_FLATTEN_IN_COPIES void processRun(const double* F, double* left, double* right, int n) noexcept {
        // Local copies: the line writes cannot alias them, so they stay in registers.
        const StereoDelayCoefs c = coefs;
        StereoDelayState s = state;
        if (!(c.mix > 0.0)) {
            restRun(F, left, right, n, c, s);
            state = s;
            return;
        }
        for (int start = 0; start < n; start += kSpan) {
            const int m = n - start < kSpan ? n - start : kSpan;
            if (spanFits(c, s)) {
                heardSpan(F + start, left + start, right + start, m, c, s);
                continue;
            }
            for (int i = start; i < start + m; ++i) heardSpan(F + i, left + i, right + i, 1, c, s);
        }
        state = s;
    }

    double fs = 48000.0;  // sample rate in Hz
    StereoDelayCoefs coefs;
    StereoDelayState state;
    std::array<DelayLine, 2> lines;

private:
    static constexpr int kSpan = 16;
    // Whether every read of the next kSpan samples lies before the first of
    // their writes: the glided time stays between its value and its target,
    // and the swing adds at most the modulation depth.
    static bool spanFits(const StereoDelayCoefs& c, const StereoDelayState& s) noexcept {
        const double shortest = s.delay < c.targetDelay ? s.delay : c.targetDelay;
        return shortest - c.modDepth > kSpan + 1.0;
    }
    static double advance(double F, const StereoDelayCoefs& c, StereoDelayState& s) noexcept;
    void heardSpan(const double* F, double* left, double* right, int m, const StereoDelayCoefs& c,
                   StereoDelayState& s) noexcept;
    void restRun(const double* F, double* left, double* right, int n, const StereoDelayCoefs& c,
                 StereoDelayState& s) noexcept;
    Stereo step(double F, const StereoDelayCoefs& c, StereoDelayState& s) noexcept;
};

}  // namespace velk
