// What the sequencer adds to the default sound. Two processors play the same
// line, one in turn with the other, round after round: one with the sequencer in
// HOST mode playing factory pattern 12, the other with it OFF and fed the first
// one's MIDI out as host notes, so the voice does the same work in both and the
// difference is the sequencer's own (its player, the note hand-over, the MIDI out
// and position writes). Counters: each side's median ns per sample over the
// rounds, the added ns per sample and percent, and the spread of each side
// (fastest to slowest round), which the difference has to stand out of.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "dsp/synth_engine.h"
#include "frame/params.h"
#include "processor/processor_core.h"

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A host's event list of fixed capacity: nothing allocates while the rounds run.
class Events final : public IEventList {
public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getEventCount() override { return count; }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override {
        if (index < 0 || index >= count) return kResultFalse;
        e = events[static_cast<std::size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override {
        if (count >= static_cast<int32>(events.size())) return kResultFalse;
        events[static_cast<std::size_t>(count++)] = e;
        return kResultOk;
    }
    void clear() { count = 0; }

private:
    std::array<Event, 64> events{};
    int32 count = 0;
};

class Queue final : public IParamValueQueue {
public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }
    tresult PLUGIN_API getPoint(int32 i, int32& offset, ParamValue& v) override {
        if (i < 0 || i >= count) return kResultFalse;
        offset = offsets[static_cast<std::size_t>(i)];
        v = values[static_cast<std::size_t>(i)];
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 offset, ParamValue v, int32& index) override {
        if (count >= 32) return kResultFalse;
        offsets[static_cast<std::size_t>(count)] = offset;
        values[static_cast<std::size_t>(count)] = v;
        index = count++;
        return kResultOk;
    }
    ParamID id = 0;
    int32 count = 0;

private:
    std::array<int32, 32> offsets{};
    std::array<double, 32> values{};
};

// Output changes: the sequencer's position, one queue.
class Changes final : public IParameterChanges {
public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return used ? 1 : 0; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 i) override { return i == 0 && used ? &queue : nullptr; }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override {
        if (!used) {
            used = true;
            queue.id = id;
            queue.count = 0;
        }
        index = 0;
        return queue.id == id ? &queue : nullptr;
    }
    void clear() { used = false; }

private:
    Queue queue;
    bool used = false;
};
#pragma GCC diagnostic pop

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kBlocksPerRound = 400;  // about 4 s of audio
constexpr int kRounds = 15;

struct Player {
    std::unique_ptr<ProcessorCore<SynthEngine>> core = std::make_unique<ProcessorCore<SynthEngine>>();
    Events in;
    Events out;
    Changes outChanges;
    std::array<double, kBlock> left{}, right{};
    double* channels[2] = {left.data(), right.data()};
    AudioBusBuffers bus{};
    ProcessContext context{};
    ProcessData data{};

    explicit Player(bool sequencer) {
        core->engine.prepare(kRate);
        core->reset();
        if (sequencer) {
            core->parameter(kSeqMode, 0.5);
            core->parameter(kSeqPattern, 11.0 / 15.0);
        }
        bus.numChannels = 2;
        bus.channelBuffers64 = channels;
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
        context.tempo = 130.0;
        context.sampleRate = kRate;
        data.symbolicSampleSize = kSample64;
        data.numSamples = kBlock;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputEvents = &in;
        data.outputEvents = &out;
        data.outputParameterChanges = &outChanges;
        data.processContext = &context;
    }
    void block() {
        core->process(data);
        context.projectTimeMusic += kBlock * context.tempo / 60.0 / kRate;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SequencerAddsToTheDefaultSound(benchmark::State& state) {
    // The line once, as the sequencer plays it: the OFF side's host notes.
    std::vector<std::vector<Event>> line(kBlocksPerRound);
    {
        Player recorder(true);
        for (auto& blockEvents : line) {
            recorder.block();
            for (int32 i = 0; i < recorder.out.getEventCount(); ++i) {
                Event e{};
                recorder.out.getEvent(i, e);
                blockEvents.push_back(e);
            }
            recorder.out.clear();
            recorder.outChanges.clear();
        }
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> withSeq, without;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (bool sequencer : {round % 2 == 0, round % 2 != 0}) {
                Player p(sequencer);
                const auto start = Clock::now();
                for (int b = 0; b < kBlocksPerRound; ++b) {
                    if (!sequencer)
                        for (Event e : line[static_cast<std::size_t>(b)]) p.in.addEvent(e);
                    p.block();
                    p.in.clear();
                    p.out.clear();
                    p.outChanges.clear();
                }
                const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                                  (static_cast<double>(kBlocksPerRound) * kBlock);
                (sequencer ? withSeq : without).push_back(ns);
                benchmark::DoNotOptimize(p.left);
            }
        }
    }
    const double on = median(withSeq), off = median(without);
    state.counters["seq_ns_per_sample"] = on;
    state.counters["off_ns_per_sample"] = off;
    state.counters["added_ns_per_sample"] = on - off;
    state.counters["added_pct"] = (on - off) / off * 100.0;
    state.counters["seq_spread_ns"] = *std::max_element(withSeq.begin(), withSeq.end()) -
                                      *std::min_element(withSeq.begin(), withSeq.end());
    state.counters["off_spread_ns"] = *std::max_element(without.begin(), without.end()) -
                                      *std::min_element(without.begin(), without.end());
}
BENCHMARK(BM_SequencerAddsToTheDefaultSound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk
