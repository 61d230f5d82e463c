/*
 * Drives ProcessorCore one block at a time and checks in which order parameter changes, notes,
 * transport edges and restored states reach the engine, and before which sample. The tests up to
 * the last use RecordingEngine, which logs calls against a running sample count, so positions add
 * up over the blocks of one test: after a block of 4 samples, the next one starts at index 4.
 * run() builds a block with inputs but no outputs, and runInto() one with outputs but no inputs.
 * The last test swaps in SynthEngine and counts heap allocations with a shared switch and counter,
 * armed only around the calls being measured.
 */
#include "processor/processor_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dsp/synth_engine.h"
#include "fake_host.h"
#include "tests/support/allocation_counter.h"


namespace velk {
namespace {

using Steinberg::Vst::ProcessContext;
using Steinberg::Vst::ProcessData;
using testing::FakeChanges;
using testing::FakeEvents;

// Stands in for SynthEngine and logs what reaches it: every call with the index
// of the sample it precedes and the targets at that moment, and the targets each
// sample was rendered with.
struct RecordingEngine {
    struct Call {
        std::string what;
        int sample;  // index of the next sample to render
        int pitch = 0;
        int noteId = 0;
        double value = 0.0;
        // A copy, so later changes to the engine's targets do not alter what an earlier call saw.
        Sound targets{};
    };

    // The core writes targets, tempo and clock directly, with no setter in between that could log.
    // A plain parameter change therefore shows up in targets and rendered but not in calls.
    Sound targets = defaultNormalizedSound();
    double sampleRate = 48000.0;
    // The tempo test expects exactly this value back when a context's tempo is refused.
    double tempo = 130.0;
    BeatClock clock;
    std::vector<Sound> rendered;
    std::vector<Call> calls;

    // rendered grows by one entry for each sample and is not cleared between blocks, so its size
    // is the index of the next sample over the whole test.
    int nextSample() const { return static_cast<int>(rendered.size()); }
    void log(const char* what, int pitch = 0, int noteId = 0, double value = 0.0) {
        calls.push_back({what, nextSample(), pitch, noteId, value, targets});
    }

    // Only logs. Targets and rendered samples stay as they were, so a test can still inspect them
    // after stopProcessing().
    void reset() { log("reset"); }
    void noteOn(int pitch, int noteId, double velocity) noexcept {
        log("noteOn", pitch, noteId, velocity);
    }
    void noteOff(int pitch, int noteId) noexcept { log("noteOff", pitch, noteId); }
    void setSustain(double v) noexcept { log("sustain", 0, 0, v); }
    void allNotesOff() noexcept { log("allNotesOff"); }
    // Sample k comes out as (k + 1, -(k + 1)), so written output shows its index.
    void renderBlock(double* left, double* right, int count) noexcept {
        for (int i = 0; i < count; ++i) {
            // The targets are copied for each sample, so a change inside a block is visible at its
            // exact position, however the core splits the block into render calls. Pushing first
            // makes the size below already k + 1.
            rendered.push_back(targets);
            const auto k = static_cast<double>(rendered.size());
            left[i] = k;
            right[i] = -k;
        }
    }

    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.what);
        return names;
    }
};

using Core = ProcessorCore<RecordingEngine>;

// A null argument stands for a host that passes no changes, events or context. ProcessData starts
// out with no output buses, so these blocks render without a place to write.
void run(Core& core, int numSamples, FakeChanges* changes = nullptr, FakeEvents* events = nullptr,
         ProcessContext* context = nullptr) {
    ProcessData data;
    data.numSamples = numSamples;
    data.inputParameterChanges = changes;
    data.inputEvents = events;
    data.processContext = context;
    core.process(data);
}

// Both flags are needed for the position to be used; ContextTempoAndSongPosition has rows where
// either one is missing. The tempo flag stays off, so the engine keeps its own tempo unless a test
// adds it.
ProcessContext playingAt(double beats) {
    ProcessContext c{};
    c.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid;
    c.projectTimeMusic = beats;
    return c;
}

