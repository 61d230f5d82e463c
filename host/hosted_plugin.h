#pragma once
// A small VST 3 host for tests and command-line tools. It loads the built bundle
// exactly as a Linux host does (dlopen of Contents/x86_64-linux/<name>.so,
// ModuleEntry, GetPluginFactory), creates and wires the processor and controller,
// and drives them only through their VST 3 interfaces. It never links the
// plug-in's own code.
//
// Not thread-safe: one thread drives one HostedPlugin.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "host/host_objects.h"

namespace velk::testhost {

// The bundle this build produced (for tests of the build tree).
std::string builtBundleDir();
// The bundle beside the running program as the packages lay them out
// (<prefix>/bin/<program> with <prefix>/lib/vst3/Orvane.vst3; <vst3>/orvane/<program>
// with <vst3>/Orvane.vst3), else builtBundleDir().
std::string bundleBesideProgram();

// Thrown when a bundle cannot be loaded or a plug-in refuses to come up.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One loaded module: dlopen + ModuleEntry on construction, ModuleExit + dlclose on
// destruction. Several Module objects for one bundle nest like a host that opens it twice.
class Module {
public:
    explicit Module(const std::string& bundleDir);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // <bundle>/Contents/x86_64-linux/<bundle name without .vst3>.so
    static std::string binaryPath(const std::string& bundleDir);

    void* handle() const { return library; }
    void* symbol(const char* name) const;

    // Calls the exported GetPluginFactory; the caller owns the returned reference.
    Steinberg::IPluginFactory* getPluginFactory() const;
    // The factory this Module keeps for its lifetime (one reference, released on destruction).
    Steinberg::IPluginFactory* factory() const { return ownFactory; }

private:
    void* library = nullptr;
    Steinberg::IPluginFactory* ownFactory = nullptr;
};

// Interleaving-free stereo output of one render, in double whatever the sample size.
struct StereoBuffer {
    std::vector<double> left;
    std::vector<double> right;
    std::size_t size() const { return left.size(); }
};

struct ParamChange {
    Steinberg::Vst::ParamID id;
    Steinberg::int32 sampleOffset;
    Steinberg::Vst::ParamValue value;
};

class HostedPlugin {
public:
    struct Setup {
        double sampleRate = 48000.0;
        Steinberg::int32 maxBlockSize = 512;
        Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;  // kSample32 or kSample64
        Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
    };

    // Loads the bundle, creates both classes, initializes them with the host context,
    // connects them, installs the recording component handler and hands the
    // processor's state to the controller. Throws HostError on any refusal.
    explicit HostedPlugin(const std::string& bundleDir = builtBundleDir());
    ~HostedPlugin();  // stops processing, deactivates, disconnects, terminates, unloads
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // setupProcessing, setActive(true), setProcessing(true). Returns the first
    // result that was not kResultOk/kResultTrue (kResultOk when all succeeded).
    Steinberg::tresult start(const Setup& setup);
    Steinberg::tresult start() { return start(Setup{}); }
    // setProcessing(false), setActive(false); harmless when not started.
    void stop();
    bool started() const { return active; }
    const Setup& setup() const { return currentSetup; }

    // Renders `frames` samples in blocks of at most maxBlockSize. Events and parameter
    // points are placed in the block that contains their offset (offset made relative
    // to it); a context, when given, is advanced block by block in samples and, when
    // its tempo and musical time are valid, in quarter notes.
    StereoBuffer render(Steinberg::int32 frames, const std::vector<Steinberg::Vst::Event>& events = {},
                        const std::vector<ParamChange>& changes = {},
                        const Steinberg::Vst::ProcessContext* context = nullptr);

    // One process call of exactly `frames` samples (at most maxBlockSize, may be 0)
    // with whatever the caller put into inputChanges() and inputEvents(); both are
    // cleared afterwards. The output lands in lastBlock(); returns process's result.
    // Once start() has run, processBlock itself allocates nothing, so an allocation
    // guard around it sees only what the plug-in does.
    Steinberg::tresult processBlock(Steinberg::int32 frames, const Steinberg::Vst::ProcessContext* context = nullptr);
    const StereoBuffer& lastBlock() const { return blockOut; }
    ParameterChanges& inputChanges() { return inChanges; }
    ParameterChanges& outputChanges() { return outChanges; }
    EventList& inputEvents() { return inEvents; }
    // Off: process gets no output parameter changes and no output event list, as
    // from a host that reads neither.
    void setOutputLists(bool given) { outputLists = given; }
    // The events the plug-in put out in the last processBlock.
    EventList& outputEvents() { return outEvents; }
    // The events it put out during the last render, offsets counted from its start.
    const std::vector<Steinberg::Vst::Event>& renderedEvents() const { return rendered; }

    // States as bytes, through the SDK's MemoryStream.
    std::vector<std::uint8_t> processorState();
    Steinberg::tresult setProcessorState(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> controllerState();
    Steinberg::tresult setControllerState(const std::vector<std::uint8_t>& bytes);
    Steinberg::tresult setControllerComponentState(const std::vector<std::uint8_t>& bytes);

    // The pattern message the controller sends for an edited pattern (its index and
    // bytes), made by the host context as allocateMessage makes it and handed to the
    // processor's connection point. Returns notify's result.
    Steinberg::tresult sendPatternMessage(int index, const std::vector<std::uint8_t>& bytes);

    // The raw interfaces (owned by this object; do not release).
    Module& module() { return *mod; }
    Steinberg::IPluginFactory* factory() { return mod->factory(); }
    Steinberg::FUnknown* hostContext() { return hostApp; }
    Steinberg::Vst::IComponent* component() { return comp; }
    Steinberg::Vst::IAudioProcessor* processor() { return proc; }
    Steinberg::Vst::IEditController* controller() { return ctrl; }
    Steinberg::Vst::IConnectionPoint* componentConnection() { return compConnection; }
    Steinberg::Vst::IConnectionPoint* controllerConnection() { return ctrlConnection; }
    ComponentHandler& handler() { return componentHandler; }

private:
    void prepareBuffers();
    void shutdown() noexcept;

    std::unique_ptr<Module> mod;
    Steinberg::FUnknown* hostApp = nullptr;
    Steinberg::Vst::IComponent* comp = nullptr;
    Steinberg::Vst::IAudioProcessor* proc = nullptr;
    Steinberg::Vst::IEditController* ctrl = nullptr;
    Steinberg::Vst::IConnectionPoint* compConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* ctrlConnection = nullptr;
    bool componentInitialized = false;
    bool controllerInitialized = false;
    bool connected = false;
    bool active = false;
    bool processing = false;

    ComponentHandler componentHandler;
    ParameterChanges inChanges;
    ParameterChanges outChanges;
    EventList inEvents;
    EventList outEvents;
    std::vector<Steinberg::Vst::Event> rendered;
    bool outputLists = true;

    Setup currentSetup;
    std::vector<float> buffer32[2];
    std::vector<double> buffer64[2];
    float* channels32[2] = {};
    double* channels64[2] = {};
    Steinberg::Vst::AudioBusBuffers outputBus{};
    StereoBuffer blockOut;
};

}  // namespace velk::testhost
