// The engine's copies of its sample loop, baseline x86-64, AVX2 + FMA and
// AVX-512 + FMA: the copy a machine gets, the switches the test suite uses to
// run the others, that the baseline and the AVX2 copy differ only by rounding
// and that the AVX-512 copy gives the AVX2 copy's bits. Everything else about
// the sound is tested on the widest copy a machine has and on the baseline:
// the suite runs a second time with ORVANE_DSP_BASELINE=1.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/dsp/voice/engine_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wide_copy.h"
#include "dsp/voice/synth_engine.h"
#include "frame/params.h"

namespace velk {
namespace {

using test::machineHasAvx512;
using test::machineHasWideMath;
using Copy = SynthEngine::MathCopy;

// The engines made in its scope take the copy the switch names.
struct BaselineSwitch : test::ScopedEnv {
    explicit BaselineSwitch(const char* value) : ScopedEnv("ORVANE_DSP_BASELINE", value) {}
};
struct NoAvx512Switch : test::ScopedEnv {
    explicit NoAvx512Switch(const char* value) : ScopedEnv("ORVANE_DSP_NO_AVX512", value) {}
};

Copy widestCopy() {
    return machineHasAvx512() ? Copy::avx512 : (machineHasWideMath() ? Copy::avx2 : Copy::baseline);
}

TEST(InstructionSet, TheSwitchesChooseTheCopy) {
    const Copy atMostAvx2 = machineHasWideMath() ? Copy::avx2 : Copy::baseline;
    const struct {
        const char* baseline;
        const char* noAvx512;
        Copy want;
    } rows[] = {{nullptr, nullptr, widestCopy()}, {"", "", widestCopy()},    {"0", "0", widestCopy()},
                {"1", nullptr, Copy::baseline},   {"yes", "1", Copy::baseline}, {nullptr, "1", atMostAvx2},
                {"0", "yes", atMostAvx2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.baseline ? row.baseline : "(unset)");
        SCOPED_TRACE(row.noAvx512 ? row.noAvx512 : "(unset)");
        const BaselineSwitch useBaseline(row.baseline);
        const NoAvx512Switch useNoAvx512(row.noAvx512);
        SynthEngine e;
        EXPECT_EQ(e.mathCopy(), row.want);
        // prepare chooses again, as a host's new setup would
        const BaselineSwitch forced("1");
        e.prepare(44100.0);
        EXPECT_EQ(e.mathCopy(), Copy::baseline);
    }
}

// Every stage busy, the cutoff and MORPH moving, notes with slides and accents:
// the baseline and the wide copies part only by the rounding of fused
// multiply-adds, far below what can be heard, and they do part, or the wide
// copy would not be in use; the two wide copies do not part at all.
TEST(InstructionSet, TheCopiesDifferOnlyByRounding) {
    if (!machineHasWideMath()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    const auto render = [](const char* baseline, const char* noAvx512 = nullptr) {
        const BaselineSwitch use(baseline);
        const NoAvx512Switch narrower(noAvx512);
        SynthEngine e;
        using test::setPlain;
        for (auto [id, value] : std::initializer_list<std::pair<ParamId, double>>{
                 {kSubOsc, 50.0}, {kResonance, 85.0}, {kCrusherMix, 40.0}, {kDistMix, 60.0},
                 {kDelayMix, 35.0}, {kDelayFeedback, 55.0}, {kReverbMix, 30.0}, {kPhaserMix, 50.0},
                 {kFlangerMix, 40.0}, {kCompMix, 100.0}, {kGatorDepth, 60.0}, {kSpatialDepth, 40.0}}) {
            setPlain(e, id, value);
        }
        e.prepare(48000.0);
        std::vector<double> out;
        double left[256];
        double right[256];
        for (int block = 0; block < 400; ++block) {
            if (block % 25 == 0) e.noteOn(36 + (block / 25) % 13, -1, block % 50 == 0 ? 1.0 : 0.6);
            setPlain(e, kCutoff, 300.0 + 40.0 * (block % 60));
            setPlain(e, kMorph, block % 100);
            e.renderBlock(left, right, 256);
            out.insert(out.end(), left, left + 256);
            out.insert(out.end(), right, right + 256);
        }
        return out;
    };
    const std::vector<double> baseline = render("1");
    const std::vector<double> wide = render(nullptr);
    ASSERT_EQ(baseline.size(), wide.size());
    double worst = 0.0;
    double peak = 0.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        worst = std::fmax(worst, std::fabs(wide[i] - baseline[i]));
        peak = std::fmax(peak, std::fabs(baseline[i]));
        differing += wide[i] != baseline[i];
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(worst, 1e-9);
    EXPECT_GT(differing, 0u);

    // The AVX-512 copy only has more registers: the same operations, so the same
    // bits, and every test of the sound run on it holds for the AVX2 copy too.
    if (!machineHasAvx512()) return;
    const std::vector<double> avx2 = render(nullptr, "1");
    ASSERT_EQ(avx2.size(), wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(wide[i]), std::bit_cast<std::uint64_t>(avx2[i])) << "sample " << i;
}

}  // namespace
}  // namespace velk
