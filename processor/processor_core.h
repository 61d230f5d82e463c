#pragma once
// The processor's block loop and its hand-over of received values, written over
// the engine type so that a recording engine can stand in for SynthEngine and
// show, sample by sample, what the engine receives.
//
// An Engine offers: `targets` (85 normalized doubles), `tempo` (BPM),
// `sampleRate` (Hz), `clock` (BeatClock), noteOn(pitch, noteId, velocity),
// noteOff(pitch, noteId), setSustain(value), allNotesOff(), renderBlock(left,
// right, count) giving count stereo samples as doubles.
//
// The sequencer sits between the host's notes and the engine: while its mode is
// not OFF, host notes go to it as keys, and the notes it plays reach the engine
// at their samples, and the block's event output as MIDI.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

#include "dsp/signal.h"
#include "frame/params.h"
#include "pattern/pattern_codec.h"
#include "pattern/sequencer.h"
#include "processor/pattern_mailbox.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace velk {

// One parameter queue of the current block, walked point by point.
struct ParamCursor {
    Steinberg::Vst::IParamValueQueue* queue = nullptr;
    Steinberg::Vst::ParamID id = 0;
    Steinberg::int32 next = 0;   // index of the point held in sampleOffset/value
    Steinberg::int32 count = 0;  // 0 once a point could not be read
    Steinberg::int32 sampleOffset = 0;
    double value = 0.0;
};

// Song positions at or beyond this many quarter notes are not trusted as a clock.
inline constexpr double kMaxHostBeats = 1e9;

// Ids a host may change: both tables, except the sequencer's read-only position.
constexpr bool isInputParam(Steinberg::Vst::ParamID id) noexcept {
    return id < static_cast<Steinberg::Vst::ParamID>(kParamCount) ||
           (isSeqParam(static_cast<int>(id)) && id != static_cast<Steinberg::Vst::ParamID>(kSeqPosition));
}
inline constexpr int kMaxCursors = kParamCount + kSeqSettingCount;

template <class Engine>
struct ProcessorCore {
    static_assert(std::atomic<double>::is_always_lock_free);

    ProcessorCore() {
        for (int id = 0; id < kParamCount; ++id)
            receivedValues[static_cast<std::size_t>(id)].store(defaultNormalized(id),
                                                               std::memory_order_relaxed);
        for (int i = 0; i < kSeqSettingCount; ++i)
            seqReceived[static_cast<std::size_t>(i)].store(defaultNormalized(kSeqParamFirst + i),
                                                           std::memory_order_relaxed);
    }

    Engine engine;
    // The latest normalized value of every id as the engine took it (host changes,
    // a restored state once a block has taken it, or the defaults). Written where
    // the engine's targets are, so the two agree; shared between threads, each
    // value read and written whole.
    std::array<std::atomic<double>, kParamCount> receivedValues;
    // Set after a restored state was stored; taken by the next block.
    std::atomic<bool> stateChanged{false};
    bool wasPlaying = false;  // the transport's playing flag of the previous block

    // The sequencer: its player (audio thread), the patterns on their way to it,
    // and its settings as received (ids 85..89), which getState saves.
    SequencerPlayer sequencer;
    PatternMailbox patterns;
    std::array<std::atomic<double>, kSeqSettingCount> seqReceived;

    //--- any thread but the audio thread

    // Stores all 85 values for the next block, then raises the flag. Writers take
    // turns; the audio thread never waits for them. The received values stay what
    // the engine plays until a block takes the state: automation arriving in the
    // meantime must not be mistaken for part of it.
    void storeState(const Sound& values) noexcept {
        const std::lock_guard<std::mutex> turn(stateWriters);
        // A sequence lock: odd while the restored values are being written, so a
        // reader that saw the same even count before and after read one state.
        // Each value is stored with release (and read with acquire), so whoever
        // sees a new value also sees the odd count before it; no fences needed.
        const std::uint32_t seq = restoredSeq.load(std::memory_order_relaxed);
        restoredSeq.store(seq + 1, std::memory_order_relaxed);
        for (std::size_t id = 0; id < values.size(); ++id)
            restoredValues[id].store(values[id], std::memory_order_release);
        restoredSeq.store(seq + 2, std::memory_order_release);
        stateChanged.exchange(true, std::memory_order_seq_cst);
    }

