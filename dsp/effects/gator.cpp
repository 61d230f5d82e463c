#include "dsp/effects/gator.h"

#include <cmath>

namespace velk {

namespace {

// A stepped plain value as a table index; anything outside the table (or NaN)
// falls back to the nearest end.
std::size_t tableIndex(double plain, std::size_t size) noexcept {
    if (!(plain > 0.0)) return 0;
    const double last = static_cast<double>(size - 1);
    return plain >= last ? size - 1 : static_cast<std::size_t>(std::lround(plain));
}

}  // namespace

void Gator::prepare(double sampleRate) {
    fs = sampleRate;
    state = {};
}

void Gator::updateCoefficients(const Sound& plain) noexcept {
    coefs.beatsPerStep = beatsPerStepTable[tableIndex(plain[kGatorRate], beatsPerStepTable.size())];
    coefs.mask = patternMasks[tableIndex(plain[kGatorPattern], patternMasks.size())];
    coefs.depth = plain[kGatorDepth] * 0.01;
    coefs.gateLength = plain[kGatorLength] * 0.01;
    coefs.smoothCoef = timeConstantCoef(plain[kGatorSmoothing], fs);
}

Stereo Gator::process(Stereo in, BeatClock& clock) noexcept {
    if (!(coefs.depth > 0.0)) {
        // Not heard: only the clock moves on. Woken, the gate starts on its target.
        state.resting = true;
        ++clock.samplesSinceBase;
        return in;
    }
    double steps = clock.position() / coefs.beatsPerStep;
    // Beyond 2^62 steps (or not finite) there is no meaningful step left; hold step 0.
    if (!(std::fabs(steps) < 4.0e18)) steps = 0.0;
    const double nearest = std::round(steps);
    if (std::fabs(steps - nearest) < 1e-10) steps = nearest;
    const double whole = std::floor(steps);
    double fraction = steps - whole;
    if (std::fabs(fraction - coefs.gateLength) < 1e-10) fraction = coefs.gateLength;

    const auto k = static_cast<std::int64_t>(whole);
    const auto step = static_cast<unsigned>(((k % 8) + 8) % 8);
    const bool active = ((coefs.mask >> step) & 1u) != 0u;
    const double target = active && fraction < coefs.gateLength ? 1.0 : 0.0;

    if (state.resting) state.gateState = target;
    state.resting = false;
    double g = (state.gateState - target) * coefs.smoothCoef + target;
    if (std::fabs(g - target) < 1e-15) g = target;
    state.gateState = g;
    ++clock.samplesSinceBase;

    const double gain = g * coefs.depth + (1.0 - coefs.depth);
    return {in.left * gain, in.right * gain};
}

}  // namespace velk
