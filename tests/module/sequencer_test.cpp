// The sequencer as a host meets it through the loaded bundle: patterns sent as
// messages through IConnectionPoint, its parameters as automation, its notes on
// the event output bus and in the audio, and its block in the processor state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "frame/params.h"
#include "host/hosted_plugin.h"
#include "pattern/pattern.h"
#include "pattern/pattern_codec.h"
#include "pattern/sequencer.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = std::vector<std::uint8_t>;

constexpr float kPlain = 88.0f / 127.0f;

struct Note {
    long long sample;
    int pitch;
    bool on;
    float velocity;
    bool operator==(const Note&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << (n.on ? "on " : "off ") << n.pitch << " @" << n.sample << " v" << n.velocity;
}

Note noteOf(const Event& e, long long at) {
    if (e.type == Event::kNoteOnEvent) return {at + e.sampleOffset, e.noteOn.pitch, true, e.noteOn.velocity};
    return {at + e.sampleOffset, e.noteOff.pitch, false, 0.0f};
}

// The message the controller sends for an edited pattern, sent the same way.
void sendPattern(HostedPlugin& plugin, int index, const Pattern& pattern) {
    const PatternBytes bytes = encodePattern(pattern);
    ASSERT_EQ(plugin.sendPatternMessage(index, {bytes.begin(), bytes.end()}), kResultOk);
}

ProcessContext playingAt(double ppq, double tempo, double fs) {
    ProcessContext c{};
    c.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    c.tempo = tempo;
    c.sampleRate = fs;
    c.projectTimeMusic = ppq;
    return c;
}

double seqStepValue(double beats) {
    for (std::size_t i = 0; i < seqStepBeats.size(); ++i)
        if (seqStepBeats[i] == beats) return static_cast<double>(i) / 3.0;
    return 0.0;
}

// One rendering: audio and the MIDI out, with blocks of `blockSize` (0: random).
struct Take {
    std::vector<double> left;
    std::vector<Note> notes;
};

// A host's timeline for one block: the context at its start, advanced by the caller.
using Timeline = std::function<ProcessContext(long long sample, int blockSize)>;

// A host ends a block where its timeline jumps (`splits`), so each block
// size sees the same jumps.
Take play(HostedPlugin& plugin, long long frames, int blockSize, const Timeline& timeline,
          const std::vector<ParamChange>& atStart, const std::vector<long long>& splits = {}, unsigned seed = 3) {
    Take take;
    std::mt19937 rng(seed);
    const int max = plugin.setup().maxBlockSize;
    for (long long done = 0; done < frames;) {
        int n = blockSize ? blockSize : static_cast<int>(rng() % static_cast<unsigned>(max) + 1);
        n = static_cast<int>(std::min<long long>(std::min(n, max), frames - done));
        for (long long split : splits)
            if (split > done && split < done + n) n = static_cast<int>(split - done);
        if (done == 0)
            for (const ParamChange& c : atStart) plugin.inputChanges().addPoint(c.id, c.sampleOffset, c.value);
        const ProcessContext context = timeline(done, n);
        EXPECT_EQ(plugin.processBlock(n, &context), kResultOk);
        for (int32 i = 0; i < plugin.outputEvents().getEventCount(); ++i) {
            Event e{};
            plugin.outputEvents().getEvent(i, e);
            take.notes.push_back(noteOf(e, done));
        }
        take.left.insert(take.left.end(), plugin.lastBlock().left.begin(), plugin.lastBlock().left.end());
        done += n;
    }
    return take;
}

// A transport running from beat `from` at a fixed tempo, summed block by block as a host does.
Timeline running(double tempo, double fs, double from = 0.0) {
    auto ppq = std::make_shared<double>(from);
    return [=](long long, int n) {
        const ProcessContext c = playingAt(*ppq, tempo, fs);
        *ppq += n * tempo / 60.0 / fs;
        return c;
    };
}

long long sampleAt(double beat, double bps) {
    long long s = static_cast<long long>(std::ceil((beat - 1e-9) / bps));
    while (s > 0 && static_cast<double>(s - 1) * bps >= beat - 1e-9) --s;
    while (static_cast<double>(s) * bps < beat - 1e-9) ++s;
    return std::max(s, 0LL);
}

Step note(int key, bool accent = false, bool slide = false) {
    return Step{static_cast<std::int8_t>(key), 0, StepGate::note, accent, slide};
}

Pattern rising() {
    Pattern p;
    for (int i = 0; i < kPatternSteps; ++i) p.steps[static_cast<std::size_t>(i)] = note(i % 13, i % 3 == 0);
    return p;
}

TEST(SequencerModule, StepTimesAtEveryTempoRateStepLengthAndSwingForEveryBlockSize) {
    const Pattern p = rising();
    for (int32 sampleSize : {kSample32, kSample64}) {
        for (double fs : {44100.0, 48000.0, 96000.0}) {
            for (int blockSize : {1, 512, 0}) {
                HostedPlugin plugin;
                ASSERT_EQ(plugin.start({fs, blockSize == 1 ? 1 : 700, sampleSize}), kResultOk);
                sendPattern(plugin, 0, p);
                for (double tempo : {90.0, 120.0, 174.0}) {
                    for (double L : seqStepBeats) {
                        for (double swing : {0.5, 0.66}) {
                            SCOPED_TRACE(testing::Message() << (sampleSize == kSample64 ? 64 : 32) << " bits, "
                                                            << fs << " Hz, blocks " << blockSize << ", " << tempo
                                                            << " BPM, step " << L << ", swing " << swing);
                            const double bps = tempo / 60.0 / fs;
                            const int steps = 6;
                            const long long frames = sampleAt(steps * L, bps);
                            std::vector<Note> want;
                            for (int k = 0; k < steps; ++k) {
                                const double start = k * L + ((k & 1) ? (2 * swing - 1) * L : 0.0);
                                const Step& s = p.steps[static_cast<std::size_t>(k)];
                                const int pitch = stepNote(s);
                                if (sampleAt(start, bps) < frames)
                                    want.push_back({sampleAt(start, bps), pitch, true, s.accent ? 1.0f : kPlain});
                                if (sampleAt(start + L / 2, bps) < frames)
                                    want.push_back({sampleAt(start + L / 2, bps), pitch, false, 0.0f});
                            }
                            const Take take =
                                play(plugin, frames, blockSize, running(tempo, fs),
                                     {{kSeqMode, 0, 0.5}, {kSeqStep, 0, seqStepValue(L)},
                                      {kSeqSwing, 0, (swing - 0.5) / 0.25}});
                            EXPECT_EQ(take.notes, want);
                            plugin.stop();
                            ASSERT_EQ(plugin.start(plugin.setup()), kResultOk);
                        }
                    }
                }
            }
        }
    }
}

// A pattern with every kind of step, and what a piano roll would send for it.
Pattern everyKindOfStep() {
    Pattern p;
    p.length = 10;
    p.steps[0] = note(0, true, true);   // accent, slides into step 1
    p.steps[1] = note(7);
    p.steps[2] = note(3, false, true);  // slides into the same key: a tie
    p.steps[3] = note(3, true);
    p.steps[4] = note(5);
    p.steps[5] = Step{0, 0, StepGate::tie, false, false};
    p.steps[6] = note(10, false, true);  // slides into a rest: ignored
    p.steps[7] = Step{};
    p.steps[8] = note(12, true, true);
    p.steps[9] = note(0);
    return p;
}

TEST(SequencerModule, ItsNotesSoundAsTheSameNotesFromAPianoRollAndItsMidiOutPlaysBackTheSame) {
    const double fs = 48000.0, tempo = 120.0;
    for (int slideMode : {0, 1, 2}) {
        SCOPED_TRACE(slideMode);
        const std::vector<ParamChange> sound = {{kSlideMode, 0, slideMode / 2.0}, {kGlide, 0, 0.3},
                                                {kAccent, 0, 1.0}};
        HostedPlugin seq;
        ASSERT_EQ(seq.start({fs, 512, kSample64}), kResultOk);
        sendPattern(seq, 0, everyKindOfStep());
        std::vector<ParamChange> withSeq = sound;
        withSeq.push_back({kSeqMode, 0, 0.5});
        const long long frames = 2 * 48000;  // 4 beats: 16 steps
        const Take played = play(seq, frames, 512, running(tempo, fs), withSeq);

        // What a piano roll holds for the same line: slid notes overlap the next by
        // starting it first; the same-key slide is one long note.
        const std::vector<Note> roll = {
            {0, 36, true, 1.0f},      {6000, 43, true, kPlain}, {6000, 36, false, 0}, {9000, 43, false, 0},
            {12000, 39, true, kPlain}, {21000, 39, false, 0},   {24000, 41, true, kPlain}, {36000, 41, false, 0},
            {36000, 46, true, kPlain}, {39000, 46, false, 0},   {48000, 48, true, 1.0f},  {54000, 36, true, kPlain},
            {54000, 48, false, 0},    {57000, 36, false, 0},    {60000, 36, true, 1.0f},  {66000, 43, true, kPlain},
            {66000, 36, false, 0},    {69000, 43, false, 0},    {72000, 39, true, kPlain}, {81000, 39, false, 0},
            {84000, 41, true, kPlain}, {96000 - 0, 41, false, 0}};
        std::vector<Note> heard = played.notes;
        // The last note-off falls at the tie's end, past the rendered frames.
        std::vector<Note> rollInFrames;
        for (const Note& n : roll)
            if (n.sample < frames) rollInFrames.push_back(n);
        EXPECT_EQ(heard, rollInFrames);

        HostedPlugin host;
        ASSERT_EQ(host.start({fs, 512, kSample64}), kResultOk);
        std::vector<Event> events;
        for (const Note& n : rollInFrames)
            events.push_back(n.on ? noteOn(static_cast<int32>(n.sample), static_cast<int16>(n.pitch), n.velocity)
                                  : noteOff(static_cast<int32>(n.sample), static_cast<int16>(n.pitch)));
        for (Event& e : events) {
            if (e.type == Event::kNoteOnEvent) e.noteOn.noteId = -1;
            else e.noteOff.noteId = -1;
        }
        const ProcessContext start = playingAt(0.0, tempo, fs);
        const StereoBuffer roll2 = [&] {
            for (const ParamChange& c : sound) (void)c;
            return host.render(static_cast<int32>(frames), events, sound, &start);
        }();
        ASSERT_EQ(roll2.left.size(), played.left.size());
        long long differ = -1;
        for (std::size_t i = 0; i < played.left.size() && differ < 0; ++i)
            if (played.left[i] != roll2.left[i]) differ = static_cast<long long>(i);
        EXPECT_EQ(differ, -1) << "first differing sample";
    }
}

TEST(SequencerModule, JumpsLoopsTempoChangesAndAStopLandTheSameForEveryBlockSize) {
    const double fs = 48000.0;
    Pattern p = rising();
    p.length = 3;
    struct Scenario {
        const char* name;
        long long frames;
        std::function<Timeline()> timeline;
        std::vector<long long> splits;
    };
    const double bps120 = 120.0 / 60.0 / fs;
    // Each timeline works in absolute samples, so every block size sees the same host.
    auto loop = [&](bool cycleInfo) {
        return [=]() -> Timeline {
            return [=](long long at, int) {
                // From beat 7, looping from beat 8 back to beat 0 (every 24000 samples a beat).
                double beat = 7.0 + static_cast<double>(at) * bps120;
                if (beat >= 8.0 - 1e-9) beat -= 8.0;
                ProcessContext c = playingAt(beat, 120.0, fs);
                if (cycleInfo) {
                    c.state |= ProcessContext::kCycleActive | ProcessContext::kCycleValid;
                    c.cycleStartMusic = 0.0;
                    c.cycleEndMusic = 8.0;
                }
                return c;
            };
        };
    };
    const Scenario scenarios[] = {
        {"jump to bar 3, beat 2.5", 30000,
         [&]() -> Timeline {
             return [=](long long at, int) {
                 // From beat 0 until sample 7000 (inside step 1), then from beat 9.5.
                 const double beat = at < 7000 ? static_cast<double>(at) * bps120
                                               : 9.5 + static_cast<double>(at - 7000) * bps120;
                 return playingAt(beat, 120.0, fs);
             };
         },
         {7000}},
        {"loop from beat 8 at a block start", 48000, loop(false), {24000}},
        {"loop from beat 8 with cycle info", 48000, loop(true), {}},
        {"tempo change", 40000,
         [&]() -> Timeline {
             auto ppq = std::make_shared<double>(0.0);
             return [=](long long at, int n) {
                 const double tempo = at < 20000 ? 120.0 : 174.0;
                 const ProcessContext c = playingAt(*ppq, tempo, fs);
                 *ppq += n * tempo / 60.0 / fs;
                 return c;
             };
         },
         {20000}},
        {"transport stops mid-note", 20000,
         [&]() -> Timeline {
             return [=](long long at, int) {
                 ProcessContext c = playingAt(static_cast<double>(at) * bps120, 120.0, fs);
                 if (at >= 13000) c.state &= ~ProcessContext::kPlaying;
                 return c;
             };
         },
         {13000}},
    };
    std::vector<Note> loopAtBlockStart;
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        std::vector<Take> takes;
        for (int blockSize : {1, 512, 0}) {
            for (int32 sampleSize : {kSample32, kSample64}) {
                HostedPlugin plugin;
                ASSERT_EQ(plugin.start({fs, blockSize == 1 ? 1 : 700, sampleSize}), kResultOk);
                sendPattern(plugin, 0, p);
                takes.push_back(play(plugin, sc.frames, blockSize, sc.timeline(), {{kSeqMode, 0, 0.5}}, sc.splits));
            }
        }
        for (std::size_t i = 1; i < takes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(takes[i].notes, takes[0].notes);
            // The same bits as well, each sample size against its first take.
            if (i > 1) {
                EXPECT_EQ(takes[i].left, takes[i % 2].left);
            }
        }
        ASSERT_FALSE(takes[0].notes.empty());
        const std::string name = sc.name;
        // The host's loop lands the same whether it ends a block there or reports its cycle.
        if (name == "loop from beat 8 at a block start") loopAtBlockStart = takes[0].notes;
        if (name == "loop from beat 8 with cycle info") {
            EXPECT_EQ(takes[0].notes, loopAtBlockStart);
        }
        if (name == "jump to bar 3, beat 2.5") {
            // Step 1's note ends at the jump, which lands on step 38 (38 mod 3 = 2).
            bool found = false;
            for (std::size_t i = 0; i + 1 < takes[0].notes.size(); ++i)
                if (takes[0].notes[i] == Note{7000, stepNote(p.steps[1]), false, 0.0f} &&
                    takes[0].notes[i + 1] == Note{7000, stepNote(p.steps[2]), true, kPlain})
                    found = true;
            EXPECT_TRUE(found) << testing::PrintToString(takes[0].notes);
        }
        if (name == "transport stops mid-note") {
            // Step 2 starts at 12000; the stop at 13000 ends it there, and nothing follows.
            EXPECT_EQ(takes[0].notes.back(), (Note{13000, stepNote(p.steps[2]), false, 0.0f}));
        }
    }
}

