/*
 * Plays the host's run loop by hand on the test's own thread. Registering only appends to a
 * vector, and nothing is called back until the test enters runUntil or runOnce. Each pass polls
 * the descriptors, calls the handlers of those that are ready and then fires the timers that are
 * due; runUntil repeats such passes around a condition. There is no locking, so registering and
 * serving belong on one thread.
 */
#pragma once
// A host's run loop in miniature: descriptors and timers registered by the plug-in,
// served by poll() on the test's thread, the way a Linux host serves them.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace velk::testing_support {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TestRunLoop final : public Steinberg::Linux::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* h,
                                                       Steinberg::Linux::FileDescriptor fd) override {
        if (h == nullptr || fd < 0) return Steinberg::kInvalidArgument;
        handlers.push_back({h, fd});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* h) override {
        return erase(handlers, [h](const Handler& e) { return e.handler == h; });
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* h,
                                                Steinberg::Linux::TimerInterval ms) override {
        // A zero interval is refused because such a timer would be due on every pass.
        if (h == nullptr || ms == 0) return Steinberg::kInvalidArgument;
        timers.push_back({h, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* h) override {
        return erase(timers, [h](const Timer& e) { return e.handler == h; });
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override {
        QUERY_INTERFACE(_iid, obj, Steinberg::FUnknown::iid, Steinberg::Linux::IRunLoop)
        QUERY_INTERFACE(_iid, obj, Steinberg::Linux::IRunLoop::iid, Steinberg::Linux::IRunLoop)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // lives in the test
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Serves descriptors and timers until `done` answers true or the time is up;
    // answers whether `done` came true.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            // The condition is asked before the clock, so one that already holds succeeds even
            // with a limit of zero.
            if (Clock::now() >= end) return false;
            runOnce(std::chrono::milliseconds(10));
        }
        return true;
    }

    void runOnce(std::chrono::milliseconds wait) {
        std::vector<pollfd> fds;
        for (const Handler& h : handlers) fds.push_back({h.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        // A handler may unregister itself or others; serve from a copy, checking each.
        const std::vector<Handler> current = handlers;
        // fds and current were filled from the same list in the same order, so index i means one
        // registration in both. Any returned bit counts, an error or hang-up as well as readable
        // data.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (std::find_if(handlers.begin(), handlers.end(), [&](const Handler& h) {
                    return h.handler == current[i].handler;
                }) == handlers.end())
                continue;
            current[i].handler->onFDIsSet(current[i].fd);
        }
        const auto now = Clock::now();
        const std::vector<Timer> dueTimers = timers;
        for (const Timer& t : dueTimers) {
            auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& e) { return e.handler == t.handler; });
            if (it == timers.end() || it->next > now) continue;
            // Rearmed before the call, because onTimer may unregister timers and leave the
            // iterator dangling. The next time counts from now, so missed ticks are dropped: a 10
            // ms timer served 35 ms late fires once in this pass.
            it->next = now + it->interval;
            t.handler->onTimer();
        }
    }

    std::size_t handlerCount() const { return handlers.size(); }
    std::size_t timerCount() const { return timers.size(); }

private:
    struct Handler {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    // Drops every entry that matches, so a handler registered for several descriptors loses them
    // all in one call. Matching nothing is an error to the caller, which exposes a second
    // unregistering.
    template <class T, class P>
    static Steinberg::tresult erase(std::vector<T>& v, P pred) {
        const auto it = std::remove_if(v.begin(), v.end(), pred);
        if (it == v.end()) return Steinberg::kInvalidArgument;
        v.erase(it, v.end());
        return Steinberg::kResultOk;
    }

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};
#pragma GCC diagnostic pop

}  // namespace velk::testing_support
