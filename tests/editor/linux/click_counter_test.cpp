/*
 * Checks that presses build a series only while button, time and position agree, and that the
 * series outlasts a 32-bit timestamp wrap.
 */
#include "editor/linux/click_counter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velk {
namespace {

TEST(ClickCounter, CountsASeriesOnlyForTheSameButtonSoonAndNear) {
    struct Row { const char* what; int button; std::uint32_t dt; int dx; int dy; int want; };
    // Both limits are inclusive: a gap of 400 still counts and 401 does not; 4 pixels along an
    // axis do, 5 do not.
    for (Row r : {Row{"double-click", 1, 200, 0, 0, 2},
                  Row{"at the time limit", 1, 400, 0, 0, 2},
                  Row{"too late", 1, 401, 0, 0, 1},
                  Row{"a few pixels off", 1, 100, 4, -4, 2},
                  Row{"too far", 1, 100, 5, 0, 1},
                  Row{"another button", 3, 100, 0, 0, 1}}) {
        SCOPED_TRACE(r.what);
        ClickCounter clicks;
        ASSERT_EQ(clicks.press(1, 1000, 50, 50), 1);
        EXPECT_EQ(clicks.press(r.button, 1000 + r.dt, 50 + r.dx, 50 + r.dy), r.want);
    }
}

TEST(ClickCounter, KeepsCountingAndSurvivesTheServerClockWrapping) {
    ClickCounter clicks;
    const std::uint32_t nearWrap = 0xffffff00u;
    EXPECT_EQ(clicks.press(1, nearWrap, 0, 0), 1);
    EXPECT_EQ(clicks.press(1, nearWrap + 0x80u, 0, 0), 2);
    // The sum wraps to 0x80, yet lies just 256 after the previous press.
    EXPECT_EQ(clicks.press(1, nearWrap + 0x180u, 0, 0), 3);  // past zero
    clicks.reset();
    // Only 128 after the last press, so the 1 comes from the reset, not the time limit.
    EXPECT_EQ(clicks.press(1, nearWrap + 0x200u, 0, 0), 1);
}

}  // namespace
}  // namespace velk
