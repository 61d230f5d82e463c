#pragma once
// The program's top-level X11 window: a strip across the top (the JACK state, the
// tempo field, PLAY / STOP, RETRY when the server is missing), drawn with Cairo
// and Pango, and below it the plug-in's own editor, attached as a host attaches
// it, with this window as its IPlugFrame and the program's run loop as its
// IRunLoop. Main thread only.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace velk::standalone {

class RunLoop;
class StandaloneApp;

inline constexpr int kStripHeight = 44;

// Where the strip's controls are, for a window `width` wide.
struct StripLayout {
    struct Box {
        int x, y, w, h;
        bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    };
    Box play, tempo, retry;
    static StripLayout of(int width);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AppWindow final : public Steinberg::IPlugFrame {
public:
    AppWindow(StandaloneApp& app, RunLoop& loop);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Connects to DISPLAY, maps the window and attaches the editor.
    bool open(std::string& error);
    // Removes the editor, then the window and the connection.
    void close();

    // The close button, or the display going away.
    std::function<void()> onClose;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

private:
    void pump();
    void handle(const xcb_generic_event_t* event);
    void press(int x, int y, int button);
    void key(std::uint8_t keycode, std::uint16_t state);
    // The musician resized the window: the editor takes what is below the strip,
    // as far as its own constraints allow.
    void windowResized(int newWidth, int newHeight);
    void drawStrip();
    void commitTempo();
    std::string statusText() const;

    StandaloneApp& app;
    RunLoop& loop;
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_visualtype_t* visual = nullptr;
    xcb_window_t window = 0;
    xcb_window_t editorParent = 0;
    xcb_atom_t protocolsAtom = 0;
    xcb_atom_t deleteAtom = 0;
    Steinberg::IPlugView* view = nullptr;
    int width = 1040;
    int windowHeight = kStripHeight + 780;
    int editorHeight = 780;
    int watchId = 0;
    int timerId = 0;
    bool closing = false;

    // The tempo field: dragged, turned, or typed after a click.
    bool tempoFocused = false;
    std::string tempoTyped;
    bool dragging = false;
    int dragY = 0;
    double dragTempo = 0;
    std::vector<std::uint32_t> keysyms;  // by keycode - minKeycode
    std::uint8_t minKeycode = 8;
    int perKeycode = 1;
    std::string lastDrawn;
};
#pragma GCC diagnostic pop

}  // namespace velk::standalone
