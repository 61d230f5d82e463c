/*
 * Waits in poll() for descriptors and the earliest timer, then calls whatever is ready:
 * descriptors first, timers after them. The plug-in's handlers and the program's own callbacks
 * share two lists, told apart by a null handler pointer, and one id counter. Callbacks may add or
 * remove entries while a round runs, so each round works from copies and looks every entry up
 * again by id before calling it.
 */
#include "standalone/run_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace velk::standalone {

using namespace Steinberg;

RunLoop::~RunLoop() {
    for (Timer& t : timers)
        if (t.handler) t.handler->release();
    for (Handler& h : handlers)
        if (h.handler) h.handler->release();
}

tresult PLUGIN_API RunLoop::queryInterface(const TUID queried, void** obj) {
    if (FUnknownPrivate::iidEqual(queried, FUnknown::iid) || FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        // No reference is counted here: the program owns the loop, and addRef() and release() do
        // nothing.
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API RunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (!handler || fd < 0)
        return kInvalidArgument;
    // This reference is held until the handler is unregistered or the loop is destroyed.
    handler->addRef();
    handlers.push_back({handler, {}, fd, nextId++});
    return kResultTrue;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    // Takes out the first match only: a handler registered for two descriptors needs two calls.
    auto it = std::find_if(handlers.begin(), handlers.end(), [&](const Handler& h) { return h.handler == handler; });
    if (!handler || it == handlers.end())
        return kInvalidArgument;
    // Erased before the release, which may destroy the handler, so the list never holds a dangling
    // pointer.
    handlers.erase(it);
    handler->release();
    return kResultTrue;
}

tresult PLUGIN_API RunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    handler->addRef();
    const auto interval = std::chrono::milliseconds(milliseconds);
    timers.push_back({handler, {}, interval, Clock::now() + interval, nextId++});
    return kResultTrue;
}

tresult PLUGIN_API RunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
    if (!handler || it == timers.end())
        return kInvalidArgument;
    timers.erase(it);
    handler->release();
    return kResultTrue;
}

int RunLoop::watch(int fd, std::function<void()> ready) {
    handlers.push_back({nullptr, std::move(ready), fd, nextId});
    return nextId++;
}

int RunLoop::every(std::chrono::milliseconds interval, std::function<void()> tick) {
    timers.push_back({nullptr, std::move(tick), interval, Clock::now() + interval, nextId});
    return nextId++;
}

void RunLoop::remove(int id) {
    // Entries of the plug-in are left alone even if the id matches; they go through the unregister
    // calls.
    std::erase_if(handlers, [&](const Handler& h) { return !h.handler && h.id == id; });
    std::erase_if(timers, [&](const Timer& t) { return !t.handler && t.id == id; });
}

void RunLoop::runOnce(std::chrono::milliseconds timeout) {
    Clock::time_point wake = Clock::now() + timeout;
    for (const Timer& t : timers) wake = std::min(wake, t.due);
    std::vector<pollfd> fds;
    fds.reserve(handlers.size());
    for (const Handler& h : handlers) fds.push_back({h.fd, POLLIN, 0});
    // An overdue timer gives a negative wait, clamped to 0. Fractions of a millisecond are cut
    // off, so poll() may return shortly before a timer is due and the next round picks it up.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    const int polled = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 60000)));

    // A callback may remove itself or others: call only those still there, by id.
    const std::vector<Handler> ready = handlers;
    // When poll() fails, for instance interrupted by a signal, polled is -1: the descriptors are
    // skipped and the timers still run.
    for (std::size_t i = 0; polled > 0 && i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        auto it = std::find_if(handlers.begin(), handlers.end(), [&](const Handler& h) { return h.id == ready[i].id; });
        if (it == handlers.end())
            continue;
        if (ready[i].handler) {
            // Keeps the handler alive through the call even if it unregisters itself there.
            ready[i].handler->addRef();
            ready[i].handler->onFDIsSet(ready[i].fd);
            ready[i].handler->release();
        } else {
            // Run from a copy, since the callback may remove its own entry and destroy the stored
            // function.
            const std::function<void()> call = it->ready;
            call();
        }
    }
    const Clock::time_point now = Clock::now();
    const std::vector<Timer> due = timers;
    for (const Timer& t : due) {
        if (t.due > now)
            continue;
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& x) { return x.id == t.id; });
        if (it == timers.end())
            continue;
        // Set before the call, which may invalidate the iterator. A 20 ms timer due at 100 and
        // served at 105 is next due at 120; served at 170 it is due at 170, so missed ticks are
        // not made up one by one.
        it->due = std::max(it->due + it->interval, now);
        if (t.handler) {
            t.handler->addRef();
            t.handler->onTimer();
            t.handler->release();
        } else {
            const std::function<void()> call = it->tick;
            call();
        }
    }
}

void RunLoop::run() {
    // Set on entry, so a quit() made before run() has no effect. One made in a callback ends the
    // loop after the current round.
    running = true;
    while (running) runOnce(std::chrono::milliseconds(1000));
}

}  // namespace velk::standalone
