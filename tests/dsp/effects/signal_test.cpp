#include "dsp/effects/signal.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace velk
