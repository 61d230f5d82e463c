// A long silent tail after a loud note, with every effect of the chain on, must
// stay out of the subnormal range: subnormal arithmetic is slow enough on x86 to
// break a real-time budget exactly when the music has stopped.
//
// Two independent checks, neither tied to the engine's layout:
//  - the processor's own flags: the SSE denormal-operand and underflow flags stay
//    clear over the whole render (with flush-to-zero and denormals-are-zero off,
//    so the hardware hides nothing);
//  - the stored state: every 8-byte word of the engine and every double in the
//    buffers it owns (its delay lines) is scanned once a second; no buffer may
//    hold a subnormal, and no value may stay below the flush threshold 1e-24
//    from one look to the next, which only an unflushed decay does.

#include "dsp/synth_engine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace velk {
namespace {

// Every stage audibly on, with decays that fall below 1e-24 within the tail.
Sound everyEffectOn() {
    Sound s = defaultNormalizedSound();
    const auto set = [&s](ParamId id, double plainValue) {
        s[static_cast<std::size_t>(id)] = toNormalized(id, plainValue);
    };
    set(kCrusherMix, 50.0);
    set(kBitDepth, 6.0);
    set(kDistMix, 60.0);
    set(kDistDrive, 24.0);
    set(kDelayMix, 40.0);
    set(kDelayFeedback, 45.0);
    set(kDelayFilters, 1.0);
    set(kDelaySaturation, 6.0);
    set(kDelayDucking, 30.0);
    set(kDelayModDepth, 4.0);
    set(kReverbMix, 40.0);
    set(kReverbDecay, 2.0);
    set(kReverbPreDelay, 30.0);
    set(kReverbEarly, 50.0);
    set(kReverbModDepth, 40.0);
    set(kReverbLowCut, 80.0);
    set(kReverbHighCut, 9000.0);
    set(kPhaserMix, 50.0);
    set(kFlangerMix, 50.0);
    set(kCompMix, 100.0);
    set(kCompMakeup, 6.0);
    set(kGatorDepth, 60.0);
    set(kSpatialDepth, 60.0);
    set(kSpatialMix, 100.0);
    set(kHaasLeft, 8.0);
    set(kSubOsc, 50.0);
    set(kMorph, 60.0);
    set(kOutput, 0.0);
    return s;
}

enum class WordKind { Clean, Tiny, Subnormal };

// Tiny: a normal double below the flush threshold. Subnormal: exponent bits zero,
// mantissa not; only meaningful where the word is known to hold a double.
WordKind classify(std::uint64_t bits) {
    const std::uint64_t exponent = (bits >> 52) & 0x7FF;
    const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponent == 0) return mantissa != 0 ? WordKind::Subnormal : WordKind::Clean;
    const double v = std::fabs(std::bit_cast<double>(bits));
    return v < kFlushThreshold ? WordKind::Tiny : WordKind::Clean;
}

// A std::vector<double> (and so a DelayLine's storage) as libstdc++ lays it out:
// begin <= end <= capacity end, 8-byte aligned, a plausible user-space pointer.
bool looksLikeDoubleVector(const std::uint64_t* w) {
    const std::uint64_t begin = w[0], end = w[1], cap = w[2];
    return begin >= 0x10000 && begin < (std::uint64_t{1} << 47) && begin % 8 == 0 &&
           begin < end && end <= cap && (end - begin) % 8 == 0 && (cap - begin) % 8 == 0 &&
           end - begin < (std::uint64_t{1} << 32);
}

// One look at the engine: its own words, and the contents of every double buffer
// found among them (keyed by the buffer's engine offset).
struct Snapshot {
    std::vector<std::uint64_t> words;
    std::vector<bool> pointerWord;
    std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>> buffers;
};

Snapshot snapshot(const SynthEngine& engine) {
    Snapshot snap;
    const std::size_t words = sizeof(SynthEngine) / 8;
    snap.words.resize(words);
    std::memcpy(snap.words.data(), &engine, words * 8);
    snap.pointerWord.assign(words, false);
    for (std::size_t i = 0; i + 2 < words; ++i) {
        if (!looksLikeDoubleVector(&snap.words[i])) continue;
        snap.pointerWord[i] = snap.pointerWord[i + 1] = snap.pointerWord[i + 2] = true;
        const auto* data = reinterpret_cast<const std::uint64_t*>(snap.words[i]);
        const std::size_t n = (snap.words[i + 1] - snap.words[i]) / 8;
        snap.buffers.emplace_back(i * 8, std::vector<std::uint64_t>(data, data + n));
        i += 2;
    }
    return snap;
}

