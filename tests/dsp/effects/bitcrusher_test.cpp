/*
 * Checks the crusher's rounding to a number of levels, its sample-and-hold at a reduced rate and
 * its dry/wet blend. The fixture holds the settings in plain units; a test edits them and calls
 * apply, which hands them to the crusher before samples go through process one at a time. Clock
 * phase and held value carry over between calls, so tests that depend on where a cycle starts call
 * reset first or rely on the fresh fixture.
 */
#include "dsp/effects/bitcrusher.h"

#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace velk {
namespace {

Sound plainDefaults() {
    Sound s{};
    for (int id = 0; id < kParamCount; ++id) s[static_cast<std::size_t>(id)] = toPlain(id, defaultNormalized(id));
    return s;
}

struct CrusherFixture : ::testing::Test {
    Bitcrusher crusher;
    Sound plain = plainDefaults();
    void SetUp() override { crusher.prepare(48000.0); }
    void apply() { crusher.updateCoefficients(plain); }
};

// Inputs reach 3 in size, beyond the limit of the quantized path, so exact equality also shows
// that the dry signal is not limited.
TEST_F(CrusherFixture, DryWetZeroPassesTheInputExactly) {
    plain[kCrusherMix] = 0.0;
    plain[kBitDepth] = 3.0;
    plain[kRateReduction] = 7.3;
    apply();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-3.0, 3.0);
    for (int n = 0; n < 1000; ++n) {
        const double x = dist(rng);
        ASSERT_EQ(crusher.process(x), x) << n;
    }
}

TEST_F(CrusherFixture, ThreeBitsGiveSevenLevels) {
    plain[kBitDepth] = 3.0;  // L = 2^2 - 1 = 3 positive steps
    plain[kRateReduction] = 1.0;
    plain[kCrusherMix] = 100.0;
    apply();
    EXPECT_EQ(crusher.coefs.levels, 3.0);

    std::set<double> seen;
    // Sweeps past the limit on both sides in steps much finer than a level (1/3), so no level is
    // skipped. A -0.0 from rounding a small negative input counts as 0.0 in the set.
    for (int n = 0; n <= 4000; ++n) seen.insert(crusher.process(-2.0 + n * 0.001));
    const std::set<double> want{-1.0, -2.0 / 3.0, -1.0 / 3.0, 0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0};
    EXPECT_EQ(seen, want);

    struct Row { double x, want; };
    for (Row r : {Row{0.5, 2.0 / 3.0},    // 1.5 rounds away from zero to 2
                  Row{-0.5, -2.0 / 3.0},  // -1.5 rounds to -2
                  Row{1.7, 1.0},          // the quantized path is limited to [-1, 1]
                  Row{-40.0, -1.0}, Row{0.1, 0.0}, Row{0.2, 1.0 / 3.0}}) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(crusher.process(r.x), r.want);
    }
}

TEST_F(CrusherFixture, LevelsFollowBitDepth) {
    struct Row { double bits, levels; };  // L = 2^(bits - 1) - 1
    for (Row r : {Row{3, 3}, Row{8, 127}, Row{12, 2047}, Row{16, 32767}}) {
        SCOPED_TRACE(r.bits);
        plain[kBitDepth] = r.bits;
        apply();
        EXPECT_EQ(crusher.coefs.levels, r.levels);
    }
}

// Which input sample each output holds: the input ramp n / 32767 is exactly
// representable after 16-bit quantization, so the held index is recoverable.
std::vector<int> heldIndices(Bitcrusher& crusher, int count) {
    // Needs 16 bits, mix 100 and a count of at most 32768: after index 32767 the input passes 1
    // and is limited. The clock goes on from the crusher's present state, while the ramp starts
    // again at 0.
    std::vector<int> held;
    for (int n = 0; n < count; ++n) {
        const double out = crusher.process(n / 32767.0);
        held.push_back(static_cast<int>(std::lround(out * 32767.0)));
    }
    return held;
}

