// The voice as a host hears it: the built bundle loaded through the test host,
// driven only through its VST 3 interfaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "host/hosted_plugin.h"
#include "tests/support/allocation_counter.h"

// The counting operator new is the shared one: the plug-in's own allocations
// resolve to it, since the module is loaded into this executable's process and
// binds to its global definition.

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Parameter ids and the normalized values used here (plain -> normalized by hand:
// linear rows are (v - min) / (max - min)).
constexpr ParamID kWaveform = 0;  // SINE = 2 of 0..3
constexpr ParamID kCutoff = 3;
constexpr ParamID kEnvelope = 5;
constexpr ParamID kDistMix = 17;
constexpr ParamID kDelayMix = 21;
constexpr ParamID kReverbMix = 24;
constexpr ParamID kPitchBend = 26;
constexpr ParamID kMorph = 57;
constexpr ParamID kMonoCheck = 65;

// Averages the frequency over the whole stretch from the first to the last upward zero crossing,
// which makes the error of a single crossing small against many periods.
double zeroCrossingHz(const std::vector<double>& x, std::size_t from, double fs) {
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            // Places the crossing between two samples on a straight line. With -0.2 and then 0.6
            // it lies -0.2 / -0.8 = 0.25 of a sample after the earlier one. The divisor cannot be
            // zero, since the earlier sample is below zero and the later one is not.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    // N crossings enclose N - 1 periods. With fewer than two there is no period to measure, and
    // the result is 0.
    return count > 1 ? (count - 1) * fs / (last - first) : 0.0;
}

TEST(ModuleVoice, Note69SoundsAt440Hz) {
    for (double fs : {44100.0, 48000.0}) {
        SCOPED_TRACE(fs);
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleRate = fs;
        setup.sampleSize = kSample64;
        ASSERT_EQ(plugin.start(setup), kResultOk);
        // A sine through a still filter (no envelope sweep) and no delay or reverb.
        const std::vector<ParamChange> changes{{kWaveform, 0, 2.0 / 3.0}, {kEnvelope, 0, 0.0},
                                               {kDistMix, 0, 0.0},        {kDelayMix, 0, 0.0},
                                               {kReverbMix, 0, 0.0}};
        const auto total = static_cast<int32>(fs * 1.2);
        const StereoBuffer out = plugin.render(total, {noteOn(0, 69, 0.8f)}, changes);
        // Skipping the first 0.2 s leaves out the note's onset and still gives about one second,
        // or 440 periods, to average over.
        EXPECT_NEAR(zeroCrossingHz(out.left, static_cast<std::size_t>(fs * 0.2), fs), 440.0, 0.01);
    }
}

TEST(ModuleVoice, AllNotesOffWithValueZeroReleasesLikeValueOne) {
    // Each call loads a fresh plug-in, so the three renders differ only in their parameter
    // changes. A failed start throws because the lambda returns a buffer and cannot use a fatal
    // assertion.
    auto renderWith = [](std::vector<ParamChange> changes) {
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleSize = kSample64;
        if (plugin.start(setup) != kResultOk) throw HostError("start failed");
        return plugin.render(24000, {noteOn(0, 45, 0.9f), noteOn(100, 52, 0.9f)}, changes);
    };
    constexpr ParamID kAllNotesOff = 29;
    const StereoBuffer zero = renderWith({{kAllNotesOff, 4800, 0.0}});
    const StereoBuffer one = renderWith({{kAllNotesOff, 4800, 1.0}});
    // The same notes without the release. Without this render, a plug-in that ignored the
    // parameter for both values would pass the two equality checks.
    const StereoBuffer held = renderWith({});
    EXPECT_EQ(zero.left, one.left);
    EXPECT_EQ(zero.right, one.right);
    EXPECT_NE(zero.left, held.left);
    // 200 ms after the release the voice (55 ms release) is far below the held note.
    double released = 0.0, sounding = 0.0;
    // Compares peaks over the last 9600 samples, which begin 9600 samples after the release at
    // 4800.
    for (std::size_t i = 14400; i < 24000; ++i) {
        released = std::fmax(released, std::fabs(zero.left[i]));
        sounding = std::fmax(sounding, std::fabs(held.left[i]));
    }
    EXPECT_LT(released, 0.25 * sounding);
}

// A phrase with overlapping notes, a pedal-free release, parameter sweeps and a
// pitch bend, spread over 20000 samples.
struct Phrase {
    // Offsets in both lists count from the start of the phrase, not from a block.
    std::vector<Event> events;
    std::vector<ParamChange> changes;
};

Phrase testPhrase() {
    Phrase p;
    // Note 57 starts while 45 is held and ends first, and 52 starts over 40, which never gets a
    // note-off. Offsets such as 3, 9001 and 19990 fall away from multiples of 512, so they land
    // inside blocks.
    p.events = {noteOn(3, 45, 0.9f), noteOn(2500, 57, 1.0f), noteOff(6000, 57), noteOff(9001, 45),
                noteOn(9500, 40, 0.3f), noteOn(15000, 52, 0.75f), noteOff(19990, 52)};
    // The sweeps end at offsets 17650 and 18797, with values 0.785 and 0.975, so all points lie
    // inside the phrase and the normalized range.
    for (int32 i = 0; i < 40; ++i) {
        p.changes.push_back({kCutoff, 100 + i * 450, 0.2 + 0.015 * i});
        p.changes.push_back({kMorph, 77 + i * 480, 0.025 * i});
    }
    // Added after the sweeps, so the list as a whole is not in time order. Only the points of each
    // single id are, and the block renderer therefore scans the full list for every block.
    p.changes.push_back({kPitchBend, 12000, 0.9});
    p.changes.push_back({kMonoCheck, 17000, 1.0});
    return p;
}

// Has to stay above the last offset in the phrase, 19990, or the events past the end would never
// be sent.
constexpr int32 kPhraseLength = 20000;

// Renders the phrase in blocks whose sizes come from next(); every event and point
// goes into the block holding its offset, relative to the block's start.
template <class NextSize>
StereoBuffer renderInBlocks(int32 sampleSize, NextSize next) {
    HostedPlugin plugin;
    HostedPlugin::Setup setup;
    setup.sampleSize = sampleSize;
    // The upper limit for what next() may return.
    setup.maxBlockSize = 512;
    if (plugin.start(setup) != kResultOk) throw HostError("start failed");
    const Phrase phrase = testPhrase();
    StereoBuffer out;
    int32 start = 0;
    while (start < kPhraseLength) {
        // The last block is shortened to end at the phrase length: blocks of 512 leave 32 samples
        // after 39 full ones. A size of 0 still makes a process call but does not advance start,
        // so next() must return a positive size sooner or later.
        const int32 n = std::min(next(), kPhraseLength - start);
        // Taken by value, because the offset is rewritten below and the phrase must keep its own.
        for (Event e : phrase.events) {
            // The range is half open, so an event on a boundary goes into the later block only.
            // With blocks of 512, the event at 2500 falls into the block starting at 2048, at
            // offset 452.
            if (e.sampleOffset >= start && e.sampleOffset < start + n) {
                e.sampleOffset -= start;
                plugin.inputEvents().add(e);
            }
        }
        for (const ParamChange& c : phrase.changes) {
            if (c.sampleOffset >= start && c.sampleOffset < start + n)
                plugin.inputChanges().addPoint(c.id, c.sampleOffset - start, c.value);
        }
        if (plugin.processBlock(n) != kResultOk) throw HostError("process failed");
        const StereoBuffer& b = plugin.lastBlock();
        out.left.insert(out.left.end(), b.left.begin(), b.left.end());
        out.right.insert(out.right.end(), b.right.begin(), b.right.end());
        start += n;
    }
    return out;
}

TEST(ModuleVoice, OutputDoesNotDependOnTheBlockSize) {
    const StereoBuffer whole = renderInBlocks(kSample64, [] { return 512; });
    const StereoBuffer single = renderInBlocks(kSample64, [] { return 1; });
    // A fixed seed repeats the same block sizes on every run, and the trace prints it with a
    // failure.
    const unsigned seed = 977;
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32> size(0, 512);  // 0: a flush between blocks
    const StereoBuffer random = renderInBlocks(kSample64, [&] { return size(rng); });

    double energy = 0.0;
    for (double v : whole.left) energy += v * v;
    // Silent renders would all be equal, so the comparisons below mean something only if there is
    // sound.
    ASSERT_GT(energy, 1.0);
    // Exact equality, not closeness: a value updated once per block instead of by sample position
    // would show up here.
    EXPECT_EQ(single.left, whole.left);
    EXPECT_EQ(single.right, whole.right);
    EXPECT_EQ(random.left, whole.left);
    EXPECT_EQ(random.right, whole.right);
}

TEST(ModuleVoice, ThirtyTwoBitOutputIsTheSixtyFourBitOutputAsFloat) {
    const StereoBuffer wide = renderInBlocks(kSample64, [] { return 256; });
    const StereoBuffer narrow = renderInBlocks(kSample32, [] { return 256; });
    ASSERT_EQ(wide.size(), narrow.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // The 32-bit render is held in doubles too, so the 64-bit sample is rounded to float and
        // widened again before the exact comparison.
        ASSERT_EQ(narrow.left[i], static_cast<double>(static_cast<float>(wide.left[i]))) << i;
        ASSERT_EQ(narrow.right[i], static_cast<double>(static_cast<float>(wide.right[i]))) << i;
    }
}

TEST(ModuleVoice, ProcessAllocatesNothing) {
    // The counter must see the plug-in's allocations, or the check below proves nothing.
    ASSERT_GT(velk::test::allocationsDuring([] { HostedPlugin probe; }), 0)
        << "allocations inside the module are not counted";
    struct Row { double fs; int32 block; int32 sampleSize; };
    // The rows mix low and high sample rates, both sample sizes, and block lengths down to a
    // single sample.
    for (Row r : {Row{48000, 512, kSample32}, Row{44100, 1, kSample64}, Row{96000, 37, kSample32},
                  Row{8000, 128, kSample64}}) {
        SCOPED_TRACE(::testing::Message() << r.fs << " Hz, blocks of " << r.block);
        HostedPlugin plugin;
        HostedPlugin::Setup setup;
        setup.sampleRate = r.fs;
        setup.maxBlockSize = r.block;
        setup.sampleSize = r.sampleSize;
        ASSERT_EQ(plugin.start(setup), kResultOk);

        // Made before the counted calls and reused for all blocks. The 512 samples must cover the
        // largest block in the rows above.
        std::vector<float> out32[2] = {std::vector<float>(512), std::vector<float>(512)};
        std::vector<double> out64[2] = {std::vector<double>(512), std::vector<double>(512)};
        float* ch32[2] = {out32[0].data(), out32[1].data()};
        double* ch64[2] = {out64[0].data(), out64[1].data()};
        AudioBusBuffers bus{};
        bus.numChannels = 2;
        // The two pointers share storage in the SDK's bus struct, so only the one matching the
        // sample size may be set.
        if (r.sampleSize == kSample64) {
            bus.channelBuffers64 = ch64;
        } else {
            bus.channelBuffers32 = ch32;
        }
        ProcessContext context{};
        context.sampleRate = r.fs;
        context.tempo = 128.0;
        // The flags tell the plug-in which fields of the context it may read, here the tempo and
        // the musical position.
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;

        const unsigned seed = 31337;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        long allocations = 0;
        for (int block = 0; block < 400; ++block) {
            // Notes, pedal and every kind of parameter, some of them several times.
            for (int k = 0; k < 4; ++k) {
                // Covers ids 0 to 84. The same id can come up more than once in a block.
                const auto id = static_cast<ParamID>(rng() % 85);
                if (id == 29 || id == 30) continue;  // keep the voice audible
                // The remainder keeps the offset between 0 and block - 1, which for blocks of one
                // sample is always 0.
                plugin.inputChanges().addPoint(id, static_cast<int32>(rng() % static_cast<unsigned>(r.block)), unit(rng));
            }
            const auto pitch = static_cast<int16>(30 + rng() % 60);
            plugin.inputEvents().add(noteOn(0, pitch, static_cast<float>(unit(rng))));
            // Only every third block releases its note, on its last sample. The notes of the other
            // blocks stay held, so overlapping notes are exercised as well.
            if (block % 3 == 0) plugin.inputEvents().add(noteOff(r.block - 1, pitch));

            // The call is set up by hand so that the counted lambda holds nothing but process()
            // itself, without the work of filling the queues.
            ProcessData data;
            data.processMode = kRealtime;
            data.symbolicSampleSize = r.sampleSize;
            data.numSamples = r.block;
            data.numOutputs = 1;
            data.outputs = &bus;
            data.inputParameterChanges = &plugin.inputChanges();
            data.inputEvents = &plugin.inputEvents();
            data.processContext = &context;

            tresult result = kResultFalse;
            allocations += velk::test::allocationsDuring([&] { result = plugin.processor()->process(data); });
            // Stands outside the counted lambda, so that nothing the test framework does is added
            // to the count.
            ASSERT_EQ(result, kResultOk);
            // Both queues are emptied after the call, or the next block would receive these points
            // and notes again.
            plugin.inputChanges().clear();
            plugin.inputEvents().clear();
            // Moves the position on in quarter notes: samples / rate * tempo / 60. A block of 512
            // at 48000 Hz and 128 BPM adds about 0.0228.
            context.projectTimeMusic += r.block * 128.0 / 60.0 / r.fs;
        }
        EXPECT_EQ(allocations, 0);
    }
}

}  // namespace
}  // namespace velk::testhost