TEST(SequencerModule, InHostAndKeyModesHostNotesPlayThePatternAndNeverTheVoice) {
    const double fs = 48000.0;
    Pattern p;
    p.length = 2;
    p.steps[0] = note(0, true);
    p.steps[1] = note(4);
    const ProcessContext stopped = [] {
        ProcessContext c{};
        c.state = ProcessContext::kTempoValid;
        c.tempo = 120.0;
        return c;
    }();
    auto peakOf = [](const StereoBuffer& b) {
        double m = 0;
        for (double v : b.left) m = std::max(m, std::fabs(v));
        return m;
    };
    {
        // HOST with the transport stopped: a key alone plays nothing.
        HostedPlugin plugin;
        ASSERT_EQ(plugin.start({fs, 512, kSample64}), kResultOk);
        sendPattern(plugin, 0, p);
        const StereoBuffer out = plugin.render(24000, {noteOn(100, 60, 1.0f)}, {{kSeqMode, 0, 0.5}}, &stopped);
        EXPECT_EQ(peakOf(out), 0.0);
        EXPECT_TRUE(plugin.renderedEvents().empty());
    }
    // KEY: from step 1 at the key's sample, moved by the key's distance from 60, at
    // the host's tempo; the pitch bend still reaches the voice.
    std::vector<double> bent, straight;
    for (double bend : {0.5, 1.0}) {
        HostedPlugin plugin;
        ASSERT_EQ(plugin.start({fs, 512, kSample64}), kResultOk);
        sendPattern(plugin, 0, p);
        const StereoBuffer out = plugin.render(24000, {noteOn(100, 65, 0.3f), noteOff(20000, 65)},
                                               {{kSeqMode, 0, 1.0}, {kPitchBend, 0, bend}}, &stopped);
        std::vector<Note> notes;
        for (const Event& e : plugin.renderedEvents()) notes.push_back(noteOf(e, 0));
        // 120 BPM: a step is 6000 samples.
        EXPECT_EQ(notes, (std::vector<Note>{{100, 41, true, 1.0f}, {3100, 41, false, 0},
                                            {6100, 45, true, kPlain}, {9100, 45, false, 0},
                                            {12100, 41, true, 1.0f}, {15100, 41, false, 0},
                                            {18100, 45, true, kPlain}, {20000, 45, false, 0}}));
        EXPECT_GT(peakOf(out), 0.01);
        (bend == 0.5 ? straight : bent) = out.left;
    }
    EXPECT_NE(bent, straight);
}

