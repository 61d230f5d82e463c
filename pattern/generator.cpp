#include "pattern/generator.h"

#include <algorithm>
#include <cstdlib>

namespace velk {

namespace {

// SplitMix64: a fixed, well-mixed sequence from any 64-bit start, the same everywhere.
class Rng {
public:
    explicit Rng(std::uint32_t seed) noexcept : state(0x5eed0acd00000000ull ^ seed) {}

    std::uint64_t next() noexcept {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0..n-1 for n >= 1, by multiplication rather than a modulo's bias.
    int below(int n) noexcept {
        return static_cast<int>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
    }
    // An index drawn with the given weights; -1 when they are all 0.
    template <std::size_t N>
    int pick(const std::array<int, N>& weights) noexcept {
        int total = 0;
        for (int w : weights) total += w;
        if (total <= 0) return -1;
        int r = below(total);
        for (std::size_t i = 0; i < N; ++i) {
            r -= weights[i];
            if (r < 0) return static_cast<int>(i);
        }
        return static_cast<int>(N) - 1;
    }

private:
    std::uint64_t state;
};

using Weights = std::array<int, kPatternSteps>;

// Where a step falls in its beat: 0 the beat, 2 the off-beat eighth, 1 and 3 the
// sixteenths between.
int beatPlace(int step) noexcept { return step % 4; }

// Downbeats carry the line, the off-beat eighths the groove; the sixteenths between
// are the first to rest.
int soundWeight(int step) noexcept {
    switch (beatPlace(step)) {
        case 0: return 8;
        case 2: return 6;
        default: return 3;
    }
}

// An acid line pushes on the off-beats: its accents fall there first.
int accentWeight(int step) noexcept {
    switch (beatPlace(step)) {
        case 0: return step == 0 ? 2 : 3;
        case 2: return 8;
        default: return 5;
    }
}

// The root most of all, then the fifth, the minor third and the minor seventh; the
// other keys of the scale colour the line.
int keyWeight(int key, std::uint16_t mask) noexcept {
    const bool inScale = (mask >> key) & 1u;
    if (!inScale) return 0;
    switch (key) {
        case 0: return 12;
        case 7: return 5;
        case 3: return 4;
        case 10: return 3;
        default: return 2;
    }
}

int offsetOf(const Step& s) noexcept { return s.key + 12 * s.octave; }

// A pitch offset as a key 0..11 and its octave; false when the octave is outside the range.
bool placeOffset(int offset, int low, int high, Step& s) noexcept {
    const int octave = offset >= 0 ? offset / 12 : -((-offset + 11) / 12);
    if (octave < low || octave > high) return false;
    s.octave = static_cast<std::int8_t>(octave);
    s.key = static_cast<std::int8_t>(offset - 12 * octave);
    return true;
}

// The octave a line sits in: 0 when the range holds it, else the nearest.
int homeOctave(const GenSettings& s) noexcept { return std::clamp(0, s.octaveLow, s.octaveHigh); }

// A fresh note of the scale: mostly in the home octave, the root often an octave up
// (the jump that makes an acid line bounce), now and then one down.
void freshNote(Rng& rng, const GenSettings& s, std::uint16_t mask, Step& out) noexcept {
    std::array<int, 12> keys{};
    for (int k = 0; k < 12; ++k) keys[static_cast<std::size_t>(k)] = keyWeight(k, mask);
    const int key = rng.pick(keys);
    const int home = homeOctave(s);
    std::array<int, 5> octaves{};  // -2..+2
    for (int o = s.octaveLow; o <= s.octaveHigh; ++o) {
        int w = 1;
        if (o == home) w = 10;
        else if (o == home + 1) w = key == 0 ? 6 : 3;
        else if (o == home - 1) w = 2;
        octaves[static_cast<std::size_t>(o + 2)] = w;
    }
    out.key = static_cast<std::int8_t>(key);
    out.octave = static_cast<std::int8_t>(rng.pick(octaves) - 2);
}

// The note a slide lands on: a neighbour of the scale within a whole tone, or the
// same key an octave away; a fresh note when the range allows none of them.
void slideTarget(Rng& rng, const GenSettings& s, std::uint16_t mask, const Step& from, Step& out) noexcept {
    constexpr std::array<int, 6> moves{-2, -1, 1, 2, -12, 12};
    constexpr std::array<int, 6> moveWeights{3, 3, 3, 3, 2, 4};
    std::array<int, 6> weights{};
    for (std::size_t i = 0; i < moves.size(); ++i) {
        Step probe;
        if (placeOffset(offsetOf(from) + moves[i], s.octaveLow, s.octaveHigh, probe) &&
            ((mask >> probe.key) & 1u))
            weights[i] = moveWeights[i];
    }
    const int choice = rng.pick(weights);
    if (choice < 0) {
        freshNote(rng, s, mask, out);
        return;
    }
    placeOffset(offsetOf(from) + moves[static_cast<std::size_t>(choice)], s.octaveLow, s.octaveHigh, out);
}

bool sounds(StepGate g) noexcept { return g != StepGate::rest; }

// The step after `i` in the loop of `n`.
int after(int i, int n) noexcept { return i + 1 < n ? i + 1 : 0; }

void writeRhythm(Rng& rng, const GenSettings& s, int n, Pattern& p) noexcept {
    for (int i = 0; i < n; ++i) {
        Step& st = p.steps[static_cast<std::size_t>(i)];
        st.gate = StepGate::rest;
        st.accent = false;
        st.slide = false;
    }
    // The sounding steps: the first always (the line starts on the one), the others
    // drawn by their place in the beat.
    const int soundCount = soundingStepsFor(s.densityPercent, n);
    Weights weights{};
    for (int i = 1; i < n; ++i) weights[static_cast<std::size_t>(i)] = soundWeight(i);
    for (int c = 0; c < soundCount; ++c) {
        const int i = c == 0 ? 0 : rng.pick(weights);
        if (i < 0) break;
        p.steps[static_cast<std::size_t>(i)].gate = StepGate::note;
        weights[static_cast<std::size_t>(i)] = 0;
    }
    // A few sounding steps after a sounding one hold it on as ties, for the long
    // notes a groove needs; at most a quarter of them.
    int ties = 0;
    for (int i = 1; i < n && ties * 4 < soundCount - 1; ++i) {
        if (sounds(p.steps[static_cast<std::size_t>(i - 1)].gate) &&
            p.steps[static_cast<std::size_t>(i)].gate == StepGate::note && rng.below(6) == 0) {
            p.steps[static_cast<std::size_t>(i)].gate = StepGate::tie;
            ++ties;
        }
    }
    int notes = 0;
    for (int i = 0; i < n; ++i) notes += p.steps[static_cast<std::size_t>(i)].gate == StepGate::note;

    Weights accents{};
    for (int i = 0; i < n; ++i)
        if (p.steps[static_cast<std::size_t>(i)].gate == StepGate::note)
            accents[static_cast<std::size_t>(i)] = accentWeight(i);
    for (int c = amountOf(s.accentPercent, notes); c > 0; --c) {
        const int i = rng.pick(accents);
        if (i < 0) break;
        p.steps[static_cast<std::size_t>(i)].accent = true;
        accents[static_cast<std::size_t>(i)] = 0;
    }

    // A slide needs a NOTE after it to glide into (into a rest or a tie it would do
    // nothing); one into an accent or a near note is the classic move.
    Weights slides{};
    for (int i = 0; i < n; ++i) {
        const Step& from = p.steps[static_cast<std::size_t>(i)];
        const Step& to = p.steps[static_cast<std::size_t>(after(i, n))];
        if (n < 2 || from.gate != StepGate::note || to.gate != StepGate::note) continue;
        const int distance = std::abs(offsetOf(to) - offsetOf(from));
        slides[static_cast<std::size_t>(i)] = 2 + (to.accent ? 2 : 0) + (distance <= 2 || distance == 12 ? 2 : 0);
    }
    for (int c = amountOf(s.slidePercent, notes); c > 0; --c) {
        const int i = rng.pick(slides);
        if (i < 0) break;
        p.steps[static_cast<std::size_t>(i)].slide = true;
        slides[static_cast<std::size_t>(i)] = 0;
    }
}

void writeNotes(Rng& rng, const GenSettings& s, int n, Pattern& p) noexcept {
    const std::uint16_t mask = scaleMask(s.scale);
    for (int i = 0; i < n; ++i) {
        Step& st = p.steps[static_cast<std::size_t>(i)];
        const Step* before = i > 0 ? &p.steps[static_cast<std::size_t>(i - 1)] : nullptr;
        if (i == 0) {
            st.key = 0;  // the root, at home: where every loop comes back to
            st.octave = static_cast<std::int8_t>(homeOctave(s));
        } else if (st.gate == StepGate::tie) {
            st.key = before->key;  // a tie holds the note before it
            st.octave = before->octave;
        } else if (before->slide && before->gate == StepGate::note && st.gate == StepGate::note) {
            slideTarget(rng, s, mask, *before, st);
        } else {
            freshNote(rng, s, mask, st);
        }
    }
}

}  // namespace

std::uint16_t scaleMask(GenScale scale) noexcept {
    auto bits = [](std::initializer_list<int> keys) {
        std::uint16_t m = 0;
        for (int k : keys) m = static_cast<std::uint16_t>(m | (1u << k));
        return m;
    };
    switch (scale) {
        case GenScale::minor: return bits({0, 2, 3, 5, 7, 8, 10});
        case GenScale::phrygian: return bits({0, 1, 3, 5, 7, 8, 10});
        case GenScale::dorian: return bits({0, 2, 3, 5, 7, 9, 10});
        case GenScale::harmonicMinor: return bits({0, 2, 3, 5, 7, 8, 11});
        case GenScale::chromatic: break;
    }
    return 0x0fff;
}

GenSettings clampedSettings(const GenSettings& s) noexcept {
    GenSettings out = s;
    if (static_cast<int>(out.scale) >= kGenScaleCount) out.scale = GenScale::minor;
    if (static_cast<int>(out.keep) > 2) out.keep = GenKeep::nothing;
    out.densityPercent = std::clamp(s.densityPercent, 0, 100);
    out.accentPercent = std::clamp(s.accentPercent, 0, 100);
    out.slidePercent = std::clamp(s.slidePercent, 0, 100);
    out.octaveLow = std::clamp(std::min(s.octaveLow, s.octaveHigh), -2, 2);
    out.octaveHigh = std::clamp(std::max(s.octaveLow, s.octaveHigh), -2, 2);
    return out;
}

int soundingStepsFor(int densityPercent, int length) noexcept {
    const int d = std::clamp(densityPercent, 0, 100);
    const int n = std::clamp(length, 1, kPatternSteps);
    if (d == 0) return 0;
    return std::max(1, (d * n + 50) / 100);
}

int amountOf(int percent, int count) noexcept {
    return (std::clamp(percent, 0, 100) * std::max(count, 0) + 50) / 100;
}

Pattern generatePattern(const Pattern& current, const GenSettings& settings) noexcept {
    const GenSettings s = clampedSettings(settings);
    Pattern p = current;
    p.length = std::clamp(current.length, 1, kPatternSteps);
    const int n = p.length;
    // Rhythm and notes draw from sequences of their own, so that keeping one of them
    // leaves the other what the same seed would make of it.
    Rng rhythmRng(s.seed);
    Rng notesRng(s.seed ^ 0xa5a5a5a5u);
    if (s.keep != GenKeep::rhythm) writeRhythm(rhythmRng, s, n, p);
    if (s.keep != GenKeep::notes) writeNotes(notesRng, s, n, p);
    return p;
}

std::uint32_t nextSeed(std::uint32_t seed) noexcept {
    // A full-period step of a 32-bit linear congruential sequence.
    return seed * 1664525u + 1013904223u;
}

}  // namespace velk
