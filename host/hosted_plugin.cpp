/*
 * Loads a VST 3 bundle and drives it as a host does. Module opens the shared library and runs its
 * entry and exit functions; HostedPlugin creates the processor and controller from its factory,
 * connects them, and lets go of everything before the library is unloaded. Audio needs start
 * first, which agrees on buses and format and sizes the buffers. Then render cuts a request into
 * blocks and queues each block's events and changes in the input lists, and processBlock hands
 * these to the plug-in and leaves the audio in blockOut. State passes in and out as plain bytes
 * through memory streams.
 */
#include "host/hosted_plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#ifndef ORVANE_BUNDLE_DIR
#error "ORVANE_BUNDLE_DIR names the bundle the build produces"
#endif

namespace velk::testhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::string builtBundleDir() { return ORVANE_BUNDLE_DIR; }

// Looks relative to the running program, then falls back to the build's bundle. For a program at
// /opt/x/bin/tool it tries /opt/x/Orvane.vst3, then /opt/x/lib/vst3/Orvane.vst3.
std::string bundleBesideProgram() {
    std::vector<char> self(4096);
    // readlink writes no terminator, so the string below is built from the returned length; -1 on
    // failure skips the search.
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) {
        std::string dir(self.data(), static_cast<std::size_t>(length));
        dir = dir.substr(0, dir.find_last_of('/'));
        const std::string parent = dir.substr(0, dir.find_last_of('/'));
        for (const std::string& candidate : {parent + "/Orvane.vst3", parent + "/lib/vst3/Orvane.vst3"}) {
            struct stat st{};
            // stat follows symbolic links, so a link to a bundle directory counts, while a plain
            // file of that name does not.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return candidate;
        }
    }
    return builtBundleDir();
}

namespace {

bool succeeded(tresult r) { return r == kResultOk || r == kResultTrue; }

// A successful query adds a reference, so the caller must release a non-null result. A null object
// simply gives null.
template <class I>
I* queryOrNull(FUnknown* object) {
    void* obj = nullptr;
    if (object && object->queryInterface(I::iid, &obj) == kResultOk)
        return static_cast<I*>(obj);
    return nullptr;
}

std::vector<std::uint8_t> bytesOf(MemoryStream& stream) {
    // Copies from the start of the data up to its size, whatever the stream's current position, so
    // callers need not rewind first.
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.getData());
    return std::vector<std::uint8_t>(data, data + stream.getSize());
}

// One host application for the whole process, as in a real host. Its reference
// counting never deletes, so it lives until exit and every plug-in may keep it.
FUnknown* processHostApplication() {
    static HostApplication* application = new HostApplication;
    return application;
}

// A stream holding a copy of `bytes`, positioned at its start.
void fill(MemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
    int32 written = 0;
    if (!bytes.empty())
        stream.write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    // Writing leaves the position behind the last byte, where the plug-in's first read would find
    // nothing.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
}

}  // namespace

// --- Module -----------------------------------------------------------------