TEST(SequencerModule, AHostThatGivesNoOutputListsHearsTheSameLine) {
    // Neither an event output list nor output parameter changes: the notes still
    // reach the voice, at the same samples.
    auto render = [](bool outputs) {
        HostedPlugin plugin;
        EXPECT_EQ(plugin.start({48000.0, 512, kSample32}), kResultOk);
        plugin.setOutputLists(outputs);
        sendPattern(plugin, 0, everyKindOfStep());
        return play(plugin, 48000, 0, running(120.0, 48000.0), {{kSeqMode, 0, 0.5}});
    };
    const Take with = render(true);
    const Take without = render(false);
    EXPECT_FALSE(with.notes.empty());
    EXPECT_TRUE(without.notes.empty());
    EXPECT_EQ(without.left, with.left);
}

TEST(SequencerModule, AnInactiveMidiOutBusGetsNoNotesAndTheLinePlaysOn) {
    // A host turns "MIDI Out" off (and on again) while the processor is inactive, as
    // the interfaces ask; the list it passes stays empty while the bus is off.
    auto render = [](bool active) {
        HostedPlugin plugin;
        EXPECT_EQ(plugin.start({48000.0, 512, kSample32}), kResultOk);
        plugin.processor()->setProcessing(false);
        plugin.component()->setActive(false);
        EXPECT_EQ(plugin.component()->activateBus(Vst::kEvent, Vst::kOutput, 0, false), kResultTrue);
        if (active) {
            EXPECT_EQ(plugin.component()->activateBus(Vst::kEvent, Vst::kOutput, 0, true), kResultTrue);
        }
        plugin.component()->setActive(true);
        plugin.processor()->setProcessing(true);
        sendPattern(plugin, 0, everyKindOfStep());
        return play(plugin, 48000, 0, running(120.0, 48000.0), {{kSeqMode, 0, 0.5}});
    };
    const Take on = render(true);
    const Take off = render(false);
    EXPECT_FALSE(on.notes.empty());
    EXPECT_TRUE(off.notes.empty());
    EXPECT_EQ(off.left, on.left);
}

