#include "editor/linux/x11_view.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <dlfcn.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "controller/controller.h"
#include "editor/linux/cairo_canvas.h"
#include "editor/linux/run_loop_handlers.h"
#include "editor/painter.h"

namespace velk {

using namespace Steinberg;

namespace {

constexpr Linux::TimerInterval kPollIntervalMs = 50;
constexpr std::uint32_t kXEmbedMapped = 1;
constexpr int kMaxWindowSide = 32767;  // X sizes are 16-bit

struct FreeEvent {
    void operator()(xcb_generic_event_t* e) const { std::free(e); }
};

xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

xcb_visualtype_t* visualOf(xcb_screen_t* screen, xcb_visualid_t id) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == id)
                return v.data;
    return nullptr;
}

// An 8-bit component placed under a TrueColor channel mask.
std::uint32_t channel(int value, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    const std::uint32_t scaled = bits >= 8 ? static_cast<std::uint32_t>(value) << (bits - 8)
                                           : static_cast<std::uint32_t>(value) >> (8 - bits);
    return (scaled << shift) & mask;
}

// The window's own background is the panel's, so that nothing flashes white before
// the first paint.
std::uint32_t backgroundPixel(const xcb_visualtype_t& v) {
    const Color c = kPalette.background;
    auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return channel(byte(c.r), v.red_mask) | channel(byte(c.g), v.green_mask) | channel(byte(c.b), v.blue_mask);
}

// GObject types cannot be unregistered, and the text libraries keep caches that
// point into one another: once loaded with the module they stay for the life of
// the process, even when a host unloads the module (a reload would otherwise
// deadlock registering Pango's types again). Pinned when the module loads, since
// hosts that only scan it unload it too.
[[maybe_unused]] const bool pangoPinned = [] {
    void* pango = ::dlopen("libpangocairo-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (pango)
        ::dlclose(pango);
    return pango != nullptr;
}();

double fromFixed(xcb_input_fp1616_t v) { return v / 65536.0; }
double fromFixed(xcb_input_fp3232_t v) { return v.integral + v.frac / 4294967296.0; }

bool buttonOneIn(const std::uint32_t* mask, int words) { return words > 0 && (mask[0] & (1u << 1)); }
bool shiftIn(const xcb_input_modifier_info_t& mods) { return (mods.effective & XCB_MOD_MASK_SHIFT) != 0; }

// The vertical scroll class among a device's classes, if it has one.
std::optional<ScrollValuator> verticalScroll(xcb_input_device_class_iterator_t it) {
    for (; it.rem; xcb_input_device_class_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL)
            continue;
        const auto* scroll = reinterpret_cast<const xcb_input_scroll_class_t*>(it.data);
        if (scroll->scroll_type == XCB_INPUT_SCROLL_TYPE_VERTICAL)
            return ScrollValuator(scroll->number, fromFixed(scroll->increment));
    }
    return std::nullopt;
}

std::uint16_t side(int pixels) { return static_cast<std::uint16_t>(std::clamp(pixels, 1, kMaxWindowSide)); }

}  // namespace

X11View::X11View(Controller& controller, Linux::IRunLoop& loop)
    : runLoop(&loop),
      ui(std::make_unique<EditorModel>(controller)),
      services(std::make_unique<LinuxPresetServices>(
          &loop,
          [this](const DialogResult& r) {
              const Entry entry(*this);
              if (shutDown)
                  return;
              dispatch->dialogFinished(r);
              paintNow();
          },
          [this](const std::string& message) {
              const Entry entry(*this);
              if (shutDown)
                  return;
              dispatch->report(message);
              paintNow();
          })),
      dispatch(std::make_unique<ViewDispatch>(*ui, *services)),
      timer(makeCallback<RepeatingTimer>([this] { onTimer(); })),
      events(makeCallback<DescriptorWatch>([this] { onEvents(); })) {}

std::unique_ptr<X11View> X11View::create(Controller& controller, std::uint32_t parentWindow,
                                         Linux::IRunLoop& runLoop, int width, int height, ViewHost* host) {
    std::unique_ptr<X11View> view(new X11View(controller, runLoop));
    view->dispatch->setViewHost(host);
    if (!view->open(parentWindow, width, height))
        return nullptr;
    return view;
}