std::string Module::binaryPath(const std::string& bundleDir) {
    // For example, "/a/Orvane.vst3/" loses its slash, gives the name "Orvane" and ends as
    // "/a/Orvane.vst3/Contents/x86_64-linux/Orvane.so".
    std::string dir = bundleDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // Without any slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole string
    // is the name.
    std::string name = dir.substr(dir.find_last_of('/') + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
        name.resize(name.size() - 5);
    return dir + "/Contents/x86_64-linux/" + name + ".so";
}

// A constructor that throws gets no destructor call, so each failure below undoes by hand what has
// succeeded so far.
Module::Module(const std::string& bundleDir) {
    const std::string path = binaryPath(bundleDir);
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded after it.
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw HostError("cannot load " + path + ": " + dlerror());
    // ModuleEntry takes the library handle and has to succeed before the factory is asked for.
    auto entry = reinterpret_cast<bool (*)(void*)>(symbol("ModuleEntry"));
    if (!entry || !entry(library)) {
        dlclose(library);
        throw HostError(path + ": ModuleEntry missing or failed");
    }
    ownFactory = getPluginFactory();
    // ModuleEntry has succeeded by now, so ModuleExit is due before the library closes.
    if (!ownFactory) {
        if (auto exitFunc = reinterpret_cast<bool (*)()>(symbol("ModuleExit")))
            exitFunc();
        dlclose(library);
        throw HostError(path + ": no plug-in factory");
    }
}

Module::~Module() {
    // The factory's code lives in the library, so its release comes first, then the module's own
    // exit, and the unload last.
    if (ownFactory)
        ownFactory->release();
    if (auto exitFunc = reinterpret_cast<bool (*)()>(symbol("ModuleExit")))
        exitFunc();
    dlclose(library);
}

void* Module::symbol(const char* name) const { return dlsym(library, name); }

IPluginFactory* Module::getPluginFactory() const {
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(symbol("GetPluginFactory"));
    return getFactory ? getFactory() : nullptr;
}

// --- HostedPlugin -------------------------------------------------------------

HostedPlugin::HostedPlugin(const std::string& bundleDir) {
    // Any step may throw, and the destructor would not run then, so the catch calls shutdown,
    // which uses null pointers and the initialized flags to undo just what was reached.
    try {
        mod = std::make_unique<Module>(bundleDir);
        hostApp = processHostApplication();
        IPluginFactory* f = mod->factory();
        // The newer factory interface is optional. The host context is passed before any class is
        // created, so the plug-in can use it from its first constructor on.
        if (auto* f3 = queryOrNull<IPluginFactory3>(f)) {
            f3->setHostContext(hostApp);
            f3->release();
        }

        // The first audio module class is the processor, as hosts pick it.
        PClassInfo info;
        bool found = false;
        // The loop stops as soon as `found` is set, so `info` still describes the matching class
        // when createInstance uses it.
        for (int32 i = 0; i < f->countClasses() && !found; ++i)
            found = f->getClassInfo(i, &info) == kResultOk &&
                    std::strcmp(info.category, kVstAudioEffectClass) == 0;
        if (!found)
            throw HostError("the factory offers no audio module class");
        void* obj = nullptr;
        if (f->createInstance(info.cid, IComponent::iid, &obj) != kResultOk || !obj)
            throw HostError("the processor class cannot be created");
        comp = static_cast<IComponent*>(obj);
        if (comp->initialize(hostApp) != kResultOk)
            throw HostError("the processor refused initialize");
        // Set only after success, so shutdown never terminates a component that refused
        // initialize.
        componentInitialized = true;
        proc = queryOrNull<IAudioProcessor>(comp);
        if (!proc)
            throw HostError("the processor has no IAudioProcessor");

        // A separate controller class is tried first; if the processor names none or it cannot be
        // created, the processor itself is asked for the interface.
        TUID controllerCid;
        obj = nullptr;
        if (comp->getControllerClassId(controllerCid) == kResultOk &&
            f->createInstance(controllerCid, IEditController::iid, &obj) == kResultOk && obj) {
            ctrl = static_cast<IEditController*>(obj);
            if (ctrl->initialize(hostApp) != kResultOk)
                throw HostError("the controller refused initialize");
            controllerInitialized = true;
        } else {
            // Here controllerInitialized stays false, because this is the same object as `comp`
            // and shutdown would otherwise terminate it twice. The query's extra reference is
            // still released there.
            ctrl = queryOrNull<IEditController>(comp);  // a single-component plug-in
            if (!ctrl)
                throw HostError("no edit controller");
        }

        compConnection = queryOrNull<IConnectionPoint>(comp);
        // Only a separate controller is connected; a single component would be connected to
        // itself.
        ctrlConnection = controllerInitialized ? queryOrNull<IConnectionPoint>(ctrl) : nullptr;
        if (compConnection && ctrlConnection) {
            compConnection->connect(ctrlConnection);
            ctrlConnection->connect(compConnection);
            connected = true;
        }

        // Installed before the state is passed on, so calls the controller makes while taking it
        // are recorded too.
        ctrl->setComponentHandler(&componentHandler);

        MemoryStream state;
        // The controller receives the processor's initial state, so both begin with the same
        // values. A processor that refuses getState is accepted, and the controller then keeps its
        // own defaults.
        if (comp->getState(&state) == kResultOk) {
            state.seek(0, IBStream::kIBSeekSet, nullptr);
            ctrl->setComponentState(&state);
        }
    } catch (...) {
        shutdown();
        throw;
    }
}

HostedPlugin::~HostedPlugin() { shutdown(); }

void HostedPlugin::shutdown() noexcept {
    // Processing ends and the component goes inactive before anything is disconnected or
    // terminated. Pointers are nulled and flags cleared along the way, so a second call finds
    // nothing left to do.
    stop();
    if (connected) {
        // Both ends are told while both are still referenced, as each call passes the other's
        // pointer.
        compConnection->disconnect(ctrlConnection);
        ctrlConnection->disconnect(compConnection);
        connected = false;
    }
    if (compConnection)
        compConnection->release();
    if (ctrlConnection)
        ctrlConnection->release();
    compConnection = ctrlConnection = nullptr;
    if (ctrl) {
        // The handler is a member of this object, so the controller must drop its pointer before
        // the handler goes away.
        ctrl->setComponentHandler(nullptr);
        if (controllerInitialized)
            ctrl->terminate();
        ctrl->release();
        ctrl = nullptr;
    }
    if (proc)
        proc->release();
    proc = nullptr;
    if (comp) {
        if (componentInitialized)
            comp->terminate();
        comp->release();
        comp = nullptr;
    }
    // Only the pointer is dropped; the application belongs to the whole process and serves later
    // plug-ins.
    hostApp = nullptr;
    // The menus hold the plug-in's item targets, whose code goes with the module.
    componentHandler.menus.clear();
    // Last of all, since every release and terminate above runs code inside the library.
    mod.reset();
}

tresult HostedPlugin::start(const Setup& setup) {
    // Bus arrangement and processing setup need an inactive component, so a restart first ends the
    // previous run.
    stop();
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    // Asks for no audio input and one stereo output; a refusal is returned before any bus is
    // activated.
    tresult r = proc->setBusArrangements(nullptr, 0, &stereo, 1);
    if (!succeeded(r))
        return r;
    comp->activateBus(kAudio, kOutput, 0, true);
    comp->activateBus(kEvent, kInput, 0, true);
    // An event output is optional, so it is activated only if the component describes one.
    BusInfo eventOut{};
    if (comp->getBusInfo(kEvent, kOutput, 0, eventOut) == kResultOk)
        comp->activateBus(kEvent, kOutput, 0, true);

    ProcessSetup ps{setup.processMode, setup.sampleSize, setup.maxBlockSize, setup.sampleRate};
    r = proc->setupProcessing(ps);
    if (!succeeded(r))
        return r;
    // Stored only once the plug-in has accepted the setup, and before prepareBuffers, which takes
    // its block size from here.
    currentSetup = setup;
    prepareBuffers();

    r = comp->setActive(true);
    if (!succeeded(r))
        return r;
    // Set before setProcessing is tried, so that if that call fails, the next stop still
    // deactivates the component.
    active = true;
    r = proc->setProcessing(true);
    // kNotImplemented is accepted because the SDK's AudioEffect base class answers it when a
    // plug-in does not override setProcessing.
    if (!succeeded(r) && r != kNotImplemented)
        return r;
    processing = true;
    return kResultOk;
}

void HostedPlugin::stop() {
    // Undoes start in reverse order. The flags make it harmless before any start, and they are
    // cleared whatever the plug-in answers.
    if (processing && proc)
        proc->setProcessing(false);
    processing = false;
    if (active && comp)
        comp->setActive(false);
    active = false;
}

void HostedPlugin::prepareBuffers() {
    // At least one sample is allocated, because processBlock takes an empty buffer as a sign that
    // start has not prepared anything.
    const auto n = static_cast<std::size_t>(std::max<int32>(currentSetup.maxBlockSize, 1));
    for (int c = 0; c < 2; ++c) {
        buffer32[c].assign(n, 0.0f);
        buffer64[c].assign(n, 0.0);
        // assign may move the storage, so the channel pointers are taken again after each one.
        channels32[c] = buffer32[c].data();
        channels64[c] = buffer64[c].data();
    }
    // With this capacity reserved, the resize in processBlock does not allocate for any permitted
    // block length.
    blockOut.left.reserve(n);
    blockOut.right.reserve(n);
}

tresult HostedPlugin::processBlock(int32 frames, const ProcessContext* context) {
    // Zero frames are allowed: such a call carries parameter changes and events without audio.
    if (frames < 0 || frames > currentSetup.maxBlockSize || buffer32[0].empty())
        return kInvalidArgument;
    const bool is64 = currentSetup.sampleSize == kSample64;
    const auto n = static_cast<std::size_t>(frames);
    // Cleared so that a channel the plug-in leaves unwritten reads as silence instead of the
    // previous block's audio.
    for (int c = 0; c < 2; ++c) {
        std::fill_n(buffer32[c].begin(), n, 0.0f);
        std::fill_n(buffer64[c].begin(), n, 0.0);
    }
    outputBus.numChannels = 2;
    // The plug-in may have set these flags in the last block, so they are reset for each one.
    outputBus.silenceFlags = 0;
    // The two pointer fields share storage in a union, so only the one matching the sample size
    // may be set.
    if (is64)
        outputBus.channelBuffers64 = channels64;
    else
        outputBus.channelBuffers32 = channels32;

    ProcessData data;
    data.processMode = currentSetup.processMode;
    data.symbolicSampleSize = currentSetup.sampleSize;
    data.numSamples = frames;
    data.numInputs = 0;
    data.numOutputs = 1;
    data.inputs = nullptr;
    data.outputs = &outputBus;
    data.inputParameterChanges = &inChanges;
    // With outputLists off the plug-in sees null output lists, which a host is allowed to pass.
    data.outputParameterChanges = outputLists ? &outChanges : nullptr;
    data.inputEvents = &inEvents;
    data.outputEvents = outputLists ? &outEvents : nullptr;
    data.processContext = const_cast<ProcessContext*>(context);
    // Outputs are emptied before the call and stay readable until the next one; inputs are emptied
    // after it, even on failure, so no block replays them.
    outChanges.clear();
    outEvents.clear();

    const tresult r = proc->process(data);

    inChanges.clear();
    inEvents.clear();
    blockOut.left.resize(n);
    blockOut.right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Both sample sizes end up as double, so callers compare results without knowing the
        // format.
        blockOut.left[i] = is64 ? buffer64[0][i] : static_cast<double>(buffer32[0][i]);
        blockOut.right[i] = is64 ? buffer64[1][i] : static_cast<double>(buffer32[1][i]);
    }
    return r;
}

