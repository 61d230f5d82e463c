#include "dsp/fast_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/wide_copy.h"

namespace velk {
namespace {

// The largest error of f against a long double reference over [lo, hi]: an even
// grid of 200001 points, the ends, and 200000 seeded random points. With
// relative, the error is divided by the reference's magnitude (where it is not 0).
struct Bound {
    double worst = 0.0;
    double at = 0.0;
};
Bound measure(const std::function<double(double)>& f, const std::function<long double(long double)>& ref,
              double lo, double hi, bool relative) {
    Bound b;
    const auto check = [&](double x) {
        const long double want = ref(static_cast<long double>(x));
        long double err = std::fabs(static_cast<long double>(f(x)) - want);
        if (relative && want != 0.0L) err /= std::fabs(want);
        if (static_cast<double>(err) > b.worst || std::isnan(static_cast<double>(err))) {
            b.worst = static_cast<double>(err);
            b.at = x;
        }
    };
    constexpr int kGrid = 200000;
    for (int i = 0; i <= kGrid; ++i) check(lo + (hi - lo) * i / kGrid);
    std::mt19937_64 random(20261224u);
    std::uniform_real_distribution<double> d(lo, hi);
    for (int i = 0; i < 200000; ++i) check(d(random));
    return b;
}

// Each row: the range the engine feeds the function and the bound the header states.
TEST(FastMath, StaysWithinItsStatedBoundOverTheEnginesRanges) {
    struct Row {
        const char* name;
        std::function<double(double)> f;
        std::function<double(double)> wide;  // f as the wide copy of the engine computes it
        std::function<long double(long double)> ref;
        double lo, hi;
        bool relative;
        double bound;
    };
    const Row rows[] = {
        {"fastExp2", fastExp2, test::onWideCopy<fastExp2>,
         [](long double x) { return std::exp2(x); }, -40.0, 40.0, true, 2e-16},
        {"fastTanh", fastTanh, test::onWideCopy<fastTanh>,
         [](long double x) { return std::tanh(x); }, -60.0, 60.0, false, 2e-16},
        {"fastTanh near 0", fastTanh, test::onWideCopy<fastTanh>,
         [](long double x) { return std::tanh(x); }, -0.005, 0.005, true, 5e-16},
        {"fastTanh relative", fastTanh, test::onWideCopy<fastTanh>,
         [](long double x) { return std::tanh(x); }, -60.0, 60.0, true, 5e-15},
        {"sinTwoPi", sinTwoPi, test::onWideCopy<sinTwoPi>,
         [](long double p) { return std::sin(2.0L * std::numbers::pi_v<long double> * p); }, 0.0, 1.0, false,
         6e-16},
        {"fastLog2 low", fastLog2, test::onWideCopy<fastLog2>,
         [](long double x) { return std::log2(x); }, 1e-12, 1e-3, true, 2e-16},
        {"fastLog2", fastLog2, test::onWideCopy<fastLog2>,
         [](long double x) { return std::log2(x); }, 1e-3, 1e3, true, 5e-16},
        {"fastTan", fastTan, test::onWideCopy<fastTan>,
         [](long double x) { return std::tan(x); }, 0.0, 1.32, true, 1.1e-15},
    };
    // The engine's AVX2 and FMA copy contracts the same series into fused
    // multiply-adds: each bound holds there too.
    const bool wide = test::machineHasWideCopy();
    for (const Row& r : rows) {
        for (const bool onWide : {false, true}) {
            if (onWide && !wide) continue;
            SCOPED_TRACE(std::string(r.name) + (onWide ? ", wide copy" : ""));
            const Bound b = measure(onWide ? r.wide : r.f, r.ref, r.lo, r.hi, r.relative);
            std::printf("%-16s%s max %s error %.3g at %.17g\n", r.name, onWide ? " (wide)" : "",
                        r.relative ? "relative" : "absolute", b.worst, b.at);
            EXPECT_LE(b.worst, r.bound) << "at " << b.at;
        }
    }
}

TEST(FastMath, EdgesMatchTheLibrary) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fastTanh(inf), 1.0);
    EXPECT_EQ(fastTanh(-inf), -1.0);
    EXPECT_EQ(fastTanh(1e300), 1.0);
    EXPECT_EQ(fastTanh(0.0), 0.0);
    EXPECT_EQ(fastTanh(5e-324), 5e-324);  // the smallest subnormal stays itself
    EXPECT_TRUE(std::isnan(fastTanh(nan)));
    EXPECT_TRUE(std::isnan(fastExp2(nan)));
    EXPECT_TRUE(std::isnan(sinTwoPi(nan)));
    EXPECT_EQ(fastExp2(0.0), 1.0);
    EXPECT_EQ(fastExp2(10.0), 1024.0);
    EXPECT_EQ(fastExp2(-3.0), 0.125);
    EXPECT_EQ(fastExp2(2000.0), std::exp2(1023.0));  // clamped, never infinite
    EXPECT_EQ(sinTwoPi(0.0), 0.0);
    EXPECT_NEAR(sinTwoPi(0.25), 1.0, 6e-16);
    EXPECT_EQ(sinTwoPi(0.5), 0.0);
    EXPECT_NEAR(sinTwoPi(0.75), -1.0, 6e-16);
    EXPECT_EQ(sinTwoPi(-0.25), -sinTwoPi(0.25));  // odd
    EXPECT_EQ(fastTan(0.0), 0.0);
    EXPECT_EQ(fastLog2(1.0), 0.0);
    EXPECT_EQ(fastLog2(0.5), -1.0);
    EXPECT_EQ(fastLog2(1024.0), 10.0);
}

