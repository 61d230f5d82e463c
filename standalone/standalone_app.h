#pragma once
// The standalone program without its window: the loaded module, the JACK client
// and the ALSA fallback, the edit road between editor and processor, the state
// file and the server's coming and going. Everything runs on the main thread's run
// loop except the JACK process callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "standalone/alsa_midi.h"
#include "standalone/audio_bridge.h"
#include "standalone/jack_client.h"
#include "standalone/options.h"
#include "standalone/run_loop.h"
#include "standalone/value_mailbox.h"

namespace velk::testhost {
class HostedPlugin;
}

namespace velk::standalone {

struct Status {
    enum class Jack { connecting, connected, absent, lost };
    Jack jack = Jack::connecting;
    std::string clientName;
    std::uint32_t sampleRate = 0;
    std::uint32_t bufferSize = 0;
    float dspLoad = 0;  // percent
    std::uint32_t xruns = 0;
    bool playing = false;
    double tempo = kDefaultTempoBpm;
    bool jackTransport = false;
    bool alsaMidi = false;
    std::string note;  // the last message for the user, if any
};

// PipeWire shows the ALSA devices in JACK too: the sequencer is read only where
// JACK has no hardware MIDI and nobody chose the MIDI ports, or every note would
// come twice.
bool readSequencerInstead(const Options& options, int hardwareMidiPorts, bool sequencerExists) noexcept;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The component handler: every edit goes to the processor, and every edit and
// setDirty counts as a change of the sound.
class EditRoute final : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler2 {
public:
    EditRoute(ValueMailbox& toProcessor, std::function<void()> changed)
        : mailbox(toProcessor), onChange(std::move(changed)) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override;
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API startGroupEdit() override;
    Steinberg::tresult PLUGIN_API finishGroupEdit() override;

private:
    ValueMailbox& mailbox;
    std::function<void()> onChange;
};
#pragma GCC diagnostic pop

class StandaloneApp {
public:
    StandaloneApp(const Options& options, RunLoop& loop, std::string statePath);
    ~StandaloneApp();
    StandaloneApp(const StandaloneApp&) = delete;
    StandaloneApp& operator=(const StandaloneApp&) = delete;

    // Loads the bundle and the saved state, then joins JACK (or keeps trying).
    // False with one message when the module cannot be loaded.
    bool start(std::string& error);
    // Saves the state and leaves JACK; the module stays loaded until destruction.
    void stop();

    testhost::HostedPlugin& plugin() { return *hosted; }
    // The component handler the controller was given.
    Steinberg::Vst::IComponentHandler* componentHandler() { return route.get(); }
    const Status& status() const { return current; }

    void play(bool on);
    void setTempo(double bpm);
    void retry();
    // A change of the sound: the state is written half a second after the last one.
    void changed();
    bool saveNow();

    // Called on the main thread when the status changes or a message arrives.
    std::function<void()> onStatus;

private:
    // (Re)starts the processor at a rate, with a new bridge; no JACK client runs.
    bool prepare(double sampleRate);
    void connectJack();
    void serverEvent();
    void refresh();
    // To standard error, and into the strip's note line unless the JACK state
    // line says it already.
    void tell(const std::string& message, bool note = true);
    void loadState();
    void openAlsa();
    void closeAlsa();

    Options options;
    RunLoop& loop;
    std::string statePath;
    std::unique_ptr<testhost::HostedPlugin> hosted;
    std::unique_ptr<ValueMailbox> toProcessor;
    std::unique_ptr<ValueMailbox> toController;
    std::unique_ptr<EditRoute> route;
    MidiMap midiMap;
    std::unique_ptr<AudioBridge> bridge;
    JackClient jack;
    AlsaMidiInput alsa;
    std::vector<int> alsaWatches;
    Status current;
    bool saveBlocked = false;
    bool stopped = false;
    std::optional<std::chrono::steady_clock::time_point> saveDue;
    std::chrono::steady_clock::time_point nextRetry{};
    bool toldAbsent = false;
    bool toldFirstCycle = false;
    std::uint64_t seenCycles = 0;
    std::chrono::steady_clock::time_point cyclesSeenAt{};
    std::uint32_t toldXruns = 0;
    int wakeWatch = 0;
    std::vector<int> timers;
};

}  // namespace velk::standalone
