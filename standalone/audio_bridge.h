#pragma once
// What a host does on its audio thread, for the standalone program: raw MIDI bytes
// become note events and, through the controller's MIDI mapping, parameter changes
// at their frames; the editor's edits arrive from the UI thread; the transport
// (our own PLAY/STOP and tempo, or JACK's) becomes the process context; and the
// loaded module's process renders the block. Nothing here allocates, locks or
// waits once constructed.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "standalone/value_mailbox.h"

namespace velk::testhost {
class HostedPlugin;
}

namespace velk::standalone {

// Which parameter each MIDI controller of each channel drives, as the controller's
// IMidiMapping answers (controller numbers 0..127, 128 aftertouch, 129 pitch bend).
class MidiMap {
public:
    static constexpr int kChannels = 16;
    static constexpr int kControllers = 130;
    static constexpr int kAftertouch = 128;
    static constexpr int kPitchBend = 129;

    MidiMap();
    // Asks the controller once for every channel and controller number (UI thread).
    static MidiMap of(Steinberg::Vst::IEditController* controller);
    // -1 when unmapped.
    std::int32_t param(int channel, int controllerNumber) const noexcept;
    void set(int channel, int controllerNumber, std::int32_t id) noexcept;

private:
    std::int32_t ids[kChannels][kControllers];
};

// The transport as JACK reports it (--jack-transport), for one block.
struct ExternalTransport {
    bool rolling = false;
    bool tempoValid = false;
    double tempoBpm = 120.0;
    bool beatsValid = false;
    double beats = 0.0;  // quarter notes from the song's start
};

inline constexpr double kDefaultTempoBpm = 120.0;
inline constexpr double kMinTempoBpm = 20.0;
inline constexpr double kMaxTempoBpm = 300.0;

class AudioBridge {
public:
    // `fromUi` carries the editor's edits to the processor; `toUi` carries the values
    // that MIDI controllers set, back to the controller. Both outlive the bridge.
    AudioBridge(testhost::HostedPlugin& plugin, const MidiMap& map, ValueMailbox& fromUi, ValueMailbox& toUi);

    // --- audio thread ---
    // One raw MIDI message at `frame` of the coming block; messages come in time order.
    void midi(std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) noexcept;
    // Renders `frames` into the two channels (a null channel is skipped). `external`
    // replaces our own transport when given. False when the module failed the block.
    bool render(std::uint32_t frames, float* left, float* right, const ExternalTransport* external) noexcept;

    // --- any thread ---
    void setPlaying(bool play) noexcept { playRequested.store(play, std::memory_order_relaxed); }
    void setTempo(double bpm) noexcept;
    // What the last block used, for the window.
    bool playing() const noexcept { return shownPlaying.load(std::memory_order_relaxed); }
    double tempo() const noexcept;
    // The process context of the last block.
    const Steinberg::Vst::ProcessContext& lastContext() const noexcept { return context; }
    // Frames rendered since construction.
    std::uint64_t framesRendered() const noexcept { return rendered.load(std::memory_order_relaxed); }

private:
    bool renderChunk(std::uint32_t start, std::uint32_t frames, float* left, float* right) noexcept;
    void change(std::int32_t id, std::uint32_t frame, double value) noexcept;

    testhost::HostedPlugin& plugin;
    MidiMap map;
    ValueMailbox& fromUi;
    ValueMailbox& toUi;
    std::uint32_t maxBlock;

    std::atomic<bool> playRequested{false};
    std::atomic<double> tempoBpm{kDefaultTempoBpm};
    std::atomic<bool> shownPlaying{false};
    std::atomic<double> shownTempo{kDefaultTempoBpm};
    std::atomic<std::uint64_t> rendered{0};

    bool wasPlaying = false;
    double beats = 0.0;
    std::int64_t songFrames = 0;
    Steinberg::Vst::ProcessContext context{};
};

}  // namespace velk::standalone