// The pair must be interchangeable with two calls of fastTanh in any lane, to
// the bit, or a stage would sound different at another block size.
TEST(FastMath, TanhPairGivesFastTanhInEachLane) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> xs = {0.0, -0.0, 5e-324, -5e-324, 1e-300, 1.0 / 200, -1.0 / 200, 0.5, -0.5,
                              1.0, 3.7, 19.999999, 20.0, 20.000001, -20.0, 60.0, 1e300, -1e300, inf, -inf};
    std::mt19937_64 random(20261225u);
    std::uniform_real_distribution<double> wide(-60.0, 60.0);
    std::uniform_real_distribution<double> narrow(-0.02, 0.02);
    for (int i = 0; i < 20000; ++i) xs.push_back(i % 2 ? wide(random) : narrow(random));
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        const Double2 t = fastTanhPair(Double2{xs[i], xs[i + 1]});
        ASSERT_EQ(bits(t[0]), bits(fastTanh(xs[i]))) << "lane 0 at " << xs[i];
        ASSERT_EQ(bits(t[1]), bits(fastTanh(xs[i + 1]))) << "lane 1 at " << xs[i + 1];
    }
    const Double2 withNan = fastTanhPair(Double2{nan, 0.25});
    EXPECT_TRUE(std::isnan(withNan[0]));
    EXPECT_EQ(withNan[1], fastTanh(0.25));  // a NaN lane leaves the other alone
}

TEST(FastMath, SinTwoPiPairGivesSinTwoPiInEachLane) {
    std::vector<double> ps = {0.0, -0.0, 0.25, 0.5, 0.75, 1.0, 1.25, -0.25, 0.2499999999999999, 0.7500000000000001,
                              1e-300, 1e15 + 0.125};
    std::mt19937_64 random(20261226u);
    std::uniform_real_distribution<double> phase(0.0, 1.25);  // the flanger's right LFO runs 1/4 ahead
    for (int i = 0; i < 20000; ++i) ps.push_back(phase(random));
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t i = 0; i + 1 < ps.size(); ++i) {
        const Double2 s = sinTwoPiPair(Double2{ps[i], ps[i + 1]});
        ASSERT_EQ(bits(s[0]), bits(sinTwoPi(ps[i]))) << "lane 0 at " << ps[i];
        ASSERT_EQ(bits(s[1]), bits(sinTwoPi(ps[i + 1]))) << "lane 1 at " << ps[i + 1];
    }
    EXPECT_TRUE(std::isnan(sinTwoPiPair(Double2{std::nan(""), 0.0})[0]));
}

}  // namespace
}  // namespace velk