TEST_F(CrusherFixture, SampleAndHoldCapturesTheFirstSampleAfterReset) {
    plain[kBitDepth] = 16.0;
    plain[kCrusherMix] = 100.0;
    struct Row { double rate; std::vector<int> want; };
    // At rate 2.5 the clock gains 0.4 per sample: 0.4, 0.8, 1.2 captures at sample 3 and carries
    // 0.2, then 0.6, 1.0 captures at 5.
    const Row rows[] = {
        {1.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {4.0, {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8}},  // holds 0 for samples 0..3, 4 for 4..7
        {2.5, {0, 0, 0, 3, 3, 5, 5, 5, 8, 8, 10}},  // intervals 3, 2, 3, 2 average 2.5
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        plain[kRateReduction] = r.rate;
        apply();
        crusher.process(0.9);
        crusher.process(0.9);  // leave the clock and the held value mid-cycle
        crusher.reset();
        // A full phase makes the next process call capture at once, so the cleared held value is
        // not heard.
        EXPECT_EQ(crusher.state.phase, 1.0);
        EXPECT_EQ(crusher.state.heldSample, 0.0);
        EXPECT_EQ(heldIndices(crusher, 11), r.want);
    }
}

// Summing 1 / R in doubles can land a rounding error short of 1 (six steps of 1/6
// give 0.9999999999999999); a whole-number rate must still capture every R-th sample.
TEST_F(CrusherFixture, WholeRatesCaptureExactlyEveryRthSample) {
    plain[kBitDepth] = 16.0;
    plain[kCrusherMix] = 100.0;
    for (int rate = 1; rate <= 48; ++rate) {
        SCOPED_TRACE(rate);
        plain[kRateReduction] = rate;
        apply();
        crusher.reset();
        const std::vector<int> held = heldIndices(crusher, 5 * rate);
        // n - n % rate is the last multiple of rate up to n: at rate 4, sample 6 holds 4.
        for (int n = 0; n < 5 * rate; ++n) ASSERT_EQ(held[static_cast<std::size_t>(n)], n - n % rate) << n;
    }
}

TEST_F(CrusherFixture, FractionalRateAveragesOverALongRun) {
    plain[kBitDepth] = 16.0;
    plain[kCrusherMix] = 100.0;
    plain[kRateReduction] = 5.7;
    apply();
    const std::vector<int> held = heldIndices(crusher, 28500);  // the ramp stays below 1
    int captures = 0;
    // A sample that holds its own index is a capture. The count may be off by one, depending on
    // where the run cuts the last cycle.
    for (std::size_t n = 0; n < held.size(); ++n)
        if (held[n] == static_cast<int>(n)) ++captures;
    EXPECT_NEAR(captures, 5000, 1);  // 28500 / 5.7
}

TEST_F(CrusherFixture, NonFiniteInputIsNotHeld) {
    plain[kCrusherMix] = 100.0;
    // At rate 48 a NaN captured on the first sample would come out again for the next 47, which is
    // the stretch the loop covers.
    plain[kRateReduction] = 48.0;
    apply();
    EXPECT_TRUE(std::isnan(crusher.process(std::numeric_limits<double>::quiet_NaN())));
    for (int n = 1; n < 48; ++n) ASSERT_TRUE(std::isfinite(crusher.process(0.25))) << n;
}

TEST_F(CrusherFixture, ProcessAndUpdateNeverAllocate) {
    // Without a live counter, the zero expected below would also be met by code that allocates.
    ASSERT_TRUE(test::allocationCounterLive()) << "the counting operator new is not the one linked in";
    plain[kCrusherMix] = 60.0;
    for (double fs : {8000.0, 48000.0, 192000.0}) {
        SCOPED_TRACE(fs);
        crusher.prepare(fs);
        double sum = 0.0;
        // Counts updates and samples but not prepare, which has already run.
        const long allocations = test::allocationsDuring([&] {
            for (int n = 0; n < 4096; ++n) {
                if (n % 16 == 0) crusher.updateCoefficients(plain);
                sum += crusher.process(std::sin(n * 0.01));
            }
        });
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(std::isfinite(sum));
    }
}

TEST_F(CrusherFixture, RandomSettingsStayFiniteWithoutSubnormals) {
    const unsigned seed = 20261222u;
    std::printf("bitcrusher soak seed %u\n", seed);
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> signal(-4.0, 4.0);
    for (int block = 0; block < 200; ++block) {
        for (int id : {kBitDepth, kRateReduction, kCrusherMix})
            plain[static_cast<std::size_t>(id)] = toPlain(id, unit(rng));
        // Blocks 4, 9, 14 and so on are silent, so zero input is tried under random settings too,
        // straight after blocks with signal.
        const bool silent = block % 5 == 4;
        for (int n = 0; n < 512; ++n) {
            if (n % 16 == 0) apply();
            const double y = crusher.process(silent ? 0.0 : signal(rng));
            ASSERT_TRUE(std::isfinite(y));
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
        }
        ASSERT_NE(std::fpclassify(crusher.state.heldSample), FP_SUBNORMAL);
    }
}

}  // namespace
}  // namespace velk
