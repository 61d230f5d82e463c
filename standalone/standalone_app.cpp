/*
 * Ties the hosted plug-in, the JACK client, the ALSA fallback and the state file together on the
 * main thread. Edits in the editor go through EditRoute into one mailbox towards the processor; a
 * second mailbox brings values back to the controller. A 20 ms timer drains that one and makes the
 * delayed save, and a 250 ms timer watches JACK, reconnects and updates the status shown. A start
 * loads the plug-in, restores the state and prepares a bridge before trying JACK, so the program
 * also runs without a server. Rebuilding the bridge must happen while no process callback uses it.
 */
#include "standalone/standalone_app.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>

#include "host/hosted_plugin.h"
#include "standalone/state_file.h"

namespace velk::standalone {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;

namespace {

// Counted from the latest change: a knob in motion keeps pushing the save back until it has rested
// this long.
constexpr auto kSaveDelay = std::chrono::milliseconds(500);
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
// Large enough for any JACK period; a larger one is rendered in pieces.
constexpr int32 kMaxBlock = 8192;
// Used until a JACK server gives its own rate.
constexpr double kDefaultSampleRate = 48000.0;
// Parameter ids the edit road carries; the module's are far below.
constexpr std::uint32_t kMaxParamIds = 4096;

// Returns one more than the highest id, not the number of parameters, to size mailboxes indexed by
// id. Ids 0, 7 and 5000 give 8, because 5000 is over the limit and is passed over.
std::uint32_t paramIdsOf(IEditController* controller) {
    std::uint32_t top = 0;
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk && info.id < kMaxParamIds)
            top = std::max(top, info.id + 1);
    }
    return top;
}

}  // namespace

// The sequencer is a fallback: ports named with --midi, --no-connect or a single hardware port
// connected in JACK each rule it out.
bool readSequencerInstead(const Options& options, int hardwareMidiPorts, bool sequencerExists) noexcept {
    return options.connect && options.midiPorts.empty() && hardwareMidiPorts == 0 && sequencerExists;
}

