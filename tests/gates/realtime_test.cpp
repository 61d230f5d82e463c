// Real-time safety of the loaded module: during every process call, and only
// there, it must not allocate, free, lock a mutex or make a system call. The
// bundle is loaded as a host loads it; the process calls run on a dedicated audio
// thread that traps its own system calls (see rt_probe.h), with a busy pattern
// around them: sliding and accented notes, dense automation of every id with
// several points per queue (choices, switches, performance controls and bypass
// among them), tempo and transport changes, empty blocks, and restored states
// taken over mid-song, at several sample rates, block sizes and both sample sizes;
// with the sequencer playing (its settings automated, patterns arriving as
// messages, host loops reported as cycles) and its MIDI out and position taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/source/fstreamer.h"
#include "public.sdk/source/common/memorystream.h"
#include "tests/gates/rt_probe.h"
#include "host/hosted_plugin.h"
#include "pattern/pattern_codec.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using testhost::HostedPlugin;

constexpr int kParamIds = 85;
constexpr int kInputIds = 90;  // and the sequencer's settings, 85..89

struct Scenario {
    double sampleRate;
    int32 blockSize;
    int32 sampleSize;
    double seconds;
};

Pattern randomPattern(std::mt19937& rng) {
    Pattern p;
    p.length = 1 + static_cast<int>(rng() % 16);
    for (Step& s : p.steps) {
        s.key = static_cast<std::int8_t>(rng() % 13);
        s.octave = static_cast<std::int8_t>(static_cast<int>(rng() % 5) - 2);
        s.gate = static_cast<StepGate>(rng() % 3);
        s.accent = rng() % 3 == 0;
        s.slide = rng() % 3 == 0;
    }
    return p;
}

// A processor state stream (magic, version, count, doubles) of random values.
std::vector<std::uint8_t> randomState(std::mt19937& rng) {
    MemoryStream stream;
    IBStreamer out(&stream, kLittleEndian);
    out.writeInt32u(0x4F52564E);
    out.writeInt32u(1);
    out.writeInt32u(kParamIds);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (int id = 0; id < kParamIds; ++id) out.writeDouble(value(rng));
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.getData());
    std::vector<std::uint8_t> bytes(data, data + stream.getSize());
    if (rng() % 2 == 0) {
        // Half of them bring the sequencer's block: HOST mode and a bank of their own.
        SeqState seq;
        seq.settings = {0.5, value(rng), value(rng), value(rng), value(rng)};
        for (Pattern& p : seq.bank) p = randomPattern(rng);
        const auto block = encodeSeqBlock(seq);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
}

// Everything one scenario renders, decided on the audio thread between process
// calls; the calls themselves are the only guarded code.
class Song {
public:
    Song(const Scenario& sc, HostedPlugin& plugin, std::uint32_t seed)
        : sc_(sc), plugin_(plugin), rng_(seed) {
        for (int c = 0; c < 2; ++c) {
            out32_[c].assign(static_cast<std::size_t>(sc.blockSize), 0.0f);
            out64_[c].assign(static_cast<std::size_t>(sc.blockSize), 0.0);
            ch32_[c] = out32_[c].data();
            ch64_[c] = out64_[c].data();
        }
        for (int i = 0; i < 4; ++i) states_.push_back(randomState(rng_));
        bus_.numChannels = 2;
        if (sc.sampleSize == kSample64)
            bus_.channelBuffers64 = ch64_;
        else
            bus_.channelBuffers32 = ch32_;
        context_.sampleRate = sc.sampleRate;
        context_.tempo = 130.0;
        context_.timeSigNumerator = 4;
        context_.timeSigDenominator = 4;
    }

