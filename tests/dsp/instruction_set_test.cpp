// The engine's copies of its sample loop, baseline x86-64 and the wide one
// with AVX2 + FMA: the copy a machine gets, the switch the test suite uses to
// run the baseline, and that the two differ only by rounding. Everything else
// about the sound is tested on the copy a machine has and on the baseline: the
// suite runs a second time with ORVANE_DSP_BASELINE=1.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/dsp/engine_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wide_copy.h"
#include "dsp/synth_engine.h"
#include "frame/params.h"

namespace velk {
namespace {

using test::machineHasWideCopy;
using Copy = SynthEngine::MathCopy;

// The engines made in its scope take the copy the switch names.
struct BaselineSwitch : test::ScopedEnv {
    explicit BaselineSwitch(const char* value) : ScopedEnv("ORVANE_DSP_BASELINE", value) {}
};

TEST(InstructionSet, TheSwitchChoosesTheCopy) {
    const Copy widest = machineHasWideCopy() ? Copy::wide : Copy::baseline;
    const struct {
        const char* baseline;
        Copy want;
    } rows[] = {{nullptr, widest}, {"", widest}, {"0", widest}, {"1", Copy::baseline}, {"yes", Copy::baseline}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.baseline ? row.baseline : "(unset)");
        const BaselineSwitch useBaseline(row.baseline);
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
// copy would not be in use.
TEST(InstructionSet, TheCopiesDifferOnlyByRounding) {
    if (!machineHasWideCopy()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    const auto render = [](const char* baseline) {
        const BaselineSwitch use(baseline);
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
}

}  // namespace
}  // namespace velk
