// Ten seconds of a busy pattern through the loaded module with every effect on at
// random settings: the output stays finite, free of subnormals and below the
// soft clipper's ceiling of 0.95, in both sample sizes.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "frame/params.h"  // ids only (header data)
#include "host/hosted_plugin.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kFs = 48000.0;
constexpr int kSeconds = 10;
constexpr int kSettingsEvery = 24000;  // a new random sound every half second

// The dry/wet or depth of each stage: kept at 30 % or more so that every stage is on.
bool isStageAmount(int id) {
    switch (id) {
        case kCrusherMix: case kDistMix: case kDelayMix: case kReverbMix: case kPhaserMix:
        case kFlangerMix: case kCompMix: case kGatorDepth: case kSpatialDepth: case kSpatialMix:
            return true;
        default:
            return false;
    }
}

TEST(ChainSoak, BusyPatternAtRandomSettingsStaysBelowTheCeiling) {
    const unsigned seed = 4242;
    std::printf("chain soak seed %u\n", seed);
    for (int32 sampleSize : {int32(kSample64), int32(kSample32)}) {
        SCOPED_TRACE(sampleSize == kSample64 ? "64-bit" : "32-bit");
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleRate = kFs;
        setup.maxBlockSize = 480;
        setup.sampleSize = sampleSize;
        ASSERT_EQ(plugin.start(setup), kResultOk);

        const int frames = kSeconds * static_cast<int>(kFs);
        std::vector<ParamChange> changes;
        for (int at = 0, segment = 0; at < frames; at += kSettingsEvery, ++segment) {
            // Every other sound is pushed hot into the clipper: full output, drive and
            // cutoff, the compressor fully wet at 0 dB threshold with 18 dB makeup,
            // quick attack, full sustain.
            const bool hot = segment % 2 == 1;
            for (int id = 0; id < kParamCount; ++id) {
                if (!isSoundParam(id)) continue;
                double v = u(rng);
                if (isStageAmount(id)) v = 0.3 + 0.7 * v;
                if (id == kSpatialMode) v = v < 0.5 ? 0.0 : 1.0;
                if (hot && (id == kOutput || id == kCompMakeup || id == kAmpSustain || id == kDistDrive ||
                            id == kFilterDrive || id == kCutoff || id == kCompThreshold || id == kCompMix))
                    v = 1.0;
                if (hot && id == kAmpAttack) v = 0.0;
                changes.push_back({static_cast<ParamID>(id), at, v});
            }
        }
        // Sixteenths at 130 BPM (5538 samples), random pitches and velocities; every
        // third note overlaps the next (legato), the others are released before it.
        std::vector<Event> events;
        const int step = static_cast<int>(kFs * 60.0 / 130.0 / 4.0);
        int previous = -1;
        for (int at = 0, n = 0; at < frames; at += step, ++n) {
            const auto pitch = static_cast<int16>(24 + static_cast<int>(u(rng) * 72.0));
            const bool legato = n % 3 == 0;
            if (previous >= 0 && !legato) events.push_back(noteOff(at - step / 4, static_cast<int16>(previous)));
            events.push_back(noteOn(at, pitch, static_cast<float>(0.2 + 0.8 * u(rng))));
            if (previous >= 0 && legato) events.push_back(noteOff(at + step / 8, static_cast<int16>(previous)));
            previous = pitch;
        }
        ProcessContext context{};
        context.sampleRate = kFs;
        context.tempo = 130.0;
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                        ProcessContext::kProjectTimeMusicValid;
        const StereoBuffer out = plugin.render(frames, events, changes, &context);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(frames));

        const double smallest = sampleSize == kSample64 ? DBL_MIN : FLT_MIN;
        double loudest = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            for (double v : {out.left[i], out.right[i]}) {
                ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
                ASSERT_FALSE(v != 0.0 && std::fabs(v) < smallest) << "subnormal at sample " << i;
                ASSERT_LT(std::fabs(v), 0.95) << "sample " << i;
                loudest = std::fmax(loudest, std::fabs(v));
            }
        }
        EXPECT_GT(loudest, 0.4);  // the pattern was heard, the hot sounds near the clipper
    }
}

}  // namespace
}  // namespace velk::testhost