    // Renders the whole song on the calling thread; returns the guarded process calls.
    long play() {
        const auto total = static_cast<long>(sc_.seconds * sc_.sampleRate);
        long calls = 0;
        for (long done = 0; done < total; ++calls) {
            const int32 frames = nextBlockSize();
            prepareBlock(done, frames);
            ProcessData data;
            data.processMode = kRealtime;
            data.symbolicSampleSize = sc_.sampleSize;
            data.numSamples = frames;
            data.numInputs = 0;
            data.numOutputs = 1;
            data.outputs = &bus_;
            data.inputParameterChanges = &changes_;
            data.inputEvents = &events_;
            data.outputParameterChanges = &outChanges_;
            data.outputEvents = &outEvents_;
            data.processContext = withContext_ ? &context_ : nullptr;
            {
                rtprobe::Guard guard;
                plugin_.processor()->process(data);
            }
            changes_.clear();
            events_.clear();
            sequencerNotes_ += outEvents_.getEventCount();
            outChanges_.clear();
            outEvents_.clear();
            advanceTransport(frames);
            done += frames;
        }
        return calls;
    }

private:
    // Mostly full blocks; now and then a short one or an empty one (a host flushing changes).
    int32 nextBlockSize() {
        const int r = static_cast<int>(rng_() % 40);
        if (r == 0) return 0;
        if (r < 4) return 1 + static_cast<int32>(rng_() % static_cast<std::uint32_t>(sc_.blockSize));
        return sc_.blockSize;
    }

    void prepareBlock(long position, int32 frames) {
        const int32 span = std::max<int32>(frames, 1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);

        // Automation: a varying half of the ids every block, every id now and then,
        // several points per queue at ascending offsets (some at the same offset).
        const bool allIds = rng_() % 8 == 0;
        if (position == 0) changes_.addPoint(85, 0, 0.5);  // the song starts in HOST mode
        for (int id = 0; id < kInputIds; ++id) {
            if (!allIds && rng_() % 2 == 0) continue;
            if (id == 29 && rng_() % 16 != 0) continue;  // "All notes off": a rare event
            // The sequencer mostly in HOST mode, now and then in KEY mode or off.
            if (id == 85) {
                if (rng_() % 20 == 0) changes_.addPoint(85, 0, static_cast<double>(rng_() % 3) / 2.0);
                continue;
            }
            const int points = 1 + static_cast<int>(rng_() % 4);
            int32 offset = 0;
            for (int p = 0; p < points; ++p) {
                double v = unit(rng_);
                if (rng_() % 10 == 0) v = rng_() % 2 ? 0.0 : 1.0;
                if (rng_() % 500 == 0) v = std::numeric_limits<double>::quiet_NaN();
                changes_.addPoint(static_cast<ParamID>(id), offset, v);
                offset = std::min<int32>(span - 1, offset + static_cast<int32>(rng_() % static_cast<std::uint32_t>(span)));
            }
        }
        if (rng_() % 50 == 0) changes_.addPoint(4242, 0, 0.5);  // an id the plug-in does not have

        // An acid line of sixteenths: overlapping notes slide, loud ones accent.
        const long sixteenth = static_cast<long>(sc_.sampleRate * 60.0 / context_.tempo / 4.0);
        for (int32 s = 0; s < frames; ++s) {
            const long t = position + s;
            if (sixteenth <= 0 || t % sixteenth != 0) continue;
            const auto pitch = static_cast<int16>(30 + rng_() % 24);
            const float velocity = rng_() % 3 == 0 ? 1.0f : 0.55f;
            events_.add(testhost::noteOn(s, pitch, velocity));
            if (rng_() % 2 == 0 && lastPitch_ >= 0) events_.add(testhost::noteOff(s, static_cast<int16>(lastPitch_)));
            lastPitch_ = pitch;
        }
        if (frames == 0 && rng_() % 2 == 0) events_.add(testhost::noteOn(0, 48, 0.9f));
        if (rng_() % 60 == 0) {
            events_.add(testhost::noteOff(0, static_cast<int16>(std::max(lastPitch_, 0))));
            lastPitch_ = -1;
        }

        // An edited pattern, as the controller sends it.
        if (rng_() % 30 == 0) sendPattern(static_cast<int>(rng_() % 16), randomPattern(rng_));

        // A restored state, handed to the next process call to take over.
        if (rng_() % 100 == 0) {
            std::vector<std::uint8_t>& bytes = states_[rng_() % states_.size()];
            MemoryStream stream(bytes.data(), static_cast<TSize>(bytes.size()));
            plugin_.component()->setState(&stream);
        }
    }