TEST(SequencerModule, AFlushBetweenBlocksLeavesTheLineAsItWas) {
    // A host flushing changes between blocks: no samples, and no transport report.
    // Time does not move in it, so the line goes on as if it never came.
    auto render = [](bool flushes) {
        HostedPlugin plugin;
        EXPECT_EQ(plugin.start({48000.0, 512, kSample64}), kResultOk);
        sendPattern(plugin, 0, everyKindOfStep());
        const Timeline host = running(120.0, 48000.0);
        const Timeline flushing = [&](long long sample, int n) {
            if (flushes && sample % 2048 == 512) {
                EXPECT_EQ(plugin.processBlock(0, nullptr), kResultOk);
                EXPECT_EQ(plugin.outputEvents().getEventCount(), 0);
            }
            return host(sample, n);
        };
        return play(plugin, 48000, 512, flushing, {{kSeqMode, 0, 0.5}});
    };
    const Take plain = render(false);
    const Take flushed = render(true);
    EXPECT_FALSE(plain.notes.empty());
    EXPECT_EQ(flushed.notes, plain.notes);
    EXPECT_EQ(flushed.left, plain.left);
}

Bytes withBlock(const Bytes& state, const SeqState& sequencer) {
    Bytes out(state.begin(), state.begin() + 692);
    const auto block = encodeSeqBlock(sequencer);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

SeqState decodedBlock(const Bytes& state) {
    SeqState s;
    const Bytes block = state.size() > 692 ? Bytes(state.begin() + 692, state.end()) : Bytes{};
    EXPECT_EQ(decodeSeqBlock(block.data(), block.size(), s), SeqBlockRead::ok);
    return s;
}

TEST(SequencerState, ANewInstanceHasTheFactoryPatternsAndIsOff) {
    HostedPlugin plugin;
    const SeqState s = decodedBlock(plugin.processorState());
    EXPECT_EQ(s.bank, factoryBank());
    EXPECT_EQ(s.settings[0], 0.0);  // OFF
    EXPECT_EQ(plugin.controller()->getParamNormalized(kSeqMode), 0.0);
}

TEST(SequencerState, TheBlockTravelsToTheProcessorAndTheControllerAndDamageIsRefused) {
    HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    const Bytes fresh = plugin.processorState();
    SeqState mine;
    mine.bank = factoryBank();
    mine.bank[5] = everyKindOfStep();
    mine.settings = {0.5, 5.0 / 15.0, 1.0 / 3.0, 0.64, 0.75};
    const Bytes saved = withBlock(fresh, mine);
    ASSERT_EQ(plugin.setProcessorState(saved), kResultOk);
    ASSERT_EQ(plugin.setControllerComponentState(saved), kResultOk);
    plugin.render(64);
    EXPECT_EQ(plugin.processorState(), saved);
    EXPECT_EQ(plugin.controller()->getParamNormalized(kSeqPattern), 5.0 / 15.0);
    EXPECT_EQ(plugin.controller()->getParamNormalized(kSeqTranspose), 0.75);

    // Damage after our magic refuses the whole state: sound and sequencer stay.
    struct Row { const char* name; std::size_t at; };
    for (Row r : {Row{"version", 692 + 4}, Row{"length", 692 + 8}, Row{"payload", 692 + 200},
                  Row{"checksum", saved.size() - 2}}) {
        SCOPED_TRACE(r.name);
        Bytes damaged = saved;
        damaged[r.at] ^= 0x10;
        damaged[12 + 8 * kCutoff] ^= 0x01;  // and a different sound, which must not arrive either
        EXPECT_EQ(plugin.setProcessorState(damaged), kResultFalse);
        EXPECT_EQ(plugin.setControllerComponentState(damaged), kResultFalse);
        plugin.render(64);
        EXPECT_EQ(plugin.processorState(), saved);
    }
    Bytes truncated(saved.begin(), saved.end() - 1);
    EXPECT_EQ(plugin.setProcessorState(truncated), kResultFalse);

    // Bytes that are not ours are ignored, as trailing bytes always were.
    Bytes foreign(saved.begin(), saved.begin() + 692);
    for (std::uint8_t b = 1; b < 10; ++b) foreign.push_back(b);
    EXPECT_EQ(plugin.setProcessorState(foreign), kResultOk);
    EXPECT_EQ(plugin.setControllerComponentState(foreign), kResultOk);
    plugin.render(64);
    EXPECT_EQ(plugin.processorState(), saved);
}

TEST(SequencerState, ASoundWithoutTheBlockKeepsThePatternsAndTheLinePlaysOn) {
    // A project saved before the sequencer, or a .vstpreset: the design's 692 bytes.
    HostedPlugin plugin;
    ASSERT_EQ(plugin.start({48000.0, 512, kSample64}), kResultOk);
    sendPattern(plugin, 0, rising());
    plugin.inputChanges().addPoint(kSeqSwing, 0, 0.5);
    const Take before = play(plugin, 24000, 512, running(120.0, 48000.0), {{kSeqMode, 0, 0.5}});
    const Bytes playing = plugin.processorState();
    Bytes sound(playing.begin(), playing.begin() + 692);
    sound[12 + 8 * kCutoff] = 0;  // another sound
    ASSERT_EQ(plugin.setProcessorState(sound), kResultOk);
    ASSERT_EQ(plugin.setControllerComponentState(sound), kResultOk);
    const Take after = play(plugin, 24000, 512, running(120.0, 48000.0, 0.5), {});
    const Bytes now = plugin.processorState();
    EXPECT_EQ(Bytes(playing.begin() + 692, playing.end()), Bytes(now.begin() + 692, now.end()));
    EXPECT_EQ(decodedBlock(now).settings[0], 0.5);  // still HOST
    EXPECT_EQ(decodedBlock(now).bank[0], rising());
    // It goes on: the restored sound released the note, and the next steps play.
    int ons = 0;
    for (const Note& n : after.notes) ons += n.on;
    EXPECT_GE(ons, 3);
    EXPECT_FALSE(before.notes.empty());
}

TEST(SequencerState, ARestoredHostModeJoinsTheRunningTransportAtItsBlock) {
    // The sequencer OFF while the transport runs (120 BPM, 48 kHz: 6000 samples a
    // step), then a state that switches it to HOST arrives before the block at 8000.
    // It joins there: the next step is step 2 at 12000, and nothing plays earlier.
    HostedPlugin plugin;
    ASSERT_EQ(plugin.start({48000.0, 4000, kSample64}), kResultOk);
    const Timeline timeline = running(120.0, 48000.0);
    const Take off = play(plugin, 8000, 4000, timeline, {});
    EXPECT_TRUE(off.notes.empty());
    SeqState host;
    host.bank = factoryBank();
    host.bank[0] = rising();
    host.settings = {0.5, 0.0, 0.0, 0.0, 0.5};
    ASSERT_EQ(plugin.setProcessorState(withBlock(plugin.processorState(), host)), kResultOk);
    const Take on = play(plugin, 8000, 4000, timeline, {});
    ASSERT_FALSE(on.notes.empty());
    EXPECT_EQ(on.notes.front(), (Note{4000, 38, true, kPlain}));
}

}  // namespace
}  // namespace velk::testhost
