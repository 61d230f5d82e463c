#pragma once
// Callbacks for the host's run loop (a descriptor watch, a timer) that call a function
// of their owner. The owner keeps them as members and unregisters them before it goes,
// so their reference counts have nothing to free. User-interface thread only.

#include <functional>
#include <utility>

#include "pluginterfaces/gui/iplugview.h"

namespace velk {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class RunLoopCallback : public Interface {
public:
    explicit RunLoopCallback(std::function<void()> onCall) : call(std::move(onCall)) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override {
        QUERY_INTERFACE(_iid, obj, Steinberg::FUnknown::iid, Interface)
        QUERY_INTERFACE(_iid, obj, Interface::iid, Interface)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

protected:
    std::function<void()> call;
};

class DescriptorWatch final : public RunLoopCallback<Steinberg::Linux::IEventHandler> {
public:
    using RunLoopCallback::RunLoopCallback;
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override { call(); }
};

class RunLoopTimer final : public RunLoopCallback<Steinberg::Linux::ITimerHandler> {
public:
    using RunLoopCallback::RunLoopCallback;
    void PLUGIN_API onTimer() override { call(); }
};
#pragma GCC diagnostic pop

}  // namespace velk
