#pragma once
// What a Linux DAW offers a plug-in editor, for tests: a display (an Xvfb of our
// own), a top-level parent window, an IPlugFrame that follows resizeView, and a run
// loop with timers and descriptor handlers that the test runs on its own thread of
// control. Input arrives as real X events through XTest; pixels are read back from
// the server.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace velk::testhost {

// An Xvfb on a free display number, with DISPLAY pointing at it while it runs.
class Xvfb {
public:
    Xvfb(int width = 2200, int height = 1700);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // False with why() set when the server could not be started (or is not installed).
    bool running() const { return pid > 0; }
    const std::string& why() const { return failure; }
    static bool installed();

private:
    int pid = -1;
    std::string failure;
    std::string previousDisplay;
    bool hadDisplay = false;
};

// Pixels read back from the server, 0xRRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The part inside r, clipped to the image.
    Image crop(int x, int y, int w, int h) const;
    // Writes a PNG; false on failure.
    bool writePng(const std::string& path) const;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Handlers live in the plug-in's code: destroy the host before the module unloads.
class X11Host final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
public:
    // Connects to DISPLAY and maps a parent window of the given size. Throws
    // std::runtime_error when the display cannot be reached.
    X11Host(int width = 1040, int height = 780);
    ~X11Host();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // owned by the test
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Resizes the parent window, then tells the view with onSize, as hosts do.
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Runs the loop: waits on the registered descriptors until the next timer is due,
    // calls whoever is ready, for the given time.
    void run(std::chrono::milliseconds duration);
    // Runs until done() holds (checked after every dispatch); false on timeout.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Like some hosts, never call the descriptor handlers (timers only).
    void ignoreDescriptors(bool ignore) { descriptorsIgnored = ignore; }

    std::size_t timerCount() const { return timers.size(); }
    std::size_t eventHandlerCount() const { return handlers.size(); }
    int resizeRequests() const { return resizes; }
    // Timer calls made so far: host time in ticks rather than in wall-clock time.
    long timerCalls() const { return ticks; }
    // Every handler ever registered stays referenced here until the host goes, so a
    // test can call one after it was unregistered, as a careless host might.
    void callEveryHandlerEverRegistered();

    void* parentHandle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(parentWindow)); }
    xcb_window_t parent() const { return parentWindow; }
    xcb_connection_t* connection() const { return conn; }
    // The parent's children, as the server sees them (a round trip).
    std::vector<xcb_window_t> children() const;
    // Closes the connection of whoever created `window`, as a server going away would.
    void killClientOf(xcb_window_t window);
    // The geometry of a window (a round trip); {0, 0} when it is gone.
    std::pair<int, int> sizeOf(xcb_window_t window) const;

    // XTest input at parent-window coordinates; each call waits until the server
    // has taken it in, so the plug-in's connection already holds the events.
    void moveTo(int x, int y);
    void pressButton(int button = 1);
    void releaseButton(int button = 1);
    void click(int x, int y, int button = 1);
    void holdShift(bool down);
    // Presses and releases the key whose unshifted symbol is `keysym` (Escape is
    // 0xff1b); false when the keyboard has none. It goes to the focused window.
    bool typeKey(std::uint32_t keysym);
    // Types ASCII text key by key, with Shift where the character needs it (and
    // Ctrl held throughout when asked); false at the first character the keyboard
    // lacks.
    bool typeText(const std::string& text, bool control = false);

    // Hides or shows the parent window, as a host hides its plug-in window.
    void showParent(bool shown);
    // A top-level window of the host's own beside the parent, made on first use:
    // somewhere else for the keyboard focus to be.
    xcb_window_t otherWindow();
    // Where the keyboard focus is (a round trip), and a move of it.
    xcb_window_t focus() const;
    void setFocus(xcb_window_t window);

    // The parent's pixels (children included, as they show), all or a part.
    Image capture() const;
    Image capture(int x, int y, int w, int h) const;

private:
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::steady_clock::duration interval;
        std::chrono::steady_clock::time_point due;
    };
    struct Handler {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    void remember(Steinberg::FUnknown* handler);
    void dispatchOnce(std::chrono::steady_clock::time_point until);
    void sync() const;
    void fake(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);

    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_window_t parentWindow = 0;
    xcb_window_t other = 0;
    std::uint8_t shiftKeycode = 50;
    std::uint8_t controlKeycode = 37;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> keycodes;  // first keysym, keycode
    std::vector<std::pair<std::uint32_t, std::uint8_t>> shiftedKeycodes;  // second keysym, keycode
    std::vector<Timer> timers;
    std::vector<Handler> handlers;
    std::vector<Steinberg::FUnknown*> everRegistered;
    int resizes = 0;
    bool descriptorsIgnored = false;
    long ticks = 0;
};
#pragma GCC diagnostic pop

}  // namespace velk::testhost