bool X11View::open(std::uint32_t parentWindow, int width, int height) {
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return false;
    xcb_prefetch_extension_data(connection, &xcb_input_id);
    xcb_screen_t* screen = screenOf(connection, screenNumber);
    if (!screen)
        return false;
    visual = visualOf(screen, screen->root_visual);
    if (!visual)
        return false;

    static constexpr char kEmbedInfo[] = "_XEMBED_INFO";
    const xcb_intern_atom_cookie_t atomCookie =
        xcb_intern_atom(connection, 0, sizeof kEmbedInfo - 1, kEmbedInfo);

    viewWidth = side(width);
    viewHeight = side(height);
    win = xcb_generate_id(connection);
    // The screen's own visual and colormap, whatever the host's window uses.
    const std::uint32_t values[] = {
        backgroundPixel(*visual), 0,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_POINTER_MOTION |
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
            XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE,
        screen->default_colormap};
    const xcb_void_cookie_t created = xcb_create_window_checked(
        connection, screen->root_depth, win, parentWindow, 0, 0, side(width), side(height), 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    // The only round trips: a parent the server does not know fails here, not later.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (xcb_generic_error_t* error = xcb_request_check(connection, created)) {
        std::free(error);
        std::free(atom);
        win = 0;
        return false;
    }
    if (atom) {
        // XEmbed version 0, mapped: an embedding host shows the window itself.
        const std::uint32_t info[] = {0, kXEmbedMapped};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, win, atom->atom, atom->atom, 32, 2, info);
        std::free(atom);
    }
    watchAncestors(parentWindow);
    selectXInput();
    xcb_map_window(connection, win);
    services->setParentWindow(win);
    keys.load(connection);

    surface = cairo_xcb_surface_create(connection, win, visual, viewWidth, viewHeight);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return false;
    xcb_flush(connection);

    eventsRegistered = runLoop->registerEventHandler(events, xcb_get_file_descriptor(connection)) == kResultTrue;
    timerRegistered = eventsRegistered && runLoop->registerTimer(timer, kPollIntervalMs) == kResultTrue;
    return timerRegistered;
}

X11View::Entry::~Entry() {
    if (--view.entries == 0 && view.disposed)
        delete &view;
}

void X11View::dispose(std::unique_ptr<X11View> view) {
    if (!view)
        return;
    view->shutdown();
    if (view->entries > 0)
        view.release()->disposed = true;
}

X11View::~X11View() {
    shutdown();
    canvas.reset();  // its context holds the surface
    if (surface) {
        // cairo keeps a device per connection: finish it, or a later connection at the
        // same address would meet the stale one.
        cairo_surface_finish(surface);
        if (cairo_device_t* device = cairo_surface_get_device(surface))
            cairo_device_finish(device);
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
    if (connection) {
        if (win)
            xcb_destroy_window(connection, win);
        // One round trip before going: a server that sees the connection close may
        // drop the requests it has not read yet, the focus given back among them.
        if (!xcb_connection_has_error(connection))
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        xcb_disconnect(connection);
    }
}

// A host hides its plug-in window by unmapping it, or one of its own windows further
// up: the view hears of it only by watching each of them.
void X11View::watchAncestors(std::uint32_t parentWindow) {
    constexpr int kMostAncestors = 16;
    const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_window_t w = parentWindow;
    for (int i = 0; i < kMostAncestors && w != XCB_WINDOW_NONE; ++i) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, w), nullptr), &std::free);
        if (!tree || tree->parent == XCB_WINDOW_NONE)
            break;  // the root, which is never unmapped
        xcb_change_window_attributes(connection, w, XCB_CW_EVENT_MASK, mask);
        w = tree->parent;
    }
}

void X11View::shutdown() {
    if (timerRegistered)
        runLoop->unregisterTimer(timer);
    if (eventsRegistered)
        runLoop->unregisterEventHandler(events);
    timerRegistered = eventsRegistered = false;
    shutDown = true;
    timer->detach();
    events->detach();
    // The plug-in view that embeds this one may be gone before this returns.
    dispatch->setViewHost(nullptr);
    // The menu closes and an open file dialog is cancelled, its process reaped.
    dispatch->shutdown();
    ui->closeGesture();
    // Whatever overlay is still open goes with the view: the focus goes back now.
    returnFocus();
}

