#include "dsp/signal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace velk {
namespace {

// Three samples written into an 8-slot line (write index 3): a delay a hair above
// 3 puts the position at -4.4e-16, which plus 8 rounds to 8, one slot past the end.
// The read wraps it to slot 0, the sample written three samples ago.
TEST(DelayLine, ReadJustBeyondTheWriteIndexWrapsToTheFirstSlot) {
    DelayLine line;
    line.resize(8);
    for (double v : {0.25, 0.5, 0.75}) line.write(v);
    ASSERT_EQ(line.writeIndex(), 3u);
    const double hair = std::nextafter(3.0, 4.0);
    ASSERT_EQ(static_cast<double>(line.writeIndex()) - hair + 8.0, 8.0);
    EXPECT_EQ(line.read(hair), 0.25);
    EXPECT_EQ(line.read(3.0), 0.25);
    EXPECT_DOUBLE_EQ(line.read(2.5), 0.375);  // halfway between slots 0 and 1
    EXPECT_EQ(line.read(0.2), 0.75);          // clamped to one sample
    EXPECT_EQ(line.read(100.0), 0.0);         // clamped to N - 2 = 6: slot 5, never written
}

TEST(Flush, ZeroesOnlyBelowTheThreshold) {
    struct Row { double in, want; };
    for (Row r : {Row{1e-25, 0.0}, Row{-1e-25, 0.0}, Row{1e-24, 1e-24}, Row{-1e-24, -1e-24},
                  Row{0.5, 0.5}, Row{5e-324, 0.0}}) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(flush(r.in), r.want);
    }
    EXPECT_TRUE(std::isnan(flush(std::nan(""))));
}

// The two-lane forms must give each lane the scalar form's bits, or a stage
// built on them would drift from its single-channel arithmetic.
TEST(Flush, TwoLanesGiveTheScalarBitsInEachLane) {
    const double values[] = {1e-25, -1e-25, 1e-24, -1e-24, 0.5, -0.5, 5e-324, -0.0, 0.0, std::nan(""),
                             std::numeric_limits<double>::infinity(), -1e300};
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (double a : values) {
        for (double b : values) {
            const Double2 f = flush(Double2{a, b});
            EXPECT_EQ(bits(f[0]), bits(flush(a))) << a << ", " << b;
            EXPECT_EQ(bits(f[1]), bits(flush(b))) << a << ", " << b;
        }
    }
}

TEST(DcBlockerPair, RunsTwoDcBlockersToTheBit) {
    const double R = DcBlocker::coefficient(18.0, 48000.0);
    DcBlocker left;
    DcBlocker right;
    DcBlockerPair pair;
    std::mt19937_64 random(3u);
    std::uniform_real_distribution<double> signal(-1.0, 1.0);
    for (int i = 0; i < 30000; ++i) {
        // A burst, then silence: the tail decays through the flush threshold.
        const double a = i < 500 ? signal(random) : 0.0;
        const double b = i < 300 ? signal(random) + 0.3 : 0.0;
        const Double2 y = pair.process(Double2{a, b}, R);
        ASSERT_EQ(y[0], left.process(a, R)) << "sample " << i;
        ASSERT_EQ(y[1], right.process(b, R)) << "sample " << i;
    }
    EXPECT_EQ(pair.y1[0], 0.0);  // flushed, as the scalar one
    EXPECT_EQ(left.y1, 0.0);
}

// The run helpers against the single-sample calls, at every write position of a
// short line, so that each stretch meets the line's end somewhere: readAhead
// and readFixedAhead before k writes give read and readFixed after them (the
// delays reach past the writes), and writeRun writes what n calls of write do,
// flushed, handing each value the slot it overwrites.
TEST(DelayLine, RunHelpersMatchTheSingleSampleCalls) {
    constexpr std::size_t kLength = 23;
    constexpr std::size_t kRun = 5;
    std::mt19937 rng(20261225);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    DelayLine byRun;
    DelayLine bySample;
    byRun.resize(kLength);
    bySample.resize(kLength);
    for (std::size_t i = 0; i < 3 * kLength; ++i) {
        const double v = unit(rng);
        byRun.write(v);
        bySample.write(v);
    }
    for (std::size_t start = 0; start < 2 * kLength; ++start) {
        double values[kRun];
        for (double& v : values) v = unit(rng);
        values[2] = 1e-30;  // flushed on the way in
        const double delays[] = {kRun + 0.25, kRun + 3.5, kLength - 2.0, kLength - 2.5};
        double ahead[kRun][4];
        double aheadFixed[kRun][4];
        for (std::size_t k = 0; k < kRun; ++k) {
            for (std::size_t d = 0; d < 4; ++d) {
                ahead[k][d] = byRun.readAhead(delays[d], k);
                aheadFixed[k][d] = byRun.readFixedAhead(byRun.fixedDelay(delays[d]), k);
            }
        }
        double seen[kRun];
        byRun.writeRun(kRun, [&](std::size_t i, double old) {
            seen[i] = old;
            return values[i];
        });
        for (std::size_t k = 0; k < kRun; ++k) {
            for (std::size_t d = 0; d < 4; ++d) {
                ASSERT_EQ(ahead[k][d], bySample.read(delays[d])) << start << " " << k << " " << d;
                ASSERT_EQ(aheadFixed[k][d], bySample.readFixed(bySample.fixedDelay(delays[d])))
                    << start << " " << k << " " << d;
            }
            ASSERT_EQ(seen[k], bySample.atWrite()) << start << " " << k;
            bySample.write(values[k]);
        }
        ASSERT_EQ(byRun.writeIndex(), bySample.writeIndex());
        for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(byRun.at(i), bySample.at(i)) << start << " " << i;
        // The next stretch starts one slot further on.
        const double v = unit(rng);
        byRun.write(v);
        bySample.write(v);
    }
}

}  // namespace
}  // namespace velk
