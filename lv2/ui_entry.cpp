// The LV2 entry of Orvane_ui.so: the editor of the VST 3 module, embedded in the
// host's ui:parent. It keeps the same controller model the VST 3 editor talks to;
// a component handler of its own turns that model's edits into port writes and
// ui:touch gestures, and port_event feeds port values back into it. LV2 gives no
// descriptor to watch, so the editor's run loop is the host's idle call: each
// call drains the X events and runs the editor's poll. Patterns travel as atoms:
// the model's pattern edits go to the DSP's control port, and the bank the DSP
// sends on its notify port (asked for once the UI is made, and again after a
// state restore) becomes the model's bank.
//
// Every function here runs on the host's UI thread.

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "controller/controller.h"
#include "editor/linux/plugin_editor.h"
#include "editor/linux/x11_view.h"
#include "lv2/ports.h"
#include "pattern/pattern_codec.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace velk::lv2 {
namespace {

using namespace Steinberg;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The editor's run loop, turned by the host's idle calls. Owned by the Ui, which
// destroys the view (and so every registration) first.
class IdleRunLoop final : public Linux::IRunLoop {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (!handler) return kInvalidArgument;
        handlers.push_back({IPtr<Linux::IEventHandler>(handler), fd});
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        const auto before = handlers.size();
        std::erase_if(handlers, [handler](const Watch& w) { return w.handler.get() == handler; });
        return handlers.size() < before ? kResultTrue : kInvalidArgument;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override {
        if (!handler) return kInvalidArgument;
        timers.emplace_back(handler);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        const auto before = timers.size();
        std::erase_if(timers, [handler](const IPtr<Linux::ITimerHandler>& t) { return t.get() == handler; });
        return timers.size() < before ? kResultTrue : kInvalidArgument;
    }

    // The descriptors first (the X events), then the poll. A call may unregister
    // others, so each runs from a copy.
    void idle() {
        const std::vector<Watch> watches = handlers;
        for (const Watch& w : watches) w.handler->onFDIsSet(w.fd);
        const std::vector<IPtr<Linux::ITimerHandler>> due = timers;
        for (const auto& t : due) t->onTimer();
    }

private:
    struct Watch {
        IPtr<Linux::IEventHandler> handler;
        Linux::FileDescriptor fd;
    };
    std::vector<Watch> handlers;
    std::vector<IPtr<Linux::ITimerHandler>> timers;
};

// The controller model's edits as the DSP's ports: a gesture is ui:touch around
// the port writes, each value the port's plain value.
class PortWriter final : public Vst::IComponentHandler {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit(Vst::ParamID id) override { return touch(id, true); }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override { return touch(id, false); }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue normalized) override {
        const int port = portOfParam(static_cast<int>(id));
        if (port < 0 || !write) return kResultFalse;
        const float value = static_cast<float>(portValue(static_cast<int>(id), normalized));
        write(host, static_cast<std::uint32_t>(port), sizeof value, 0, &value);
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller host = nullptr;
    const LV2UI_Touch* touchFeature = nullptr;

private:
    tresult touch(Vst::ParamID id, bool grabbed) {
        const int port = portOfParam(static_cast<int>(id));
        if (port < 0) return kResultFalse;
        if (touchFeature) touchFeature->touch(touchFeature->handle, static_cast<std::uint32_t>(port), grabbed);
        return kResultOk;
    }
};

#pragma GCC diagnostic pop

// The atoms the UI writes and reads, and how it writes them.
struct Messages {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller host = nullptr;
    LV2_URID eventTransfer = 0, atomObject = 0, atomInt = 0, atomChunk = 0, pattern = 0, bankRequest = 0,
             bank = 0, patternIndex = 0, patternData = 0, sequencer = 0;
    LV2_Atom_Forge forge{};

    void map(const LV2_URID_Map* m) {
        auto id = [m](const char* uri) { return m->map(m->handle, uri); };
        eventTransfer = id(LV2_ATOM__eventTransfer);
        atomObject = id(LV2_ATOM__Object);
        atomInt = id(LV2_ATOM__Int);
        atomChunk = id(LV2_ATOM__Chunk);
        pattern = id(kPatternMessageUri);
        bankRequest = id(kBankRequestUri);
        bank = id(kBankMessageUri);
        patternIndex = id(kPatternIndexKey);
        patternData = id(kPatternDataKey);
        sequencer = id(kSequencerStateKey);
        lv2_atom_forge_init(&forge, const_cast<LV2_URID_Map*>(m));
    }

