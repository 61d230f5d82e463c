/*
 * Sets up the crusher and turns plain parameter values into the coefficients that process reads.
 */
#include "dsp/effects/bitcrusher.h"

namespace velk {

void Bitcrusher::prepare(double sampleRate) {
    fs = sampleRate;
    reset();
}

void Bitcrusher::updateCoefficients(const Sound& plain) noexcept {
    double r = plain[kRateReduction];
    // The negated comparison also catches a NaN, which becomes 1.
    if (!(r >= 1.0)) r = 1.0;
    coefs.rateReduction = r;
    coefs.phaseStep = 1.0 / r;

    double bits = plain[kBitDepth];
    if (!(bits >= 3.0)) bits = 3.0;
    if (bits > 16.0) bits = 16.0;
    // 8 bits give 2^7 - 1 = 127 levels.
    coefs.levels = std::exp2(std::round(bits) - 1.0) - 1.0;

    coefs.mix = mixFromPercent(plain[kCrusherMix]);
}

}  // namespace velk