void X11View::setSize(int width, int height) {
    viewWidth = side(width);
    viewHeight = side(height);
    if (!connection || !win)
        return;
    const std::uint32_t size[] = {static_cast<std::uint32_t>(viewWidth), static_cast<std::uint32_t>(viewHeight)};
    xcb_configure_window(connection, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    if (surface)
        cairo_xcb_surface_set_size(surface, viewWidth, viewHeight);
    xcb_flush(connection);
    requestRedraw();
}

Point X11View::logicalPoint(double x, double y, int width, int height) {
    return PanelTransform::fit(width, height).toLogical(x, y);
}

Point X11View::viewPixel(Point logical) const {
    return PanelTransform::fit(viewWidth, viewHeight).toView(logical);
}

void X11View::onTimer() {
    const Entry entry(*this);
    drain();
    if (shutDown)
        return;
    if (ui->poll() || dispatch->takeRedraw())
        requestRedraw();
    paintIfDirty();
}

void X11View::onEvents() {
    const Entry entry(*this);
    drain();
    if (shutDown)
        return;
    // A connection the server dropped stays readable for ever: stop listening to it
    // rather than keep the host's loop spinning. The timer keeps the view alive.
    if (xcb_connection_has_error(connection)) {
        if (eventsRegistered)
            runLoop->unregisterEventHandler(events);
        eventsRegistered = false;
        return;
    }
    paintIfDirty();
}

void X11View::drain() {
    if (!connection || xcb_connection_has_error(connection))
        return;
    // An event may reach the host, and the host may close the editor meanwhile.
    while (!shutDown) {
        const std::unique_ptr<xcb_generic_event_t, FreeEvent> e{xcb_poll_for_event(connection)};
        if (!e)
            break;
        handle(*e);
    }
}

void X11View::handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
        case XCB_EXPOSE:
            requestRedraw();
            break;
        case XCB_UNMAP_NOTIFY:
            // The window or one of its ancestors: out of sight either way. This comes
            // before the focus falls back, so the focus taken for a menu is still
            // ours to give back.
            serve(dispatch->pointerTaken());
            break;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            const auto& e = reinterpret_cast<const xcb_focus_in_event_t&>(event);
            if (e.event == win)
                focusChanged((event.response_type & 0x7f) == XCB_FOCUS_IN, e.detail, e.mode);
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (e.window == win && (e.width != viewWidth || e.height != viewHeight)) {
                viewWidth = e.width;
                viewHeight = e.height;
                if (surface)
                    cairo_xcb_surface_set_size(surface, viewWidth, viewHeight);
                requestRedraw();
            }
            break;
        }
        case XCB_MOTION_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
            pointerMotion(e.event_x, e.event_y, e.state & XCB_BUTTON_MASK_1, e.state & XCB_MOD_MASK_SHIFT);
            break;
        }
        case XCB_ENTER_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
            pointerEntered(e.event_x, e.event_y, e.state & XCB_BUTTON_MASK_1);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_leave_notify_event_t&>(event);
            pointerLeft(e.detail == XCB_NOTIFY_DETAIL_INFERIOR, e.mode == XCB_NOTIFY_MODE_GRAB);
            break;
        }
        case XCB_BUTTON_PRESS: {
            const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
            buttonPressed(e.detail, e.time, e.event_x, e.event_y, e.state & XCB_MOD_MASK_SHIFT);
            break;
        }
        case XCB_BUTTON_RELEASE: {
            const auto& e = reinterpret_cast<const xcb_button_release_event_t&>(event);
            buttonReleased(e.detail, e.event_x, e.event_y, e.state & XCB_MOD_MASK_SHIFT);
            break;
        }
        case XCB_GE_GENERIC:
            handleXInput(event);
            break;
        case XCB_KEY_PRESS: {
            const auto& e = reinterpret_cast<const xcb_key_press_event_t&>(event);
            serve(dispatch->keyPress(keys.press(e.detail, e.state)));
            break;
        }
        default:
            break;
    }
}

// XInput 2.1 is what carries smooth scrolling: a device with a scroll class moves an
// axis, and the server makes wheel buttons 4 and 5 out of that movement for clients
// that only know buttons. Once the window selects the XI2 pointer events, the server
// sends them here instead of the core ones, so every pointer event of the view comes
// through XI2 and lands in the same handlers as core events would. One notch is never
// counted twice: the server flags whatever it made up from the other form (the
// buttons made from axis movement, and the axis movement made from a plain wheel's
// buttons) as emulated, and the view counts only what is not, so a smooth device
// scrolls by its axis and a plain wheel, or XTest, by its buttons, one line each.
void X11View::selectXInput() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present)
        return;
    // Asked together, answered in one round trip while the window is being made.
    const auto versionCookie = xcb_input_xi_query_version(connection, 2, 1);
    const auto devicesCookie = xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL);
    std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
        xcb_input_xi_query_version_reply(connection, versionCookie, nullptr), &std::free);
    std::unique_ptr<xcb_input_xi_query_device_reply_t, decltype(&std::free)> devices(
        xcb_input_xi_query_device_reply(connection, devicesCookie, nullptr), &std::free);
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
        return;
    if (devices)
        for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it))
            scrolls.set(it.data->deviceid, verticalScroll(xcb_input_xi_device_info_classes_iterator(it.data)));

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_MOTION | XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS |
               XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_ENTER |
               XCB_INPUT_XI_EVENT_MASK_LEAVE | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED};
    xcb_input_xi_select_events(connection, win, 1, &mask.head);
    xinputOpcode = extension->major_opcode;
}

