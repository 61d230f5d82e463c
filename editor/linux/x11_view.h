#pragma once
// The editor's native view on Linux: an X11 child window of the host's window, on a
// connection of its own, painted with Cairo and driven only by the host's run loop
// (a 50 ms timer and the connection's descriptor) on the host's user-interface
// thread. It owns the editor model. It never waits on the user: every xcb request
// but the few made while the window is created is sent without waiting for a reply
// (the focus holder asked for when a menu takes the keyboard is read when the menu
// closes, long after the server answered), and one round trip when it closes.
//
// The keyboard focus: the view takes it only for an open menu or alert, and only in
// answer to a press on its own window, with that press's time, so that Escape and
// Return reach the overlay; a menu or alert opened by a timer leaves the focus alone.
// When the overlays are gone, the focus goes back to the window that held it before,
// unless someone else has taken it meanwhile.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "editor/canvas.h"
#include "editor/editor_input.h"
#include "editor/editor_model.h"
#include "editor/linux/click_counter.h"
#include "editor/linux/key_map.h"
#include "editor/linux/linux_preset_services.h"
#include "editor/linux/scroll_valuator.h"
#include "editor/view_dispatch.h"
#include "pluginterfaces/gui/iplugview.h"

typedef struct _cairo_surface cairo_surface_t;

namespace velk {

class CairoCanvas;
class Controller;
class RepeatingTimer;
class DescriptorWatch;

class X11View {
public:
    // Opens the connection, creates and maps the child window at width by height
    // pixels and registers the timer and the descriptor with the run loop. Null when
    // the display cannot be reached or the run loop refuses.
    // `host`, when given, offers the host's context menus and the window's size; it
    // must outlive the view.
    static std::unique_ptr<X11View> create(Controller& controller, std::uint32_t parentWindow,
                                           Steinberg::Linux::IRunLoop& runLoop, int width, int height,
                                           ViewHost* host = nullptr);
    // Shuts down (if not yet done), then destroys the window and closes the connection.
    ~X11View();
    // Shuts the view down and destroys it; when a host closes the editor from inside
    // one of the view's own calls to it (a context menu it runs in a nested loop, a
    // resize), the view is destroyed only once that call has returned, and does
    // nothing more meanwhile.
    static void dispose(std::unique_ptr<X11View> view);
    X11View(const X11View&) = delete;
    X11View& operator=(const X11View&) = delete;

    // Unregisters the timer and the descriptor handler, closes an open knob drag and
    // the menu, and gives back the focus taken for an overlay. Safe to call more than
    // once; afterwards no tick or descriptor call reaches the view. The run loop is
    // let go only when the view is destroyed.
    void shutdown();

    void setSize(int width, int height);
    // Where the menu's size choice goes (the plug-in view's requestScalePercent).
    void setScaleRequest(ViewDispatch::ScaleRequest request) { dispatch->setScaleRequest(std::move(request)); }
    // Marks the whole panel for the next paint; requests merge.
    void requestRedraw() { dirty = true; }

    // View pixels to logical canvas points, through the panel's place in the view.
    Point logicalPoint(double x, double y) const { return logicalPoint(x, y, viewWidth, viewHeight); }
    static Point logicalPoint(double x, double y, int width, int height);
    // The other way: logical canvas points to view pixels.
    Point viewPixel(Point logical) const;

    // The poll tick: drains X events, compares the controller's values with the last
    // ones seen, paints once if anything asked for it.
    void onTimer();
    // The connection's descriptor is readable: drains X events and paints if asked.
    void onEvents();

    // One X event, as drained from the connection. Tests deliver through it the
    // events no test server can make (smooth scrolling of a real device).
    void handle(const xcb_generic_event_t& event);
    // The XInput extension's major opcode when the view takes its pointer events
    // through XInput 2.1, else 0 (core events).
    std::uint8_t xinputExtension() const { return xinputOpcode; }
    const ScrollDevices& scrollDevices() const { return scrolls; }

