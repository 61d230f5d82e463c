#pragma once
// Signal helpers shared by every stage of the effects chain and the voice.
// All signal values, coefficients and states are doubles.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/fast_math.h"

namespace velk {

struct Stereo {
    double left = 0.0;
    double right = 0.0;
};

// Recursive state below this magnitude is stored as exact 0, keeping decaying
// tails out of the subnormal range.
inline constexpr double kFlushThreshold = 1e-24;

// One compare of the magnitude: a sign-dependent pair of branches mispredicts on audio.
constexpr double flush(double v) noexcept {
    return __builtin_fabs(v) < kFlushThreshold ? 0.0 : v;
}
// flush in each lane, the same bits.
inline Double2 flush(Double2 v) noexcept {
    using Bits2 = fastmath_detail::Bits2;
    const Bits2 magnitude = reinterpret_cast<Bits2>(v) & 0x7fffffffffffffffu;
    const Double2 threshold = {kFlushThreshold, kFlushThreshold};
    return reinterpret_cast<Double2>(reinterpret_cast<Bits2>(v) &
                                     ~reinterpret_cast<Bits2>(reinterpret_cast<Double2>(magnitude) < threshold));
}

// Per-sample coefficient of a time constant: a follower moves as e = (e - x) * c + x.
inline double timeConstantCoef(double ms, double sampleRate) noexcept {
    return std::exp(-1.0 / (ms * 0.001 * sampleRate));
}

// One-pole low-pass coefficient, s += k * (x - s); the corner is limited to 0.42 fs.
inline double onePoleCoef(double hz, double sampleRate) noexcept {
    return 1.0 - std::exp(-2.0 * std::numbers::pi * std::fmin(hz, 0.42 * sampleRate) / sampleRate);
}

// p in percent; the stage output is dry + mix * (wet - dry).
constexpr double mixFromPercent(double percent) noexcept { return percent * 0.01; }
constexpr double dryWet(double dry, double wet, double mix) noexcept {
    return dry * (1.0 - mix) + wet * mix;
}

// One-pole high-pass that removes DC: y = R * y1 + x - x1.
struct DcBlocker {
    double x1 = 0.0;
    double y1 = 0.0;