// The change at offset 10 splits the 16-sample block: sample 9 still has the default cutoff and
// sample 10 has 0.9. The note must land on the same boundary and already see the new value.
TEST(ProcessorCore, PointAndNoteAtOneOffsetApplyParameterThenNoteThenSample) {
    Core core;
    const double before = core.engine.targets[kCutoff];
    FakeChanges changes;
    changes.add(kCutoff, {{10, 0.9}});
    FakeEvents events;
    events.noteOn(10, 45, 7, 0.5f);
    run(core, 16, &changes, &events);

    ASSERT_EQ(core.engine.calls.size(), 1u);
    const auto& call = core.engine.calls[0];
    EXPECT_EQ(call.what, "noteOn");
    EXPECT_EQ(call.sample, 10);
    EXPECT_EQ(call.targets[kCutoff], 0.9);  // the parameter came first
    EXPECT_EQ(call.pitch, 45);
    EXPECT_EQ(call.noteId, 7);
    // 0.5f is exact in binary, so it stays equal after widening to double. A velocity such as 0.8f
    // would not equal 0.8 here.
    EXPECT_EQ(call.value, 0.5);
    ASSERT_EQ(core.engine.rendered.size(), 16u);
    EXPECT_EQ(core.engine.rendered[9][kCutoff], before);
    EXPECT_EQ(core.engine.rendered[10][kCutoff], 0.9);
    EXPECT_EQ(core.receivedValues[kCutoff].load(), 0.9);
}

// The points 0.1 and 0.2 share offset 0, so 0.1 is overwritten before anything is rendered.
// Samples 0 to 4 have 0.2 and samples 5 to 7 have 0.3.
TEST(ProcessorCore, PointsOfOneQueueApplyInOrderAndTheLastDueWins) {
    Core core;
    FakeChanges changes;
    changes.add(kResonance, {{0, 0.1}, {0, 0.2}, {5, 0.3}});
    run(core, 8, &changes);
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(core.engine.rendered[static_cast<std::size_t>(s)][kResonance], s < 5 ? 0.2 : 0.3);
    }
}

// Offsets -20 and -3 both count as due at sample 0. The parameter still goes first, so the note
// sees the glide of 0.25.
TEST(ProcessorCore, NegativeOffsetsApplyBeforeTheFirstSample) {
    Core core;
    FakeChanges changes;
    changes.add(kGlide, {{-20, 0.25}});
    FakeEvents events;
    events.noteOn(-3, 40);
    run(core, 4, &changes, &events);
    ASSERT_EQ(core.engine.calls.size(), 1u);
    EXPECT_EQ(core.engine.calls[0].sample, 0);
    EXPECT_EQ(core.engine.calls[0].targets[kGlide], 0.25);
    EXPECT_EQ(core.engine.rendered[0][kGlide], 0.25);
}

// A host may place points and events at or past numSamples; they take effect before
// the last sample, after what is due there, parameters before events as always.
TEST(ProcessorCore, OffsetsAtOrPastTheBlockEndApplyAtTheLastSample) {
    Core core;
    FakeChanges changes;
    // The last index of 8 samples is 7, so the points at 8 and 9 and the events at 8 and 1000 move
    // back to 7. The note at 7 is due there in its own right, yet it too sees the accent of 0.7,
    // because the late points apply before the events.
    changes.add(kDecay, {{3, 0.4}, {8, 0.6}});
    changes.add(kAccent, {{9, 0.7}});
    FakeEvents events;
    events.noteOn(2, 50);
    events.noteOn(7, 51);
    events.noteOn(8, 52);
    events.noteOff(1000, 52);
    run(core, 8, &changes, &events);

    ASSERT_EQ(core.engine.rendered.size(), 8u);
    EXPECT_EQ(core.engine.rendered[6][kDecay], 0.4);
    EXPECT_EQ(core.engine.rendered[7][kDecay], 0.6);
    EXPECT_EQ(core.engine.rendered[7][kAccent], 0.7);
    EXPECT_EQ(core.receivedValues[kDecay].load(), 0.6);
    EXPECT_EQ(core.receivedValues[kAccent].load(), 0.7);
    ASSERT_EQ(core.engine.callNames(), (std::vector<std::string>{"noteOn", "noteOn", "noteOn", "noteOff"}));
    EXPECT_EQ(core.engine.calls[0].sample, 2);
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(core.engine.calls[i].sample, 7);
        EXPECT_EQ(core.engine.calls[i].targets[kAccent], 0.7);
    }
    // The note-on from 8 stays ahead of the note-off from 1000 once both sit at sample 7. Swapped,
    // the release would come before its note.
    EXPECT_EQ(core.engine.calls[2].pitch, 52);
    EXPECT_EQ(core.engine.calls[3].pitch, 52);

    run(core, 8);  // nothing carries over into the next block
    EXPECT_EQ(core.engine.calls.size(), 4u);
}

