#include "dsp/effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/copies.h"
#include "dsp/fast_math.h"

namespace velk {

namespace {

constexpr double kLn0001 = -6.907755278982137;  // ln(0.001): a fall of 60 dB
constexpr std::array<double, 3> modelScale{1.0, 1.6, 0.74};  // ROOM, HALL, PLATE

std::size_t atLeast8(double samples) noexcept {
    return std::max<std::size_t>(8, static_cast<std::size_t>(samples));
}

double clampBlend(double beta) noexcept { return std::clamp(beta, 0.0, 1.0); }

}  // namespace

ReverbLengths reverbLengths(double sampleRate) noexcept {
    ReverbLengths n;
    n.preDelay = std::max<std::size_t>(8, static_cast<std::size_t>(0.26 * sampleRate) + 4);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const double offset = 23.0 * static_cast<double>(ch);
        for (std::size_t j = 0; j < kReverbCombs; ++j) {
            const double base = std::floor((reverbCombTuning[j] + offset) * sampleRate / 44100.0);
            n.combBase[ch][j] = base;
            // 2.6 covers the longest size scale (2.4), 10 ms the modulation swing.
            n.comb[ch][j] = std::max<std::size_t>(
                8, static_cast<std::size_t>(2.6 * base + 0.01 * sampleRate) + 4);
        }
        for (std::size_t k = 0; k < kReverbAllPasses; ++k)
            n.allPass[ch][k] = atLeast8((reverbAllPassTuning[k] + offset) * sampleRate / 44100.0);
    }
    return n;
}

void Reverb::prepare(double sampleRate) {
    fs = sampleRate;
    lengths = reverbLengths(fs);
    for (DelayLine& line : preDelayLines) line.resize(lengths.preDelay);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t j = 0; j < kReverbCombs; ++j) combLines[ch][j].resize(lengths.comb[ch][j]);
        for (std::size_t k = 0; k < kReverbAllPasses; ++k)
            allPassLines[ch][k].resize(lengths.allPass[ch][k]);
    }
    coefs.scaledLength = lengths.combBase;
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t j = 0; j < kReverbCombs; ++j)
            coefs.combFixed[ch][j] = combLines[ch][j].fixedDelay(lengths.combBase[ch][j]);
    coefs.preDelayFixed = preDelayLines[0].fixedDelay(coefs.preDelay);
    reset();
}

void Reverb::reset() noexcept {
    for (DelayLine& line : preDelayLines) line.clear();
    for (auto& channel : combLines)
        for (DelayLine& line : channel) line.clear();
    for (auto& channel : allPassLines)
        for (DelayLine& line : channel) line.clear();
    state = {};
}

void Reverb::updateCoefficients(const Sound& plain) noexcept {
    ReverbCoefs& c = coefs;
    const double size = plain[kReverbSize] * 0.01;
    const double decaySeconds = plain[kReverbDecay];

    const double modelValue = std::round(plain[kReverbModel]);
    c.model = modelValue >= 2.0 ? 2 : (modelValue >= 1.0 ? 1 : 0);
    c.autoDecay = !(decaySeconds >= 0.005);
    c.sizeScale = (c.model == 0 && c.autoDecay)
                      ? 1.0
                      : (0.9 * size + 0.6) * modelScale[static_cast<std::size_t>(c.model)];
    const double autoGain = 0.66 + 0.29 * size;
    const double decay = std::max(decaySeconds, 0.05);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t j = 0; j < kReverbCombs; ++j) {
            const double length = lengths.combBase[ch][j] * c.sizeScale;
            c.scaledLength[ch][j] = length;
            c.combFixed[ch][j] = combLines[ch][j].fixedDelay(length);
            // Otherwise the gain that makes one comb's recirculation fall by 60 dB in the decay time.
            c.feedback[ch][j] =
                c.autoDecay ? autoGain : std::min(0.995, std::exp(kLn0001 * length / (fs * decay)));
        }
    }

    c.damping = plain[kReverbDamping] * 0.0085;
    c.diffusion = plain[kReverbDiffusion] * 0.01;
    // A ROOM brings in its last two all-passes only over the upper half of the diffusion.
    const double firstPair = clampBlend(2.0 * c.diffusion);
    const double secondPair = c.model == 0 ? clampBlend(2.0 * c.diffusion - 1.0) : firstPair;
    c.allPassBlend = {firstPair, firstPair, secondPair, secondPair};

    c.width = plain[kReverbWidth] * 0.01;
    c.early = plain[kReverbEarly] * 0.01;
    c.preDelay = plain[kReverbPreDelay] * 0.001 * fs;
    c.preDelayFixed = preDelayLines[0].fixedDelay(c.preDelay);
    c.tapL1 = c.preDelay + 0.007 * fs;
    c.tapL2 = c.preDelay + 0.019 * fs;
    c.tapR1 = c.preDelay + 0.009 * fs;
    c.tapR2 = c.preDelay + 0.016 * fs;
    c.tapCross = c.preDelay + 0.031 * fs;

    c.lowCutHz = plain[kReverbLowCut];
    c.highCutHz = plain[kReverbHighCut];
    c.lowCutOn = c.lowCutHz >= 0.5;  // at 0 the filter is off
    c.highCutOn = c.highCutHz >= 0.5;
    c.lowCutR = std::exp(-2.0 * std::numbers::pi * std::min(c.lowCutHz, 0.42 * fs) / fs);
    c.highCutCoef = onePoleCoef(std::max(c.highCutHz, 20.0), fs);

    c.modDepth = plain[kReverbModDepth] * 0.00003 * fs;
    c.modStep = plain[kReverbModRate] / fs;
}

