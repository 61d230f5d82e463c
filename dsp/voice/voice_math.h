#pragma once
// Math for the voice's loops over a run of samples, written once for a double
// and for two samples side by side (GCC's vector extension, two lanes): both
// do the same operations in the same order, so a lane gives the bits the
// scalar form gives. GCC's vectoriser would not take these loops by itself:
// a table lookup needs a gather, which baseline x86-64 lacks, and it keeps a
// clamp followed by arithmetic as a branch while floating-point traps are
// honoured.

#include <bit>
#include <cstdint>
#include <numbers>

#include "dsp/fast_math.h"
#include "dsp/voice/voice.h"

namespace velk {

namespace voicemath_detail {

using fastmath_detail::Bits2;
using fastmath_detail::estrin10;

// x < lo ? lo : x and x > hi ? hi : x: a NaN passes both.
inline double raiseTo(double x, double lo) noexcept { return x < lo ? lo : x; }
inline double lowerTo(double x, double hi) noexcept { return x > hi ? hi : x; }
inline Double2 raiseTo(Double2 x, double lo) noexcept { return x < lo ? Double2{lo, lo} : x; }
inline Double2 lowerTo(Double2 x, double hi) noexcept { return x > hi ? Double2{hi, hi} : x; }
// x <= hi ? x : hi: a NaN becomes hi.
inline double capAt(double x, double hi) noexcept { return x <= hi ? x : hi; }
inline Double2 capAt(Double2 x, double hi) noexcept { return x <= hi ? x : Double2{hi, hi}; }

// The low 12 bits of x's pattern moved into the exponent field.
inline double lowBitsAsExponent(double x) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) << 52);
}
inline Double2 lowBitsAsExponent(Double2 x) noexcept {
    return std::bit_cast<Double2>(std::bit_cast<Bits2>(x) << 52);
}

}  // namespace voicemath_detail

// 2^x, x clamped to [-1021, 1023], without a table. x = n + f with n whole
// and |f| <= 1/2, both exact (adding 1.5 * 2^52 rounds to a whole number,
// which then sits in the sum's low bits, here biased by 1023 so that shifting
// them into the exponent field gives 2^n); 2^f by the series of e^(f ln 2) to
// the 13th power (the next term is below 5e-18 of it) in Estrin's grouping.
// Measured: relative error below 5e-16 over [-40, 40] (the cutoff's octaves
// stay within +-20); NaN in gives NaN out.
template <class T>
T tableFreeExp2(T x) noexcept {
    using namespace voicemath_detail;
    constexpr double kBiasedRoundMagic = 6755399441055744.0 + 1023.0;
    const T held = lowerTo(raiseTo(x, -1021.0), 1023.0);
    const T sum = held + kBiasedRoundMagic;
    const T f = held - (sum - kBiasedRoundMagic);
    // (ln 2)^j / j! for j = 0 .. 13.
    const T f2 = f * f;
    const T f4 = f2 * f2;
    const T f8 = f4 * f4;
    const T p01 = 1.0 + f * 0.6931471805599453;
    const T p23 = 0.24022650695910072 + f * 0.05550410866482158;
    const T p45 = 0.009618129107628477 + f * 0.0013333558146428443;
    const T p67 = 0.0001540353039338161 + f * 1.5252733804059841e-05;
    const T p89 = 1.321548679014431e-06 + f * 1.01780860092397e-07;
    const T p1011 = 7.054911620801123e-09 + f * 4.4455382718708116e-10;
    const T p1213 = 2.5678435993488206e-11 + f * 1.3691488853904128e-12;
    const T lowTerms = (p01 + f2 * p23) + f4 * (p45 + f2 * p67);
    const T highTerms = (p89 + f2 * p1011) + f4 * p1213;
    return (lowTerms + f8 * highTerms) * lowBitsAsExponent(sum);
}

// The filter's cutoff in Hz, per sample or per lane: the set cutoff moved by
// the filter envelope (envLevel 0..1, deepened by accentAmount 0..1) and the
// mod wheel (0..1, two octaves), held to [20 Hz, min(0.42 fs, 18 kHz)].
template <class T>
T sweptCutoffHzOf(const VoiceValues& v, T envLevel, double accentAmount, double wheel,
                  double sampleRate) noexcept {
    using namespace voicemath_detail;
    const T octaves =
        envLevel * v.envOctaves * (1.0 + 0.65 * accentAmount * v.accentDepth) + 0.02 * (100.0 * wheel);
    const T hz = v.cutoffHz * tableFreeExp2(octaves);
    const double highestHz = 0.42 * sampleRate < 18000.0 ? 0.42 * sampleRate : 18000.0;
    return capAt(raiseTo(hz, 20.0), highestHz);
}

// The ladder's coefficients for a cutoff, at twice sampleRate, per sample or
// per lane. g = tan(pi fc / 2fs) = s / c by fastSinCosForTan's
// series, the very operations of that function (so its bound holds); then
// 1 / (1 + g) = c / (c + s) and g / (1 + g) = s / (c + s): one division.
template <class T>
LadderCoefsOf<T> ladderCoefsOf(T cutoffHz, double sampleRate, const VoiceValues& v) noexcept {
    using namespace voicemath_detail;
    const T x = cutoffHz * (std::numbers::pi * 0.5 / sampleRate);
    const T z = x * x;
    const T z2 = z * z;
    const T z4 = z2 * z2;
    const T z8 = z4 * z4;
    const T sin = x * estrin10(fastmath_detail::kSinSeries, z, z2, z4, z8);
    const T cos = estrin10(fastmath_detail::kCosSeries, z, z2, z4, z8);
    const T r = 1.0 / (sin + cos);
    LadderCoefsOf<T> c;
    c.invOnePlusG = cos * r;
    c.G = sin * r;
    c.G2 = c.G * c.G;
    c.G3 = c.G2 * c.G;
    c.G4 = c.G2 * c.G2;
    c.inputDrive = v.driveGain / (1.0 + v.resonanceK * c.G4);
    return c;
}

// The ADSR contour's decay and release shape: a 60 dB exponential fall shifted
// and scaled to run from 1 at p = 0 to exactly 0 at p = 1 (clamped there).
// 1000^-p as 2^(-p log2 1000): the inline exp2, since the contour steps every
// sample (in CLASSIC too, so that a switch to ADSR finds it where it would be).
// Measured: absolute error below 2e-15 over [0, 1] against long double.
inline double envelopeFallCurve(double p) noexcept {
    const double c = (fastExp2(-9.965784284662087 * p) - 0.001) / 0.999;
    return c > 0.0 ? c : 0.0;
}

}  // namespace velk
