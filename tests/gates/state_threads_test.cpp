// The processor's state calls against its audio thread, as hosts make them: one
// thread saves and restores the state at any moment while another runs process
// with parameter automation, and two threads restore states at once while the
// audio thread takes them. Built under ThreadSanitizer by scripts/gates.sh, where
// any unsynchronised access fails the run; in every build each state the engine
// receives must be one of those restored, whole.

#include "processor/processor.h"
#include "processor/processor_core.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/params.h"
#include "frame/processor_state.h"
#include "public.sdk/source/common/memorystream.h"

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Fixed-capacity host-side parameter changes: one queue per id, a few points each.
// The SDK's interfaces have no virtual destructor; these objects are never
// deleted through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Queue final : public IParamValueQueue {
public:
    ParamID id = 0;
    int32 count = 0;
    std::array<std::pair<int32, ParamValue>, 4> points{};

    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
        if (index < 0 || index >= count) return kResultFalse;
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Changes final : public IParameterChanges {
public:
    std::array<Queue, 8> queues{};
    int32 count = 0;

    int32 PLUGIN_API getParameterCount() override { return count; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index >= 0 && index < count ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};
#pragma GCC diagnostic pop

std::vector<std::uint8_t> stateBytes(const Sound& values) {
    MemoryStream stream;
    EXPECT_EQ(writeProcessorState(&stream, values), kResultOk);
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.getData());
    return {data, data + stream.getSize()};
}

// A sound whose every restorable id carries its own recognisable value.
Sound patternSound(int round) {
    Sound s = defaultNormalizedSound();
    for (int id = 0; id < kParamCount; ++id)
        if (id < kPitchBend || id > kAllNotesOff)
            s[static_cast<std::size_t>(id)] = static_cast<double>((id * 7 + round) % 100) / 100.0;
    return s;
}

TEST(StateThreads, SetAndGetStateWhileProcessing) {
    constexpr int kBlock = 64;
    constexpr int kRounds = 300;

    Processor processor;
    ASSERT_EQ(processor.initialize(nullptr), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, kBlock, 48000.0};
    ASSERT_EQ(processor.setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor.setActive(true), kResultOk);
    ASSERT_EQ(processor.setProcessing(true), kResultOk);

    std::vector<std::vector<std::uint8_t>> states;
    for (int r = 0; r < kRounds; ++r) states.push_back(stateBytes(patternSound(r)));

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::array<float, kBlock> left{};
        std::array<float, kBlock> right{};
        float* channels[2] = {left.data(), right.data()};
        AudioBusBuffers bus{};
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        Changes changes;
        ProcessContext context{};
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kBlock;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
        for (int b = 0; !done.load(); ++b) {
            // Automation of a few sound ids, which also writes the received values.
            changes.count = 3;
            for (int q = 0; q < changes.count; ++q) {
                Queue& queue = changes.queues[static_cast<std::size_t>(q)];
                queue.id = static_cast<ParamID>((b + q * 11) % kPitchBend);
                queue.count = 2;
                queue.points[0] = {0, (b % 10) / 10.0};
                queue.points[1] = {kBlock / 2, ((b + 5) % 10) / 10.0};
            }
            context.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid |
                            ((b / 50) % 2 ? ProcessContext::kPlaying : 0);
            context.tempo = 120.0;
            context.projectTimeMusic = b * 0.1;
            processor.process(data);
            blocks.fetch_add(1);
        }
    });

    // Until both sides have done plenty, whichever is faster.
    for (int r = 0; r < kRounds || blocks.load() < 400; ++r) {
        std::vector<std::uint8_t> bytes = states[static_cast<std::size_t>(r % kRounds)];
        MemoryStream in(bytes.data(), static_cast<TSize>(bytes.size()));
        EXPECT_EQ(processor.setState(&in), kResultOk);
        MemoryStream out;
        EXPECT_EQ(processor.getState(&out), kResultOk);
        EXPECT_EQ(out.getSize(), 692 + static_cast<int64>(kSeqBlockBytes));  // the values, then the sequencer block
    }
    done = true;
    audio.join();
    EXPECT_GE(blocks.load(), 400);

    processor.setProcessing(false);
    processor.setActive(false);
    processor.terminate();
}


// Stands in for SynthEngine: after each hand-over (which ends the notes, so
// allNotesOff marks it) the first rendered sample checks that the targets are
// one of the two restored states, not a mix of both.
struct StateCheckingEngine {
    Sound targets = defaultNormalizedSound();
    double tempo = 130.0;
    double sampleRate = 48000.0;
    BeatClock clock;
    const Sound* states[2] = {nullptr, nullptr};
    bool handedOver = false;
    long handOvers = 0;
    long mixed = 0;
    std::string firstMix;

    void reset() {}
    void noteOn(int, int, double) noexcept {}
    void noteOff(int, int) noexcept {}
    void setSustain(double) noexcept {}
    void allNotesOff() noexcept { handedOver = true; }
    void renderBlock(double* left, double* right, int count) noexcept {
        if (handedOver) {
            handedOver = false;
            ++handOvers;
            if (targets != *states[0] && targets != *states[1] && ++mixed == 1) {
                for (int id = 0; id < kParamCount; ++id)
                    firstMix += targets[static_cast<std::size_t>(id)] == (*states[0])[static_cast<std::size_t>(id)] ? 'A' : 'B';
            }
        }
        for (int i = 0; i < count; ++i) left[i] = right[i] = 0.0;
    }
};

// Every value of A differs from B's, so any mix of the two shows.
Sound stateOf(bool b) {
    Sound s{};
    for (int id = 0; id < kParamCount; ++id)
        s[static_cast<std::size_t>(id)] = (b ? 100.0 + id : 1.0 + id) / 200.0;
    return s;
}

