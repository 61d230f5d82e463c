#pragma once
// Stereo image stage, last before the output stage. Two modes: "M/S SAFE"
// scales the side signal and, above 100 % width, adds decorrelated copies of
// the mid's upper band; "HAAS" delays each channel's band above 180 Hz by its
// own 0..30 ms. Switching crossfades over 5 ms. Then distance (low-pass, level
// and three early reflections), position by crossfeed, and dry/wet. The
// neutral "M/S SAFE" setting passes its input exactly. Audio thread only,
// except prepare().

#include <array>

#include "dsp/signal.h"
#include "frame/params.h"

namespace velk {

struct Spatializer {
    struct Coefs {
        double width = 1.0;     // 0..2
        double position = 0.0;  // -1 (left) .. 1 (right)
        double depth = 0.0;     // 0..1
        double mix = 1.0;       // 0..1
        double modeTarget = 0.0;  // 0 "M/S SAFE", 1 "HAAS"
        std::array<double, 2> haasTarget{};  // samples, left and right
        double depthLpCoef = 0.0;
        // Distance: x -> (x + depth (lp - x)) * directGain + reflections * reflectionGain,
        // both divided by 1 + 0.45 depth.
        double directGain = 1.0;
        double reflectionGain = 0.0;
        // Crossfeed pan from the position: the channel moved away from keeps
        // cos(theta) * n, the other takes sin(theta) of it; n = 1 / sqrt(1 + sin(theta)).
        double panKeep = 1.0;
        double panFeed = 0.0;
        double panNorm = 1.0;
        // Fixed at prepare.
        double rampCoef = 0.0;  // 5 ms glide of the mode and the Haas delays
        double bandR = 0.0;     // 180 Hz band-split high-passes
        std::array<double, 3> earlyTaps{};  // 14, 27 and 43 ms in samples
    };
    struct State {
        double modeBlend = 0.0;
        std::array<double, 2> haasDelay{};  // samples
        bool firstRefreshDone = false;
        Double2 depthLp{};  // lane 0 left, 1 right
        std::array<DcBlockerPair, 2> bandHp{};  // lane 0 the mid, 1 the side
    };

    static std::size_t allPassALength(double sampleRate) noexcept;
    static std::size_t allPassBLength(double sampleRate) noexcept;
    static std::size_t haasLineLength(double sampleRate) noexcept;
    static std::size_t earlyLineLength(double sampleRate) noexcept;

    void prepare(double sampleRate);
    // Clears the lines and filters; the next refresh sets mode and Haas delays
    // straight to their targets.
    void reset() noexcept;
    void updateCoefficients(const Sound& plain) noexcept;
    Stereo process(Stereo in) noexcept;
    // n samples of process, in place: the same bits. A neutral image stays
    // neutral over the run, so its test and its path are taken once.
    void processRun(double* left, double* right, int n) noexcept;
    // Whether the current setting leaves the image untouched ("M/S SAFE" reached,
    // width 100 %, position and depth 0): the output is then the input itself.
    bool imageNeutral() const noexcept;

    double fs = 48000.0;
    Coefs coefs;
    State state;
    DelayLine allPassA;
    DelayLine allPassB;
    std::array<DelayLine, 2> haasLines;
    DelayLine earlyLine;

private:
    struct Split {
        double mid, side;  // of the input
        double mh, sh;     // their bands above 180 Hz
    };
    Split split(Stereo in) noexcept;
    Stereo image(Stereo in, const Split& f, double aA, double aB) noexcept;
    void glideHaasDelays() noexcept;
    void neutralRun(const double* left, const double* right, int n) noexcept;
};

}  // namespace velk
