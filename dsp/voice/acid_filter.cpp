// The resonant four-stage ladder with a saturating input, its envelope, and the
// 2:1 decimator back to the host rate. The ladder runs at twice the host rate.

#include <cmath>
#include <numbers>

#include "dsp/fast_math.h"
#include "dsp/synth_engine.h"
#include "dsp/voice/voice_math.h"

namespace velk {

namespace {

// A low-pass section at 0.42 of the host rate, seen from the doubled rate;
// twoQ is twice the section's Q.
BiquadCoefs decimatorSection(double twoQ) noexcept {
    const double w0 = 0.42 * std::numbers::pi;
    const double alpha = std::sin(w0) / twoQ;
    const double cosW0 = std::cos(w0);
    BiquadCoefs c;
    c.b0 = (1.0 - cosW0) / 2.0 / (1.0 + alpha);
    c.b1 = 2.0 * c.b0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW0 / (1.0 + alpha);
    c.a2 = (1.0 - alpha) / (1.0 + alpha);
    return c;
}

// A low-pass section has b1 = 2 b0 and b2 = b0 exactly, so b1 x and b2 x are
// b0 x doubled and b0 x itself, to the bit: one multiplication instead of three.
double lowPassBiquad(const BiquadCoefs& c, BiquadState& s, double x) noexcept {
    const double b0x = c.b0 * x;
    const double y = b0x + s.z1;
    s.z1 = flush((b0x + b0x) - c.a1 * y + s.z2);
    s.z2 = flush(b0x - c.a2 * y);
    return y;
}

}  // namespace

// The two pole pairs of a fourth-order Butterworth low-pass; independent of the rate.
std::array<BiquadCoefs, 2> decimatorCoefs() noexcept {
    return {decimatorSection(1.0823922), decimatorSection(2.613126)};
}

void SynthEngine::designDecimator() noexcept { decimator = decimatorCoefs(); }

double ladderSubStep(const LadderCoefsOf<double>& c, const VoiceValues& v, const std::array<BiquadCoefs, 2>& decimator,
                     std::array<double, 4>& s, LadderCarry& carry, std::array<BiquadState, 2>& decimatorState,
                     double x) noexcept {
    const double k = v.resonanceK;

    // Zero-delay feedback: the output the four stages would give for zero
    // input, (G^3 s0 + G^2 s1 + G s2 + s3) / (1 + G). The states are the last
    // sub-step's 2 gv_i y + q_i, so it is linear in the last tanh, and the
    // recursion from one tanh to the next is a single multiply-add: its
    // factors and everything from the old states are worked out while the
    // last tanh runs.
    const double a = 2.0 * c.invOnePlusG *
                     ((c.G3 * carry.gv[0] + c.G2 * carry.gv[1]) + (c.G * carry.gv[2] + carry.gv[3]));
    const double b = c.invOnePlusG * ((c.G3 * carry.q[0] + c.G2 * carry.q[1]) + (c.G * carry.q[2] + carry.q[3]));
    // The tanh argument drive (x gain - k feedback) with feedback = a y + b.
    const double alpha = -(c.inputDrive * k) * (a * carry.yScale);
    const double beta = c.inputDrive * (x * v.inputGain - k * b);
    // Stage i gives G y_i + (1 - G) s_i, so its output is G^(i + 1) y plus a
    // part p_i of the old states alone.
    const double h = 1.0 - c.G;
    const double p0 = h * s[0];
    const double p1 = c.G * p0 + h * s[1];
    const double p2 = c.G * p1 + h * s[2];
    const double p3 = c.G * p2 + h * s[3];
    const double u = alpha * carry.t + beta;
    // A tiny argument gives 0, not its own size: t feeds itself through alpha,
    // and a decaying loop would otherwise sink into the subnormal range.
    const double t = __builtin_fabs(u) < kFlushThreshold ? 0.0 : fastTanh(u);
    const double y = t * v.invSqrtDrive;
    const std::array<double, 4> gv = {c.G, c.G2, c.G3, c.G4};
    const std::array<double, 4> q = {2.0 * p0 - s[0], 2.0 * p1 - s[1], 2.0 * p2 - s[2], 2.0 * p3 - s[3]};
    for (std::size_t i = 0; i < 4; ++i) s[i] = flush(2.0 * gv[i] * y + q[i]);
    carry = {t, v.invSqrtDrive, q, gv};
    const double y4 = lowPassBiquad(decimator[0], decimatorState[0], c.G4 * y + p3);
    return lowPassBiquad(decimator[1], decimatorState[1], y4);
}

// No attack and no release: a trigger sets 1, then it falls with the "Decay" time.
void SynthEngine::decayFilterEnvelope() noexcept {
    voice.filterEnvLevel = flush(voice.filterEnvLevel * values.filterDecayMult);
}

}  // namespace velk