// The combs' and all-passes' reads and writes of one sample, through the
// lines; lane 0 is the left line, lane 1 the right.
struct Reverb::LineAccess {
    Reverb& reverb;
    Double2 combRead(std::size_t j, bool modulated, Double2 sigmaLfo) const noexcept {
        Double2 r;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const DelayLine& line = reverb.combLines[ch][j];
            r[ch] = modulated ? line.read(reverb.coefs.scaledLength[ch][j] + reverbCombModulation[j] * sigmaLfo[ch])
                              : line.readFixed(reverb.coefs.combFixed[ch][j]);
        }
        return r;
    }
    void combWrite(std::size_t j, Double2 v) noexcept {
        for (std::size_t ch = 0; ch < 2; ++ch) reverb.combLines[ch][j].write(v[ch]);
    }
    Double2 allPassAtWrite(std::size_t k) const noexcept {
        return Double2{reverb.allPassLines[0][k].atWrite(), reverb.allPassLines[1][k].atWrite()};
    }
    void allPassWrite(std::size_t k, Double2 v) noexcept {
        for (std::size_t ch = 0; ch < 2; ++ch) reverb.allPassLines[ch][k].write(v[ch]);
    }
};

Stereo Reverb::process(Stereo in) noexcept {
    LineAccess lines{*this};
    return run<true>(in, lines, state);
}
void Reverb::rest(Stereo in) noexcept {
    LineAccess lines{*this};
    run<false>(in, lines, state);
}

VELK_FLATTEN_IN_COPIES void Reverb::processRun(const double* left, const double* right, double* wetL, double* wetR, int n) noexcept {
    runBlock<true>(left, right, wetL, wetR, n);
}
VELK_FLATTEN_IN_COPIES void Reverb::restRun(const double* left, const double* right, int n) noexcept {
    runBlock<false>(left, right, nullptr, nullptr, n);
}

// How many samples from now, up to limit, every comb write, every unmodulated
// comb read and every all-pass slot stays clear of its line's end.
std::size_t Reverb::pointerRun(std::size_t limit, bool modulated) const noexcept {
    std::size_t m = limit;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t j = 0; j < kReverbCombs; ++j) {
            const DelayLine& line = combLines[ch][j];
            m = std::min(m, line.writesBeforeEnd());
            // A modulated read wraps by itself.
            if (!modulated) m = std::min(m, line.size() - 1 - line.fixedReadIndex(coefs.combFixed[ch][j]));
        }
        for (const DelayLine& line : allPassLines[ch]) m = std::min(m, line.writesBeforeEnd());
    }
    return m;
}

template <bool Heard>
void Reverb::runBlock(const double* left, const double* right, double* wetL, double* wetR, int n) noexcept {
    // A local copy: the line writes cannot alias it, so it stays in registers.
    ReverbState s = state;
    const bool modulated = Heard && coefs.modDepth > 0.0;
    int i = 0;
    while (i < n) {
        // A stretch of spanRun is at most kSpan samples long.
        const std::size_t m = pointerRun(static_cast<std::size_t>(std::min(n - i, kSpan)), modulated);
        if (m == 0) {
            LineAccess lines{*this};
            const Stereo wet = run<Heard>({left[i], right[i]}, lines, s);
            if constexpr (Heard) {
                wetL[i] = wet.left;
                wetR[i] = wet.right;
            }
            ++i;
            continue;
        }
        spanRun<Heard>(left + i, right + i, wetL + (Heard ? i : 0), wetR + (Heard ? i : 0), m, s);
        i += static_cast<int>(m);
        for (auto& channel : combLines)
            for (DelayLine& line : channel) line.advance(m);
        for (auto& channel : allPassLines)
            for (DelayLine& line : channel) line.advance(m);
    }
    state = s;
}