    void sendPattern(int index, const Pattern& p) {
        const PatternBytes bytes = encodePattern(p);
        alignas(8) std::uint8_t buffer[256];
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame frame;
        auto* atom = reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge, &frame, 0, pattern));
        lv2_atom_forge_key(&forge, patternIndex);
        lv2_atom_forge_int(&forge, index);
        lv2_atom_forge_key(&forge, patternData);
        lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(bytes.size()), atomChunk);
        lv2_atom_forge_write(&forge, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        lv2_atom_forge_pop(&forge, &frame);
        send(atom);
    }

    void askForBank() {
        alignas(8) std::uint8_t buffer[64];
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame frame;
        auto* atom = reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge, &frame, 0, bankRequest));
        lv2_atom_forge_pop(&forge, &frame);
        send(atom);
    }

    void send(const LV2_Atom* atom) {
        if (atom && write)
            write(host, kControlPort, static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size), eventTransfer, atom);
    }

    // The sequencer's block out of a bank message, or null.
    const LV2_Atom* bankIn(const void* buffer, std::uint32_t size) const {
        if (size < sizeof(LV2_Atom_Object)) return nullptr;
        // The host's buffer may be aligned to less than the atom's 8 bytes.
        alignedCopy.assign((size + 7) / 8, 0);
        std::memcpy(alignedCopy.data(), buffer, size);
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(alignedCopy.data());
        if (object->atom.type != atomObject || object->body.otype != bank ||
            sizeof(LV2_Atom) + object->atom.size > size)
            return nullptr;
        const LV2_Atom* block = nullptr;
        lv2_atom_object_get(object, sequencer, &block, 0);
        return block && block->type == atomChunk ? block : nullptr;
    }
    mutable std::vector<std::uint64_t> alignedCopy;
};

struct Ui {
    ~Ui() {
        if (view) view->shutdown();
        view.reset();
        if (controller) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
            controller->release();
        }
    }

    IdleRunLoop runLoop;
    PortWriter writer;
    Messages messages;
    Controller* controller = nullptr;
    std::unique_ptr<X11View> view;
};

const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
    return nullptr;
}

// The host's ui:scaleFactor, or 1.
float scaleFactor(const LV2_Feature* const* features) {
    const auto* options = static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    if (!options || !map) return 1.f;
    const LV2_URID scale = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Float");
    for (const LV2_Options_Option* o = options; o->key; ++o)
        if (o->key == scale && o->type == floatType && o->size == sizeof(float)) {
            const float f = *static_cast<const float*>(o->value);
            if (std::isfinite(f) && f > 0 && f <= 16) return f;
        }
    return 1.f;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller host, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (!pluginUri || std::strcmp(pluginUri, kPluginUri) != 0) return nullptr;
    void* parent = const_cast<void*>(feature(features, LV2_UI__parent));
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    if (!parent || !map) return nullptr;
    // Nothing may unwind into the host.
    try {
        auto ui = std::make_unique<Ui>();
        ui->writer.write = write;
        ui->writer.host = host;
        ui->writer.touchFeature = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
        ui->controller = new Controller();  // one reference, released by ~Ui
        if (ui->controller->initialize(nullptr) != kResultOk) return nullptr;
        ui->controller->setComponentHandler(&ui->writer);
        ui->messages.write = write;
        ui->messages.host = host;
        ui->messages.map(map);
        Messages* messages = &ui->messages;
        ui->controller->setPatternSender([messages](int index, const Pattern& p) { messages->sendPattern(index, p); });

        const float scale = scaleFactor(features);
        const int width = static_cast<int>(std::lround(kEditorWidth * scale));
        const int height = static_cast<int>(std::lround(kEditorHeight * scale));
        // For ui:parent on X11 the pointer is the parent's window id itself.
        const auto parentWindow = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parent));
        ui->view = X11View::create(*ui->controller, parentWindow, ui->runLoop, width, height);
        if (!ui->view) return nullptr;
        if (const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize)))
            resize->ui_resize(resize->handle, width, height);
        *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(ui->view->window()));
        // Until the answer comes the page shows the factory's bank, as a new instance has.
        ui->messages.askForBank();
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    auto* ui = static_cast<Ui*>(handle);
    if (port == kNotifyPort && format == ui->messages.eventTransfer && buffer) {
        try {
            if (const LV2_Atom* block = ui->messages.bankIn(buffer, size))
                ui->controller->setSequencerBlock(static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(block)),
                                                  block->size);
        } catch (...) {
        }
        return;
    }
    const int id = paramOfPort(port);
    if (id < 0 || format != 0 || size != sizeof(float) || !buffer) return;
    const float value = *static_cast<const float*>(buffer);
    // The poll shows the new value; setParamNormalized sends nothing back.
    ui->controller->setParamNormalized(static_cast<Vst::ParamID>(id), normalizedFromPort(id, value));
}

int idle(LV2UI_Handle handle) {
    try {
        static_cast<Ui*>(handle)->runLoop.idle();
    } catch (...) {
    }
    return 0;
}

int resize(LV2UI_Feature_Handle handle, int width, int height) {
    auto* ui = static_cast<Ui*>(handle);
    if (width <= 0 || height <= 0 || !ui->view) return 1;
    ui->view->setSize(width, height);
    return 0;
}

const LV2UI_Idle_Interface idleInterface = {idle};
const LV2UI_Resize resizeInterface = {nullptr, resize};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &resizeInterface;
    return nullptr;
}

const LV2UI_Descriptor descriptor = {kUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace
}  // namespace velk::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &velk::lv2::descriptor : nullptr;
}
