#pragma once
// The sequencer's player: which note events of the playing pattern fall into the
// current block, and at which of its samples. Plain code over plain data, called
// by the processor on the audio thread; it never allocates, locks or waits.
//
// Time is counted in quarter notes (beats). A block is handed over with
// beginBlock; the caller then walks its samples and, at every sample that
// nextDue names (and at every key or setting that arrives), calls run and drains
// the events, which it hands to the voice and to its MIDI output in that order.

#include <array>
#include <cstdint>

#include "pattern/pattern.h"

namespace velk {

enum class SeqMode : int { off = 0, host = 1, key = 2 };

// The step lengths of the "Seq step" choices, in beats: "1/16", "1/8", "1/16 T", "1/32".
inline constexpr std::array<double, 4> seqStepBeats{0.25, 0.5, 1.0 / 6.0, 0.125};

// One note event at a sample of the current block.
struct SeqEvent {
    int sample = 0;
    int pitch = 0;
    bool on = false;
    float velocity = 0.0f;  // note-ons only
};

// What the host told this block.
struct SeqBlock {
    int numSamples = 0;
    double beatsPerSample = 0.0;  // tempo / (60 * sample rate)
    bool playing = false;         // the transport runs with a usable song position
    double ppq = 0.0;             // song position at sample 0
    bool cycle = false;           // the host loops from cycleEnd back to cycleStart
    double cycleStart = 0.0;
    double cycleEnd = 0.0;
};

class SequencerPlayer {
public:
    // An accent plays at full velocity, any other step at 88/127: the highest
    // velocity without accent, and both survive a trip through MIDI bytes exactly.
    static constexpr float kAccentVelocity = 1.0f;
    static constexpr float kPlainVelocity = 88.0f / 127.0f;
    // A boundary lands on the first sample at or past it, less this much (beats),
    // so that song positions summed over different block sizes agree.
    static constexpr double kBoundaryTolerance = 1e-9;
    static constexpr int kMaxEvents = 16;

    SequencerPlayer() noexcept;

    // Silent: forgets the sounding note, the keys and the position. Bank and
    // settings stay.
    void reset() noexcept;

    void setBank(const Bank& bank) noexcept { patterns = bank; }
    void setPatternData(int index, const Pattern& pattern) noexcept;
    const Bank& bank() const noexcept { return patterns; }

    // Settings, each at the sample where it arrives.
    void setMode(SeqMode mode, int sample) noexcept;
    // 0..15; while playing it takes over when the step index wraps to 0.
    void setPattern(int index, int sample) noexcept;
    void setStepBeats(double beats, int sample) noexcept;
    void setSwing(double swing, int sample) noexcept;  // 0.5..0.75
    void setTranspose(int semitones) noexcept;
    SeqMode mode() const noexcept { return playMode; }

    void beginBlock(const SeqBlock& block) noexcept;
    // The first sample after `after` at which something is due; numSamples when none.
    int nextDue(int after) const noexcept;
    // Everything due at or before `sample`.
    void run(int sample) noexcept;

    // Host keys: they transpose (HOST, KEY) and gate (KEY) the pattern.
    void keyDown(int pitch, int sample) noexcept;
    void keyUp(int pitch, int sample) noexcept;
    // Ends the sounding note (all notes off, a restored state). With forgetKeys
    // the held keys go too, which stops a KEY mode pattern.
    void endNote(int sample, bool forgetKeys) noexcept;

    // The pattern step that plays (0..15), or -1 when the sequencer is stopped.
    int position() const noexcept { return playingStep; }

    int eventCount() const noexcept { return queued; }
    const SeqEvent& event(int i) const noexcept { return queue[static_cast<std::size_t>(i)]; }
    void clearEvents() noexcept { queued = 0; }

private:
    static constexpr int kNone = 0x7fffffff;

    double ppqAt(int sample) const noexcept { return base + static_cast<double>(sample - origin) * bps; }
    // The first sample in [segmentFrom, numSamples) at or past beat t, or kNone.
    int sampleFor(double t) const noexcept;
    double stepStart(std::int64_t k) const noexcept;
    // From beat t on: the first step that starts at or after it.
    void locate(double t) noexcept;
    void refresh() noexcept;
    const Step& stepAt(std::int64_t k, int* indexOut, bool* takesOver) const noexcept;
    void stepBoundary() noexcept;
    void gateEnd() noexcept;
    void endSounding(int sample) noexcept;
    void startRunning(double ppq, int sample) noexcept;
    void stop(int sample) noexcept;
    int newestKey() const noexcept;
    void push(int sample, int pitch, bool on, float velocity) noexcept;

    Bank patterns{};
    SeqMode playMode = SeqMode::off;
    int activePattern = 0;
    int pendingPattern = 0;
    double stepBeats = 0.25;
    double swing = 0.5;
    int transpose = 0;

    // The clock: beat of sample s is base + (s - origin) * bps.
    bool running = false;
    double base = 0.0;
    std::int64_t origin = 0;
    double bps = 0.0;
    int numSamples = 0;
    int segmentFrom = 0;
    int wrapSample = kNone;  // an in-block loop back by wrapBeats at this sample
    double wrapBeats = 0.0;

    std::int64_t nextStep = 0;  // absolute step index, counted from beat 0
    double nextStart = 0.0;
    int nextStepSample = kNone;
    bool gatePending = false;
    double gateEndBeat = 0.0;
    int gateEndSample = kNone;
    std::int64_t soundingStep = 0;

    int sounding = -1;  // MIDI note the sequencer holds, -1 for none
    bool soundingSlides = false;
    int playingStep = -1;

    std::array<std::uint64_t, 128> keyStamps{};  // 0: not held
    std::uint64_t keyCounter = 0;

    // The host's report of the current block, for a HOST mode switched on inside it.
    SeqBlock hostBlock{};

    std::array<SeqEvent, kMaxEvents> queue{};
    int queued = 0;
};

}  // namespace velk
