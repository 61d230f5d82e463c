// The LV2 entry of Orvane_ui.so: the editor of the VST 3 module, embedded in the
// host's ui:parent. It keeps the same controller model the VST 3 editor talks to;
// a component handler of its own turns that model's edits into port writes and
// ui:touch gestures, and port_event feeds port values back into it. LV2 gives no
// descriptor to watch, so the editor's run loop is the host's idle call: each
// call drains the X events and runs the editor's poll.
//
// Every function here runs on the host's UI thread.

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
    if (!parent) return nullptr;
    // Nothing may unwind into the host.
    try {
        auto ui = std::make_unique<Ui>();
        ui->writer.write = write;
        ui->writer.host = host;
        ui->writer.touchFeature = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
        ui->controller = new Controller();  // one reference, released by ~Ui
        if (ui->controller->initialize(nullptr) != kResultOk) return nullptr;
        ui->controller->setComponentHandler(&ui->writer);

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
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    auto* ui = static_cast<Ui*>(handle);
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
