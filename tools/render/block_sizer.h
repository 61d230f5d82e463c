#pragma once
// The sizes of the blocks the renderer hands the processor: one fixed size, or sizes
// drawn from a seeded generator (the same seed gives the same partition everywhere).

#include <cstdint>

namespace velk {

class BlockSizer {
public:
    explicit BlockSizer(int fixedSize) noexcept : fixed(fixedSize) {}
    BlockSizer(std::uint64_t seed, int maxSize) noexcept : fixed(0), max(maxSize), state(seed) {}

    int next() noexcept {
        if (fixed > 0) {
            return fixed;
        }
        // splitmix64: a full-period generator whose output is the same on every platform.
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return 1 + static_cast<int>(z % static_cast<std::uint64_t>(max));
    }

private:
    int fixed;
    int max = 1;
    std::uint64_t state = 0;
};

}  // namespace velk