// run over m samples that cross no end of a comb or all-pass line (see
// pointerRun), stage by stage instead of sample by
// sample. Every comb and all-pass delay is longer than a run, so no read of
// the run sees one of its writes: the comb reads, their feedback writes and
// the all-passes are independent across the run's samples and each loop runs
// one line's contiguous stretch; only the pre-delay (its delay may be shorter
// than the run), the in-loop low-passes and the cut filters go sample by
// sample. Each sample's operations and their order are those of run. The
// lines advance afterwards.
template <bool Heard>
void Reverb::spanRun(const double* left, const double* right, double* wetL, double* wetR, std::size_t m,
                     ReverbState& s) noexcept {
    const ReverbCoefs& c = coefs;
    const bool early = Heard && c.early > 0.0;
    double u[kSpan];
    Double2 earlyOut[kSpan];
    DelayLine& preL = preDelayLines[0];
    DelayLine& preR = preDelayLines[1];
    for (std::size_t i = 0; i < m; ++i) {
        const double a = std::isfinite(left[i]) ? left[i] : 0.0;
        const double b = std::isfinite(right[i]) ? right[i] : 0.0;
        double aP = a;
        double bP = b;
        if (c.preDelay >= 1.0) {
            aP = preL.readFixed(c.preDelayFixed);
            bP = preR.readFixed(c.preDelayFixed);
        }
        if (early) {
            earlyOut[i][0] = 0.46 * preL.read(c.tapL1) + 0.31 * preL.read(c.tapL2) + 0.23 * preR.read(c.tapCross);
            earlyOut[i][1] = 0.46 * preR.read(c.tapR1) + 0.31 * preR.read(c.tapR2) + 0.23 * preL.read(c.tapCross);
        }
        preL.write(a);
        preR.write(b);
        u[i] = (aP + bP) * 0.11;
    }
    const bool modulated = Heard && c.modDepth > 0.0;
    double lfo[kSpan];
    double phase = s.modPhase;
    for (std::size_t i = 0; i < m; ++i) {
        phase += c.modStep;
        if (phase >= 1.0) phase -= 1.0;
        if (modulated) lfo[i] = c.modDepth * sinTwoPi(phase);
    }
    s.modPhase = phase;

    // x[ch][i]: the comb sum, then each all-pass's output in place.
    double x[2][kSpan];
    double r[kReverbCombs][2][kSpan];
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t j = 0; j < kReverbCombs; ++j) {
            const DelayLine& line = combLines[ch][j];
            if (modulated) {
                // The swing leaves every delay longer than a run, too.
                const double length = c.scaledLength[ch][j];
                const double swing = reverbCombModulation[j];
                for (std::size_t i = 0; i < m; ++i)
                    r[j][ch][i] = line.readAhead(length + swing * (ch == 0 ? lfo[i] : -lfo[i]), i);
                continue;
            }
            const DelayLine::Fixed delay = c.combFixed[ch][j];
            const double* in = line.slot(line.fixedReadIndex(delay));
            const double fraction = delay.fraction;
            const double keep = 1.0 - fraction;
            for (std::size_t i = 0; i < m; ++i) r[j][ch][i] = in[i] * keep + in[i + 1] * fraction;
        }
        for (std::size_t i = 0; i < m; ++i) x[ch][i] = 0.0;
        for (std::size_t j = 0; j < kReverbCombs; ++j)
            for (std::size_t i = 0; i < m; ++i) x[ch][i] += r[j][ch][i];
    }

    double damped[kReverbCombs][2][kSpan];
    const double damping = c.damping;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < kReverbCombs; ++j) {
            const Double2 damp =
                flush((1.0 - damping) * Double2{r[j][0][i], r[j][1][i]} + damping * s.dampState[j]);
            s.dampState[j] = damp;
            damped[j][0][i] = damp[0];
            damped[j][1][i] = damp[1];
        }
    }

    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t j = 0; j < kReverbCombs; ++j) {
            double* out = combLines[ch][j].writeSlot();
            const double feedback = c.feedback[ch][j];
            for (std::size_t i = 0; i < m; ++i) out[i] = flush(feedback * damped[j][ch][i] + u[i]);
        }
        double* xs = x[ch];
        for (std::size_t k = 0; k < kReverbAllPasses; ++k) {
            double* line = allPassLines[ch][k].writeSlot();
            const double blend = c.allPassBlend[k];
            for (std::size_t i = 0; i < m; ++i) {
                const double v = line[i];
                line[i] = flush(0.5 * v + xs[i]);
                const double y = v - xs[i];
                xs[i] += blend * (y - xs[i]);
            }
        }
    }

    Double2 hpIn = s.hpIn;
    Double2 hpOut = s.hpOut;
    Double2 lp = s.lpState;
    for (std::size_t i = 0; i < m; ++i) {
        Double2 o = Double2{x[0][i], x[1][i]} * 0.55;
        if (early) o = o * (1.0 - c.early) + c.early * earlyOut[i];
        const Double2 h = c.lowCutR * hpOut + o - hpIn;
        hpIn = o;
        hpOut = flush(h);
        if (c.lowCutOn) o = h;
        lp = flush(lp + c.highCutCoef * (o - lp));
        if constexpr (Heard) {
            if (c.highCutOn) o = lp;
            if (c.width != 1.0) {
                const double mid = (o[0] + o[1]) * 0.5;
                const double side = (o[0] - o[1]) * 0.5 * c.width;
                o = Double2{mid + side, mid - side};
            }
            wetL[i] = o[0];
            wetR[i] = o[1];
        }
    }
    s.hpIn = hpIn;
    s.hpOut = hpOut;
    s.lpState = lp;
}

