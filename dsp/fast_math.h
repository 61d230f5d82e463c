#pragma once
// Inline stand-ins for the library's transcendental functions on the audio
// path: a library call cannot be inlined or vectorised and spends much of its
// time on arguments the engine never passes. Each is a truncated Taylor series
// after an exact range reduction, with enough terms that the truncation lies
// below the rounding of double arithmetic. The bounds given are measured
// against long double over the ranges the engine feeds each function, and
// tests/dsp/fast_math_test.cpp holds them.
//
// NaN in gives NaN out, as with the library functions: the stages' recovery
// from a non-finite sample relies on it.

#include <bit>
#include <cstdint>

namespace velk {

namespace fastmath_detail {

// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to a whole number
// (to nearest, the default mode), which then sits in the sum's low bits.
inline constexpr double kRoundMagic = 6755399441055744.0;

// c[0] + c[1] z + ... + c[9] z^9 in Estrin's grouping: its latency is four
// multiply-adds, where Horner's rule would chain nine. T is double or Double2.
template <class T>
inline T estrin10(const double (&c)[10], T z, T z2, T z4, T z8) noexcept {
    return ((c[0] + c[1] * z) + z2 * (c[2] + c[3] * z)) +
           z4 * ((c[4] + c[5] * z) + z2 * (c[6] + c[7] * z)) + z8 * (c[8] + c[9] * z);
}

// 1 / (2n + 1)! and 1 / (2n)! with alternating signs: the series of sin x / x
// and cos x in powers of x^2, to x^18 (the next terms are below 2e-18 for
// |x| <= 1.4).
inline constexpr double kSinSeries[10] = {
    1.0, -0.16666666666666666, 0.008333333333333333, -0.0001984126984126984, 2.7557319223985893e-06,
    -2.505210838544172e-08, 1.6059043836821613e-10, -7.647163731819816e-13, 2.8114572543455206e-15,
    -8.22063524662433e-18};
inline constexpr double kCosSeries[10] = {
    1.0, -0.5, 0.041666666666666664, -0.001388888888888889, 2.48015873015873e-05,
    -2.755731922398589e-07, 2.08767569878681e-09, -1.1470745597729725e-11, 4.779477332387385e-14,
    -1.5619206968586225e-16};

// 2^(j / 32) for j = 0 .. 31, each correctly rounded.
alignas(64) inline constexpr double kExp2Table[32] = {
    1.0, 1.0218971486541166, 1.0442737824274138, 1.0671404006768237,
    1.0905077326652577, 1.1143867425958924, 1.1387886347566916, 1.1637248587775775,
    1.189207115002721, 1.215247359980469, 1.241857812073484, 1.2690509571917332,
    1.2968395546510096, 1.3252366431597413, 1.3542555469368927, 1.383909881963832,
    1.4142135623730951, 1.4451808069770467, 1.4768261459394993, 1.5091644275934228,
    1.5422108254079407, 1.5759808451078865, 1.6104903319492543, 1.645755478153965,
    1.681792830507429, 1.718619298122478, 1.7562521603732995, 1.7947090750031072,
    1.8340080864093424, 1.8741676341103, 1.9152065613971474, 1.9571441241754002};

// 2^(k / 32) for the whole k held by a rounding sum, |k| / 32 within [-1022, 1023]:
// the table entry with k / 32 added to its exponent.
inline double powerOfTwo32nds(double roundingSum) noexcept {
    const std::uint64_t k =
        std::bit_cast<std::uint64_t>(roundingSum) - std::bit_cast<std::uint64_t>(kRoundMagic);
    const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) >> 5);
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(kExp2Table[k & 31u]) + (whole << 52));
}

// expm1(r) for |r| <= ln 2 / 64 by its series to r^6 (the next term is below
// 4e-18 of it), grouped so that its latency is three multiply-adds, not six.
inline double expm1Small(double r) noexcept {
    const double r2 = r * r;
    const double q = (0.5 + r * 0.16666666666666666) +
                     r2 * ((0.041666666666666664 + r * 0.008333333333333333) + r2 * 0.001388888888888889);
    return r + r2 * q;
}

}  // namespace fastmath_detail

// 2^x, x clamped to [-1022, 1023]. x = k / 32 + f with |f| <= 1/64 exactly;
// 2^(k / 32) from the table and 2^f = 1 + expm1(f ln 2). Measured: relative
// error below 2e-16 over [-40, 40] (pitch and cutoff octaves stay within
// +-20).
inline double fastExp2(double x) noexcept {
    using namespace fastmath_detail;
    x = x < -1022.0 ? -1022.0 : (x > 1023.0 ? 1023.0 : x);
    const double sum = x * 32.0 + kRoundMagic;
    const double f = x - (sum - kRoundMagic) * 0.03125;
    const double scale = powerOfTwo32nds(sum);
    return scale + scale * expm1Small(f * 0.6931471805599453);
}