tresult PLUGIN_API EditRoute::queryInterface(const TUID queried, void** obj) {
    QUERY_INTERFACE(queried, obj, FUnknown::iid, IComponentHandler)
    QUERY_INTERFACE(queried, obj, IComponentHandler::iid, IComponentHandler)
    QUERY_INTERFACE(queried, obj, IComponentHandler2::iid, IComponentHandler2)
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API EditRoute::beginEdit(ParamID) {
    onChange();
    return kResultOk;
}

tresult PLUGIN_API EditRoute::performEdit(ParamID id, ParamValue value) {
    // Only the value is handed over here; the processor gets it when the bridge next renders, from
    // JACK or from an empty block.
    mailbox.post(id, value);
    onChange();
    return kResultOk;
}

tresult PLUGIN_API EditRoute::endEdit(ParamID) {
    onChange();
    return kResultOk;
}

// The flags are not looked at: whatever the plug-in reports counts as a change to be saved.
tresult PLUGIN_API EditRoute::restartComponent(int32) {
    onChange();
    return kResultOk;
}

tresult PLUGIN_API EditRoute::setDirty(TBool) {
    onChange();
    return kResultOk;
}

tresult PLUGIN_API EditRoute::startGroupEdit() { return kResultOk; }
tresult PLUGIN_API EditRoute::finishGroupEdit() {
    onChange();
    return kResultOk;
}

StandaloneApp::StandaloneApp(const Options& opts, RunLoop& runLoop, std::string path)
    : options(opts), loop(runLoop), statePath(std::move(path)) {
    current.jackTransport = options.jackTransport;
}

StandaloneApp::~StandaloneApp() {
    // Stopping comes first, as it still saves through the plug-in. Then the controller lets go of
    // the route, and the bridge, which was built on the plug-in, goes before it.
    stop();
    if (hosted && hosted->controller())
        hosted->controller()->setComponentHandler(nullptr);
    bridge.reset();
    hosted.reset();
}

namespace {
void quiet(const char*) {}
}  // namespace

bool StandaloneApp::start(std::string& error) {
    // The JACK library's own complaints (every retry's "cannot connect") say less
    // than our one message does.
    if (!options.verbose) {
        // These handlers belong to the whole process, so they are set before the first attempt to
        // open a client.
        jack_set_error_function(&quiet);
        jack_set_info_function(&quiet);
    }
    try {
        hosted = std::make_unique<testhost::HostedPlugin>(options.pluginPath);
    } catch (const std::exception& e) {
        error = std::string("cannot load the plug-in ") + options.pluginPath + ": " + e.what();
        return false;
    }
    IEditController* controller = hosted->controller();
    const std::uint32_t ids = paramIdsOf(controller);
    toProcessor = std::make_unique<ValueMailbox>(ids);
    toController = std::make_unique<ValueMailbox>(ids);
    route = std::make_unique<EditRoute>(*toProcessor, [this] { changed(); });
    // The route posts into the mailbox made above, so both must exist before the controller can
    // report an edit.
    controller->setComponentHandler(route.get());
    midiMap = MidiMap::of(controller);
    loadState();
    // Ready before JACK is: edits made while no server runs still reach the
    // processor (and so the saved state) through empty blocks on this thread.
    if (!prepare(kDefaultSampleRate)) {
        error = "the plug-in refused to start processing";
        return false;
    }

    // What MIDI controllers moved in the processor, the controller learns too.
    timers.push_back(loop.every(std::chrono::milliseconds(20), [this] {
        // Values arriving here came from the processor, so they are set on the controller directly
        // and not posted back; they still count as a change to save.
        bool any = false;
        toController->drain([&](std::uint32_t id, double value) {
            hosted->controller()->setParamNormalized(id, value);
            any = true;
        });
        if (any)
            changed();
        // Without JACK nothing renders: an empty block hands the edits over.
        if (!jack.isOpen() && bridge)
            bridge->render(0, nullptr, nullptr, nullptr);
        if (saveDue && Clock::now() >= *saveDue)
            saveNow();
    }));
    timers.push_back(loop.every(std::chrono::milliseconds(250), [this] { refresh(); }));
    // Zero or less means no watch, since the loop's ids start at 1.
    wakeWatch = -1;
    // A missing server is no failure of the start: refresh() keeps trying.
    connectJack();
    return true;
}

void StandaloneApp::stop() {
    if (!hosted || stopped)
        return;
    // The destructor calls stop() again after main has done so; this makes the second call do
    // nothing.
    stopped = true;
    for (int id : timers) loop.remove(id);
    timers.clear();
    if (wakeWatch > 0)
        loop.remove(wakeWatch);
    wakeWatch = 0;
    closeAlsa();
    jack_nframes_t first = 0;
    if (options.verbose && jack.isOpen() && !jack.lost() && bridge && jack.firstCycle(first))
        std::fprintf(stderr, "orvane: JACK: %llu frames rendered; the last cycle ended at frame %u.\n",
                     static_cast<unsigned long long>(bridge->framesRendered()), jack.lastCycleEnd());
    // The client is closed before the state is read for saving, and the plug-in is stopped only
    // after that. The save happens even if no change is pending.
    jack.close();
    saveNow();
    hosted->stop();
}

void StandaloneApp::loadState() {
    if (statePath.empty())
        return;
    removeStaleTemporaries(statePath);
    SavedStates states;
    std::string why;
    const LoadResult result = readStateFile(statePath, states, why);
    if (result == LoadResult::missing)
        return;
    if (result == LoadResult::loaded) {
        // The processor's state goes to the controller too, so that both show the same sound,
        // before the controller's own state. The chain ends at the first refusal, which can leave
        // the plug-in with only part of the sound.
        if (hosted->setProcessorState(states.processor) == kResultOk &&
            hosted->setControllerComponentState(states.processor) == kResultOk &&
            hosted->setControllerState(states.controller) == kResultOk)
            return;
        why = "the plug-in refused the sound in it";
        // Whatever half of it was taken, start again from the default sound, as a
        // second instance of the module has it.
        try {
            testhost::HostedPlugin fresh(options.pluginPath);
            const auto defaults = fresh.processorState();
            hosted->setProcessorState(defaults);
            hosted->setControllerComponentState(defaults);
            hosted->setControllerState({});
        } catch (const std::exception&) {
            // The module loaded a moment ago; if it cannot again, what was taken stays.
        }
    }
    // Reached both for a file that could not be read and for one the plug-in refused; a missing
    // file has returned above without a message.
    const std::string message = setAsideDamaged(statePath, why);
    saveBlocked = ::access(statePath.c_str(), F_OK) == 0;  // it could not be moved: never overwrite it
    tell(message);
}

void StandaloneApp::changed() { saveDue = Clock::now() + kSaveDelay; }

bool StandaloneApp::saveNow() {
    // Cleared before the attempt, so a save that fails is not repeated on each 20 ms tick but
    // waits for the next change.
    saveDue.reset();
    if (!hosted || statePath.empty() || saveBlocked)
        return false;
    SavedStates states;
    std::string error;
    try {
        states.processor = hosted->processorState();
        states.controller = hosted->controllerState();
    } catch (const std::exception& e) {
        tell(std::string("The sound cannot be saved: ") + e.what() + ".");
        return false;
    }
    if (!writeStateFile(statePath, states, error)) {
        tell(error);
        return false;
    }
    return true;
}

// Every message goes to stderr; with note set it also stays in the status for the window.
void StandaloneApp::tell(const std::string& message, bool note) {
    std::fprintf(stderr, "orvane: %s\n", message.c_str());
    if (note)
        current.note = message;
    if (onStatus)
        onStatus();
}

// The order matters: open the client, bring the plug-in to the server's rate, activate, and only
// then connect ports. A step that fails before activation is complete returns without marking the
// client connected, so refresh() tries again.
void StandaloneApp::connectJack() {
    nextRetry = Clock::now() + kRetryInterval;
    std::string error;
    if (!jack.open(options.clientName, options.exactName, error)) {
        const bool wasConnected = current.jack == Status::Jack::connected;
        // A server that was lost stays "lost" through failed retries instead of turning into one
        // that was never there.
        current.jack = current.jack == Status::Jack::lost ? Status::Jack::lost : Status::Jack::absent;
        if (!toldAbsent && !wasConnected) {
            toldAbsent = true;
            tell("JACK: " + error + "; trying again every second.", false);
        }
        return;
    }
    // Added once and kept across reconnections, so this relies on wakeFd() staying the same
    // descriptor.
    if (wakeWatch <= 0)
        wakeWatch = loop.watch(jack.wakeFd(), [this] { serverEvent(); });
    const double rate = jack.sampleRate();
    // start() has already prepared for 48000 Hz: a server at that rate keeps the bridge, one at
    // 44100 gets a new one here, before activate() hands it to the audio thread.
    if (!hosted->started() || hosted->setup().sampleRate != rate) {
        if (!prepare(rate)) {
            jack.close();
            tell("The plug-in refused to run at " + std::to_string(static_cast<long>(rate)) + " Hz.");
            current.jack = Status::Jack::absent;
            return;
        }
    }
    // Read after the plug-in has been prepared for this rate, so that JACK is told the figure that
    // applies to it.
    const auto latency = static_cast<std::uint32_t>(hosted->processor()->getLatencySamples());
    if (!jack.activate(*bridge, options.jackTransport, latency, error)) {
        jack.close();
        tell("JACK: " + error + ".");
        return;
    }
    Connections connections;
    connections.automatic = options.connect;
    connections.midiPorts = options.midiPorts;
    connections.audioPorts = options.audioPorts;
    int hardwareMidi = 0;
    for (const std::string& failure : jack.connect(connections, hardwareMidi)) tell("JACK: " + failure + ".");
    if (readSequencerInstead(options, hardwareMidi, AlsaMidiInput::available()))
        openAlsa();
    else
        closeAlsa();
    if (hardwareMidi > 0)
        tell("MIDI from " + std::to_string(hardwareMidi) + " hardware port" + (hardwareMidi > 1 ? "s" : "") + ".");
    else if (options.connect && options.midiPorts.empty() && !alsa.isOpen())
        tell("JACK shows no hardware MIDI port: connect a keyboard to " + jack.name() + ":midi_in.");
    // Set before refresh() below, which would otherwise take the client for absent.
    current.jack = Status::Jack::connected;
    current.clientName = jack.name();
    // Starting point for the check in refresh() for cycles that have stopped.
    seenCycles = jack.cycles();
    cyclesSeenAt = Clock::now();
    toldAbsent = false;
    toldFirstCycle = false;
    refresh();
    tell("JACK: connected as " + current.clientName + " at " + std::to_string(jack.sampleRate()) + " Hz, " +
         std::to_string(jack.bufferSize()) + " frames.", false);
}

bool StandaloneApp::prepare(double sampleRate) {
    // The old bridge goes before the plug-in is started anew. If that fails there is no bridge at
    // all, which is why other methods test for one. The new bridge takes over the playing state
    // and tempo kept in the status.
    bridge.reset();
    testhost::HostedPlugin::Setup setup;
    setup.sampleRate = sampleRate;
    setup.maxBlockSize = kMaxBlock;
    setup.sampleSize = kSample32;
    setup.processMode = kRealtime;
    if (hosted->start(setup) != kResultOk)
        return false;
    bridge = std::make_unique<AudioBridge>(*hosted, midiMap, *toProcessor, *toController);
    bridge->setPlaying(current.playing);
    bridge->setTempo(current.tempo);
    return true;
}

void StandaloneApp::serverEvent() {
    // Cleared first, or the descriptor would stay readable and wake the loop again at once. A
    // wake-up without a lost server ends here.
    jack.clearWake();
    if (!jack.lost())
        return;
    jack.close();
    current.jack = Status::Jack::lost;
    toldAbsent = true;  // one message says it
    nextRetry = Clock::now() + kRetryInterval;
    tell("JACK: the server went away; trying again every second.", false);
}

void StandaloneApp::retry() {
    // Skips the wait for nextRetry, but leaves a working connection alone.
    if (current.jack != Status::Jack::connected)
        connectJack();
}

void StandaloneApp::refresh() {
    // Called every 250 ms, but nextRetry holds attempts a second apart.
    if (current.jack != Status::Jack::connected && Clock::now() >= nextRetry)
        connectJack();
    // JACK's word that the server went can fail to come (a server killed while it
    // was busy): cycles that stop for long make us ask whether it is still there.
    if (current.jack == Status::Jack::connected && jack.isOpen()) {
        const auto now = Clock::now();
        if (jack.cycles() != seenCycles) {
            seenCycles = jack.cycles();
            cyclesSeenAt = now;
        } else if (now - cyclesSeenAt > std::chrono::seconds(2)) {
            // Restarting the clock keeps a server that answers but runs no cycles from being asked
            // on every refresh; the next question comes after another two seconds.
            cyclesSeenAt = now;
            if (jack.checkServerGone())
                serverEvent();
        }
    }
    if (jack.isOpen() && !jack.lost()) {
        current.sampleRate = jack.sampleRate();
        current.bufferSize = jack.bufferSize();
        current.dspLoad = jack.dspLoad();
        current.xruns = jack.xruns();
        jack_nframes_t first = 0;
        if (options.verbose && !toldFirstCycle && jack.firstCycle(first)) {
            toldFirstCycle = true;
            std::fprintf(stderr, "orvane: JACK: the first cycle began at frame %u.\n", first);
        }
        if (options.verbose && current.xruns != toldXruns)
            std::fprintf(stderr, "orvane: JACK: %u xruns so far.\n", current.xruns);
        toldXruns = current.xruns;
    }
    if (bridge) {
        // The bridge has the final say on playing, so the status follows it. The tempo is read
        // back only under JACK's transport; otherwise the status already holds the one set here.
        current.playing = bridge->playing();
        if (options.jackTransport)
            current.tempo = bridge->tempo();
    }
    current.alsaMidi = alsa.isOpen();
    if (onStatus)
        onStatus();
}

void StandaloneApp::play(bool on) {
    // Kept in the status even without a bridge; prepare() passes it on to the next one.
    current.playing = on;
    if (bridge)
        bridge->setPlaying(on);
    if (onStatus)
        onStatus();
}

void StandaloneApp::setTempo(double bpm) {
    if (!std::isfinite(bpm))
        return;
    // Rounded to a tenth, then limited: 120.26 becomes 1202.6, then 1203, then 120.3. The test
    // above is needed because a NaN would pass through both steps.
    current.tempo = std::clamp(std::round(bpm * 10.0) / 10.0, kMinTempoBpm, kMaxTempoBpm);
    if (bridge)
        bridge->setTempo(current.tempo);
    if (onStatus)
        onStatus();
}

void StandaloneApp::openAlsa() {
    // A reconnection to JACK may find the sequencer still open; its watches must not be added
    // twice.
    if (alsa.isOpen())
        return;
    std::string error;
    if (!alsa.open(error)) {
        tell("ALSA MIDI: " + error + ".");
        return;
    }
    const int ports = alsa.connectHardware();
    for (int fd : alsa.descriptors()) {
        alsaWatches.push_back(loop.watch(fd, [this] {
            alsa.read([this](const std::uint8_t* bytes, std::size_t size) {
                StampedMidi message;
                // Stamped on JACK's clock at arrival, so the process callback can keep the
                // distances between notes although this thread reads them in batches.
                message.frame = jack.frameTime();
                message.size = static_cast<std::uint8_t>(size);
                for (std::size_t i = 0; i < size && i < 3; ++i) message.bytes[i] = bytes[i];
                jack.pushMidi(message);
            });
        }));
    }
    tell("MIDI from the ALSA sequencer (" + std::to_string(ports) + " hardware ports), since JACK shows none.");
}

void StandaloneApp::closeAlsa() {
    // The watches go before the descriptors are closed, so the loop does not poll closed ones.
    for (int id : alsaWatches) loop.remove(id);
    alsaWatches.clear();
    alsa.close();
}

}  // namespace velk::standalone
