#include "dsp/effects/distortion.h"

#include <gtest/gtest.h>

#include "tests/dsp/effects/stage_test_support.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace velk {
namespace {

using test::plainDefaults;

struct DistortionFixture : ::testing::Test {
    Distortion dist;
    Sound plain = plainDefaults();
    void SetUp() override { dist.prepare(48000.0); }
    void apply() { dist.updateCoefficients(plain); }
    // Output once the tone filter has settled on a constant input.
    double settle(double c) {
        double m = 0.0;
        for (int n = 0; n < 2000; ++n) m = dist.process(c);
        return m;
    }
};

TEST_F(DistortionFixture, DriveIsLevelCompensatedAboveSixDecibels) {
    plain[kDistTone] = 18000.0;
    plain[kDistMix] = 100.0;
    struct Row { double driveDb, c, want; };
    const Row rows[] = {
        // 0 dB: G = 1, no compensation: tanh(0.5)
        {0.0, 0.5, 0.46211715726000974},
        // 6 dB: G = 1.99526 < 2, divisor still 1: tanh(0.99763)
        {6.0, 0.5, 0.7605975066925453},
        // 24 dB: G = 15.8489, divisor sqrt(7.92447) = 2.81504: tanh(1.58489) / 2.81504
        {24.0, 0.1, 0.3265892227748553},
        // 36 dB: G = 63.0957, divisor sqrt(31.5479) = 5.61675; tanh(63.1) is 1
        {36.0, 1.0, 0.17803893913754448},
        {36.0, -1.0, -0.17803893913754448},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.driveDb);
        plain[kDistDrive] = r.driveDb;
        apply();
        dist.reset();
        EXPECT_NEAR(settle(r.c), r.want, 1e-12);
    }
    EXPECT_NEAR(dist.coefs.levelDivisor, 5.616748812614791, 1e-12);
}

TEST_F(DistortionFixture, HalfWetBlendsTheUnfilteredDryPath) {
    plain[kDistDrive] = 0.0;
    plain[kDistMix] = 50.0;
    apply();
    EXPECT_NEAR(settle(0.5), (0.5 + 0.46211715726000974) / 2.0, 1e-12);  // (c + tanh(c)) / 2
}

TEST_F(DistortionFixture, ToneIsAOnePoleLowPassOnTheDistortedPath) {
    plain[kDistDrive] = 0.0;
    plain[kDistTone] = 7000.0;
    plain[kDistMix] = 100.0;
    apply();
    const double k = 0.6000028501589929;  // 1 - exp(-2 pi 7000 / 48000)
    EXPECT_NEAR(dist.coefs.toneCoef, k, 1e-15);
    // Impulse of 0.5: the wet path is tanh(0.5) = 0.46212 into s += k (t - s).
    const double t = std::tanh(0.5);
    EXPECT_NEAR(dist.process(0.5), k * t, 1e-15);
    double expected = k * t;
    for (int n = 1; n < 20; ++n) {
        expected *= 1.0 - k;
        ASSERT_NEAR(dist.process(0.0), expected, 1e-15) << n;
    }
}

TEST_F(DistortionFixture, ToneCornerIsLimitedToPoint42OfTheRate) {
    dist.prepare(8000.0);
    plain[kDistTone] = 18000.0;
    apply();
    EXPECT_NEAR(dist.coefs.toneCoef, 0.9285628923042633, 1e-15);  // 1 - exp(-2 pi 0.42), 3360 Hz at 8 kHz
}

TEST_F(DistortionFixture, DryWetZeroPassesTheInputExactly) {
    plain[kDistDrive] = 36.0;
    plain[kDistMix] = 0.0;
    apply();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> signal(-3.0, 3.0);
    for (int n = 0; n < 1000; ++n) {
        const double c = signal(rng);
        ASSERT_EQ(dist.process(c), c) << n;
    }
}

TEST_F(DistortionFixture, NonFiniteInputDoesNotStickInTheToneFilter) {
    plain[kDistMix] = 100.0;
    apply();
    EXPECT_FALSE(std::isfinite(dist.process(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isfinite(dist.process(0.3)));
    EXPECT_TRUE(std::isfinite(dist.state.toneState));
}

// A run through processRun must be the run of single samples to the bit, for
// odd and even lengths, and across a rest at dry/wet 0 and the wake after it.
TEST(DistortionRun, MatchesSingleSamplesForEveryRunLength) {
    Sound plain = plainDefaults();
    plain[kDistDrive] = 27.0;
    plain[kDistMix] = 70.0;
    Distortion single;
    Distortion runs;
    single.prepare(48000.0);
    runs.prepare(48000.0);
    std::mt19937_64 random(7u);
    std::uniform_real_distribution<double> signal(-1.2, 1.2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int n = 1; n <= Distortion::kMaxRun; ++n) {
        plain[kDistMix] = n % 5 == 0 ? 0.0 : 70.0;  // some runs rest, the next wakes
        single.updateCoefficients(plain);
        runs.updateCoefficients(plain);
        double v[Distortion::kMaxRun];
        for (int i = 0; i < n; ++i) v[i] = n == 7 && i == 3 ? nan : signal(random);
        double want[Distortion::kMaxRun];
        for (int i = 0; i < n; ++i) want[i] = single.process(v[i]);
        runs.processRun(v, n);
        for (int i = 0; i < n; ++i) {
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(v[i])) << "run " << n << " sample " << i;
            } else {
                EXPECT_EQ(v[i], want[i]) << "run " << n << " sample " << i;
            }
        }
        EXPECT_EQ(runs.state.toneState, single.state.toneState) << "run " << n;
        EXPECT_EQ(runs.state.resting, single.state.resting) << "run " << n;
    }
}

}  // namespace
}  // namespace velk
