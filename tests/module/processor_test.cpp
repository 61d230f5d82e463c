// The audio processor as a host sees it through the loaded bundle: its buses and
// the arrangements it accepts, sample sizes and rates, the tail, the state bytes
// and their hand-over to the audio thread, and sample-accurate events.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "frame/params.h"  // the table only (header data), for the expected defaults
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "host/hosted_plugin.h"
#include "tests/processor/fake_host.h"  // the block's changes, with a call between two points

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = std::vector<std::uint8_t>;

std::u16string text16(const char16* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// The table's normalized default, by its closed form.
double expectedDefault(int id) {
    const ParamSpec& p = soundParams[static_cast<std::size_t>(id)];
    return p.logarithmic ? std::log(p.defaultPlain / p.minPlain) / std::log(p.maxPlain / p.minPlain)
                         : (p.defaultPlain - p.minPlain) / (p.maxPlain - p.minPlain);
}

void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The bits go in unrounded, lowest byte first, so a value can be compared with EXPECT_EQ after the
// round trip. 0.25 is six zero bytes, then D0 and 3F.
void putDouble(Bytes& b, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
// The inverse of putDouble. The byte is widened to 64 bits before the shift, because shifts of up
// to 56 places do not fit an int. The eight bytes from offset on must exist.
double doubleAt(const Bytes& b, std::size_t offset) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t(b[offset + static_cast<std::size_t>(i)]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
// Values start after the 12-byte header, eight bytes per id: id 84 lies at 12 + 672 = 684 and ends
// at 692, where the sequencer's block begins.
double valueOf(const Bytes& state, int id) { return doubleAt(state, 12 + 8 * static_cast<std::size_t>(id)); }

// The count is written as given and not taken from values, and no sequencer block is added, so a
// full state has 692 bytes where the processor itself writes 1788.
Bytes state(std::uint32_t magic, std::uint32_t version, std::uint32_t count, const std::vector<double>& values) {
    Bytes b;
    put32(b, magic);
    put32(b, version);
    put32(b, count);
    for (double v : values) putDouble(b, v);
    return b;
}
constexpr std::uint32_t kMagic = 0x4F52564E;

// The range is half open: to itself is left out, and it is cut to the length of v. An empty range
// gives 0.
double peak(const std::vector<double>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    double m = 0.0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

TEST(ProcessorModule, BusesAreMidiInAStereoOutputAndTheSequencersMidiOut) {
    HostedPlugin plugin;
    IComponent* comp = plugin.component();
    EXPECT_EQ(comp->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(comp->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(comp->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(comp->getBusCount(kEvent, kOutput), 1);

    BusInfo info{};
    ASSERT_EQ(comp->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    EXPECT_EQ(text16(info.name), u"MIDI In");
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
    ASSERT_EQ(comp->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(text16(info.name), u"Stereo Out");
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
    EXPECT_NE(comp->getBusInfo(kAudio, kInput, 0, info), kResultTrue);
    ASSERT_EQ(comp->getBusInfo(kEvent, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(text16(info.name), u"MIDI Out");
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));

    SpeakerArrangement arr = 0;
    ASSERT_EQ(plugin.processor()->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
    EXPECT_NE(plugin.processor()->getBusArrangement(kInput, 0, arr), kResultTrue);
}

TEST(ProcessorModule, AcceptsOnlyNoInputsAndOneStereoOutput) {
    struct Row {
        const char* name;
        std::vector<SpeakerArrangement> ins, outs;
        tresult want;
    };
    const Row rows[] = {
        {"stereo out", {}, {SpeakerArr::kStereo}, kResultTrue},
        {"mono out", {}, {SpeakerArr::kMono}, kResultFalse},
        {"5.1 out", {}, {SpeakerArr::k51}, kResultFalse},
        {"stereo in", {SpeakerArr::kStereo}, {SpeakerArr::kStereo}, kResultFalse},
        {"no outputs", {}, {}, kResultFalse},
        {"two outputs", {}, {SpeakerArr::kStereo, SpeakerArr::kStereo}, kResultFalse},
    };
    HostedPlugin plugin;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // setBusArrangements takes pointers to non-const arrays, so the call gets copies and the
        // table stays constant.
        std::vector<SpeakerArrangement> ins = r.ins, outs = r.outs;
        EXPECT_EQ(plugin.processor()->setBusArrangements(ins.data(), int32(ins.size()), outs.data(),
                                                         int32(outs.size())),
                  r.want);
        SpeakerArrangement arr = 0;
        ASSERT_EQ(plugin.processor()->getBusArrangement(kOutput, 0, arr), kResultTrue);
        EXPECT_EQ(arr, SpeakerArr::kStereo);  // a refusal never changes the bus
    }
}

TEST(ProcessorModule, SampleSizesLatencyAndContextRequirements) {
    HostedPlugin plugin;
    IAudioProcessor* proc = plugin.processor();
    EXPECT_EQ(proc->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(proc->canProcessSampleSize(kSample64), kResultTrue);
    // kSample32 is 0 and kSample64 is 1, so 2 and -1 are the neighbours on both sides.
    EXPECT_EQ(proc->canProcessSampleSize(2), kResultFalse);
    EXPECT_EQ(proc->canProcessSampleSize(-1), kResultFalse);
    EXPECT_EQ(proc->getLatencySamples(), 0u);

    IProcessContextRequirements* req = nullptr;
    ASSERT_EQ(proc->queryInterface(IProcessContextRequirements::iid, reinterpret_cast<void**>(&req)),
              kResultOk);
    // project time in quarter notes (1 << 2), the cycle (1 << 4, for the sequencer),
    // tempo (1 << 6), transport state (1 << 10)
    EXPECT_EQ(req->getProcessContextRequirements(), 4u + 16u + 64u + 1024u);
    req->release();
}

TEST(ProcessorModule, SetupProcessingChecksTheRateAndSampleSize) {
    struct Row {
        double rate;
        int32 sampleSize;
        tresult want;
        uint32 wantTail;  // rate * 600 after the call; 44100 * 600 when nothing changed
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 8000 and 384000 are accepted, 7999 and 384001 refused, so both limits belong to the range.
    // The last row has a good rate, so its kResultFalse comes from the sample size.
    const Row rows[] = {
        {7999.0, kSample32, kInvalidArgument, 26460000u},
        {8000.0, kSample32, kResultOk, 4800000u},
        {96000.0, kSample64, kResultOk, 57600000u},
        {384000.0, kSample32, kResultOk, 230400000u},
        {384001.0, kSample32, kInvalidArgument, 26460000u},
        {nan, kSample32, kInvalidArgument, 26460000u},
        {inf, kSample32, kInvalidArgument, 26460000u},
        {-48000.0, kSample32, kInvalidArgument, 26460000u},
        {96000.0, 2, kResultFalse, 26460000u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        HostedPlugin plugin;
        IAudioProcessor* proc = plugin.processor();
        EXPECT_EQ(proc->getTailSamples(), 28800000u);  // 48000 * 600 from construction
        // A valid setup at 44100 comes first. It differs from the 48000 of a new processor, so
        // after a refusal the tail of 44100 * 600 = 26460000 shows that the last good rate was
        // kept and not replaced by the initial one.
        ProcessSetup first{kRealtime, kSample32, 512, 44100.0};
        ASSERT_EQ(proc->setupProcessing(first), kResultOk);
        ProcessSetup setup{kRealtime, r.sampleSize, 512, r.rate};
        EXPECT_EQ(proc->setupProcessing(setup), r.want);
        EXPECT_EQ(proc->getTailSamples(), r.wantTail);
    }
}

TEST(ProcessorModule, StateBytesOfANewProcessorAreTheDefaults) {
    HostedPlugin plugin;
    const Bytes bytes = plugin.processorState();
    // 12 + 85 * 8, then the sequencer's block: "ORVS", version 1, 1080 payload bytes.
    ASSERT_EQ(bytes.size(), 692u + 1096u);
    const Bytes header = {0x4E, 0x56, 0x52, 0x4F, 1, 0, 0, 0, 85, 0, 0, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    // The last four bytes are the payload length, 0x0438 = 1080. The block is 1096 bytes long: 12
    // of header, 1080 of payload and 4 more.
    const Bytes block = {0x4F, 0x52, 0x56, 0x53, 1, 0, 0, 0, 0x38, 0x04, 0, 0};
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 692));
    for (int id = 0; id < kParamCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_NEAR(valueOf(bytes, id), expectedDefault(id), 1e-15);
    }
}

TEST(ProcessorModule, StateCarriesWhatTheProcessorReceived) {
    HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    // 0.25 and 0.875 are exact in binary, so the state must give them back bit for bit. No
    // setState is involved: values that arrive as automation have to show in the saved state once
    // the block is done.
    plugin.render(64, {}, {{kCutoff, 3, 0.25}, {kPitchBend, 0, 0.875}, {kGlide, 10, 1.5}, {kGlide, 70, 0.0}});
    const Bytes bytes = plugin.processorState();
    EXPECT_EQ(valueOf(bytes, kCutoff), 0.25);
    EXPECT_EQ(valueOf(bytes, kPitchBend), 0.875);  // performance controls as they last arrived
    // Clamped on arrival, then the point at 70, past the block, applied at its last sample.
    EXPECT_EQ(valueOf(bytes, kGlide), 0.0);
}

TEST(ProcessorModule, SetStateAcceptsGoodStreamsAndRefusesBadOnes) {
    std::vector<double> values(85);
    // Steps of 1/128 are exact in binary, and all 85 stay within 0..1: the last is 84 / 128 =
    // 0.65625. No two ids share a value, so a shifted read would show.
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = static_cast<double>(j) / 128.0;
    std::vector<double> withNan = values;
    withNan[40] = std::numeric_limits<double>::quiet_NaN();
    Bytes truncated = state(kMagic, 1, 85, values);
    // 500 of 692 bytes leave (500 - 12) / 8 = 61 whole values, though the header still announces
    // 85.
    truncated.resize(500);

    HostedPlugin plugin;
    const Bytes before = plugin.processorState();
    struct Row {
        const char* name;
        Bytes bytes;
    };
    const Row refused[] = {
        {"version 2", state(kMagic, 2, 85, values)},
        {"bad magic", state(0x4E56524F, 1, 85, values)},
        {"count 86", state(kMagic, 1, 86, std::vector<double>(86, 0.5))},
        {"NaN", state(kMagic, 1, 85, withNan)},
        {"truncated", truncated},
        {"empty", {}},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(plugin.setProcessorState(r.bytes), kResultFalse);
        // The full state is compared, sequencer block included, so a refused stream may not leave
        // behind the values that were read before its fault was met.
        EXPECT_EQ(plugin.processorState(), before);
    }

    ASSERT_EQ(plugin.setProcessorState(state(kMagic, 1, 85, values)), kResultOk);
    const Bytes after = plugin.processorState();
    for (int id = 0; id < kParamCount; ++id) {
        SCOPED_TRACE(id);
        // Pitch bend up to All Notes Off come back at their defaults, even though the stream held
        // other values for them. A saved state does contain their live values, so these ids are
        // written but not restored.
        const bool performance = id >= kPitchBend && id <= kAllNotesOff;
        EXPECT_EQ(valueOf(after, id), performance ? expectedDefault(id) : id / 128.0);
    }

    // A short state is valid. 1.5 and -0.25 are clamped to 1 and 0, and Cutoff, which the two
    // values do not reach, goes to its default and does not keep the kCutoff / 128 of the state
    // before.
    ASSERT_EQ(plugin.setProcessorState(state(kMagic, 1, 2, {1.5, -0.25})), kResultOk);
    const Bytes partial = plugin.processorState();
    EXPECT_EQ(valueOf(partial, 0), 1.0);
    EXPECT_EQ(valueOf(partial, 1), 0.0);
    EXPECT_NEAR(valueOf(partial, kCutoff), expectedDefault(kCutoff), 1e-15);
}

// A held note keeps sounding; each of these releases it. Delay and reverb are off,
// so once the 55 ms release is over the output is close to silence.
TEST(ProcessorModule, StateHandOverTransportStopAndAllNotesOffReleaseAHeldNote) {
    enum class Release { none, setState, transportStop, allNotesOff, stopProcessing };
    struct Row {
        const char* name;
        Release release;
    };
    std::vector<double> quiet(85);
    for (int id = 0; id < kParamCount; ++id) quiet[static_cast<std::size_t>(id)] = expectedDefault(id);
    quiet[kDelayMix] = 0.0;
    quiet[kReverbMix] = 0.0;
    const Bytes quietState = state(kMagic, 1, 85, quiet);

    // The first row is the control: it does nothing and must still sound at the end, which shows
    // that the silence in the other rows comes from the release and not from the note dying away
    // by itself.
    for (Row r : {Row{"held", Release::none}, Row{"setState", Release::setState},
                  Row{"transport stop", Release::transportStop}, Row{"all notes off", Release::allNotesOff},
                  Row{"setProcessing(false)", Release::stopProcessing}}) {
        SCOPED_TRACE(r.name);
        HostedPlugin plugin;
        ASSERT_EQ(plugin.setProcessorState(quietState), kResultOk);
        ASSERT_EQ(plugin.start(), kResultOk);
        ProcessContext playing{};
        playing.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
        playing.tempo = 120.0;
        const StereoBuffer held = plugin.render(9600, {noteOn(0, 45, 0.9f)}, {}, &playing);
        // Checked in the second half of the 9600 samples, so the note is known to be held when the
        // release comes.
        ASSERT_GT(peak(held.left, 4800), 0.01);

        ProcessContext context = playing;
        std::vector<ParamChange> changes;
        // Each release acts before the next render or at its first sample. The setState row hands
        // over the same state as before the start, so it is the restore itself, not a changed
        // sound, that releases the note.
        switch (r.release) {
            case Release::none: break;
            case Release::setState: ASSERT_EQ(plugin.setProcessorState(quietState), kResultOk); break;
            case Release::transportStop: context.state &= ~ProcessContext::kPlaying; break;
            case Release::allNotesOff: changes.push_back({kAllNotesOff, 0, 1.0}); break;
            case Release::stopProcessing:
                plugin.stop();
                ASSERT_EQ(plugin.start(), kResultOk);
                break;
        }
        const StereoBuffer after = plugin.render(48000, {}, changes, &context);
        const double tail = peak(after.left, 38400);  // the last 0.2 s of a second
        if (r.release == Release::none)
            EXPECT_GT(tail, 0.01);
        else
            EXPECT_LT(tail, 1e-4);
    }
}

// Equality is exact, without a tolerance, so smoothing, envelopes and effects may not depend on
// where a block ends. Events and changes sit at offsets such as 333, 700 and 2501, which fall at
// different places in blocks of 512, 37 and 1 sample.
TEST(ProcessorModule, BlockSizeDoesNotChangeTheSound) {
    const std::vector<Event> events = {noteOn(-5, 40, 1.0f), noteOn(333, 47, 0.5f), noteOff(1000, 47),
                                       noteOff(2500, 40), noteOn(2501, 52)};
    const std::vector<ParamChange> changes = {{kCutoff, 0, 0.2},   {kCutoff, 700, 0.9}, {kResonance, 5, 0.1},
                                              {kMorph, 1500, 0.6}, {kSlideMode, 0, 1.0}, {kDelayMix, 2000, 0.5}};
    StereoBuffer reference;
    for (int32 block : {4096, 512, 37, 1}) {
        SCOPED_TRACE(block);
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.maxBlockSize = block;
        ASSERT_EQ(plugin.start(setup), kResultOk);
        StereoBuffer out = plugin.render(4096, events, changes);
        // The first run, in a single block of 4096, is the reference. It has to be audible, or the
        // other runs could match it with silence.
        if (reference.size() == 0) {
            reference = out;
            ASSERT_GT(peak(out.left), 0.01);
            continue;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out.left[i], reference.left[i]) << "sample " << i;
            ASSERT_EQ(out.right[i], reference.right[i]) << "sample " << i;
        }
    }
}

TEST(ProcessorModule, NoteSoundsFromItsSampleAndAnEmptyBlockRegistersIt) {
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 256;
    HostedPlugin late;
    ASSERT_EQ(late.start(setup), kResultOk);
    late.inputEvents().add(noteOn(100, 45));
    ASSERT_EQ(late.processBlock(256), kResultOk);
    // Exactly zero, not just quiet: nothing was played before, so any sound ahead of sample 100
    // would be the note arriving early.
    EXPECT_EQ(peak(late.lastBlock().left, 0, 100), 0.0);
    EXPECT_GT(peak(late.lastBlock().left, 100), 0.0);

    // A note in an empty block (the offset of a flush does not matter) sounds
    // exactly like one at offset 0 of the next block.
    HostedPlugin atZero;
    HostedPlugin flushed;
    ASSERT_EQ(atZero.start(setup), kResultOk);
    ASSERT_EQ(flushed.start(setup), kResultOk);
    atZero.inputEvents().add(noteOn(0, 45));
    ASSERT_EQ(atZero.processBlock(256), kResultOk);
    flushed.inputEvents().add(noteOn(100, 45));
    // A block of 0 samples renders nothing but must take the note in. If the offset of 100 were
    // kept, the sound would start at sample 100 of the next block and differ from atZero.
    ASSERT_EQ(flushed.processBlock(0), kResultOk);
    ASSERT_EQ(flushed.processBlock(256), kResultOk);
    ASSERT_GT(peak(atZero.lastBlock().left), 0.0);
    EXPECT_EQ(flushed.lastBlock().left, atZero.lastBlock().left);
    EXPECT_EQ(flushed.lastBlock().right, atZero.lastBlock().right);
}

TEST(ProcessorModule, BothSampleSizesCarryTheSameSignal) {
    StereoBuffer out[2];
    for (int32 size : {int32(kSample32), int32(kSample64)}) {
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleSize = size;
        ASSERT_EQ(plugin.start(setup), kResultOk);
        // The sample size is the index as well: kSample32 is 0, kSample64 is 1.
        out[size] = plugin.render(2048, {noteOn(0, 38, 1.0f)});
    }
    ASSERT_GT(peak(out[kSample64].left), 0.01);
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        // The buffer holds doubles in both cases. Rounding the 64-bit signal to float must give
        // the 32-bit one exactly, so the two runs may differ just in that last conversion.
        ASSERT_EQ(out[kSample32].left[i], static_cast<double>(static_cast<float>(out[kSample64].left[i]))) << i;
        ASSERT_EQ(out[kSample32].right[i], static_cast<double>(static_cast<float>(out[kSample64].right[i]))) << i;
    }
}

// States arriving from another thread while the audio thread renders: every block
// stays finite and the last state stored is the one the processor keeps.
TEST(ProcessorModule, SetStateFromAnotherThreadWhileProcessing) {
    std::vector<double> a(85, 0.25), b(85, 0.75);
    const Bytes stateA = state(kMagic, 1, 85, a), stateB = state(kMagic, 1, 85, b);
    HostedPlugin plugin;
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 64;
    ASSERT_EQ(plugin.start(setup), kResultOk);
    plugin.inputEvents().add(noteOn(0, 45));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even turns send stateA, odd ones stateB. The last turn is 399, so stateB with its 0.75
        // is stored last.
        for (int i = 0; i < 400; ++i) plugin.setProcessorState(i % 2 ? stateB : stateA);
        done = true;
    });
    bool finite = true;
    int blocks = 0;
    // At least ten blocks run, even when the writer is done before the first one.
    while (!done || blocks < 10) {
        plugin.processBlock(64);
        // Results are gathered in one flag and checked after the join: a failing ASSERT in this
        // loop would return with the thread still joinable, and its destructor would end the
        // program.
        for (double v : plugin.lastBlock().left) finite = finite && std::isfinite(v);
        ++blocks;
    }
    writer.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(valueOf(plugin.processorState(), kCutoff), 0.75);
}

// A state restored while the audio thread is between two automation points of
// "Cutoff": the engine plays the second point for the rest of that block and the
// restored state from the next block on, so a state saved in between holds the
// restored value, not the point's. And it holds what is heard: a fresh processor
// given that saved state plays a later note as this one does, within what the 8 ms
// smoothing leaves of the glide after 0.2 s.
TEST(ProcessorModule, StateSetBetweenTwoAutomationPointsIsWhatTheNextGetStateHolds) {
    std::vector<double> values(85);
    for (int id = 0; id < kParamCount; ++id) values[static_cast<std::size_t>(id)] = expectedDefault(id);
    values[kCutoff] = 0.7;
    values[kReverbMix] = 0.0;
    // The performance controls are at their defaults here, so restoring them changes nothing and
    // the saved bytes can be compared with these directly.
    const Bytes restored = state(kMagic, 1, 85, values);
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 64;

    HostedPlugin played;
    ASSERT_EQ(played.start(setup), kResultOk);
    velk::testing::FakeChanges changes;
    // The callback runs just before the point with index 1 is read, that is after 0.2 at sample 0
    // and before 0.3 at sample 32, on the same thread inside process(). That fixes an order which
    // two threads would meet by chance.
    changes.add(kCutoff, {{0, 0.2}, {32, 0.3}}).beforeReading(1, [&] {
        EXPECT_EQ(played.setProcessorState(restored), kResultOk);
    });
    // The block is built by hand, since the changes object with the callback has to reach
    // process() itself; render() takes a plain list of changes.
    std::array<float, 64> left{}, right{};
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputParameterChanges = &changes;
    ASSERT_EQ(played.processor()->process(data), kResultOk);
    const Bytes saved = played.processorState();
    EXPECT_EQ(valueOf(saved, kCutoff), 0.7);  // not the point's 0.3
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 692), restored);  // then the sequencer's block
    played.render(64);
    EXPECT_EQ(played.processorState(), saved);  // the engine took it: still the same

    HostedPlugin fresh;
    ASSERT_EQ(fresh.setProcessorState(saved), kResultOk);
    ASSERT_EQ(fresh.start(setup), kResultOk);
    fresh.render(128);  // the same time since the start as the first one
    // The note begins 9600 samples into the render, 0.2 s at 48 kHz, which is 25 times the 8 ms of
    // the smoothing. By then both plug-ins have all but settled on a cutoff of 0.7.
    const std::vector<Event> note{noteOn(9600, 45, 0.9f), noteOff(19200, 45)};
    const StereoBuffer heard = played.render(24000, note);
    const StereoBuffer again = fresh.render(24000, note);
    ASSERT_GT(peak(heard.left, 9600), 0.01);
    double worst = 0.0;
    for (std::size_t i = 0; i < heard.size(); ++i)
        worst = std::max({worst, std::fabs(heard.left[i] - again.left[i]), std::fabs(heard.right[i] - again.right[i])});
    // Not zero, because played glides to 0.7 from the automation points, while fresh was given 0.7
    // before it started.
    EXPECT_LT(worst, 1e-6);
}

}  // namespace
}  // namespace velk::testhost