// What a stored value below the flush threshold says depends on where it is:
//  - a subnormal inside a double buffer is a fault at once;
//  - elsewhere a word with zero exponent may be an integer or a pointer, and a
//    tiny normal may be a passing signal copy (a filter's last input), so a word
//    counts only when it was tiny one checkpoint earlier and has shrunk since,
//    still tiny or on into the subnormal range: a decay that nothing flushed.
//    (An integer field whose bits happen to read as such a decay, a random
//    generator's state say, would be reported too: its offset then tells which.)
std::vector<std::string> findings(const Snapshot& before, const Snapshot& now) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < now.words.size(); ++i) {
        if (now.pointerWord[i] || before.pointerWord[i]) continue;
        if (classify(before.words[i]) != WordKind::Tiny) continue;
        const WordKind kind = classify(now.words[i]);
        if (kind == WordKind::Clean) continue;
        const bool shrinking = std::fabs(std::bit_cast<double>(now.words[i])) <
                               std::fabs(std::bit_cast<double>(before.words[i]));
        if (!shrinking) continue;  // held, not decaying: not the fault looked for
        std::ostringstream line;
        line << (kind == WordKind::Tiny ? "tiny " : "subnormal ") << std::bit_cast<double>(now.words[i])
             << " (was " << std::bit_cast<double>(before.words[i]) << ") at engine offset " << i * 8;
        out.push_back(line.str());
    }
    for (const auto& [offset, data] : now.buffers) {
        const std::vector<std::uint64_t>* old = nullptr;
        for (const auto& [o, d] : before.buffers)
            if (o == offset && d.size() == data.size()) old = &d;
        for (std::size_t k = 0; k < data.size(); ++k) {
            const WordKind kind = classify(data[k]);
            const bool stuck = kind == WordKind::Tiny && old && classify((*old)[k]) == WordKind::Tiny;
            if (kind != WordKind::Subnormal && !stuck) continue;
            std::ostringstream line;
            line << (kind == WordKind::Tiny ? "tiny " : "subnormal ") << std::bit_cast<double>(data[k])
                 << " in the buffer held at engine offset " << offset << ", element " << k << " of "
                 << data.size();
            out.push_back(line.str());
            break;  // one per buffer is enough to point at it
        }
    }
    return out;
}

#if defined(__x86_64__)
constexpr unsigned kDenormalFlag = 0x0002;   // an operand was subnormal
constexpr unsigned kUnderflowFlag = 0x0010;  // a result was tiny
constexpr unsigned kExceptionFlags = 0x003F;
constexpr unsigned kDaz = 0x0040;
constexpr unsigned kFtz = 0x8000;
#endif

struct Scenario {
    double sampleRate;
    double tailSeconds;
};

TEST(DenormalTail, LoudNoteThenSilenceLeavesNoSubnormals) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "reads the SSE status register";
#else
    for (const Scenario sc : {Scenario{44100.0, 40.0}, Scenario{96000.0, 40.0}}) {
        SCOPED_TRACE(sc.sampleRate);
        auto engine = std::make_unique<SynthEngine>();
        engine->targets = everyEffectOn();
        engine->prepare(sc.sampleRate);
        const auto samples = [&](double seconds) {
            return static_cast<long>(seconds * engine->sampleRate);
        };
        const auto render = [&](long n) {
            for (long i = 0; i < n; ++i) (void)engine->renderSample();
        };

        const unsigned savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr & ~(kDaz | kFtz | kExceptionFlags));

        // A loud accented note, the wheel up and the pitch bent, then everything
        // let go: the wheel and the bend glide back, the voice releases.
        engine->targets[kModWheel] = 1.0;
        engine->targets[kPitchBend] = 0.8;
        engine->noteOn(36, -1, 1.0);
        render(samples(0.6));
        engine->noteOff(36, -1);
        engine->targets[kModWheel] = 0.0;
        engine->targets[kPitchBend] = 0.5;

        std::vector<std::string> found;
        Snapshot before = snapshot(*engine);
        for (double t = 1.0; t <= sc.tailSeconds && found.size() < 20; t += 1.0) {
            render(samples(1.0));
            Snapshot now = snapshot(*engine);
            for (const std::string& f : findings(before, now))
                found.push_back("after " + std::to_string(static_cast<int>(t)) + " s: " + f);
            before = std::move(now);
        }
        const unsigned flags = _mm_getcsr() & kExceptionFlags;
        _mm_setcsr(savedCsr);

        EXPECT_FALSE(before.buffers.empty()) << "no delay line found in the engine: the scan would see nothing";
        EXPECT_EQ(flags & kDenormalFlag, 0u) << "a subnormal was used in arithmetic";
        EXPECT_EQ(flags & kUnderflowFlag, 0u) << "a result fell into the subnormal range";
        std::string all;
        for (const std::string& f : found) all += "\n  " + f;
        EXPECT_TRUE(found.empty()) << found.size() << " unflushed values (offsets as in gdb -batch -ex "
                                   << "'ptype /o velk::SynthEngine' on this test):" << all;
    }
#endif
}

}  // namespace
}  // namespace velk