// At the last sample the rest of a queue applies in its own order, so a point listed
// after one beyond the block comes after it, whatever its offset.
TEST(ProcessorCore, TheRestOfAQueueAppliesInQueueOrderAtTheLastSample) {
    Core core;
    FakeChanges changes;
    // The point at 20 holds back the one at 7 listed behind it. Both apply at sample 7, first 0.9
    // and then 0.2, which leaves 0.2; sorting by offset would leave 0.9.
    changes.add(kCutoff, {{2, 0.1}, {20, 0.9}, {7, 0.2}});
    run(core, 8, &changes);
    for (int s = 2; s < 7; ++s) EXPECT_EQ(core.engine.rendered[static_cast<std::size_t>(s)][kCutoff], 0.1) << s;
    EXPECT_EQ(core.engine.rendered[7][kCutoff], 0.2);
    EXPECT_EQ(core.receivedValues[kCutoff].load(), 0.2);
}

// A host may send an empty block just to deliver changes. There is no last sample to move late
// offsets to, so the points at 0, 500 and -1 and the note at 100 take effect within the block
// itself.
TEST(ProcessorCore, ZeroSampleBlockAppliesEverythingAndRendersNothing) {
    Core core;
    FakeChanges changes;
    changes.add(kCutoff, {{0, 0.3}, {500, 0.8}});
    changes.add(kMorph, {{-1, 0.5}});
    FakeEvents events;
    events.noteOn(100, 60);
    run(core, 0, &changes, &events);
    EXPECT_TRUE(core.engine.rendered.empty());
    EXPECT_EQ(core.engine.targets[kCutoff], 0.8);
    EXPECT_EQ(core.engine.targets[kMorph], 0.5);
    ASSERT_EQ(core.engine.callNames(), std::vector<std::string>{"noteOn"});
    // Registered before the next block's first sample.
    run(core, 2);
    // This is the note from the empty block, whose index 0 is the sample the second block renders
    // first. It saw a cutoff of 0.8, so the point at 500 was applied ahead of the note at 100:
    // parameters go before events here whatever their offsets.
    EXPECT_EQ(core.engine.calls[0].sample, 0);
    EXPECT_EQ(core.engine.calls[0].targets[kCutoff], 0.8);
}

