// Properties every effect stage keeps, checked once over all nine: a reset makes
// the same input give the same output again, processing and refreshing never
// allocate, and random settings stay finite without subnormals. Each stage's case
// below says how it is kept busy, what it is fed and how its soak is driven; the
// settings, seeds and schedules are the ones its own tests used.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/dsp/effects/stage_test_support.h"
#include "tests/support/allocation_counter.h"

namespace velk {
namespace {

using test::finiteAndNormal;

// Plain values set over the defaults: {parameter id, plain value}.
using Settings = std::vector<std::pair<int, double>>;
struct SoakRun { double fs; int samples; };

double unit(std::mt19937& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
double signal(std::mt19937& rng) { return std::uniform_real_distribution<double>(-4.0, 4.0)(rng); }

std::vector<int> idRange(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// A stage's case: its rig plus what the checks need to know of the stage. Every
// case gives its name (kName, as the soak prints it), the settings its tests kept
// it busy with (busy(), one row each), its soak seed (kSoakSeed) and the parameters
// the soak draws (soakIds()). Unless a case says otherwise: 5000 samples of white
// noise for the reset check; for the soak two seconds at each of four rates, new
// settings every 2400 samples, loud noise alternating with silence every 9600 so
// that the tails decay through the flush, no state checked beyond the output and
// no bound on it.
template <class Stage, class Self>
struct Case : test::StageRig<Stage> {
    using test::StageRig<Stage>::StageRig;

    void set(const Settings& settings) {
        for (auto [id, value] : settings) this->plain[static_cast<std::size_t>(id)] = value;
    }

    static constexpr int kResetSamples = 5000;
    static Stereo resetInput(int, std::mt19937& rng) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        return {u(rng), u(rng)};
    }

    static std::vector<SoakRun> soakRuns() {
        std::vector<SoakRun> runs;
        for (double fs : {8000.0, 44100.0, 96000.0, 384000.0}) runs.push_back({fs, static_cast<int>(fs) * 2});
        return runs;
    }
    static constexpr int kSoakSettingsEvery = 2400;
    void randomize(std::mt19937& rng, int /*block*/) {
        for (int id : Self::soakIds()) this->plain[static_cast<std::size_t>(id)] = toPlain(id, unit(rng));
    }
    Stereo soakInput(std::mt19937& rng, int /*block*/, int i) {
        if ((i / 9600) % 2 != 0) return {};
        return {8.0 * (unit(rng) - 0.5), 8.0 * (unit(rng) - 0.5)};
    }
    // Recursive state that must stay finite and normal too.
    std::array<double, 0> soakState() const { return {}; }
    static bool withinBounds(Stereo, Stereo) { return true; }
};

struct BitcrusherCase : Case<Bitcrusher, BitcrusherCase> {
    using Case::Case;
    static constexpr const char* kName = "bitcrusher";
    static std::vector<Settings> busy() { return {{{kCrusherMix, 60.0}}}; }
    // 200 blocks of 512 samples at 48 kHz, each with its own settings; every fifth is silent.
    static constexpr unsigned kSoakSeed = 20261222u;
    static std::vector<SoakRun> soakRuns() { return {{48000.0, 200 * 512}}; }
    static constexpr int kSoakSettingsEvery = 512;
    static std::vector<int> soakIds() { return {kBitDepth, kRateReduction, kCrusherMix}; }
    Stereo soakInput(std::mt19937& rng, int block, int) {
        const double x = block % 5 == 4 ? 0.0 : signal(rng);
        return {x, x};
    }
    std::array<double, 1> soakState() const { return {stage.state.heldSample}; }
};

struct DistortionCase : Case<Distortion, DistortionCase> {
    using Case::Case;
    static constexpr const char* kName = "distortion";
    static std::vector<Settings> busy() { return {{{kDistMix, 80.0}}}; }
    // 200 blocks of 2048 samples, each prepared afresh at 8 or 96 kHz with its own
    // settings, sounding for the first half; every fourth is silent.
    static constexpr unsigned kSoakSeed = 4242u;
    static std::vector<SoakRun> soakRuns() {
        std::vector<SoakRun> runs;
        for (int block = 0; block < 200; ++block) runs.push_back({block % 3 == 0 ? 8000.0 : 96000.0, 2048});
        return runs;
    }
    static constexpr int kSoakSettingsEvery = 2048;
    static std::vector<int> soakIds() { return {kDistDrive, kDistTone, kDistMix}; }
    Stereo soakInput(std::mt19937& rng, int block, int i) {
        const double x = block % 4 == 3 || i > 1024 ? 0.0 : signal(rng);
        return {x, x};
    }
    std::array<double, 1> soakState() const { return {stage.state.toneState}; }
};

// Long tails: 40 blocks of 24000 samples, each with its own settings and sound only
// at its start, prepared again every ten blocks.
std::vector<SoakRun> longTailRuns(double a, double b, double c, double d) {
    return {{a, 240000}, {b, 240000}, {c, 240000}, {d, 240000}};
}

struct StereoDelayCase : Case<StereoDelay, StereoDelayCase> {
    using Case::Case;
    static constexpr const char* kName = "stereo delay";
    static std::vector<Settings> busy() {
        return {{{kDelayModDepth, 7.0}, {kDelaySaturation, 12.0}, {kDelayFeedback, 85.0}, {kDelayMix, 60.0}},
                {{kDelayMix, 80.0}, {kDelayModDepth, 3.0}, {kDelayFilters, 1.0}}};
    }
    static constexpr int kResetSamples = 30000;
    static Stereo resetInput(int i, std::mt19937&) { return {std::sin(i * 0.013), 0.0}; }
    static constexpr unsigned kSoakSeed = 987654u;
    static std::vector<SoakRun> soakRuns() { return longTailRuns(48000.0, 8000.0, 48000.0, 48000.0); }
    static constexpr int kSoakSettingsEvery = 24000;
    static std::vector<int> soakIds() {
        return {kDelayTime,     kDelaySync,    kDelayFeedback,   kDelayMix,         kDelayLongSync,
                kDelayPingPong, kDelayWidth,   kDelayFilters,    kDelayLowCut,      kDelayHighCut,
                kDelaySaturation, kDelayDucking, kDelayDuckRelease, kDelayModDepth, kDelayModRate};
    }
    void randomize(std::mt19937& rng, int block) {
        Case::randomize(rng, block);
        tempoBpm = 20.0 + 400.0 * unit(rng);
    }
    Stereo soakInput(std::mt19937& rng, int, int i) { return {i % 24000 < 4000 ? signal(rng) : 0.0, 0.0}; }
    std::array<double, 9> soakState() const {
        const StereoDelayState& st = stage.state;
        return {st.delay,    st.modPhase, st.duckEnv,     st.hpIn[0],    st.hpIn[1],
                st.hpOut[0], st.hpOut[1], st.lpState[0], st.lpState[1]};
    }
};

struct ReverbCase : Case<Reverb, ReverbCase> {
    using Case::Case;
    static constexpr const char* kName = "reverb";
    static std::vector<Settings> busy() {
        return {{{kReverbModel, 1.0}, {kReverbModDepth, 100.0}, {kReverbEarly, 40.0}, {kReverbPreDelay, 35.0},
                 {kReverbLowCut, 120.0}, {kReverbHighCut, 6000.0}},
                {{kReverbModel, 1.0}, {kReverbDecay, 4.0}, {kReverbModDepth, 50.0}, {kReverbEarly, 30.0},
                 {kReverbPreDelay, 40.0}}};
    }
    static constexpr int kResetSamples = 20000;
    static Stereo resetInput(int i, std::mt19937&) { return {std::sin(i * 0.01), std::cos(i * 0.007)}; }
    static constexpr unsigned kSoakSeed = 31337u;
    static std::vector<SoakRun> soakRuns() { return longTailRuns(48000.0, 8000.0, 192000.0, 48000.0); }
    static constexpr int kSoakSettingsEvery = 24000;
    static std::vector<int> soakIds() {
        return {kReverbSize,      kReverbDamping, kReverbModel,   kReverbPreDelay, kReverbDecay,  kReverbDiffusion,
                kReverbWidth,     kReverbLowCut,  kReverbHighCut, kReverbModDepth, kReverbModRate, kReverbEarly};
    }
    void randomize(std::mt19937& rng, int block) {
        Case::randomize(rng, block);
        if (block % 4 == 0) plain[kReverbDecay] = 20.0;  // the longest tails
    }
    Stereo soakInput(std::mt19937& rng, int, int i) {
        if (i % 24000 >= 3000) return {};
        return {signal(rng), signal(rng)};
    }
    std::array<double, 14> soakState() const {
        const ReverbState& st = stage.state;
        std::array<double, 14> v{};
        std::size_t k = 0;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (const Double2& d : st.dampState) v[k++] = d[ch];
            for (double d : {st.hpIn[ch], st.hpOut[ch], st.lpState[ch]}) v[k++] = d;
        }
        return v;
    }
};

struct PhaserCase : Case<Phaser, PhaserCase> {
    using Case::Case;
    static constexpr const char* kName = "phaser";
    static std::vector<Settings> busy() { return {{{kPhaserMix, 100.0}, {kPhaserFeedback, 60.0}}, {{kPhaserMix, 100.0}}}; }
    static constexpr unsigned kSoakSeed = 20261222u;
    static std::vector<int> soakIds() { return {kPhaserRate, kPhaserDepth, kPhaserFeedback, kPhaserMix}; }
    std::array<double, 2 * Phaser::kStages> soakState() const {
        std::array<double, 2 * Phaser::kStages> v{};
        std::size_t k = 0;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (const Double2& s : stage.state.apState) v[k++] = s[ch];
        return v;
    }
};

struct FlangerCase : Case<Flanger, FlangerCase> {
    using Case::Case;
    static constexpr const char* kName = "flanger";
    static std::vector<Settings> busy() { return {{{kFlangerMix, 100.0}}}; }
    static constexpr unsigned kSoakSeed = 20261223u;
    static std::vector<int> soakIds() { return {kFlangerRate, kFlangerDepth, kFlangerFeedback, kFlangerMix}; }
};

struct CompressorCase : Case<Compressor, CompressorCase> {
    using Case::Case;
    static constexpr const char* kName = "compressor";
    static std::vector<Settings> busy() { return {{{kCompMix, 100.0}}}; }
    static constexpr unsigned kSoakSeed = 20261224u;
    static std::vector<int> soakIds() { return idRange(kCompThreshold, kCompMix); }
    std::array<double, 1> soakState() const { return {stage.state.envelope}; }
};

struct GatorCase : Case<Gator, GatorCase> {
    using Case::Case;
    static constexpr const char* kName = "gator";
    static std::vector<Settings> busy() { return {{{kGatorDepth, 100.0}}}; }
    static constexpr int kResetSamples = 30000;  // five steps of "1/16" at 120 BPM
    // Besides the settings: host relocations, new phrases and tempi from 1 to 1000
    // BPM, and loud input throughout; the gate never raises the level.
    static constexpr unsigned kSoakSeed = 20261225u;
    static std::vector<int> soakIds() { return idRange(kGatorRate, kGatorPattern); }
    void randomize(std::mt19937& rng, int block) {
        Case::randomize(rng, block);
        const double fs = stage.fs;
        if (unit(rng) < 0.3) {  // a host relocation or a new phrase
            clock.beatBase = (unit(rng) - 0.5) * 2e6;
            clock.samplesSinceBase = 0;
        }
        clock.beatBase = clock.position();  // re-based for a new tempo
        clock.samplesSinceBase = 0;
        clock.beatsPerSample = (1.0 + 999.0 * unit(rng)) / (60.0 * fs);
    }
    Stereo soakInput(std::mt19937& rng, int, int) {
        return {8.0 * (unit(rng) - 0.5), 8.0 * (unit(rng) - 0.5)};
    }
    std::array<double, 1> soakState() const { return {stage.state.gateState}; }
    static bool withinBounds(Stereo in, Stereo out) {
        return std::fabs(out.left) <= std::fabs(in.left) && std::fabs(out.right) <= std::fabs(in.right);
    }
};

struct SpatializerCase : Case<Spatializer, SpatializerCase> {
    using Case::Case;
    static constexpr const char* kName = "spatializer";
    static std::vector<Settings> busy() {
        return {{{kSpatialMode, 1.0}, {kSpatialDepth, 50.0}, {kSpatialPosition, 30.0}, {kSpatialWidth, 150.0}}};
    }
    static constexpr unsigned kSoakSeed = 20261226u;
    static std::vector<int> soakIds() { return idRange(kSpatialWidth, kHaasRight); }
};

template <class T>
struct StageProperties : ::testing::Test {};

struct CaseNames {
    template <class T>
    static std::string GetName(int) {
        std::string name = T::kName;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    }
};

using Cases = ::testing::Types<BitcrusherCase, DistortionCase, StereoDelayCase, ReverbCase, PhaserCase,
                               FlangerCase, CompressorCase, GatorCase, SpatializerCase>;
TYPED_TEST_SUITE(StageProperties, Cases, CaseNames);

// A reset after a history: the same input gives the output of the fresh stage,
// to the bit.
TYPED_TEST(StageProperties, ResetThenTheSameInputGivesTheSameOutput) {
    const std::vector<Settings> rows = TypeParam::busy();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        TypeParam rig(48000.0);
        rig.set(rows[row]);
        std::vector<Stereo> first;
        for (int pass = 0; pass < 2; ++pass) {
            rig.restart();
            std::mt19937 rng(3);
            for (int i = 0; i < TypeParam::kResetSamples; ++i) {
                const Stereo out = rig.step(TypeParam::resetInput(i, rng));
                if (pass == 0) {
                    first.push_back(out);
                } else {
                    ASSERT_EQ(out.left, first[static_cast<std::size_t>(i)].left) << i;
                    ASSERT_EQ(out.right, first[static_cast<std::size_t>(i)].right) << i;
                }
            }
        }
    }
}

TYPED_TEST(StageProperties, ProcessingAndRefreshNeverAllocate) {
    ASSERT_TRUE(test::allocationCounterLive()) << "the counting operator new is not the one linked in";
    const std::vector<Settings> rows = TypeParam::busy();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (double fs : {8000.0, 48000.0, 192000.0}) {
            SCOPED_TRACE(testing::Message() << "settings " << row << " at " << fs);
            TypeParam rig(fs);
            rig.set(rows[row]);
            rig.restart();
            double sum = 0.0;
            const long allocations = test::allocationsDuring([&] {
                for (int i = 0; i < 4096; ++i) {
                    const Stereo s = rig.step({std::sin(0.01 * i), std::cos(0.01 * i)});
                    sum += s.left + s.right;
                }
            });
            EXPECT_EQ(allocations, 0);
            EXPECT_TRUE(std::isfinite(sum));
        }
    }
}

TYPED_TEST(StageProperties, RandomSettingsStayFiniteWithoutSubnormals) {
    const unsigned seed = TypeParam::kSoakSeed;
    std::printf("%s soak seed %u\n", TypeParam::kName, seed);
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    int block = -1;  // counts the settings drawn, across runs
    for (const SoakRun& run : TypeParam::soakRuns()) {
        SCOPED_TRACE(run.fs);
        TypeParam rig(run.fs);
        rig.restart();
        for (int i = 0; i < run.samples; ++i) {
            if (i % TypeParam::kSoakSettingsEvery == 0) rig.randomize(rng, ++block);
            const Stereo in = rig.soakInput(rng, block, i);
            const Stereo out = rig.step(in);
            ASSERT_TRUE(finiteAndNormal(out.left) && finiteAndNormal(out.right)) << block << " " << i;
            ASSERT_TRUE(TypeParam::withinBounds(in, out)) << block << " " << i;
            for (double v : rig.soakState()) ASSERT_TRUE(finiteAndNormal(v)) << block << " " << i;
        }
    }
}

}  // namespace
}  // namespace velk