    // Tempo changes, start and stop, loops back, unusable positions and blocks
    // without a context.
    void advanceTransport(int32 frames) {
        context_.projectTimeSamples += frames;
        context_.continousTimeSamples += frames;
        context_.projectTimeMusic += frames * context_.tempo / 60.0 / sc_.sampleRate;
        const int r = static_cast<int>(rng_() % 400);
        if (r == 0) context_.tempo = 60.0 + static_cast<double>(rng_() % 180);
        if (r == 1) context_.projectTimeMusic = 0.0;  // loop back
        if (r == 2) context_.projectTimeMusic = 1e12;  // beyond any usable song position
        if (r == 3) context_.projectTimeMusic = 4.0 * static_cast<double>(rng_() % 64);
        if (r < 8) playing_ = !playing_ || r < 4;
        if (r == 9) withContext_ = !withContext_;
        if (r == 10) cycle_ = !cycle_;
        context_.cycleStartMusic = 0.0;
        context_.cycleEndMusic = 4.0 * static_cast<double>(1 + rng_() % 4);
        context_.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                         (playing_ ? ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid : 0) |
                         (cycle_ ? ProcessContext::kCycleActive | ProcessContext::kCycleValid : 0);
    }

    void sendPattern(int index, const Pattern& pattern) {
        IHostApplication* app = nullptr;
        if (plugin_.hostContext()->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&app)) != kResultOk)
            return;
        TUID id;
        IMessage::iid.toTUID(id);
        void* obj = nullptr;
        if (app->createInstance(id, id, &obj) == kResultOk && obj) {
            auto* message = static_cast<IMessage*>(obj);
            message->setMessageID("Pattern");
            const PatternBytes bytes = encodePattern(pattern);
            message->getAttributes()->setInt("index", index);
            message->getAttributes()->setBinary("pattern", bytes.data(), static_cast<uint32>(bytes.size()));
            plugin_.componentConnection()->notify(message);
            message->release();
        }
        app->release();
    }

    Scenario sc_;
    HostedPlugin& plugin_;
    std::mt19937 rng_;
    testhost::ParameterChanges changes_{2 * kInputIds, 8 * kInputIds};
    testhost::EventList events_{4096};
    testhost::ParameterChanges outChanges_{8, 1024};
    testhost::EventList outEvents_{4096};
    bool cycle_ = false;
    long sequencerNotes_ = 0;

public:
    long sequencerNotes() const { return sequencerNotes_; }

private:
    ProcessContext context_{};
    bool playing_ = true;
    bool withContext_ = true;
    int lastPitch_ = -1;
    std::vector<std::vector<std::uint8_t>> states_;
    std::vector<float> out32_[2];
    std::vector<double> out64_[2];
    float* ch32_[2] = {};
    double* ch64_[2] = {};
    AudioBusBuffers bus_{};
};

TEST(RealtimeGate, ProcessNeverAllocatesLocksOrCallsTheSystem) {
    const Scenario scenarios[] = {
        {44100.0, 64, kSample32, 4.0},  {48000.0, 512, kSample64, 4.0},
        {48000.0, 1, kSample32, 0.5},   {96000.0, 128, kSample64, 3.0},
        {192000.0, 1024, kSample32, 2.0}, {8000.0, 4096, kSample64, 6.0},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(testing::Message() << sc.sampleRate << " Hz, blocks of " << sc.blockSize
                                        << (sc.sampleSize == kSample64 ? ", 64-bit" : ", 32-bit"));
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleRate = sc.sampleRate;
        setup.maxBlockSize = sc.blockSize;
        setup.sampleSize = sc.sampleSize;
        ASSERT_EQ(plugin.start(setup), kResultOk);

        const auto seed = static_cast<std::uint32_t>(sc.sampleRate) + static_cast<std::uint32_t>(sc.blockSize);
        Song song(sc, plugin, seed);
        long calls = 0;
        std::string error;
        rtprobe::resetCounts();
        ASSERT_TRUE(rtprobe::runOnAudioThread([&] { calls = song.play(); }, error)) << error;
        const rtprobe::Counts counts = rtprobe::counts();

        EXPECT_GT(calls, 0);
        EXPECT_GT(song.sequencerNotes(), 0);  // the sequencer did play
        EXPECT_TRUE(counts.clean()) << "seed " << seed << ", " << calls
                                    << " process calls: " << rtprobe::describe(counts);
        plugin.stop();
    }
}

}  // namespace
}  // namespace velk