TEST(ProcessorCore, ParameterRuleClampsValuesAndIgnoresForeignIds) {
    struct Row {
        double in, want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Values that are not finite become 0 instead of going to the nearest bound: infinity gives
    // 0.0, while 1.5 gives 1.0.
    for (Row r : {Row{std::nan(""), 0.0}, Row{inf, 0.0}, Row{-inf, 0.0}, Row{1.5, 1.0},
                  Row{-0.25, 0.0}, Row{0.375, 0.375}}) {
        SCOPED_TRACE(r.in);
        Core core;
        FakeChanges changes;
        changes.add(kSubOsc, {{0, r.in}});
        changes.add(85, {{0, 0.5}});
        // The largest id would turn into -1 if it were read as a signed index, and so slip past a
        // check of the upper bound alone.
        changes.add(0xFFFFFFFFu, {{0, 0.5}});
        run(core, 1, &changes);
        EXPECT_EQ(core.engine.targets[kSubOsc], r.want);
        EXPECT_EQ(core.receivedValues[kSubOsc].load(), r.want);
    }
    // parameter() follows the same rule when called outside a block: 2.0 ends up as 1.0 in the
    // engine's targets and in receivedValues alike, and the foreign id is ignored.
    Core core;
    core.parameter(85, 0.5);
    core.parameter(kTranspose, 2.0);
    EXPECT_EQ(core.engine.targets[kTranspose], 1.0);
    EXPECT_EQ(core.receivedValues[kTranspose].load(), 1.0);
}

// The points lie in two queues but take effect by offset: pedal down at 1, release at 2, pedal up
// at 3. Working through one queue after the other would put both pedal moves before the release.
TEST(ProcessorCore, SustainAndAllNotesOffActOnTheNotes) {
    Core core;
    FakeChanges changes;
    changes.add(kSustainPedal, {{1, 1.0}, {3, 0.0}});
    changes.add(kAllNotesOff, {{2, 0.0}});  // any value releases
    run(core, 4, &changes);
    const auto& calls = core.engine.calls;
    ASSERT_EQ(core.engine.callNames(),
              (std::vector<std::string>{"sustain", "allNotesOff", "sustain"}));
    EXPECT_EQ(calls[0].sample, 1);
    EXPECT_EQ(calls[0].value, 1.0);
    EXPECT_EQ(calls[0].targets[kSustainPedal], 1.0);  // target first, then the notes
    EXPECT_EQ(calls[1].sample, 2);
    EXPECT_EQ(calls[2].sample, 3);
    EXPECT_EQ(calls[2].value, 0.0);
}

// An event that is not wanted is skipped without ending the list, so the note-on and note-off
// behind the two ignored ones still arrive. An event that cannot be read does end it, as
// UnreadablePointsAndEventsEndTheirStream shows.
TEST(ProcessorCore, EventsOfOtherBusesAndTypesAreIgnored) {
    Core core;
    FakeEvents events;
    events.noteOn(0, 40, 1, 0.5f, /*bus*/ 1);
    // Value initialisation puts the event on bus 0 at offset 0, so its type is the one reason to
    // skip it.
    Steinberg::Vst::Event poly{};
    poly.type = Steinberg::Vst::Event::kPolyPressureEvent;
    events.add(poly);
    events.noteOn(1, 41, 2);
    events.noteOff(2, 41, 2);
    run(core, 4, nullptr, &events);
    ASSERT_EQ(core.engine.callNames(), (std::vector<std::string>{"noteOn", "noteOff"}));
    EXPECT_EQ(core.engine.calls[1].sample, 2);
    EXPECT_EQ(core.engine.calls[1].pitch, 41);
    EXPECT_EQ(core.engine.calls[1].noteId, 2);
}

// A failed read ends its own stream and no other. Cutoff fails at its first point and keeps its
// default although the second could be read; resonance applies 0.1 and never reaches 0.3. The
// event list stops at index 1, so of the three notes only pitch 40 is played.
TEST(ProcessorCore, UnreadablePointsAndEventsEndTheirStream) {
    Core core;
    FakeChanges changes;
    changes.add(kCutoff, {{0, 0.1}, {1, 0.2}}, /*failingPoint*/ 0);
    changes.add(kResonance, {{0, 0.1}, {1, 0.2}, {2, 0.3}}, /*failingPoint*/ 1);
    FakeEvents events;
    events.noteOn(0, 40);
    events.noteOn(1, 41);
    events.noteOn(2, 42);
    events.failAt(1);
    run(core, 4, &changes, &events);
    EXPECT_EQ(core.engine.targets[kCutoff], defaultNormalized(kCutoff));
    EXPECT_EQ(core.engine.targets[kResonance], 0.1);
    ASSERT_EQ(core.engine.calls.size(), 1u);
    EXPECT_EQ(core.engine.calls[0].pitch, 40);
}

// One cursor for each id a host may change, of both tables (85 + 5).
TEST(ProcessorCore, QueuesBeyondTheNinetiethAreIgnored) {
    Core core;
    FakeChanges changes;
    // These two queues come first on purpose. If either took a cursor, the last of the 90 kSubOsc
    // queues would find none left and the result would be at most 0.88.
    changes.add(kWaveform, {});  // no points: makes no cursor
    changes.add(kSeqPosition, {{0, 0.5}});  // read-only: makes no cursor either
    // Queues with the same id take one cursor each and apply in list order, so the last one, i =
    // 89, leaves 0.01 * 89 = 0.89. The cutoff queue after them is the ninety-first and is dropped.
    for (int i = 0; i < kMaxCursors; ++i) changes.add(kSubOsc, {{0, 0.01 * i}});
    changes.add(kCutoff, {{0, 0.9}});
    run(core, 1, &changes);
    // The product 0.01 * 89 may differ from the literal in its last bits, so this comparison
    // allows for rounding.
    EXPECT_DOUBLE_EQ(core.engine.targets[kSubOsc], 0.89);
    EXPECT_EQ(core.engine.targets[kCutoff], defaultNormalized(kCutoff));
}

TEST(ProcessorCore, TransportStopReleasesNotesBeforeTheFirstSample) {
    Core core;
    FakeChanges changes;
    // This raises the target to 1.0, so that the release on the transport stop can be seen to put
    // it back to 0.0. The point logs a release of its own, which is why calls is cleared before
    // the second block.
    changes.add(kAllNotesOff, {{0, 1.0}});
    ProcessContext playing = playingAt(8.0);
    run(core, 4, &changes, nullptr, &playing);
    EXPECT_TRUE(core.engine.clock.hostPositionValid);
    core.engine.calls.clear();

    // A state of 0 means neither playing nor a valid song position. Coming after a playing block,
    // it is the edge that releases the notes.
    ProcessContext stopped{};
    run(core, 4, nullptr, nullptr, &stopped);
    ASSERT_EQ(core.engine.callNames(), std::vector<std::string>{"allNotesOff"});
    EXPECT_EQ(core.engine.calls[0].sample, 4);  // the stopped block's first sample
    EXPECT_EQ(core.engine.targets[kAllNotesOff], 0.0);
    EXPECT_EQ(core.receivedValues[kAllNotesOff].load(), 1.0);  // what the host sent stays
    EXPECT_FALSE(core.engine.clock.hostPositionValid);

    run(core, 4, nullptr, nullptr, &stopped);  // only the edge releases
    EXPECT_EQ(core.engine.calls.size(), 1u);
}

// A block without a context says nothing about the transport, so it does not count as a stop: the
// playing state is remembered through it, and the release waits for the first context that reports
// a stop. The song position is not kept in the same way and turns invalid at once.
TEST(ProcessorCore, BlocksWithoutContextKeepTheTransportEdge) {
    Core core;
    ProcessContext playing = playingAt(0.0);
    run(core, 4, nullptr, nullptr, &playing);
    run(core, 4);
    EXPECT_FALSE(core.engine.clock.hostPositionValid);
    EXPECT_TRUE(core.engine.calls.empty());
    ProcessContext stopped{};
    run(core, 4, nullptr, nullptr, &stopped);
    EXPECT_EQ(core.engine.callNames(), std::vector<std::string>{"allNotesOff"});
}

TEST(ProcessorCore, ContextTempoAndSongPosition) {
    struct Row {
        const char* name;
        Steinberg::uint32 state;
        double tempo, beats;
        double wantTempo;
        bool wantValid;
        double wantBase;
    };
    const double nan = std::nan("");
    constexpr auto kPlay = ProcessContext::kPlaying;
    constexpr auto kTempo = ProcessContext::kTempoValid;
    constexpr auto kPos = ProcessContext::kProjectTimeMusicValid;
    // The clock starts at base 2 with 100 samples counted; untouched rows keep that.
    for (Row r : {Row{"tempo taken", kTempo, 140.0, 0.0, 140.0, false, 2.0},
                  Row{"tempo not flagged", 0, 140.0, 0.0, 130.0, false, 2.0},
                  Row{"tempo zero", kTempo, 0.0, 0.0, 130.0, false, 2.0},
                  Row{"tempo negative", kTempo, -90.0, 0.0, 130.0, false, 2.0},
                  Row{"tempo NaN", kTempo, nan, 0.0, 130.0, false, 2.0},
                  Row{"position", kPlay | kPos, 0.0, 16.5, 130.0, true, 16.5},
                  Row{"negative position", kPlay | kPos, 0.0, -4.0, 130.0, true, -4.0},
                  Row{"position NaN", kPlay | kPos, 0.0, nan, 130.0, false, 2.0},
                  Row{"position too far", kPlay | kPos, 0.0, 1e9, 130.0, false, 2.0},
                  Row{"position not flagged", kPlay, 0.0, 16.5, 130.0, false, 2.0},
                  Row{"position while stopped", kPos, 0.0, 16.5, 130.0, false, 2.0}}) {
        SCOPED_TRACE(r.name);
        Core core;
        core.engine.clock.beatBase = 2.0;
        core.engine.clock.samplesSinceBase = 100;
        // Starts as true, so a row that wants false shows that the core cleared the flag and did
        // not merely find it unset.
        core.engine.clock.hostPositionValid = true;
        ProcessContext context{};
        context.state = r.state;
        context.tempo = r.tempo;
        context.projectTimeMusic = r.beats;
        // With no samples to render, the clock has no reason to advance, so a changed count below
        // can only come from taking the position.
        run(core, 0, nullptr, nullptr, &context);
        EXPECT_EQ(core.engine.tempo, r.wantTempo);
        EXPECT_EQ(core.engine.clock.hostPositionValid, r.wantValid);
        EXPECT_EQ(core.engine.clock.beatBase, r.wantBase);
        // Taking a position sets a new base and restarts the count at 0 together. A refused one
        // leaves both alone, so the clock runs on from where it was.
        EXPECT_EQ(core.engine.clock.samplesSinceBase, r.wantValid ? 0u : 100u);
    }
}

TEST(ProcessorCore, RestoredStateTakesEffectAtTheNextBlockAndReleasesNotes) {
    Core core;
    FakeEvents events;
    events.noteOn(0, 48);
    run(core, 4, nullptr, &events);

    Sound restored = defaultNormalizedSound();
    restored[kCutoff] = 0.125;
    restored[kBypass] = 1.0;
    // The state only waits here. savedSound() reports it right away, while the engine keeps its
    // old targets until the next block begins, so the change never falls inside a block.
    core.storeState(restored);
    EXPECT_EQ(core.engine.targets[kCutoff], defaultNormalized(kCutoff));  // not before the block
    EXPECT_EQ(core.savedSound()[kCutoff], 0.125);  // but saved at once
    core.engine.calls.clear();

    run(core, 4);
    EXPECT_FALSE(core.stateChanged.load());
    EXPECT_EQ(core.receivedValues[kCutoff].load(), 0.125);
    // Taking a state makes these two calls in this order, although the block carries no points or
    // events that would ask for either.
    ASSERT_EQ(core.engine.callNames(), (std::vector<std::string>{"sustain", "allNotesOff"}));
    EXPECT_EQ(core.engine.calls[1].sample, 4);  // before the block's first sample
    EXPECT_EQ(core.engine.rendered[4][kCutoff], 0.125);
    EXPECT_EQ(core.engine.rendered[4][kBypass], 1.0);

    core.engine.calls.clear();
    run(core, 4);  // taken once
    EXPECT_TRUE(core.engine.calls.empty());
}

// A state restored while a block is between two automation points: the engine
// plays the points of this block, then the restored state from the next block on,
// so that is what a state saved in between holds; once taken, later automation
// moves the saved values as it moves the engine's.
TEST(ProcessorCore, StateRestoredBetweenTwoPointsIsWhatTheNextBlockPlaysAndSaves) {
    Core core;
    Sound restored = defaultNormalizedSound();
    restored[kCutoff] = 0.7;
    restored[kResonance] = 0.6;
    FakeChanges changes;
    // The callback runs inside process(), when the core first asks for point 1, so the state
    // arrives after the block has begun. Point 1 must still reach the engine, or the end of this
    // block would not have 0.3.
    changes.add(kCutoff, {{0, 0.2}, {2, 0.3}}).beforeReading(1, [&] { core.storeState(restored); });
    run(core, 4, &changes);
    EXPECT_EQ(core.engine.rendered.back()[kCutoff], 0.3);  // this block keeps its points
    const Sound saved = core.savedSound();
    // The result is 0.7 and not the 0.3 just played: a waiting state takes precedence in what is
    // saved, because the next block will overwrite the engine with it.
    EXPECT_EQ(saved[kCutoff], 0.7);
    EXPECT_EQ(saved[kResonance], 0.6);

    run(core, 4);
    EXPECT_EQ(core.engine.rendered[4], saved);  // from the next block's first sample
    EXPECT_EQ(core.savedSound(), saved);

    FakeChanges later;
    later.add(kCutoff, {{1, 0.4}});
    run(core, 4, &later);
    // If the taken state still counted as waiting, this would read 0.7 and the automation would be
    // missing from the saved sound.
    EXPECT_EQ(core.savedSound()[kCutoff], 0.4);
    EXPECT_EQ(core.savedSound(), core.engine.targets);
}

// Processing off: setActive and setupProcessing take a waiting state at once, and
// the first block does not take it again (no second release, no lost change).
TEST(ProcessorCore, SyncStateTakesAWaitingStateOnce) {
    Core core;
    Sound restored = defaultNormalizedSound();
    restored[kCutoff] = 0.7;
    restored[kDecay] = 1.5;  // as a direct caller might pass it: clamped when taken
    core.storeState(restored);
    core.syncState();
    EXPECT_EQ(core.engine.targets[kCutoff], 0.7);
    EXPECT_EQ(core.receivedValues[kDecay].load(), 1.0);
    EXPECT_EQ(core.savedSound(), core.engine.targets);

    // This change falls between the sync and the first block. Taking the state a second time would
    // put 0.7 back over 0.25 and log another release, and the checks below look for both.
    core.parameter(kCutoff, 0.25);
    core.engine.calls.clear();
    run(core, 4);
    EXPECT_TRUE(core.engine.calls.empty());
    EXPECT_EQ(core.engine.rendered[0][kCutoff], 0.25);
    EXPECT_EQ(core.savedSound()[kCutoff], 0.25);
}

// Storing the NaN directly bypasses the clamping in parameter(). With no state waiting,
// syncState() gives the engine 0.0 and leaves the stored NaN in place: values are cleaned on their
// way to the engine, not written back.
TEST(ProcessorCore, SyncStateLeavesReceivedValuesAlone) {
    Core core;
    core.receivedValues[kOutput].store(std::nan(""));
    core.syncState();
    EXPECT_EQ(core.engine.targets[kOutput], 0.0);
    EXPECT_TRUE(std::isnan(core.receivedValues[kOutput].load()));
}

// The release comes before the reset, and wasPlaying is cleared with them. If that flag stayed
// set, the stopped context of the next block would look like a new edge and release a second time.
TEST(ProcessorCore, StopProcessingReleasesResetsAndForgetsTheTransport) {
    Core core;
    // Sets the target to 1.0, so its return to 0.0 in stopProcessing() can be observed.
    core.parameter(kAllNotesOff, 1.0);
    ProcessContext playing = playingAt(0.0);
    run(core, 1, nullptr, nullptr, &playing);
    core.engine.calls.clear();
    core.stopProcessing();
    EXPECT_EQ(core.engine.callNames(), (std::vector<std::string>{"allNotesOff", "reset"}));
    EXPECT_EQ(core.engine.targets[kAllNotesOff], 0.0);
    EXPECT_FALSE(core.wasPlaying);
    ProcessContext stopped{};
    core.engine.calls.clear();
    run(core, 1, nullptr, nullptr, &stopped);  // no second release
    EXPECT_TRUE(core.engine.calls.empty());
}

// Output buffers of one block: two channels of either sample size.
struct Output {
    std::vector<float> left32, right32;
    std::vector<double> left64, right64;
    // The bus points at these arrays and the arrays point into the vectors, so an Output must not
    // be copied or moved: the new object's bus would still refer to the old one. The vectors are
    // declared first because the arrays are initialised from their data().
    float* ptr32[2];
    double* ptr64[2];
    Steinberg::Vst::AudioBusBuffers bus;

    explicit Output(int numSamples, int sampleSize, int channels = 2)
        : left32(static_cast<std::size_t>(numSamples), 99.f),
          right32(static_cast<std::size_t>(numSamples), 99.f),
          left64(static_cast<std::size_t>(numSamples), 99.0),
          right64(static_cast<std::size_t>(numSamples), 99.0),
          ptr32{left32.data(), right32.data()},
          ptr64{left64.data(), right64.data()} {
        bus.numChannels = channels;
        // Both channel bits start set, as if the bus were silent, so a test can tell whether the
        // core cleared them.
        bus.silenceFlags = 3;
        // The two buffer pointers share storage in the SDK's struct, so only the one for the
        // chosen sample size may be set.
        if (sampleSize == Steinberg::Vst::kSample64)
            bus.channelBuffers64 = ptr64;
        else
            bus.channelBuffers32 = ptr32;
    }
};

// The sample size must match the one the Output was built with, or its pointers would be read as
// the wrong type. With numOutputs at 0 the bus address is still passed, so the core has to go by
// the count.
void runInto(Core& core, Output& out, int numSamples, int sampleSize, int numOutputs = 1) {
    ProcessData data;
    data.numSamples = numSamples;
    data.symbolicSampleSize = sampleSize;
    data.numOutputs = numOutputs;
    data.outputs = &out.bus;
    core.process(data);
}

// One engine renders both blocks, so the second goes on with 4 and 5 after the three samples of
// the first. The negated right channel would reveal swapped channels.
TEST(ProcessorCore, WritesBothSampleSizes) {
    Core core;
    Output out32(3, Steinberg::Vst::kSample32);
    runInto(core, out32, 3, Steinberg::Vst::kSample32);
    EXPECT_EQ(out32.bus.silenceFlags, 0u);
    EXPECT_EQ(out32.left32, (std::vector<float>{1.f, 2.f, 3.f}));
    EXPECT_EQ(out32.right32, (std::vector<float>{-1.f, -2.f, -3.f}));

    Output out64(2, Steinberg::Vst::kSample64);
    runInto(core, out64, 2, Steinberg::Vst::kSample64);
    EXPECT_EQ(out64.left64, (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(out64.right64, (std::vector<double>{-4.0, -5.0}));
}

// The engine has to advance even when nothing can be written, or it would fall behind the host. A
// mono bus and a missing one keep their flags at 3. A stereo bus with a null channel gets its
// flags cleared, but its left channel is not written either, so the 99s remain.
TEST(ProcessorCore, UnusableOutputStillRendersEverySample) {
    struct Row {
        const char* name;
        int channels, numOutputs;
        bool nullRight;
        Steinberg::uint64 wantFlags;
    };
    for (Row r : {Row{"mono", 1, 1, false, 3}, Row{"no outputs", 2, 0, false, 3},
                  Row{"null channel", 2, 1, true, 0}}) {
        SCOPED_TRACE(r.name);
        Core core;
        Output out(4, Steinberg::Vst::kSample32, r.channels);
        // The bus holds the address of this array, so the null reaches it although the bus was set
        // up earlier.
        if (r.nullRight) out.ptr32[1] = nullptr;
        runInto(core, out, 4, Steinberg::Vst::kSample32, r.numOutputs);
        EXPECT_EQ(core.engine.rendered.size(), 4u);
        EXPECT_EQ(out.left32, std::vector<float>(4, 99.f));
        EXPECT_EQ(out.bus.silenceFlags, r.wantFlags);
    }
    Core core;
    Output out(4, Steinberg::Vst::kSample32);
    runInto(core, out, 0, Steinberg::Vst::kSample32);  // flags cleared even with no samples
    EXPECT_EQ(out.bus.silenceFlags, 0u);
}

// The real engine behind the real loop: a busy block (notes, automation of every
// id, a playing transport) at several rates and block sizes allocates nothing.
TEST(ProcessorCore, ProcessAllocatesNothing) {
    test::armedAllocations = 0;
    test::allocationArmed = true;
    auto probe = std::make_unique<std::vector<int>>(3);  // the guard itself must see this
    test::allocationArmed = false;
    ASSERT_GE(test::armedAllocations.load(), 1);
    for (double rate : {8000.0, 48000.0, 384000.0}) {
        for (int block : {0, 1, 64, 1000}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << block << " samples");
            // Building and preparing the engine may allocate, so both happen before the counter is
            // armed.
            auto core = std::make_unique<ProcessorCore<SynthEngine>>();
            core->engine.prepare(rate);
            FakeChanges changes;
            // For a block of 64 the offsets are 0, 32 and 63. For an empty block they are 0, 0 and
            // -1, which also covers a negative offset.
            for (int id = 0; id < kParamCount; ++id)
                changes.add(static_cast<Steinberg::Vst::ParamID>(id),
                            {{0, 0.3}, {block / 2, 0.7}, {block - 1, 0.5}});
            FakeEvents events;
            events.noteOn(0, 36, 1, 1.0f);
            events.noteOn(block / 3, 48, 2, 0.5f);
            events.noteOff(block / 2, 48, 2);
            Output out(block, Steinberg::Vst::kSample64);
            ProcessContext playing = playingAt(4.0);
            playing.state |= ProcessContext::kTempoValid;
            playing.tempo = 174.0;
            // A waiting state makes the first measured block go through taking it as well.
            core->storeState(defaultNormalizedSound());

            ProcessData data;
            data.numSamples = block;
            data.symbolicSampleSize = Steinberg::Vst::kSample64;
            data.numOutputs = 1;
            data.outputs = &out.bus;
            data.inputParameterChanges = &changes;
            data.inputEvents = &events;
            data.processContext = &playing;
            test::armedAllocations = 0;
            test::allocationArmed = true;
            core->process(data);
            // Following the playing block with a stopped one puts the release on the transport
            // edge under measurement too. The changes and events are still attached, so the second
            // block plays them again.
            ProcessContext stopped{};
            data.processContext = &stopped;
            core->process(data);
            // Disarmed before the checks, so nothing the test framework allocates is counted.
            test::allocationArmed = false;
            EXPECT_EQ(test::armedAllocations.load(), 0);
            // Both blocks wrote to the same buffer, so these are the samples of the second one.
            // With a block of 0 there is nothing to check.
            for (double v : out.left64) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

}  // namespace
}  // namespace velk