void X11View::handleXInput(const xcb_generic_event_t& event) {
    const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (xinputOpcode == 0 || ge.extension != xinputOpcode)
        return;
    switch (ge.event_type) {
        case XCB_INPUT_MOTION: {
            const auto& e = reinterpret_cast<const xcb_input_motion_event_t&>(event);
            const bool dragging = buttonOneIn(xcb_input_button_press_button_mask(&e), e.buttons_len);
            const bool shift = shiftIn(e.mods);
            const double x = fromFixed(e.event_x);
            const double y = fromFixed(e.event_y);
            double deltaY = 0;
            if (ScrollValuator* scroll = scrolls.find(e.sourceid)) {
                const int index = valuatorIndex(xcb_input_button_press_valuator_mask(&e), e.valuators_len, scroll->axis());
                if (index >= 0 && index < xcb_input_button_press_axisvalues_length(&e))
                    deltaY = scroll->follow(fromFixed(xcb_input_button_press_axisvalues(&e)[index]));
                if (e.flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED)
                    deltaY = 0;  // made from wheel buttons, which count themselves
            }
            // A scroll leaves the pointer where it was: no move to report then.
            if (deltaY == 0 || x != lastPointerX || y != lastPointerY)
                pointerMotion(x, y, dragging, shift);
            if (deltaY != 0)
                serve(dispatch->wheel({logicalPoint(x, y), deltaY, true, shift}));
            break;
        }
        case XCB_INPUT_ENTER: {
            const auto& e = reinterpret_cast<const xcb_input_enter_event_t&>(event);
            // The axes are absolute and moved while the pointer was elsewhere.
            scrolls.resetAll();
            pointerEntered(fromFixed(e.event_x), fromFixed(e.event_y),
                           buttonOneIn(xcb_input_enter_buttons(&e), e.buttons_len));
            break;
        }
        case XCB_INPUT_LEAVE: {
            const auto& e = reinterpret_cast<const xcb_input_leave_event_t&>(event);
            pointerLeft(e.detail == XCB_INPUT_NOTIFY_DETAIL_INFERIOR, e.mode == XCB_INPUT_NOTIFY_MODE_GRAB);
            break;
        }
        case XCB_INPUT_BUTTON_PRESS:
        case XCB_INPUT_BUTTON_RELEASE: {
            const auto& e = reinterpret_cast<const xcb_input_button_press_event_t&>(event);
            if (e.flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED)
                break;  // a wheel button made from a scroll axis that is followed itself
            const double x = fromFixed(e.event_x);
            const double y = fromFixed(e.event_y);
            if (ge.event_type == XCB_INPUT_BUTTON_PRESS)
                buttonPressed(static_cast<int>(e.detail), e.time, x, y, shiftIn(e.mods));
            else
                buttonReleased(static_cast<int>(e.detail), x, y, shiftIn(e.mods));
            break;
        }
        case XCB_INPUT_DEVICE_CHANGED: {
            // Another device now drives the pointer, or this one changed its axes.
            const auto& e = reinterpret_cast<const xcb_input_device_changed_event_t&>(event);
            scrolls.set(e.sourceid, verticalScroll(xcb_input_device_changed_classes_iterator(&e)));
            break;
        }
        default:
            break;
    }
}

void X11View::pointerMotion(double x, double y, bool dragging, bool shift) {
    lastPointerX = x;
    lastPointerY = y;
    const PointerEvent pe{logicalPoint(x, y), 1, shift};
    serve(dragging ? dispatch->pointerDragged(pe) : dispatch->pointerMoved(pe));
}

void X11View::pointerEntered(double x, double y, bool dragging) {
    lastPointerX = x;
    lastPointerY = y;
    if (!dragging)
        serve(dispatch->pointerMoved({logicalPoint(x, y), 1, false}));
}

