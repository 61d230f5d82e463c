#pragma once
// Peak and RMS of one channel over a whole render, in dBFS (full scale = 1.0).

#include <cmath>
#include <cstdint>
#include <limits>

namespace velk {

struct LevelMeter {
    double peak = 0.0;
    double sumSquares = 0.0;
    std::uint64_t count = 0;

    void add(double sample) noexcept {
        peak = std::fmax(peak, std::fabs(sample));
        sumSquares += sample * sample;
        ++count;
    }
    double rms() const noexcept { return count == 0 ? 0.0 : std::sqrt(sumSquares / static_cast<double>(count)); }
    static double toDb(double level) noexcept {
        return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
    }
    double peakDb() const noexcept { return toDb(peak); }
    double rmsDb() const noexcept { return toDb(rms()); }
};

}  // namespace velk
