/*
 * Converts parameter values between the normalized 0..1 range and plain units, driven by the table
 * row that paramSpec finds for an id. Known ids pass through safeNormalized in both directions, on
 * the way in to plain and on the way out to normalized. Defaults are derived from the plain values
 * in the tables by the same route.
 */
#include "frame/params.h"

#include <cmath>

namespace velk {

double safeNormalized(double v) noexcept {
    if (!std::isfinite(v) || v < 0.0) return 0.0;
    return v > 1.0 ? 1.0 : v;
}

double toPlain(int id, double normalized) noexcept {
    const ParamSpec* row = paramSpec(id);
    if (!row) return normalized;
    const ParamSpec& p = *row;
    const double x = safeNormalized(normalized);
    // A logarithmic row needs a minimum above zero. Cutoff at 0.5 gives 30 * sqrt(14000 / 30),
    // about 648 Hz.
    const double plain = p.logarithmic ? p.minPlain * std::pow(p.maxPlain / p.minPlain, x)
                                       : x * (p.maxPlain - p.minPlain) + p.minPlain;
    return p.stepCount != 0 ? std::round(plain) : plain;  // std::round: halves away from zero
}

double toNormalized(int id, double plain) noexcept {
    const ParamSpec* row = paramSpec(id);
    if (!row) return plain;
    const ParamSpec& p = *row;
    double v = plain;
    if (!(v >= p.minPlain)) v = p.minPlain;  // also catches NaN
    if (v > p.maxPlain) v = p.maxPlain;
    const double n = p.logarithmic ? std::log(v / p.minPlain) / std::log(p.maxPlain / p.minPlain)
                                   : (v - p.minPlain) / (p.maxPlain - p.minPlain);
    return safeNormalized(n);
}

double defaultNormalized(int id) noexcept {
    const ParamSpec* row = paramSpec(id);
    return row ? toNormalized(id, row->defaultPlain) : 0.0;
}

int choiceIndex(int id, double normalized) noexcept {
    const ParamSpec* row = paramSpec(id);
    if (!row) return 0;
    const auto steps = row->stepCount;
    // Counts from the row's minimum: Bit depth 8 is 5/13 normalized, so choice 5. A continuous row
    // yields 0.
    return static_cast<int>(std::round(safeNormalized(normalized) * steps));
}

Sound defaultNormalizedSound() noexcept {
    Sound s{};
    for (int id = 0; id < kParamCount; ++id) s[static_cast<std::size_t>(id)] = defaultNormalized(id);
    return s;
}

bool sameSound(const Sound& a, const Sound& b) noexcept {
    for (int id = 0; id < kParamCount; ++id) {
        if (!isSoundParam(id)) continue;
        const auto i = static_cast<std::size_t>(id);
        // Negated so that a NaN on either side counts as a difference.
        if (!(std::fabs(a[i] - b[i]) <= 0.00001)) return false;
    }
    return true;
}

}  // namespace velk