template <bool Heard, class Lines>
Stereo Reverb::run(Stereo in, Lines& lines, ReverbState& s) noexcept {
    const ReverbCoefs& c = coefs;

    // Non-finite input must not enter the lines: it would ring there for good.
    // The chain's dry path still carries it to the output guard.
    const double a = std::isfinite(in.left) ? in.left : 0.0;
    const double b = std::isfinite(in.right) ? in.right : 0.0;

    DelayLine& preL = preDelayLines[0];
    DelayLine& preR = preDelayLines[1];
    double aP = a;
    double bP = b;
    if (c.preDelay >= 1.0) {
        aP = preL.readFixed(c.preDelayFixed);
        bP = preR.readFixed(c.preDelayFixed);
    }
    Double2 earlyOut{};
    if (Heard && c.early > 0.0) {
        earlyOut[0] = 0.46 * preL.read(c.tapL1) + 0.31 * preL.read(c.tapL2) + 0.23 * preR.read(c.tapCross);
        earlyOut[1] = 0.46 * preR.read(c.tapR1) + 0.31 * preR.read(c.tapR2) + 0.23 * preL.read(c.tapCross);
    }
    preL.write(a);
    preR.write(b);

    const double u = (aP + bP) * 0.11;

    s.modPhase += c.modStep;
    if (s.modPhase >= 1.0) s.modPhase -= 1.0;
    const bool modulated = Heard && c.modDepth > 0.0;
    const double lfo = modulated ? c.modDepth * sinTwoPi(s.modPhase) : 0.0;

    // The two channels run in the two lanes, lane 0 left and lane 1 right: each
    // lane's operations and their order are exactly those of a channel on its
    // own (the channels share only u and the LFO). Without contraction into
    // fused multiply-adds the results are the same bits either way.
    const Double2 sigmaLfo = {lfo, -lfo};
    Double2 sum = {0.0, 0.0};
    for (std::size_t j = 0; j < kReverbCombs; ++j) {
        const Double2 r = lines.combRead(j, modulated, sigmaLfo);
        const Double2 damp = flush((1.0 - c.damping) * r + c.damping * s.dampState[j]);
        s.dampState[j] = damp;
        lines.combWrite(j, Double2{c.feedback[0][j], c.feedback[1][j]} * damp + u);
        sum += r;
    }

    Double2 x = sum;
    for (std::size_t k = 0; k < kReverbAllPasses; ++k) {
        const Double2 v = lines.allPassAtWrite(k);
        lines.allPassWrite(k, 0.5 * v + x);
        const Double2 y = v - x;
        x += c.allPassBlend[k] * (y - x);  // bypassed all-passes keep running
    }

    Double2 o = x * 0.55;
    if (Heard && c.early > 0.0) o = o * (1.0 - c.early) + c.early * earlyOut;

    const Double2 h = c.lowCutR * s.hpOut + o - s.hpIn;
    s.hpIn = o;
    s.hpOut = flush(h);
    if (c.lowCutOn) o = h;

    s.lpState = flush(s.lpState + c.highCutCoef * (o - s.lpState));
    if (c.highCutOn) o = s.lpState;

    if (c.width != 1.0) {
        const double mid = (o[0] + o[1]) * 0.5;
        const double side = (o[0] - o[1]) * 0.5 * c.width;
        return {mid + side, mid - side};
    }
    return {o[0], o[1]};
}

}  // namespace velk