    // What the engine plays, as getState saves it: a restored state that no block
    // has taken yet (the engine plays it from the next block's first sample on,
    // whatever arrived before), else the received values.
    Sound savedSound() const noexcept {
        const std::lock_guard<std::mutex> turn(stateWriters);
        Sound values{};
        // Writers hold the turn, so the count is even and the restored values whole.
        // The taken count is stored after the received values, so once it is seen
        // they hold the restored state or what came after it.
        const bool pending =
            takenSeq.load(std::memory_order_acquire) != restoredSeq.load(std::memory_order_relaxed);
        const auto& source = pending ? restoredValues : receivedValues;
        for (std::size_t id = 0; id < values.size(); ++id)
            values[id] = source[id].load(std::memory_order_relaxed);
        return values;
    }

    // A restored state no block has taken is taken here; then the received values
    // go to the targets in id order (id 29 among them releases all notes). Only
    // while processing is off (setupProcessing, setActive).
    void syncState() noexcept {
        Sound values{};
        {
            const std::lock_guard<std::mutex> turn(stateWriters);
            const std::uint32_t seq = restoredSeq.load(std::memory_order_relaxed);
            if (takenSeq.load(std::memory_order_relaxed) != seq) {
                for (std::size_t id = 0; id < values.size(); ++id)
                    receivedValues[id].store(
                        safeNormalized(restoredValues[id].load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
                takenSeq.store(seq, std::memory_order_release);
            }
            for (std::size_t id = 0; id < values.size(); ++id)
                values[id] = receivedValues[id].load(std::memory_order_relaxed);
        }
        applyTargets(values);
    }

    // A restored state's sequencer block: its settings count as received at once,
    // and reach the player with the bank at the next block.
    // The settings and the bank go in one writer's turn, so that a save never
    // pairs one state's settings with another's bank.
    void storeSequencer(const SeqState& state) noexcept {
        const std::lock_guard<std::mutex> turn(stateWriters);
        for (std::size_t i = 0; i < state.settings.size(); ++i)
            seqReceived[i].store(safeNormalized(state.settings[i]), std::memory_order_relaxed);
        patterns.storeState(state);
    }

    SeqState sequencerState() const {
        const std::lock_guard<std::mutex> turn(stateWriters);
        SeqState state;
        for (std::size_t i = 0; i < state.settings.size(); ++i)
            state.settings[i] = seqReceived[i].load(std::memory_order_relaxed);
        state.bank = patterns.bank();
        return state;
    }

    // The engine and the sequencer back to silence (activation).
    void reset() noexcept {
        engine.reset();
        sequencer.reset();
        lastPosition = -1;
    }

    //--- audio thread, or another thread while processing is off

    // A change of one id from the host or a caller: recorded, then applied at once.
    void parameter(Steinberg::Vst::ParamID id, double normalized) noexcept {
        if (!isInputParam(id)) return;
        const double v = safeNormalized(normalized);
        if (id >= static_cast<Steinberg::Vst::ParamID>(kParamCount)) {
            seqReceived[id - kSeqParamFirst].store(v, std::memory_order_relaxed);
            applySeq(static_cast<int>(id), v);
            return;
        }
        receivedValues[id].store(v, std::memory_order_relaxed);
        applyTarget(id, v);
        // The host's panic stops the sequencer's note and forgets its keys.
        if (id == kAllNotesOff) {
            sequencer.endNote(currentSample, true);
            drainSequencer();
        }
    }

    // As "All notes off" would, but leaving its received value alone.
    void releaseAllNotes() noexcept {
        engine.allNotesOff();
        engine.targets[kAllNotesOff] = 0.0;
        sequencer.endNote(currentSample, false);
        drainSequencer();
    }

    // Processing stops: silence the voice and forget the transport.
    void stopProcessing() {
        releaseAllNotes();
        engine.reset();
        sequencer.reset();
        lastPosition = -1;
        wasPlaying = false;
    }

    // Any thread: the tempo a host last reported, 0 before one has.
    double hostTempo() const noexcept { return reportedTempo.load(std::memory_order_relaxed); }
    // From activateBus: a host that turns "MIDI Out" off gets no notes on it.
    void setMidiOutActive(bool active) noexcept { midiOutActive.store(active, std::memory_order_relaxed); }

    //--- audio thread

    void process(Steinberg::Vst::ProcessData& data) noexcept {
        using namespace Steinberg;
        using namespace Steinberg::Vst;

        // A host that deactivated "MIDI Out" gets no notes on it, whatever list it passes.
        outEvents = midiOutActive.load(std::memory_order_relaxed) ? data.outputEvents : nullptr;
        outChanges = data.outputParameterChanges;
        currentSample = 0;
        if (stateChanged.exchange(false, std::memory_order_seq_cst)) {
            Sound restored;
            std::uint32_t seq = 0;
            if (!takeRestored(restored, seq))  // a writer is at work: its state, whole, at the next block
                stateChanged.store(true, std::memory_order_relaxed);
            else if (seq != takenSeq.load(std::memory_order_relaxed))  // else syncState took it
                takeState(restored, seq);
        }
        takeContext(data.processContext);
        beginSequencerBlock(data);
        {
            // After the block's start: a restored HOST mode joins this block's
            // transport, not the previous one's.
            Bank bank;
            SeqSettings settings;
            const auto taken = patterns.take(bank, settings);
            if (taken != PatternMailbox::Take::nothing) sequencer.setBank(bank);
            if (taken == PatternMailbox::Take::bankAndSettings)
                for (int i = 0; i < kSeqSettingCount; ++i)
                    applySeq(kSeqParamFirst + i, safeNormalized(settings[static_cast<std::size_t>(i)]));
        }

        std::array<ParamCursor, kMaxCursors> cursors;
        const int cursorCount = openCursors(data.inputParameterChanges, cursors);

        IEventList* events = data.inputEvents;
        const int32 eventCount = events ? events->getEventCount() : 0;
        int32 eventIndex = 0;
        Event event{};
        bool eventPending = eventCount > 0 && events->getEvent(0, event) == kResultOk;

        // Everything due by `sample` (a point or event) applies at sample `at`.
        auto applyDue = [&](int32 sample, int32 at) noexcept {
            currentSample = at;
            for (int c = 0; c < cursorCount; ++c) {
                ParamCursor& cursor = cursors[static_cast<std::size_t>(c)];
                while (cursor.next < cursor.count && cursor.sampleOffset <= sample) {
                    parameter(cursor.id, cursor.value);
                    if (++cursor.next < cursor.count &&
                        cursor.queue->getPoint(cursor.next, cursor.sampleOffset, cursor.value) !=
                            kResultOk)
                        cursor.count = 0;
                }
            }
            while (eventPending && event.sampleOffset <= sample) {
                handleEvent(event);
                eventPending = ++eventIndex < eventCount &&
                               events->getEvent(eventIndex, event) == kResultOk;
            }
            sequencer.run(at);
            drainSequencer();
        };

        Sample32* out32[2] = {nullptr, nullptr};
        Sample64* out64[2] = {nullptr, nullptr};
        if (data.numOutputs > 0 && data.outputs && data.outputs[0].numChannels >= 2) {
            AudioBusBuffers& bus = data.outputs[0];
            bus.silenceFlags = 0;
            if (data.symbolicSampleSize == kSample64 && bus.channelBuffers64) {
                out64[0] = bus.channelBuffers64[0];
                out64[1] = bus.channelBuffers64[1];
            } else if (data.symbolicSampleSize == kSample32 && bus.channelBuffers32) {
                out32[0] = bus.channelBuffers32[0];
                out32[1] = bus.channelBuffers32[1];
            }
        }
        const bool write64 = out64[0] && out64[1];
        const bool write32 = out32[0] && out32[1];

        // The first sample after s at which a parameter point or an event is due.
        auto nextDue = [&](int32 s) noexcept {
            int32 next = data.numSamples;
            for (int c = 0; c < cursorCount; ++c) {
                const ParamCursor& cursor = cursors[static_cast<std::size_t>(c)];
                if (cursor.next < cursor.count && cursor.sampleOffset < next) next = cursor.sampleOffset;
            }
            if (eventPending && event.sampleOffset < next) next = event.sampleOffset;
            const int seqDue = sequencer.nextDue(s);
            if (seqDue < next) next = seqDue;
            return next > s ? next : s + 1;
        };

        // A block of no samples is the host flushing changes: everything applies.
        if (data.numSamples == 0) applyDue(std::numeric_limits<int32>::max(), 0);

        // What is still pending at the last sample applies there, in queue order: a
        // point or event at or past the block's end would otherwise be lost (a note
        // left sounding, a value the host shows that neither engine nor state has).
        // Between two due points the engine renders a run; changes still land on
        // their exact samples, and the last sample is a run of its own.
        const int32 last = data.numSamples - 1;
        constexpr int32 kScratch = 64;
        double left[kScratch];
        double right[kScratch];
        for (int32 s = 0; s < data.numSamples;) {
            applyDue(s < last ? s : std::numeric_limits<int32>::max(), s);
            const int32 due = nextDue(s);
            const int32 end = s < last ? (due < last ? due : last) : data.numSamples;
            if (write64) {
                engine.renderBlock(out64[0] + s, out64[1] + s, end - s);
                s = end;
                continue;
            }
            for (; s < end;) {
                const int32 n = end - s < kScratch ? end - s : kScratch;
                engine.renderBlock(left, right, n);
                if (write32) {
                    for (int32 i = 0; i < n; ++i) {
                        out32[0][s + i] = static_cast<Sample32>(left[i]);
                        out32[1][s + i] = static_cast<Sample32>(right[i]);
                    }
                }
                s += n;
            }
        }
        outEvents = nullptr;
        outChanges = nullptr;
        currentSample = 0;
    }

private:
    // The last restored state, for the audio thread alone to read, and its
    // sequence count; see storeState.
    std::array<std::atomic<double>, kParamCount> restoredValues{};
    std::atomic<std::uint32_t> restoredSeq{0};
    // The sequence count of the restored state the engine took last: equal to
    // restoredSeq once no restored state waits.
    std::atomic<std::uint32_t> takenSeq{0};
    mutable std::mutex stateWriters;  // never taken on the audio thread

    // The last valid tempo a host reported (0: none yet), and whether the event output
    // may be written (a host of the VST 3 component decides; other wrappers always may).
    std::atomic<double> reportedTempo{0.0};
    std::atomic<bool> midiOutActive{true};

    // The block's outputs while process runs (null otherwise), the sample being
    // worked on, and the position last reported.
    Steinberg::Vst::IEventList* outEvents = nullptr;
    Steinberg::Vst::IParameterChanges* outChanges = nullptr;
    Steinberg::int32 currentSample = 0;
    int lastPosition = -1;

    // One of the sequencer's settings (ids 85..89), already clamped.
    void applySeq(int id, double v) noexcept {
        const int at = currentSample;
        switch (id) {
            case kSeqMode: {
                const SeqMode before = sequencer.mode();
                const auto mode = static_cast<SeqMode>(choiceIndex(id, v));
                sequencer.setMode(mode, at);
                drainSequencer();
                // Host notes held until now would never see their note-off.
                if (before == SeqMode::off && mode != SeqMode::off) engine.allNotesOff();
                break;
            }
            case kSeqPattern: sequencer.setPattern(choiceIndex(id, v), at); break;
            case kSeqStep:
                sequencer.setStepBeats(seqStepBeats[static_cast<std::size_t>(choiceIndex(id, v))], at);
                break;
            case kSeqSwing: sequencer.setSwing(toPlain(id, v) / 100.0, at); break;
            case kSeqTranspose: sequencer.setTranspose(static_cast<int>(toPlain(id, v))); break;
            default: break;
        }
    }

    void beginSequencerBlock(const Steinberg::Vst::ProcessData& data) noexcept {
        using Steinberg::Vst::ProcessContext;
        SeqBlock block;
        block.numSamples = data.numSamples > 0 ? data.numSamples : 0;
        block.beatsPerSample = engine.tempo / (60.0 * engine.sampleRate);
        block.playing = engine.clock.hostPositionValid;
        block.ppq = engine.clock.beatBase;
        if (const ProcessContext* c = data.processContext;
            c && (c->state & ProcessContext::kCycleActive) && (c->state & ProcessContext::kCycleValid) &&
            std::isfinite(c->cycleStartMusic) &&
            std::isfinite(c->cycleEndMusic)) {
            block.cycle = true;
            block.cycleStart = c->cycleStartMusic;
            block.cycleEnd = c->cycleEndMusic;
        }
        sequencer.beginBlock(block);
        drainSequencer();
    }

    // The sequencer's notes to the engine, then to the event output; its step to
    // the position parameter.
    void drainSequencer() noexcept {
        using namespace Steinberg;
        using Steinberg::Vst::Event;
        for (int i = 0; i < sequencer.eventCount(); ++i) {
            const SeqEvent& e = sequencer.event(i);
            // The velocity the engine sees is the one a host would send back.
            if (e.on)
                engine.noteOn(e.pitch, -1, static_cast<double>(e.velocity));
            else
                engine.noteOff(e.pitch, -1);
            if (!outEvents) continue;
            Event out{};
            out.busIndex = 0;
            out.sampleOffset = e.sample;
            out.flags = Event::kIsLive;
            if (e.on) {
                out.type = Event::kNoteOnEvent;
                out.noteOn = {0, static_cast<int16>(e.pitch), 0.0f, e.velocity, 0, -1};
            } else {
                out.type = Event::kNoteOffEvent;
                out.noteOff = {0, static_cast<int16>(e.pitch), 0.0f, -1, 0.0f};
            }
            outEvents->addEvent(out);
        }
        sequencer.clearEvents();
        const int position = sequencer.position();
        if (position != lastPosition && outChanges) {
            int32 index = 0;
            if (Vst::IParamValueQueue* q = outChanges->addParameterData(kSeqPosition, index)) {
                int32 pointIndex = 0;
                q->addPoint(currentSample, toNormalized(kSeqPosition, position + 1.0), pointIndex);
            }
        }
        lastPosition = position;
    }

    // A copy of the last restored state and its sequence count; false when a writer
    // was storing one meanwhile.
    bool takeRestored(Sound& values, std::uint32_t& seq) const noexcept {
        const std::uint32_t before = restoredSeq.load(std::memory_order_acquire);
        if (before & 1u) return false;
        for (std::size_t id = 0; id < values.size(); ++id)
            values[id] = restoredValues[id].load(std::memory_order_acquire);
        seq = before;
        return restoredSeq.load(std::memory_order_relaxed) == before;
    }

    // The restored state becomes what the engine plays and what is received, as a
    // host change of every id would; then the taken count, last (see savedSound).
    void takeState(const Sound& restored, std::uint32_t seq) noexcept {
        for (std::size_t id = 0; id < restored.size(); ++id) {
            const double v = safeNormalized(restored[id]);
            receivedValues[id].store(v, std::memory_order_relaxed);
            applyTarget(static_cast<Steinberg::Vst::ParamID>(id), v);
        }
        takenSeq.store(seq, std::memory_order_release);
    }

    void applyTargets(const Sound& values) noexcept {
        for (std::size_t id = 0; id < values.size(); ++id)
            applyTarget(static_cast<Steinberg::Vst::ParamID>(id), safeNormalized(values[id]));
    }

    // The engine side of the parameter rule; v is already clamped to 0..1.
    void applyTarget(Steinberg::Vst::ParamID id, double v) noexcept {
        engine.targets[id] = v;
        if (id == kSustainPedal) {
            engine.setSustain(v);
        } else if (id == kAllNotesOff) {
            engine.allNotesOff();
            // The sequencer's note ends with the rest; a playing pattern goes on at its
            // next step (a restored sound, a preset load).
            sequencer.endNote(currentSample, false);
            drainSequencer();
        }
    }

    void takeContext(const Steinberg::Vst::ProcessContext* context) noexcept {
        using Steinberg::Vst::ProcessContext;
        if (!context) {
            engine.clock.hostPositionValid = false;
            return;
        }
        if ((context->state & ProcessContext::kTempoValid) && std::isfinite(context->tempo) &&
            context->tempo > 0.0) {
            engine.tempo = context->tempo;
            reportedTempo.store(context->tempo, std::memory_order_relaxed);
        }
        const bool playing = (context->state & ProcessContext::kPlaying) != 0;
        if (playing && (context->state & ProcessContext::kProjectTimeMusicValid)) {
            const double beats = context->projectTimeMusic;
            const bool valid = std::isfinite(beats) && std::fabs(beats) < kMaxHostBeats;
            if (valid) {
                engine.clock.beatBase = beats;
                engine.clock.samplesSinceBase = 0;
            }
            engine.clock.hostPositionValid = valid;
        } else {
            engine.clock.hostPositionValid = false;
            if (!playing && wasPlaying) releaseAllNotes();  // stopping the host silences the voice
        }
        wasPlaying = playing;
    }

    // One cursor per queue with an id of ours and at least one point, in host order.
    static int openCursors(Steinberg::Vst::IParameterChanges* changes,
                           std::array<ParamCursor, kMaxCursors>& cursors) noexcept {
        using namespace Steinberg;
        if (!changes) return 0;
        int count = 0;
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues && count < kMaxCursors; ++q) {
            Vst::IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const Vst::ParamID id = queue->getParameterId();
            if (!isInputParam(id)) continue;
            const int32 points = queue->getPointCount();
            if (points <= 0) continue;
            ParamCursor& cursor = cursors[static_cast<std::size_t>(count++)];
            cursor = ParamCursor{queue, id, 0, points, 0, 0.0};
            if (queue->getPoint(0, cursor.sampleOffset, cursor.value) != kResultOk) cursor.count = 0;
        }
        return count;
    }

    void handleEvent(const Steinberg::Vst::Event& event) noexcept {
        using Steinberg::Vst::Event;
        if (event.busIndex != 0) return;
        if (sequencer.mode() != SeqMode::off) {
            // Keys that transpose and gate the pattern; they never reach the voice.
            if (event.type == Event::kNoteOnEvent)
                sequencer.keyDown(event.noteOn.pitch, currentSample);
            else if (event.type == Event::kNoteOffEvent)
                sequencer.keyUp(event.noteOff.pitch, currentSample);
            drainSequencer();
            return;
        }
        if (event.type == Event::kNoteOnEvent)
            engine.noteOn(event.noteOn.pitch, event.noteOn.noteId, event.noteOn.velocity);
        else if (event.type == Event::kNoteOffEvent)
            engine.noteOff(event.noteOff.pitch, event.noteOff.noteId);
    }
};

}  // namespace velk
