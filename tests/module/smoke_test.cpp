// The whole life of one plug-in instance as a host runs it: load the bundle, set up
// 48 kHz, play a note through a few blocks in both sample sizes, tear down.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/host/hosted_plugin.h"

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
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;
        }

        // A host flushing parameters with an empty block.
        EXPECT_EQ(plugin.processBlock(0), kResultOk);
        plugin.stop();
        EXPECT_FALSE(plugin.started());
    }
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