// Two doubles side by side (lane 0 is usually left, 1 right): GCC's vector
// extension, two-lane SSE2 arithmetic on baseline x86-64 and wider code where
// the caller is compiled for more.
using Double2 = double __attribute__((vector_size(16)));

namespace fastmath_detail {

using Bits2 = std::uint64_t __attribute__((vector_size(16)));

inline Double2 expm1Small(Double2 r) noexcept {
    const Double2 r2 = r * r;
    const Double2 q = (0.5 + r * 0.16666666666666666) +
                      r2 * ((0.041666666666666664 + r * 0.008333333333333333) + r2 * 0.001388888888888889);
    return r + r2 * q;
}

// powerOfTwo32nds per lane; the table is read lane by lane (SSE2 has no gather).
inline Double2 powerOfTwo32nds(Double2 roundingSum) noexcept {
    const Bits2 k = reinterpret_cast<Bits2>(roundingSum) - std::bit_cast<std::uint64_t>(kRoundMagic);
    const Bits2 entry = {std::bit_cast<std::uint64_t>(kExp2Table[k[0] & 31u]),
                         std::bit_cast<std::uint64_t>(kExp2Table[k[1] & 31u])};
    // The scalar form shifts arithmetically; the bits where the two shifts
    // differ leave at the left, and SSE2 has only the logical one.
    return reinterpret_cast<Double2>(entry + ((k >> 5) << 52));
}

// The arithmetic of fastTanh for a double or a pair of them, lane by lane the
// same operations in the same order. It is written for a short chain from x to
// the result, since the ladder feeds each tanh from the last: the doubling of
// |x| lives in the constants (2|x| = k ln 2 / 32 + 2h), the reduction is one
// multiply-add (ln 2 / 64 is 3.7e-19 off, k at most 924), and expm1(2h)
// = 2h + h^2 q(h) is scaled and summed so that q(h) is the last thing e waits
// for.
template <class T>
inline T tanhOf(T x) noexcept {
    const T zero = T{} + 0.0;
    const T limit = zero + 20.0;
    const T ax = x < zero ? -x : x;
    const T m = ax > limit ? limit : ax;  // NaN passes
    const T sum = m * 92.33248261689366 + kRoundMagic;  // 64 / ln 2
    const T k = sum - kRoundMagic;
    const T h = m - k * 0.010830424696249145;  // |h| <= ln 2 / 128
    const T scale = powerOfTwo32nds(sum);
    // q(h) = 4 (1/2 + r/6 + r^2/24 + r^3/120 + r^4/720) for r = 2h, to r^6 in
    // all (the next term is below 4e-18 of the series).
    const T h2 = h * h;
    const T q = (2.0 + h * 1.3333333333333333) +
                h2 * ((0.6666666666666666 + h * 0.26666666666666666) + h2 * 0.08888888888888889);
    const T e = ((scale - 1.0) + scale * (h + h)) + (scale * h2) * q;
    const T t = e / (e + 2.0);
    return x < zero ? -t : t;
}

// The arithmetic of sinTwoPi for a double or a pair of them.
template <class T>
inline T sinTwoPiOf(T p) noexcept {
    const T quarter = (T{} + 0.0) + 0.25;
    T q = p - ((p + kRoundMagic) - kRoundMagic);
    q = q > quarter ? 0.5 - q : (q < -quarter ? -0.5 - q : q);
    // (-1)^n (2 pi)^(2n + 1) / (2n + 1)! for n = 0 .. 10, in powers of z = q^2.
    const T z = q * q;
    const T z2 = z * z;
    const T z4 = z2 * z2;
    const T z8 = z4 * z4;
    const T p01 = 6.283185307179586 + z * -41.34170224039976;
    const T p23 = 81.60524927607506 + z * -76.70585975306139;
    const T p45 = 42.058693944897655 + z * -15.09464257682299;
    const T p67 = 3.819952584848282 + z * -0.7181223017785006;
    const T p89 = 0.10422916220813984 + z * -0.012031585942120627;
    const T p03 = p01 + z2 * p23;
    const T p47 = p45 + z2 * p67;
    const T p810 = p89 + z2 * 0.0011309237482517963;
    return q * ((p03 + z4 * p47) + z8 * p810);
}

}  // namespace fastmath_detail