    static double coefficient(double cornerHz, double sampleRate) noexcept {
        return std::exp(-2.0 * std::numbers::pi * cornerHz / sampleRate);
    }
    double process(double x, double R) noexcept {
        const double y = flush(R * y1 + x - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};

// Two DcBlockers in the two lanes, each lane's arithmetic that of one alone.
struct DcBlockerPair {
    Double2 x1{};
    Double2 y1{};

    Double2 process(Double2 x, double R) noexcept {
        const Double2 y = flush(R * y1 + x - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};

// Ring buffer with a linearly interpolated read clamped to [1, N - 2] samples.
// Sized only by resize() (prepare time); reads and writes never allocate.
class DelayLine {
public:
    // Keeps the existing storage when it is large enough; clears the line.
    void resize(std::size_t length) {
        if (buffer_.capacity() < length) buffer_.reserve(length);
        buffer_.assign(length, 0.0);
        write_ = 0;
    }
    void clear() noexcept {
        for (double& v : buffer_) v = 0.0;
        write_ = 0;
    }
    std::size_t size() const noexcept { return buffer_.size(); }
    std::size_t writeIndex() const noexcept { return write_; }

    double read(double delaySamples) const noexcept { return readFrom(write_, delaySamples); }
    // read as it will be `ahead` writes from now (ahead < size()), were those
    // writes not to touch the slots it reads.
    double readAhead(double delaySamples, std::size_t ahead) const noexcept {
        std::size_t w = write_ + ahead;
        if (w >= buffer_.size()) w -= buffer_.size();
        return readFrom(w, delaySamples);
    }

    // A delay that stays put for many samples, split once into whole samples and
    // the fraction: read(d) as fixedDelay(d) and readFixed give it, up to the
    // rounding of the fraction (read derives it from the write index anew).
    struct Fixed {
        std::size_t whole = 1;  // ceil(d), 1 .. N - 2
        double fraction = 0.0;  // ceil(d) - d, weight of the slot one sample newer
    };
    Fixed fixedDelay(double delaySamples) const noexcept {
        const auto n = static_cast<double>(buffer_.size());
        double d = delaySamples;
        if (!(d >= 1.0)) d = 1.0;
        if (d > n - 2.0) d = n - 2.0;
        const double whole = std::ceil(d);
        return {static_cast<std::size_t>(whole), whole - d};
    }
    double readFixed(Fixed delay) const noexcept { return readFixedFrom(write_, delay); }
    // readFixed as it will be `ahead` writes from now (ahead < size()), were
    // those writes not to touch the slots it reads.
    double readFixedAhead(Fixed delay, std::size_t ahead) const noexcept {
        std::size_t w = write_ + ahead;
        if (w >= buffer_.size()) w -= buffer_.size();
        return readFixedFrom(w, delay);
    }
    // The value written exactly one full length ago (the slot about to be overwritten).
    double atWrite() const noexcept { return buffer_[write_]; }
    double at(std::size_t index) const noexcept { return buffer_[index]; }

    void write(double v) noexcept {
        buffer_[write_] = flush(v);
        if (++write_ == buffer_.size()) write_ = 0;
    }
    // n writes as write makes them, the i-th of value(i, atWrite()): through a
    // pointer where they reach no end of the line.
    template <class Value>
    void writeRun(std::size_t n, Value value) noexcept {
        if (writesBeforeEnd() < n) {
            for (std::size_t i = 0; i < n; ++i) write(value(i, atWrite()));
            return;
        }
        double* slot = writeSlot();
        for (std::size_t i = 0; i < n; ++i) slot[i] = flush(value(i, slot[i]));
        advance(n);
    }

    // For loops over a run of samples that crosses no end of the buffer: the slot
    // the next write fills, the slot readFixed(delay) reads first, and how many
    // samples in a row each stays clear of the end (readFixed also reads the
    // slot after its first). The loop writes flush(v) through the pointer, as
    // write does, then advance(samples) moves the write index on.
    double* writeSlot() noexcept { return buffer_.data() + write_; }
    std::size_t writesBeforeEnd() const noexcept { return buffer_.size() - write_; }
    std::size_t fixedReadIndex(Fixed delay) const noexcept { return fixedIndexFrom(write_, delay); }
    const double* slot(std::size_t index) const noexcept { return buffer_.data() + index; }
    void advance(std::size_t samples) noexcept {
        write_ += samples;
        if (write_ >= buffer_.size()) write_ -= buffer_.size();
    }

private:
    std::size_t fixedIndexFrom(std::size_t writeIndex, Fixed delay) const noexcept {
        return writeIndex >= delay.whole ? writeIndex - delay.whole : writeIndex + buffer_.size() - delay.whole;
    }
    double readFixedFrom(std::size_t writeIndex, Fixed delay) const noexcept {
        const std::size_t i = fixedIndexFrom(writeIndex, delay);
        const std::size_t j = (i + 1 == buffer_.size()) ? 0 : i + 1;
        return buffer_[i] * (1.0 - delay.fraction) + buffer_[j] * delay.fraction;
    }
    // Indices and lengths go through signed conversions: they are far below
    // 2^63, where the unsigned ones give the same values, and x86-64 has single
    // instructions only for the signed ones.
    double readFrom(std::size_t writeIndex, double delaySamples) const noexcept {
        const auto n = static_cast<double>(static_cast<std::int64_t>(buffer_.size()));
        double d = delaySamples;
        if (!(d >= 1.0)) d = 1.0;
        if (d > n - 2.0) d = n - 2.0;
        double position = static_cast<double>(static_cast<std::int64_t>(writeIndex)) - d;
        if (position < 0.0) {
            position += n;
            // A delay a hair above the write index leaves a tiny negative position
            // that rounds to exactly n here: one slot past the buffer.
            if (position >= n) position = 0.0;
        }
        const auto whole = static_cast<std::int64_t>(position);
        const auto i = static_cast<std::size_t>(whole);
        const double f = position - static_cast<double>(whole);
        const std::size_t j = (i + 1 == buffer_.size()) ? 0 : i + 1;
        return buffer_[i] * (1.0 - f) + buffer_[j] * f;
    }

    std::vector<double> buffer_;
    std::size_t write_ = 0;
};

// The engine's song-position clock in quarter notes, read and advanced by the gator.
struct BeatClock {
    double beatBase = 0.0;
    std::uint64_t samplesSinceBase = 0;
    double beatsPerSample = 0.0;
    bool hostPositionValid = false;

    double position() const noexcept {
        return static_cast<double>(samplesSinceBase) * beatsPerSample + beatBase;
    }
    void clear() noexcept {
        beatBase = 0.0;
        samplesSinceBase = 0;
        hostPositionValid = false;
    }
};

}  // namespace velk
