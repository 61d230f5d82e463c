#include "editor/linux/scroll_valuator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velk {
namespace {

// Two values in a row of one axis: the second's precise deltaY. The handler takes a
// tenth of a precise delta, so 10 here is one line of buttons 4 and 5.
TEST(ScrollValuator, TurnsAxisMovementIntoPreciseDeltasOfTenPerIncrement) {
    struct Row { const char* what; double increment; double from; double to; double want; };
    for (Row r : {Row{"a notch up (the axis falls) raises", 15, 300, 285, 10},
                  Row{"a notch down lowers", 15, 300, 315, -10},
                  Row{"three notches at once", 1, 0, -3, 30},
                  Row{"a trackpad's fraction of a notch", 120, 1000, 988, 1},
                  Row{"a server that scrolls the other way", -15, 300, 285, -10},
                  Row{"no movement", 15, 42.5, 42.5, 0},
                  Row{"an increment of zero scales nothing", 0, 0, 5, 0},
                  Row{"across zero", 10, 5, -5, 10}}) {
        SCOPED_TRACE(r.what);
        ScrollValuator v(3, r.increment);
        ASSERT_EQ(v.follow(r.from), 0);
        EXPECT_DOUBLE_EQ(v.follow(r.to), r.want);
    }
}

TEST(ScrollValuator, FirstValueAfterAResetOnlySetsTheBaseline) {
    ScrollValuator v(2, 15);
    EXPECT_EQ(v.follow(1000), 0);  // absolute: whatever came before the window
    EXPECT_DOUBLE_EQ(v.follow(985), 10);
    v.reset();                     // entered again; the axis moved meanwhile elsewhere
    EXPECT_EQ(v.follow(600), 0);
    EXPECT_DOUBLE_EQ(v.follow(630), -20);
    EXPECT_DOUBLE_EQ(v.follow(615), 10);  // each delta from the value before it
}

TEST(ScrollDevices, KeepsOneAxisPerDeviceAndResetsThemAll) {
    ScrollDevices devices;
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(devices.find(9), nullptr);
    devices.set(9, ScrollValuator(3, 15));
    devices.set(11, ScrollValuator(2, 1));
    devices.find(9)->follow(100);
    devices.find(11)->follow(7);
    EXPECT_DOUBLE_EQ(devices.find(9)->follow(85), 10);

    devices.resetAll();
    EXPECT_EQ(devices.find(9)->follow(50), 0);
    EXPECT_EQ(devices.find(11)->follow(6), 0);

    devices.set(9, ScrollValuator(4, 30));  // the device changed: new axis, new baseline
    EXPECT_EQ(devices.find(9)->axis(), 4);
    EXPECT_EQ(devices.find(9)->follow(85), 0);
    devices.set(11, std::nullopt);          // changed into one without a scroll class
    EXPECT_EQ(devices.find(11), nullptr);
    EXPECT_FALSE(devices.contains(11));
    EXPECT_TRUE(devices.contains(9));
    devices.forget(9);
    EXPECT_TRUE(devices.empty());
}

TEST(ValuatorIndex, FindsAnAxisAmongThePackedValues) {
    const std::vector<std::uint32_t> mask = {0b1011u, 0b10u};  // axes 0, 1, 3 and 33
    struct Row { int axis; int want; };
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{2, -1}, Row{3, 2}, Row{31, -1}, Row{33, 3},
                  Row{32, -1}, Row{64, -1}, Row{-1, -1}}) {
        SCOPED_TRACE(r.axis);
        EXPECT_EQ(valuatorIndex(mask.data(), static_cast<int>(mask.size()), r.axis), r.want);
    }
    EXPECT_EQ(valuatorIndex(nullptr, 0, 0), -1);
}

}  // namespace
}  // namespace velk