// tanh x = e / (e + 2) with e = expm1(2 |x|), the sign put back; from |x| = 20
// on the result rounds to +-1 exactly. 2|x| = k ln 2 / 32 + r (|r| <= ln 2 /
// 64), so e = (2^(k / 32) - 1) + 2^(k / 32) expm1(r), where the first
// difference is exact and, for 2|x| below ln 2 / 64, 0: there the relative
// accuracy of expm1 carries over. The one-step reduction's error, k times the
// constant's 3.7e-19, moves e by at most 7e-16 of itself, and tanh by at most
// a quarter of that where e is near 2 (less elsewhere). Measured: absolute
// error below 2e-16 over [-60, 60]; relative error below 5e-16 over
// [-1/200, 1/200] and below 5e-15 everywhere (the table's rounding, seen just
// above 1/200).
inline double fastTanh(double x) noexcept { return fastmath_detail::tanhOf(x); }

// fastTanh of both lanes at once: each lane's operations and their order are
// those of fastTanh, so each lane gives fastTanh's result bit for bit (its
// error bounds hold unchanged), with half the instructions of two calls.
inline Double2 fastTanhPair(Double2 x) noexcept { return fastmath_detail::tanhOf(x); }

// sin(2 pi p) for any p of magnitude below 2^50 (the engine passes LFO and
// oscillator phases in [0, 1]). p - round(p) and the fold of the outer
// quarters onto the inner ones are exact; then the series of sin(2 pi q),
// |q| <= 1/4, to q^21 (next term below 5e-19), in Estrin's grouping so that
// its latency is five multiply-adds, not eleven. Measured: absolute error
// below 6e-16 over [0, 1].
inline double sinTwoPi(double p) noexcept { return fastmath_detail::sinTwoPiOf(p); }

// sinTwoPi of both lanes at once, each lane sinTwoPi's bits.
inline Double2 sinTwoPiPair(Double2 p) noexcept { return fastmath_detail::sinTwoPiOf(p); }

// log2 x for a positive normal x (the engine passes the compressor's level,
// held to at least 1e-12). x = m 2^e with m in [sqrt(1/2), sqrt(2)), exactly;
// ln m = 2 atanh z with z = (m - 1) / (m + 1), |z| < 0.172, by its series to
// z^21 (next term below 1e-19). Measured: relative error below 2e-16 over
// [1e-12, 1e-3] and below 5e-16 over [1e-3, 1e3] (near 1, where log2 x is
// small).
inline double fastLog2(double x) noexcept {
    using namespace fastmath_detail;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    double e = static_cast<double>(static_cast<std::int64_t>((bits >> 52) & 0x7ffu) - 1023);
    if (m >= 1.4142135623730951) {
        m *= 0.5;
        e += 1.0;
    }
    const double z = (m - 1.0) / (m + 1.0);
    // 2 / (2n + 1) for n = 0 .. 9, the series of ln m / z in powers of w = z^2;
    // the term of w^10 (2 / 21) is added on its own.
    static constexpr double kAtanhSeries[10] = {
        2.0, 0.6666666666666666, 0.4, 0.2857142857142857, 0.2222222222222222,
        0.18181818181818182, 0.15384615384615385, 0.13333333333333333, 0.11764705882352941,
        0.10526315789473684};
    const double w = z * z;
    const double w2 = w * w;
    const double w4 = w2 * w2;
    const double w8 = w4 * w4;
    const double series = estrin10(kAtanhSeries, w, w2, w4, w8) + 0.09523809523809523 * (w8 * w2);
    return e + z * series * 1.4426950408889634;
}

// tan x for x in [0, 1.4] (the engine passes pi fc / fs and pi fc / 2fs with
// fc at most 0.42 fs: at most 1.32), as sin x / cos x by their series.
// Measured: relative error below 1.1e-15 over [0, 1.32], where cos x falls
// to 0.25 and its rounding counts four times.
inline double fastTan(double x) noexcept;

// sin x and cos x of fastTan, for a caller that divides by an expression of
// them anyway (tan x = sin / cos).
struct SinCos {
    double sin;
    double cos;
};
inline SinCos fastSinCosForTan(double x) noexcept {
    using namespace fastmath_detail;
    const double z = x * x;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    return {x * estrin10(kSinSeries, z, z2, z4, z8), estrin10(kCosSeries, z, z2, z4, z8)};
}

inline double fastTan(double x) noexcept {
    const SinCos sc = fastSinCosForTan(x);
    return sc.sin / sc.cos;
}

}  // namespace velk
