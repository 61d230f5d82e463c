#pragma once
// Shared by the fuzz targets: an invariant that fails aborts, which libFuzzer
// reports as a crash with its input.

#include <cstdlib>

namespace velk::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace velk::fuzz
