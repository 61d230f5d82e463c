// The whole life of one plug-in instance as a host runs it: load the bundle, set up
// 48 kHz, play a note through a few blocks in both sample sizes, tear down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/hosted_plugin.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(HostSmoke, LoadsProcessesAndTearsDown) {
    for (int32 sampleSize : {int32(kSample32), int32(kSample64)}) {
        SCOPED_TRACE(sampleSize);
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleRate = 48000.0;
        setup.maxBlockSize = 256;
        setup.sampleSize = sampleSize;
        ASSERT_EQ(plugin.start(setup), kResultOk);

        ProcessContext context{};
        context.sampleRate = 48000.0;
        context.tempo = 120.0;
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                        ProcessContext::kProjectTimeMusicValid;
        StereoBuffer out = plugin.render(4 * 256 + 17, {noteOn(10, 45), noteOff(900, 45)}, {}, &context);
        ASSERT_EQ(out.size(), 4u * 256u + 17u);
        double peak = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;
            peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
        }
        EXPECT_GT(peak, 1e-3);  // the note reached the voice
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_EQ(out.left[i], 0.0) << "sound before the note at sample 10, sample " << i;

        // A host flushing parameters with an empty block.
        EXPECT_EQ(plugin.processBlock(0), kResultOk);
        plugin.stop();
        EXPECT_FALSE(plugin.started());
    }
}

double peakOf(const StereoBuffer& out) {
    double peak = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
        peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
    return peak;
}

// Parameter changes reach the processor: "Output" (id 25) at its minimum, -48 dB,
// against its maximum, 0 dB, makes the same note far quieter.
TEST(HostSmoke, ParameterChangesReachTheProcessor) {
    double peaks[2];
    for (int i = 0; i < 2; ++i) {
        HostedPlugin plugin;
        ASSERT_EQ(plugin.start(), kResultOk);
        peaks[i] = peakOf(plugin.render(4800, {noteOn(0, 45, 1.0f)}, {{25, 0, i == 0 ? 0.0 : 1.0}}));
    }
    EXPECT_GT(peaks[1], 1e-3);
    EXPECT_LT(peaks[0], peaks[1] * 0.1);  // 48 dB apart, less any soft clipping at 0 dB
}

// The host's project round trip: the processor's state, mirrored by the controller.
TEST(HostSmoke, ProcessorStateTravelsThroughTheHost) {
    HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    plugin.render(64, {}, {{3, 0, 0.25}, {30, 0, 1.0}});
    const std::vector<std::uint8_t> state = plugin.processorState();
    EXPECT_EQ(state.size(), 692u + 1096u);  // 12 header bytes and 85 doubles, the sequencer's block

    HostedPlugin other;
    ASSERT_EQ(other.setProcessorState(state), kResultOk);
    ASSERT_EQ(other.setControllerComponentState(state), kResultOk);
    EXPECT_EQ(other.processorState(), state);
    EXPECT_EQ(other.controller()->getParamNormalized(3), 0.25);
    EXPECT_EQ(other.controller()->getParamNormalized(30), 1.0);
}

TEST(HostSmoke, TwoInstancesShareTheModule) {
    HostedPlugin first;
    HostedPlugin second;
    EXPECT_EQ(first.factory(), second.factory());
    EXPECT_NE(first.component(), second.component());
    ASSERT_EQ(first.start(), kResultOk);
    ASSERT_EQ(second.start(), kResultOk);
    EXPECT_EQ(first.render(64).size(), 64u);
    EXPECT_EQ(second.render(64).size(), 64u);
}

}  // namespace
}  // namespace velk::testhost
