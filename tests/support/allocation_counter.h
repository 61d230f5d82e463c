#pragma once
// The one counting replacement of the global allocation functions, linked into
// every unit-test executable. Arm it around code that must not allocate.

#include <atomic>

namespace velk::test {

extern std::atomic<bool> allocationArmed;
extern std::atomic<long> armedAllocations;

// True when an allocation made now is counted: proves the replacement is the one in use.
bool allocationCounterLive();

// Runs f with the counter armed and returns how many allocations it made.
template <class F>
long allocationsDuring(F&& f) {
    armedAllocations = 0;
    allocationArmed = true;
    f();
    allocationArmed = false;
    return armedAllocations.load();
}

}  // namespace velk::test