StereoBuffer HostedPlugin::render(int32 frames, const std::vector<Event>& events,
                                  const std::vector<ParamChange>& changes, const ProcessContext* context) {
    // A host hands each block its events and points in time order.
    std::vector<Event> sortedEvents = events;
    // The sort is stable, so events at the same sample keep the caller's order, such as a note-off
    // before the note-on that retriggers the pitch.
    std::stable_sort(sortedEvents.begin(), sortedEvents.end(),
                     [](const Event& a, const Event& b) { return a.sampleOffset < b.sampleOffset; });
    std::vector<ParamChange> sortedChanges = changes;
    std::stable_sort(sortedChanges.begin(), sortedChanges.end(),
                     [](const ParamChange& a, const ParamChange& b) { return a.sampleOffset < b.sampleOffset; });

    // A copy is advanced from block to block, leaving the caller's context unchanged.
    ProcessContext ctx{};
    if (context)
        ctx = *context;
    rendered.clear();
    StereoBuffer out;
    out.left.reserve(static_cast<std::size_t>(std::max(frames, 0)));
    out.right.reserve(static_cast<std::size_t>(std::max(frames, 0)));

    const int32 blockSize = std::max<int32>(currentSetup.maxBlockSize, 1);
    int32 start = 0;
    // The body runs at least once, so zero frames still deliver the events and changes. With 1000
    // frames and blocks of 512, the passes cover 512 and 488 frames.
    do {
        const int32 n = std::min(blockSize, std::max(frames - start, 0));
        const bool first = start == 0;
        const bool last = start + n >= frames;
        // Offsets before 0 go to the first block, offsets at or past the end to the last.
        auto inBlock = [&](int32 offset) {
            return (offset >= start || first) && (offset < start + n || last);
        };
        for (const Event& e : sortedEvents) {
            if (!inBlock(e.sampleOffset))
                continue;
            Event local = e;
            // Offsets become relative to the block: with blocks of 512, an event at 600 arrives at
            // 88 in the second. One at or past the end stays outside the block, so 1200 of 1000
            // frames arrives at 688.
            local.sampleOffset = first && e.sampleOffset < 0 ? e.sampleOffset : e.sampleOffset - start;
            inEvents.add(local);
        }
        for (const ParamChange& c : sortedChanges) {
            if (!inBlock(c.sampleOffset))
                continue;
            // Points of one id within a block share a queue, in the sorted order.
            inChanges.addPoint(c.id, first && c.sampleOffset < 0 ? c.sampleOffset : c.sampleOffset - start,
                               c.value);
        }
        if (processBlock(n, context ? &ctx : nullptr) != kResultOk)
            throw HostError("process failed");
        for (int32 i = 0; i < outEvents.getEventCount(); ++i) {
            Event e{};
            if (outEvents.getEvent(i, e) == kResultOk) {
                // Turns the block offset back into a position within the whole render, so 88 in a
                // block starting at 512 is reported as 600.
                e.sampleOffset += start;
                rendered.push_back(e);
            }
        }
        out.left.insert(out.left.end(), blockOut.left.begin(), blockOut.left.end());
        out.right.insert(out.right.end(), blockOut.right.begin(), blockOut.right.end());

        ctx.projectTimeSamples += n;
        ctx.continousTimeSamples += n;
        // The musical position advances only if both it and the tempo are valid. At 120 bpm and
        // 48000 Hz, 480 frames add 480 * 120 / 60 / 48000 = 0.02 quarter notes.
        if ((ctx.state & ProcessContext::kProjectTimeMusicValid) && (ctx.state & ProcessContext::kTempoValid))
            ctx.projectTimeMusic += n * ctx.tempo / 60.0 / currentSetup.sampleRate;
        start += n;
    } while (start < frames);
    return out;
}

