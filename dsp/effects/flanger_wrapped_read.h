#pragma once
// The fractional delay-line read of the flanger and the spatializer: the shared
// clamped, linearly interpolated read, except that a position which rounds up to
// the line length wraps to 0. (w - d for d a hair above w is a tiny negative
// number; adding the length then rounds to the length itself, one slot past the
// buffer.) Audio thread; never allocates.

#include <cstddef>

#include "dsp/effects/signal.h"

namespace velk {

inline double wrappedRead(const DelayLine& line, double delaySamples) noexcept {
    const std::size_t size = line.size();
    const auto n = static_cast<double>(size);
    double d = delaySamples;
    if (!(d >= 1.0)) d = 1.0;
    if (d > n - 2.0) d = n - 2.0;
    double position = static_cast<double>(line.writeIndex()) - d;
    if (position < 0.0) {
        position += n;
        if (position >= n) position = 0.0;
    }
    const auto i = static_cast<std::size_t>(position);
    const double f = position - static_cast<double>(i);
    const std::size_t j = i + 1 == size ? 0 : i + 1;
    return line.at(i) * (1.0 - f) + line.at(j) * f;
}

}  // namespace velk