void X11View::pointerLeft(bool intoChild, bool grabbed) {
    // Another client grabbed the pointer: the drag's release will go to it.
    if (grabbed)
        ui->closeGesture();
    if (!intoChild)
        serve(dispatch->pointerExited());
}

void X11View::buttonPressed(int button, std::uint32_t time, double x, double y, bool shift) {
    const Point p = logicalPoint(x, y);
    // Buttons 4 and 5 are the wheel, one line per press.
    if (button == 1)
        serve(dispatch->pointerPressed(
            {p, clicks.press(button, time, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))), shift}));
    else if (button == 4 || button == 5)
        serve(dispatch->wheel({p, button == 4 ? 1.0 : -1.0, false, shift}));
    else if (button == 3) {
        clicks.reset();
        lastPressTime = time;
        serve(dispatch->contextPressed({p, 1, shift}));
    } else
        clicks.reset();
    takeFocusForOverlay(time);
}

void X11View::buttonReleased(int button, double x, double y, bool shift) {
    if (button == 1)
        serve(dispatch->pointerReleased({logicalPoint(x, y), 1, shift}));
}

void X11View::serve(bool redraw) {
    if (redraw)
        requestRedraw();
    followOverlayFocus();
}

void X11View::takeFocusForOverlay(std::uint32_t time) {
    if (shutDown || focusTaken || !overlayOpen() || !connection || !win || xcb_connection_has_error(connection))
        return;
    // Asked first, so the answer names the holder before the focus moves.
    priorFocus = xcb_get_input_focus(connection);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, win, time);
    xcb_flush(connection);
    focusTaken = true;
    // Until the server says otherwise: the overlay may close before its FocusIn comes.
    focusHeld = true;
}

void X11View::followOverlayFocus() {
    if (!overlayOpen())
        returnFocus();
}

void X11View::returnFocus() {
    if (!focusTaken)
        return;
    focusTaken = false;
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> prior(
        xcb_get_input_focus_reply(connection, priorFocus, nullptr), &std::free);
    // Given back only while it is still ours: a window the musician or the host
    // moved the focus to keeps it.
    if (!prior || !focusHeld || prior->focus == win || xcb_connection_has_error(connection))
        return;
    xcb_set_input_focus(connection, prior->revert_to, prior->focus, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

void X11View::focusChanged(bool in, std::uint8_t detail, std::uint8_t mode) {
    // A keyboard grab lends the focus for a while; the pointer's detail is about the
    // window under it, not ours.
    if (mode == XCB_NOTIFY_MODE_GRAB || mode == XCB_NOTIFY_MODE_UNGRAB || detail == XCB_NOTIFY_DETAIL_POINTER)
        return;
    focusHeld = in;
    // A menu without the keyboard it was opened with would miss its Escape.
    if (!in && focusTaken && (dispatch->closeMenu() | dispatch->closeField()))
        requestRedraw();
    followOverlayFocus();
}

void X11View::perform(const MenuChoice& choice) {
    const Entry entry(*this);
    if (shutDown)
        return;
    dispatch->perform(choice);
    if (shutDown)
        return;
    // "Enter value…" from the host's menu: the field takes the keyboard as if in
    // answer to the right-click that opened the menu, with that press's time.
    takeFocusForOverlay(lastPressTime);
    paintNow();
}

bool X11View::undo() {
    const Entry entry(*this);
    const bool done = !shutDown && dispatch->undo();
    if (done)
        paintNow();
    return done;
}

bool X11View::redo() {
    const Entry entry(*this);
    const bool done = !shutDown && dispatch->redo();
    if (done)
        paintNow();
    return done;
}

void X11View::paintNow() {
    requestRedraw();
    followOverlayFocus();
    paintIfDirty();
}

void X11View::paintIfDirty() {
    if (shutDown || !dirty || !surface || !connection || xcb_connection_has_error(connection))
        return;
    dirty = false;
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface), &cairo_destroy);
    // Painted off screen first, so the window never shows a half-drawn panel.
    cairo_push_group(cr.get());
    // One canvas for the window's life keeps its fonts and laid-out texts.
    if (canvas)
        canvas->retarget(cr.get());
    else
        canvas = std::make_unique<CairoCanvas>(cr.get());
    paintPanel(*canvas, *ui, viewWidth, viewHeight);
    dispatch->paintOverlays(*canvas);
    canvas->finish();
    cairo_pop_group_to_source(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    cairo_surface_flush(surface);
    xcb_flush(connection);
}

}  // namespace velk
