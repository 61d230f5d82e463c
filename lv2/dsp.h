#pragma once
// The LV2 plug-in instance: translates ports, MIDI and time:Position into the
// calls of the engine's block loop, the same one the VST 3 processor drives, so
// both formats sound the same to the sample. It holds no sound of its own.
//
// Threads as LV2 says: the constructor, activate and deactivate on the host's
// instantiation thread, connect, run and workResponse on the audio thread, work
// on the host's worker. The UI's messages reach the mailbox through the worker,
// since its writers lock; the bank goes back the same way, encoded by the worker
// and copied into a buffer of fixed size for run to send.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <lv2/worker/worker.h>

#include "dsp/synth_engine.h"
#include "lv2/block_input.h"
#include "lv2/ports.h"
#include "pattern/pattern_codec.h"
#include "processor/processor_core.h"

namespace velk::lv2 {

// The URIDs the instance reads; mapped once when it is made.
struct Urids {
    std::uint32_t atomBlank = 0, atomObject = 0, atomFloat = 0, atomDouble = 0, atomInt = 0,
                  atomLong = 0, atomSequence = 0, midiEvent = 0, timePosition = 0, timeBar = 0,
                  timeBarBeat = 0, timeBeat = 0, timeBeatUnit = 0, timeBeatsPerBar = 0,
                  timeBeatsPerMinute = 0, timeSpeed = 0, atomChunk = 0, sequencerKey = 0, patternMessage = 0,
                  bankRequest = 0, bankMessage = 0, patternIndex = 0, patternData = 0;
};

// The host's transport as the last time:Position told it, carried forward in samples.
struct Transport {
    bool known = false;        // a position has come
    bool positionKnown = false;  // it gave a bar and beat or a beat
    double tempo = 130.0;      // beats per minute
    double quarters = 0.0;     // song position at the next sample to render
    double speed = 0.0;        // 0 stopped, 1 playing
};

class Dsp {
public:
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 384000.0;

    // Sizes the engine for the rate (it allocates; rates outside 8000..384000 are
    // refused before, by the entry).
    Dsp(double sampleRate, const Urids& urids);

    void connect(std::uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void deactivate() noexcept;
    void run(std::uint32_t frames) noexcept;

    // What the ports do not hold: the sequencer's bank, in the block the VST 3
    // state carries (with the settings, which the ports restore anyway). Any
    // thread, also while run goes on.
    std::vector<std::uint8_t> sequencerBlock() const { return encodeSeqBlock(core.sequencerState()); }
    // False, changing nothing, for bytes that are not a whole block.
    bool restoreSequencer(const std::uint8_t* data, std::size_t size) noexcept;

    const Urids& urids() const noexcept { return uris; }

    // The host's work:schedule; without one the UI's messages are dropped.
    void setWorker(const LV2_Worker_Schedule* worker) noexcept { schedule = worker; }
    // work:interface: a job scheduled by run, and its answer back on the audio thread.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void* data) noexcept;
    LV2_Worker_Status workResponse(std::uint32_t size, const void* data) noexcept;

    // The value each parameter last had as the engine received it, normalized.
    double received(int id) const noexcept { return core.receivedValues[static_cast<std::size_t>(id)].load(); }

private:
    // The control ports that changed since the last run, as points at its first sample.
    void takePorts() noexcept;
    void midi(const std::uint8_t* bytes, std::uint32_t size, std::int32_t offset) noexcept;
    void position(const void* object) noexcept;
    // Renders frames [from, to) with what was gathered for them.
    void render(std::uint32_t from, std::uint32_t to) noexcept;
    // The block loop's outputs of frames from `from` on: MIDI to the notify port,
    // the position to its port.
    void takeOutputs(std::uint32_t from) noexcept;
    void beginNotify() noexcept;
    void addMidi(std::uint32_t frame, const std::uint8_t* bytes, std::uint32_t size) noexcept;
    void writeNotify() noexcept;
    // An atom:Object from the control port that is none of the host's.
    void uiMessage(const void* object) noexcept;
    void scheduleBank() noexcept;
    void addBank() noexcept;

    // A job for the worker, copied by the host as it is.
    enum class Job : std::uint32_t { pattern = 1, bank = 2 };
    struct WorkItem {
        Job job;
        std::int32_t index;
        PatternBytes bytes;
    };

    ProcessorCore<SynthEngine> core;
    Urids uris;
    double rate;
    Transport transport;

    const void* control = nullptr;  // LV2_Atom_Sequence
    void* notify = nullptr;         // LV2_Atom_Sequence, its size the capacity
    float* left = nullptr;
    float* right = nullptr;
    std::array<float*, paramPorts.size()> params{};
    // The port values the engine has; a port still at its value sends nothing, so a
    // default stays the table's exact default and not its float rounding.
    std::array<float, paramPorts.size()> portSeen{};

    BlockChanges changes;
    BlockEvents events;
    // What the block loop sends out: the sequencer's notes and its position.
    BlockChanges outChanges;
    BlockEvents outEvents;
    std::uint32_t notifyCapacity = 0;  // bytes of sequence body the host gave
    std::uint32_t notifyUsed = 0;      // bytes of events written this run
    // An aligned copy of the object event being read; larger objects are not ours.
    alignas(8) std::array<std::uint8_t, 1024> objectCopy{};

    const LV2_Worker_Schedule* schedule = nullptr;
    // A restored state's bank goes to the UI too; set by restoreSequencer, taken by run.
    std::atomic<bool> restoredBank{false};
    // The block the worker encoded, waiting in run's hands for the notify port.
    std::array<std::uint8_t, kSeqBlockBytes> bankOut{};
    bool bankPending = false;
};

}  // namespace velk::lv2