TEST(StateThreads, TwoWritersNeverHandTheEngineAMixOfStates) {
    constexpr int kBlocks = 20000;
    const Sound a = stateOf(false), b = stateOf(true);
    ProcessorCore<StateCheckingEngine> core;
    core.engine.states[0] = &a;
    core.engine.states[1] = &b;

    std::atomic<bool> done{false};
    auto writer = [&](bool startWithB) {
        for (bool next = startWithB; !done.load(std::memory_order_relaxed); next = !next)
            core.storeState(next ? b : a);
    };
    std::thread first(writer, false);
    std::thread second(writer, true);
    ProcessData data{};
    data.numSamples = 4;
    // Under load (sanitizers, a busy machine) the writers may get little time: go on
    // past kBlocks until enough hand-overs were seen, within a generous bound.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int block = 0; block < kBlocks || (core.engine.handOvers <= 200 && std::chrono::steady_clock::now() < giveUp);
         ++block) {
        core.process(data);
        if (block % 64 == 0)
            std::this_thread::yield();
    }
    done = true;
    first.join();
    second.join();

    EXPECT_GT(core.engine.handOvers, 100);
    EXPECT_EQ(core.engine.mixed, 0) << "of " << core.engine.handOvers << " hand-overs; the first, by id: "
                                    << core.engine.firstMix;
}

// A pattern whose every step and length follow from one number, so any mix of two
// of them shows.
Pattern sentPattern(int writer, int version) {
    const int n = (writer * 1000 + version) % (13 * 5 * 2);
    Pattern p;
    const Step step{static_cast<std::int8_t>(n % 13), static_cast<std::int8_t>((n / 13) % 5 - 2),
                    (n / 65) % 2 ? StepGate::note : StepGate::tie, writer == 1, writer == 0};
    p.steps.fill(step);
    p.length = 1 + (n % 16);
    return p;
}

bool wasSent(const Pattern& p) {
    const Step& s = p.steps[0];
    for (const Step& t : p.steps)
        if (!(t == s)) return false;
    if (s.slide == s.accent) return false;  // each writer sets one of the two
    const int n = s.key + 13 * (s.octave + 2) + 65 * (s.gate == StepGate::note ? 1 : 0);
    return p.length == 1 + (n % 16);
}

TEST(StateThreads, TwoPatternWritersNeverHandThePlayerAMixOfPatterns) {
    ProcessorCore<StateCheckingEngine> core;
    const Sound a = stateOf(false);
    core.engine.states[0] = core.engine.states[1] = &a;
    core.parameter(kSeqMode, 0.5);  // HOST, and the transport runs below
    std::atomic<bool> done{false};
    std::atomic<long> sent{0};
    auto writer = [&](int w) {
        for (int version = 0; !done.load(std::memory_order_relaxed); ++version) {
            core.patterns.storePattern(version % kBankPatterns, sentPattern(w, version));
            sent.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    context.tempo = 174.0;
    ProcessData data{};
    data.numSamples = 32;
    data.processContext = &context;
    long mixed = 0, checked = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two writers at full speed leave the audio thread few moments without one at
    // work: go on until it has taken enough, within the bound.
    for (int block = 0;
         block < 20000 || ((sent.load() < 20000 || checked <= 1000) && std::chrono::steady_clock::now() < giveUp);
         ++block) {
        core.process(data);
        context.projectTimeMusic += 32 * 174.0 / 60.0 / 48000.0;
        for (int i = 0; i < kBankPatterns; ++i) {
            const Pattern& p = core.sequencer.bank()[static_cast<std::size_t>(i)];
            if (p == factoryBank()[static_cast<std::size_t>(i)]) continue;  // not written yet
            ++checked;
            if (!wasSent(p)) ++mixed;
        }
        if (block % 64 == 0) std::this_thread::yield();
    }
    done = true;
    first.join();
    second.join();
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(mixed, 0) << "of " << checked << " patterns played";
}

// A restored sequencer block whose settings and bank both follow from `b`.
SeqState seqStateOf(bool b) {
    SeqState s;
    s.settings = b ? SeqSettings{0.5, 1.0, 1.0, 1.0, 1.0} : SeqSettings{1.0, 0.0, 0.0, 0.0, 0.0};
    for (Pattern& p : s.bank) p.length = b ? 3 : 5;
    return s;
}

TEST(StateThreads, TwoStateWritersNeverSaveTheSettingsOfOneWithTheBankOfTheOther) {
    ProcessorCore<StateCheckingEngine> core;
    const SeqState a = seqStateOf(false), b = seqStateOf(true);
    std::atomic<bool> done{false};
    auto writer = [&](bool startWithB) {
        for (bool next = startWithB; !done.load(std::memory_order_relaxed); next = !next)
            core.storeSequencer(next ? b : a);
    };
    std::thread first(writer, false);
    std::thread second(writer, true);
    long saved = 0, mixed = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 20000 || (saved < 20000 && std::chrono::steady_clock::now() < giveUp); ++i) {
        const SeqState s = core.sequencerState();
        if (s.bank == factoryBank()) continue;  // before the first restore
        ++saved;
        if (!(s.settings == a.settings && s.bank == a.bank) && !(s.settings == b.settings && s.bank == b.bank))
            ++mixed;
    }
    done = true;
    first.join();
    second.join();
    EXPECT_GT(saved, 1000);
    EXPECT_EQ(mixed, 0) << "of " << saved << " saved";
}

}  // namespace
}  // namespace velk