    // An editor item chosen in the host's context menu, whenever the host reports it.
    void perform(const MenuChoice& choice);
    // Ctrl+Z or Ctrl+Shift+Z forwarded by the host (IPlugView::onKeyDown).
    bool undo();
    bool redo();

    EditorModel& model() { return *ui; }
    const ViewDispatch& overlays() const { return *dispatch; }
    const LinuxPresetServices& presetServices() const { return *services; }
    std::uint32_t window() const { return win; }
    int width() const { return viewWidth; }
    int height() const { return viewHeight; }

private:
    // Held while one of the view's entries from the host runs; the outermost destroys
    // a view disposed of meanwhile.
    class Entry {
    public:
        explicit Entry(X11View& v) : view(v) { ++view.entries; }
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        X11View& view;
    };

    X11View(Controller& controller, Steinberg::Linux::IRunLoop& runLoop);
    bool open(std::uint32_t parentWindow, int width, int height);
    void drain();
    void watchAncestors(std::uint32_t parentWindow);
    // Where the server offers XInput 2.1: pointer events through it, for the
    // smooth-scrolling axes of the devices.
    void selectXInput();
    void handleXInput(const xcb_generic_event_t& event);
    void learnScrollClasses(int device, const void* classes, int count);
    // The pointer events, whichever way they came: view pixels, button 1 held.
    void pointerMotion(double x, double y, bool dragging, bool shift);
    void pointerEntered(double x, double y, bool dragging);
    void pointerLeft(bool intoChild, bool grabbed);
    void buttonPressed(int button, std::uint32_t time, double x, double y, bool shift);
    void buttonReleased(int button, double x, double y, bool shift);
    void serve(bool redraw);
    // An open menu, alert or value field takes the keyboard, so that typing, Escape
    // and Return reach it.
    bool overlayOpen() const { return dispatch->overlayOpen(); }
    // After a press on the window, with the press's server time.
    void takeFocusForOverlay(std::uint32_t time);
    // Once no overlay is open, gives back the focus taken for it.
    void followOverlayFocus();
    void returnFocus();
    void focusChanged(bool in, std::uint8_t detail, std::uint8_t mode);
    // For answers that arrive from the run loop outside the view's own calls.
    void paintNow();
    void paintIfDirty();

    // Held until the view is destroyed: the dialog services and the callbacks below
    // unregister through it to the very end.
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> runLoop;
    std::unique_ptr<EditorModel> ui;
    // Dialogs and the folder opener, then the menus, alert and preset operations on
    // top of the model; destroyed before the model they refer to.
    std::unique_ptr<LinuxPresetServices> services;
    std::unique_ptr<ViewDispatch> dispatch;
    KeyMap keys;
    Steinberg::IPtr<RepeatingTimer> timer;
    Steinberg::IPtr<DescriptorWatch> events;
    bool timerRegistered = false;
    bool eventsRegistered = false;
    bool shutDown = false;
    int entries = 0;        // the view's own calls from the host now running
    bool disposed = false;  // to be destroyed when the outermost returns
    std::uint32_t lastPressTime = 0;  // server time of the last right-click, for the host's menu

    // The focus, as the server's FocusIn and FocusOut tell it.
    bool focusHeld = false;
    // Taken for an overlay, with the holder before asked for at the same moment.
    bool focusTaken = false;
    xcb_get_input_focus_cookie_t priorFocus{};

    xcb_connection_t* connection = nullptr;
    xcb_visualtype_t* visual = nullptr;
    xcb_window_t win = 0;
    cairo_surface_t* surface = nullptr;
    std::unique_ptr<CairoCanvas> canvas;  // lives with the window
    int viewWidth = 0;
    int viewHeight = 0;
    bool dirty = true;
    ClickCounter clicks;
    std::uint8_t xinputOpcode = 0;  // 0: no XInput 2.1, core events only
    ScrollDevices scrolls;
    double lastPointerX = -1;  // view pixels of the last motion seen
    double lastPointerY = -1;
};

}  // namespace velk
