#pragma once
// The program's one loop on its main thread: it serves the editor's timers and
// descriptors through Linux::IRunLoop, as a host does, and the program's own
// (the X connection of the window, JACK's wake-ups, the ALSA sequencer, signals).
// Nothing here blocks except the wait for the next descriptor or timer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace velk::standalone {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RunLoop final : public Steinberg::Linux::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;

    RunLoop() = default;
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // owned by the program
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // The program's own watchers; the returned id removes them.
    int watch(int fd, std::function<void()> ready);
    int every(std::chrono::milliseconds interval, std::function<void()> tick);
    void remove(int id);

    // Runs until quit() is called from a callback.
    void run();
    void quit() { running = false; }
    // One wait and dispatch, at most `timeout` long (tests).
    void runOnce(std::chrono::milliseconds timeout);

    std::size_t pluginHandlers() const { return handlers.size() + timers.size(); }

private:
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;  // or null for our own
        std::function<void()> tick;
        Clock::duration interval;
        Clock::time_point due;
        int id;
    };
    struct Handler {
        Steinberg::Linux::IEventHandler* handler;  // or null for our own
        std::function<void()> ready;
        int fd;
        int id;
    };

    std::vector<Timer> timers;
    std::vector<Handler> handlers;
    int nextId = 1;
    bool running = false;
};
#pragma GCC diagnostic pop

}  // namespace velk::standalone
