#pragma once
// X reports presses, not clicks: a press counts as the next click of a series when
// it comes with the same button, soon enough and close enough to the one before.

#include <cstdint>
#include <cstdlib>

namespace velk {

class ClickCounter {
public:
    static constexpr std::uint32_t kDoubleClickMs = 400;
    static constexpr int kSlopPixels = 4;  // either axis

    // timeMs is the X server's timestamp, which wraps after 49 days; the unsigned
    // difference stays right across the wrap. Returns 1 for a new series.
    int press(int button, std::uint32_t timeMs, int x, int y) {
        const bool continues = count > 0 && button == lastButton && timeMs - lastTime <= kDoubleClickMs &&
                               std::abs(x - lastX) <= kSlopPixels && std::abs(y - lastY) <= kSlopPixels;
        count = continues ? count + 1 : 1;
        lastButton = button;
        lastTime = timeMs;
        lastX = x;
        lastY = y;
        return count;
    }

    void reset() { count = 0; }

private:
    int count = 0;
    int lastButton = 0;
    std::uint32_t lastTime = 0;
    int lastX = 0;
    int lastY = 0;
};

}  // namespace velk
