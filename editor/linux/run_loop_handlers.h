#pragma once
// Callbacks for the host's run loop (a descriptor watch, a repeating timer) that call
// a function of their owner. Hosts may keep a reference after unregistering one and
// even call it late, so each is reference-counted on the heap and outlives its owner
// harmlessly: the owner unregisters and then detaches it, and a detached callback
// does nothing. User-interface thread only.

#include <atomic>
#include <functional>
#include <utility>

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace velk {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class RunLoopCallback : public Interface {
public:
    explicit RunLoopCallback(std::function<void()> onCall) : call(std::move(onCall)) {}
    virtual ~RunLoopCallback() = default;
    void detach() { call = nullptr; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override {
        if (Steinberg::FUnknownPrivate::iidEqual(queried, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(queried, Interface::iid)) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override {
        const Steinberg::uint32 left = --refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Nothing may unwind into the host's loop. The owner may detach this callback, or
    // let go of it, from inside the call (a host that closes the editor from a menu
    // it runs in a nested loop): what runs is a copy, and this object lives until the
    // call returns.
    void fire() noexcept {
        if (!call) return;
        const Steinberg::IPtr<RunLoopCallback> self(this);
        try {
            const std::function<void()> running = call;
            running();
        } catch (...) {
        }
    }

private:
    std::function<void()> call;
    std::atomic<Steinberg::uint32> refs{1};
};

class DescriptorWatch final : public RunLoopCallback<Steinberg::Linux::IEventHandler> {
public:
    using RunLoopCallback::RunLoopCallback;
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override { fire(); }
};

class RepeatingTimer final : public RunLoopCallback<Steinberg::Linux::ITimerHandler> {
public:
    using RunLoopCallback::RunLoopCallback;
    void PLUGIN_API onTimer() override { fire(); }
};
#pragma GCC diagnostic pop

// A new callback, owned by the returned pointer (one reference).
template <class Callback>
Steinberg::IPtr<Callback> makeCallback(std::function<void()> onCall) {
    return Steinberg::IPtr<Callback>(new Callback(std::move(onCall)), false);
}

}  // namespace velk
