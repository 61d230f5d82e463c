#pragma once
// Stereo reverb: pre-delay with three-tap early reflections, eight
// lowpass-feedback combs (four per channel, the right ones slightly longer),
// two chains of four all-passes whose blend follows the diffusion and the
// model, switchable low and high cut and a width control. Returns only the wet
// pair; the chain blends it with "Reverb dry/wet". Audio thread only; every
// line is sized in prepare.

#include <array>
#include <cstddef>

#include "dsp/copies.h"
#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

inline constexpr std::size_t kReverbCombs = 4;
inline constexpr std::size_t kReverbAllPasses = 4;

// Comb and all-pass lengths in samples at 44.1 kHz for the left channel; the
// right channel adds 23 samples to each.
inline constexpr std::array<double, kReverbCombs> reverbCombTuning{1116.0, 1277.0, 1422.0, 1557.0};
inline constexpr std::array<double, kReverbAllPasses> reverbAllPassTuning{556.0, 341.0, 225.0, 117.0};
// LFO multiplier of each comb's delay (left; the right channel takes the negative).
inline constexpr std::array<double, kReverbCombs> reverbCombModulation{1.0, -0.73, 0.47, -0.91};

// Line lengths for a sample rate, as prepare sizes them.
struct ReverbLengths {
    std::size_t preDelay = 0;                                                // each channel
    std::array<std::array<double, kReverbCombs>, 2> combBase{};             // baseLength, whole samples
    std::array<std::array<std::size_t, kReverbCombs>, 2> comb{};            // comb line lengths
    std::array<std::array<std::size_t, kReverbAllPasses>, 2> allPass{};     // all-pass line lengths = delays
};
ReverbLengths reverbLengths(double sampleRate) noexcept;

// Written by updateCoefficients (every 16th sample).
struct ReverbCoefs {
    int model = 0;              // 0 "ROOM", 1 "HALL", 2 "PLATE"
    bool autoDecay = true;      // "Reverb decay" below 5 ms: the gain follows the size alone
    double sizeScale = 1.0;     // comb length multiplier
    std::array<std::array<double, kReverbCombs>, 2> scaledLength{};  // nominal comb delays, samples
    std::array<std::array<DelayLine::Fixed, kReverbCombs>, 2> combFixed{};  // the same, split for reading
    std::array<std::array<double, kReverbCombs>, 2> feedback{};      // comb loop gains
    double damping = 0.0;       // 0..0.85, pole of the in-loop low-pass
    double diffusion = 0.0;     // 0..1
    std::array<double, kReverbAllPasses> allPassBlend{};  // beta per all-pass, 0 bypass .. 1 full
    double width = 1.0;         // 0..2
    double early = 0.0;         // 0 late tail only .. 1 early reflections only
    double preDelay = 0.0;      // samples
    DelayLine::Fixed preDelayFixed;
    // Early-reflection taps, samples: left 7 and 19 ms, right 9 and 16 ms, cross 31 ms.
    double tapL1 = 0.0, tapL2 = 0.0, tapR1 = 0.0, tapR2 = 0.0, tapCross = 0.0;
    double lowCutHz = 0.0;      // "Reverb low cut" as set; the filter acts from 0.5 Hz
    double highCutHz = 0.0;     // "Reverb high cut" as set; the filter acts from 0.5 Hz
    bool lowCutOn = false;
    bool highCutOn = false;
    double lowCutR = 1.0;       // pole of the low-cut high-pass
    double highCutCoef = 1.0;   // one-pole coefficient, corner at least 20 Hz
    double modDepth = 0.0;      // samples, 100 % is 3 ms
    double modStep = 0.0;       // LFO cycles per sample
};

// Written by process and reset; lane 0 is left, 1 right.
struct ReverbState {
    std::array<Double2, kReverbCombs> dampState{};
    double modPhase = 0.0;  // 0 <= phase < 1
    Double2 hpIn{};
    Double2 hpOut{};
    Double2 lpState{};
};

struct Reverb {
    // Computes the comb base lengths and sizes all 18 lines (reusing storage),
    // clears them, then resets.
    void prepare(double sampleRate);
    void reset() noexcept;
    void updateCoefficients(const Sound& plain) noexcept;

    // in is the delay's output pair; returns the wet pair only.
    Stereo process(Stereo in) noexcept;
    // In place of process while the wet pair is not heard (the chain's dry/wet
    // is 0): every line and filter runs on, so that a raised dry/wet finds the
    // tail as it would be, but the early reflections and the combs' modulation,
    // which only colour what is heard, are left out.
    void rest(Stereo in) noexcept;

    double fs = 48000.0;  // sample rate in Hz
    ReverbLengths lengths;
    ReverbCoefs coefs;
    ReverbState state;
    std::array<DelayLine, 2> preDelayLines;
    std::array<std::array<DelayLine, kReverbCombs>, 2> combLines;
    std::array<std::array<DelayLine, kReverbAllPasses>, 2> allPassLines;

    // n samples of process (wet pair to wetL, wetR) or of rest, in order; the
    // same bits as n single calls, but wherever no line reaches its end the run
    // goes stage by stage through pointers.
    void processRun(const double* left, const double* right, double* wetL, double* wetR, int n) noexcept;
    void restRun(const double* left, const double* right, int n) noexcept;

private:
    struct LineAccess;
    // The templates say VELK_FLATTEN_IN_COPIES here, on their declarations
    // (see dsp/copies.h).
    template <bool Heard, class Lines>
    VELK_FLATTEN_IN_COPIES Stereo run(Stereo in, Lines& lines, ReverbState& s) noexcept;
    static constexpr int kSpan = 16;
    template <bool Heard>
    VELK_FLATTEN_IN_COPIES void spanRun(const double* left, const double* right, double* wetL, double* wetR,
                                  std::size_t m, ReverbState& s) noexcept;
    template <bool Heard>
    VELK_FLATTEN_IN_COPIES void runBlock(const double* left, const double* right, double* wetL, double* wetR, int n) noexcept;
    std::size_t pointerRun(std::size_t limit, bool modulated) const noexcept;
};

}  // namespace velk
