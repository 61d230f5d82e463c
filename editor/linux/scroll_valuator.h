#pragma once
// Smooth scrolling as XInput 2.1 reports it: a pointer device with a scroll class
// has a valuator (an axis) whose absolute value grows by the class's increment for
// every notch's worth of scrolling down. The view follows that value in motion
// events and turns its movement into precise wheel deltas. Nothing here knows X:
// the numbers come out of the events, so the arithmetic is tested on its own.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velk {

// The vertical scroll axis of one device.
class ScrollValuator {
public:
    // The wheel handler scales precise deltas by 0.1, so one increment, a notch,
    // scrolls exactly as far as one line of buttons 4 and 5.
    static constexpr double kPreciseDeltaPerIncrement = 10.0;

    ScrollValuator(int axis, double increment) : axisNumber(axis), step(increment) {}

    int axis() const { return axisNumber; }

    // The server reports absolute values: after entering the window or a change of
    // device the first value seen only sets the baseline.
    void reset() { baseline.reset(); }

    // The precise deltaY for the axis's new value: positive when the wheel went up,
    // as a positive deltaY raises the value. Zero for the first value after a reset
    // and for an axis whose increment cannot scale anything.
    double follow(double value) {
        const std::optional<double> before = std::exchange(baseline, value);
        if (!before || step == 0)
            return 0;
        return -(value - *before) / step * kPreciseDeltaPerIncrement;
    }

private:
    int axisNumber;
    double step;  // negative on servers that scroll the other way: the sign carries it
    std::optional<double> baseline;
};

// The scroll axes of the pointer devices, by the device id that events name as
// their source.
class ScrollDevices {
public:
    // A device's vertical scroll axis, replacing what was known of it, or none.
    void set(int device, std::optional<ScrollValuator> valuator) {
        forget(device);
        if (valuator)
            devices.emplace_back(device, *valuator);
    }
    void forget(int device) {
        std::erase_if(devices, [device](const auto& d) { return d.first == device; });
    }
    void resetAll() {
        for (auto& d : devices) d.second.reset();
    }
    ScrollValuator* find(int device) {
        const auto it = std::find_if(devices.begin(), devices.end(), [device](const auto& d) { return d.first == device; });
        return it == devices.end() ? nullptr : &it->second;
    }
    bool contains(int device) const {
        return std::any_of(devices.begin(), devices.end(), [device](const auto& d) { return d.first == device; });
    }
    bool empty() const { return devices.empty(); }

private:
    std::vector<std::pair<int, ScrollValuator>> devices;
};

// An event carries values only for the axes set in its mask, packed in axis order:
// the place of an axis's value among them, or -1 when the event has none for it.
inline int valuatorIndex(const std::uint32_t* mask, int maskWords, int axis) {
    if (axis < 0 || axis / 32 >= maskWords)
        return -1;
    const int word = axis / 32;
    const std::uint32_t bit = std::uint32_t{1} << (axis % 32);
    if (!(mask[word] & bit))
        return -1;
    int index = std::popcount(mask[word] & (bit - 1));
    for (int w = 0; w < word; ++w) index += std::popcount(mask[w]);
    return index;
}

}  // namespace velk