std::vector<std::uint8_t> HostedPlugin::processorState() {
    MemoryStream stream;
    // Reading state throws on refusal, while the setters below return the plug-in's own result, so
    // tests can check how malformed bytes are answered.
    if (comp->getState(&stream) != kResultOk)
        throw HostError("the processor refused getState");
    return bytesOf(stream);
}

tresult HostedPlugin::setProcessorState(const std::vector<std::uint8_t>& bytes) {
    MemoryStream stream;
    fill(stream, bytes);
    return comp->setState(&stream);
}

std::vector<std::uint8_t> HostedPlugin::controllerState() {
    MemoryStream stream;
    if (ctrl->getState(&stream) != kResultOk)
        throw HostError("the controller refused getState");
    return bytesOf(stream);
}

tresult HostedPlugin::setControllerState(const std::vector<std::uint8_t>& bytes) {
    MemoryStream stream;
    fill(stream, bytes);
    return ctrl->setState(&stream);
}

// Gives processor state to the controller alone, the step a host performs after restoring the
// processor; the processor itself is not touched.
tresult HostedPlugin::setControllerComponentState(const std::vector<std::uint8_t>& bytes) {
    MemoryStream stream;
    fill(stream, bytes);
    return ctrl->setComponentState(&stream);
}

tresult HostedPlugin::sendPatternMessage(int index, const std::vector<std::uint8_t>& bytes) {
    IHostApplication* app = nullptr;
    if (hostApp->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&app)) != kResultOk || !app)
        return kResultFalse;
    // The query already added a reference; owned takes it over and releases it on every return
    // below.
    IPtr<IHostApplication> owner = owned(app);
    TUID iid;
    // createInstance takes raw id arrays, so the id is converted first; the same one names both
    // the class and the interface wanted.
    IMessage::iid.toTUID(iid);
    void* obj = nullptr;
    if (app->createInstance(iid, iid, &obj) != kResultOk || !obj)
        return kResultFalse;
    IPtr<IMessage> message = owned(static_cast<IMessage*>(obj));
    message->setMessageID("Pattern");
    message->getAttributes()->setInt("index", index);
    message->getAttributes()->setBinary("pattern", bytes.data(), static_cast<uint32>(bytes.size()));
    // Delivered straight to the processor's connection point, as if the controller had sent it,
    // and the processor's answer is returned.
    return compConnection->notify(message);
}

}  // namespace velk::testhost
