/*
 * Shows an X11 window with a status strip, painted by cairo and pango, above a child window in
 * which the plug-in's editor embeds itself. open() hooks pump() into the run loop; pump() drains
 * the X events into handle(), which leads to press(), key() and windowResized(). Those act on the
 * app or the editor, and drawStrip() repaints when its text or state differs from lastDrawn.
 * width, windowHeight and editorHeight are shared by the two resize paths, one started by the
 * editor and one by the window manager. conn is null whenever the window is closed.
 */
#include "standalone/app_window.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/hosted_plugin.h"
#include "standalone/run_loop.h"
#include "standalone/standalone_app.h"

namespace velk::standalone {

using namespace Steinberg;

namespace {

// VST 3's key modifiers (KeyModifier); Linux hosts give Ctrl as the command key.
constexpr int16 kShiftKey = 1 << 0;
constexpr int16 kAlternateKey = 1 << 1;
constexpr int16 kCommandKey = 1 << 2;

// Each call waits for a server reply. The 0 passed to xcb_intern_atom lets the server create a
// name it does not know yet; a failed request yields atom 0.
xcb_atom_t atom(xcb_connection_t* conn, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

// Cairo needs the whole visual structure, while the screen only names its root visual by id, so
// the depths are searched for it. With nullptr as the result, drawStrip() paints nothing.
xcb_visualtype_t* visualOf(xcb_screen_t* screen) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                return v.data;
    return nullptr;
}

void setText(cairo_t* cr, PangoLayout* layout, const std::string& text, const char* font, double x, double y,
             std::uint32_t rgb) {
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), -1);
    // The colour is 0xRRGGBB, split into bytes and scaled to 0..1: 0xff9a2e gives 255, 154 and 46,
    // so about 1.0, 0.60 and 0.18.
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
}

void fillBox(cairo_t* cr, const StripLayout::Box& b, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_fill(cr);
}

// Centred text in a box, in one font.
void label(cairo_t* cr, PangoLayout* layout, const StripLayout::Box& b, const std::string& text, std::uint32_t rgb) {
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans Bold 10");
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Font and text must be set before measuring, and setText() must then use the same font, or
    // the centring is off. A text 40 pixels wide in a box 84 wide starts 22 pixels in.
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    setText(cr, layout, text, "DejaVu Sans Bold 10", b.x + (b.w - w) / 2.0, b.y + (b.h - h) / 2.0, rgb);
}

}  // namespace

StripLayout StripLayout::of(int width) {
    // The boxes are placed from the right edge with 12 pixels between them. At width 1040, play
    // starts at 944, tempo at 822 and retry at 726. Drawing and hit testing both call this with
    // the same width, so they agree.
    StripLayout l;
    l.play = {width - 96, 8, 84, 28};
    l.tempo = {width - 96 - 12 - 110, 8, 110, 28};
    l.retry = {l.tempo.x - 12 - 84, 8, 84, 28};
    return l;
}

AppWindow::AppWindow(StandaloneApp& owner, RunLoop& runLoop) : app(owner), loop(runLoop) {}

AppWindow::~AppWindow() { close(); }

bool AppWindow::open(std::string& error) {
    int screenNumber = 0;
    conn = xcb_connect(nullptr, &screenNumber);
    if (!conn || xcb_connection_has_error(conn)) {
        error = "cannot open the X display";
        if (conn)
            xcb_disconnect(conn);
        conn = nullptr;
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // xcb_connect() reports the default screen as a number only, so the iterator is stepped that
    // many times to reach it.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen = it.data;
    visual = visualOf(screen);

    Vst::IEditController* controller = app.plugin().controller();
    view = controller->createView(Vst::ViewType::kEditor);
    ViewRect rect{0, 0, 1040, 780};
    if (view) {
        // An editor that cannot embed in an X11 window is released here. The window then keeps the
        // default 1040 by 780 rectangle and shows the strip alone.
        if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
            view->release();
            view = nullptr;
        } else {
            view->getSize(&rect);
        }
    }
    width = std::max(rect.getWidth(), 640);
    editorHeight = std::max(rect.getHeight(), 1);
    windowHeight = kStripHeight + editorHeight;

    const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The values must follow the ascending order of the mask bits given to xcb_create_window: back
    // pixel first, then event mask.
    const std::uint32_t values[] = {0x14191d, mask};
    window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(kStripHeight + editorHeight), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "Orvane";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    const xcb_atom_t utf8 = atom(conn, "UTF8_STRING");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom(conn, "_NET_WM_NAME"), utf8, 8, sizeof title - 1,
                        title);
    // WM_CLASS holds two strings, instance and class, each ended by a null. sizeof counts both
    // terminators, 14 bytes in all, where strlen would stop after the first name.
    const char wmClass[] = "orvane\0Orvane";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    protocolsAtom = atom(conn, "WM_PROTOCOLS");
    deleteAtom = atom(conn, "WM_DELETE_WINDOW");
    // Announcing WM_DELETE_WINDOW makes the window manager send a client message when the user
    // closes the window, which handle() turns into onClose. Without it, the connection would
    // simply be cut.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, protocolsAtom, XCB_ATOM_ATOM, 32, 1, &deleteAtom);

    const std::uint32_t parentValues[] = {0x0f1418};
    editorParent = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, editorParent, window, 0, kStripHeight,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(editorHeight), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, parentValues);
    xcb_map_window(conn, editorParent);
    xcb_map_window(conn, window);

    const xcb_setup_t* setup = xcb_get_setup(conn);
    // The key table is copied once so that key() can look up symbols without asking the server. It
    // is a flat array with perKeycode entries for each keycode, starting at minKeycode.
    minKeycode = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    if (auto* map = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, minKeycode, count), nullptr)) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        perKeycode = std::max<int>(map->keysyms_per_keycode, 1);
        keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
        std::free(map);
    }
    xcb_flush(conn);

    watchId = loop.watch(xcb_get_file_descriptor(conn), [this] { pump(); });
    // Events xcb has already read while waiting for a reply raise no descriptor.
    timerId = loop.every(std::chrono::milliseconds(50), [this] { pump(); });
    app.onStatus = [this] { drawStrip(); };

    if (view) {
        // The frame has to be set before attaching, because the editor may ask it for the run loop
        // or a new size while it attaches. If attaching fails, frame and view are given up and the
        // window stays open with its strip.
        view->setFrame(this);
        if (view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(editorParent)),
                           kPlatformTypeX11EmbedWindowID) != kResultTrue) {
            view->setFrame(nullptr);
            view->release();
            view = nullptr;
        }
    }
    if (!view)
        std::fprintf(stderr, "orvane: the plug-in offers no editor for X11; only the strip is shown\n");
    drawStrip();
    return true;
}

void AppWindow::close() {
    if (!conn)
        return;
    // The order matters: the status callback goes first because it captures this, the editor
    // leaves before its parent window is destroyed, and both loop entries are removed before the
    // connection they use is closed. A second call returns at the null conn.
    app.onStatus = nullptr;
    if (view) {
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
    }
    loop.remove(watchId);
    loop.remove(timerId);
    xcb_destroy_window(conn, window);
    xcb_flush(conn);
    xcb_disconnect(conn);
    conn = nullptr;
}

tresult PLUGIN_API AppWindow::queryInterface(const TUID queried, void** obj) {
    if (FUnknownPrivate::iidEqual(queried, FUnknown::iid) || FUnknownPrivate::iidEqual(queried, IPlugFrame::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The editor asks its frame for the host's run loop.
    if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(&loop);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API AppWindow::resizeView(IPlugView* target, ViewRect* newSize) {
    if (!target || target != view || !newSize || newSize->getWidth() <= 0 || newSize->getHeight() <= 0)
        return kInvalidArgument;
    // The sizes are stored before the server is asked, so the configure event that comes back
    // matches them and windowResized() returns early instead of calling the editor again. The
    // window never gets narrower than 640: for an editor of 500 by 300, the outer window is 640
    // wide and the editor's parent 500.
    width = std::max(newSize->getWidth(), 640);
    editorHeight = newSize->getHeight();
    windowHeight = kStripHeight + editorHeight;
    const std::uint32_t outer[] = {static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(kStripHeight + editorHeight)};
    xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, outer);
    const std::uint32_t inner[] = {static_cast<std::uint32_t>(newSize->getWidth()),
                                   static_cast<std::uint32_t>(editorHeight)};
    xcb_configure_window(conn, editorParent, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, inner);
    xcb_flush(conn);
    lastDrawn.clear();
    return view->onSize(newSize) == kResultOk ? kResultTrue : kResultFalse;
}

void AppWindow::pump() {
    if (!conn || closing)
        return;
    // Drains the whole queue, since xcb may have read several events at once and the descriptor
    // will not signal for those again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
        handle(event);
        std::free(event);
        // Handling an event can end in close(), after which the connection must not be polled any
        // more.
        if (!conn)
            return;
    }
    if (xcb_connection_has_error(conn) && !closing) {
        // A broken connection counts as a close request. closing is set before the callback, so
        // onClose runs once however the end was noticed.
        closing = true;
        if (onClose)
            onClose();
    }
}

void AppWindow::handle(const xcb_generic_event_t* event) {
    // The top bit marks events sent by another client, such as the window manager's close message;
    // masking it off lets them reach the same cases.
    switch (event->response_type & 0x7f) {
    case XCB_EXPOSE:
        // The exposed pixels are lost even though the strip's content is unchanged, so the
        // signature is cleared to force a repaint.
        lastDrawn.clear();
        drawStrip();
        break;
    case XCB_BUTTON_PRESS: {
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
        press(e->event_x, e->event_y, e->detail);
        break;
    }
    case XCB_BUTTON_RELEASE:
        dragging = false;
        break;
    case XCB_MOTION_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
        if (dragging) {
            // Half a beat per minute a point, as the knobs feel.
            app.setTempo(dragTempo + (dragY - e->event_y) * 0.5);
            tempoTyped.clear();
        }
        break;
    }
    case XCB_KEY_PRESS: {
        const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
        key(e->detail, e->state);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (e->window == window)
            windowResized(e->width, e->height);
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (e->type == protocolsAtom && e->data.data32[0] == deleteAtom && !closing) {
            closing = true;
            if (onClose)
                onClose();
        }
        break;
    }
    default:
        break;
    }
}

void AppWindow::press(int x, int y, int button) {
    const StripLayout layout = StripLayout::of(width);
    const bool inTempo = layout.tempo.contains(x, y);
    // X reports the wheel as buttons 4 (up) and 5 (down). Over the tempo box each notch is one
    // beat per minute; elsewhere it does nothing.
    if (button == 4 || button == 5) {
        if (inTempo)
            app.setTempo(app.status().tempo + (button == 4 ? 1.0 : -1.0));
        return;
    }
    if (button != 1)
        return;
    // A click outside the box commits the typed tempo first, so that pressing PLAY starts with the
    // number just entered.
    if (!inTempo && tempoFocused)
        commitTempo();
    if (layout.play.contains(x, y) && !app.status().jackTransport) {
        app.play(!app.status().playing);
    } else if (inTempo && !app.status().jackTransport) {
        tempoFocused = true;
        tempoTyped.clear();
        dragging = true;
        dragY = y;
        dragTempo = app.status().tempo;
        drawStrip();
    } else if (layout.retry.contains(x, y) && app.status().jack != Status::Jack::connected) {
        app.retry();
    }
}

void AppWindow::key(std::uint8_t keycode, std::uint16_t state) {
    // Takes the first entry of the keycode's row, which is the unshifted symbol. With minKeycode 8
    // and 7 entries a row, keycode 65 gives (65 - 8) * 7 = 399. An index past the table yields 0,
    // which matches no key below.
    const std::size_t at = static_cast<std::size_t>(keycode - minKeycode) * static_cast<std::size_t>(perKeycode);
    const std::uint32_t sym = at < keysyms.size() ? keysyms[at] : 0;
    if (!tempoFocused) {
        if (sym == ' ') {  // the space bar, as in every sequencer
            if (!app.status().jackTransport)
                app.play(!app.status().playing);
        } else if (view && sym >= 0x21 && sym <= 0x7e) {
            // What reaches the strip goes on to the editor, as a host passes keys.
            int16 modifiers = 0;
            if (state & XCB_MOD_MASK_SHIFT)
                modifiers |= kShiftKey;
            if (state & XCB_MOD_MASK_1)
                modifiers |= kAlternateKey;
            if (state & XCB_MOD_MASK_CONTROL)
                modifiers |= kCommandKey;
            view->onKeyDown(static_cast<char16>(sym), 0, modifiers);
        }
        return;
    }
    // Up to six characters are collected, enough for "120.55". Whether they form a number is left
    // to commitTempo(), so a second dot is accepted here.
    if ((sym >= '0' && sym <= '9') || sym == '.') {
        if (tempoTyped.size() < 6)
            tempoTyped += static_cast<char>(sym);
    } else if (sym >= 0xffb0 && sym <= 0xffb9) {  // the keypad's digits
        if (tempoTyped.size() < 6)
            tempoTyped += static_cast<char>('0' + (sym - 0xffb0));
    } else if (sym == 0xff08 && !tempoTyped.empty()) {  // BackSpace
        tempoTyped.pop_back();
    } else if (sym == 0xff0d || sym == 0xff8d) {  // Return, keypad Enter
        commitTempo();
    } else if (sym == 0xff1b) {  // Escape
        tempoFocused = false;
        tempoTyped.clear();
    }
    drawStrip();
}

void AppWindow::windowResized(int newWidth, int newHeight) {
    // Moves, and the echo of resizeView()'s own request, arrive with the size already stored and
    // stop here.
    if (newWidth == width && newHeight == windowHeight)
        return;
    windowHeight = newHeight;
    width = std::max(newWidth, 1);
    lastDrawn.clear();
    drawStrip();
    if (!view || view->canResize() != kResultTrue)
        return;
    ViewRect rect{0, 0, newWidth, std::max(newHeight - kStripHeight, 1)};
    // The editor may adjust the rectangle to a size it can show. The parent window and onSize()
    // then get the adjusted size, and nothing is sent when it equals the current one.
    view->checkSizeConstraint(&rect);
    ViewRect current{};
    view->getSize(&current);
    if (rect.getWidth() == current.getWidth() && rect.getHeight() == current.getHeight())
        return;
    editorHeight = rect.getHeight();
    const std::uint32_t inner[] = {static_cast<std::uint32_t>(rect.getWidth()), static_cast<std::uint32_t>(editorHeight)};
    xcb_configure_window(conn, editorParent, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, inner);
    xcb_flush(conn);
    view->onSize(&rect);
}

void AppWindow::commitTempo() {
    if (!tempoTyped.empty()) {
        char* end = nullptr;
        const double bpm = std::strtod(tempoTyped.c_str(), &end);
        // The tempo is set only if the whole text was read. For "1.2.3" strtod stops at the second
        // dot, and for "." it reads nothing, so both are dropped and the old tempo stays.
        if (end && *end == '\0')
            app.setTempo(bpm);
    }
    tempoFocused = false;
    tempoTyped.clear();
    drawStrip();
}

std::string AppWindow::statusText() const {
    // snprintf cuts an overlong client name to fit the buffer. The bytes \xc2\xb7 are a middle dot
    // in UTF-8, the encoding pango expects.
    const Status& s = app.status();
    char text[256];
    switch (s.jack) {
    case Status::Jack::connected:
        std::snprintf(text, sizeof text, "JACK: connected as %s  \xc2\xb7  %u Hz  \xc2\xb7  %u frames  \xc2\xb7  DSP %.1f %%  \xc2\xb7  %u xruns%s",
                      s.clientName.c_str(), s.sampleRate, s.bufferSize, static_cast<double>(s.dspLoad), s.xruns,
                      s.alsaMidi ? "  \xc2\xb7  MIDI from ALSA" : "");
        break;
    case Status::Jack::lost:
        std::snprintf(text, sizeof text, "JACK: the server went away. Trying again every second.");
        break;
    case Status::Jack::absent:
        std::snprintf(text, sizeof text, "JACK: no server is running. Start one; Orvane tries every second.");
        break;
    case Status::Jack::connecting:
        std::snprintf(text, sizeof text, "JACK: connecting...");
        break;
    }
    return text;
}

void AppWindow::drawStrip() {
    if (!conn || !visual)
        return;
    const Status& s = app.status();
    const std::string status = statusText();
    char tempoText[32];
    // While typing, the box shows the raw text with a cursor mark, as in "12_"; otherwise it shows
    // the current tempo, as in "120.0 BPM".
    if (tempoFocused && !tempoTyped.empty())
        std::snprintf(tempoText, sizeof tempoText, "%s_", tempoTyped.c_str());
    else
        std::snprintf(tempoText, sizeof tempoText, "%.1f BPM", s.tempo);
    const std::string signature = status + "|" + s.note + "|" + tempoText + (tempoFocused ? "f" : "") +
                                  (s.playing ? "p" : "s") + std::to_string(width);
    // Status reports may repeat the same content, so an equal signature skips the painting.
    // Callers that need a repaint anyway clear lastDrawn first.
    if (signature == lastDrawn)
        return;
    lastDrawn = signature;

    cairo_surface_t* surface = cairo_xcb_surface_create(conn, window, visual, width, kStripHeight);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    const StripLayout boxes = StripLayout::of(width);

    cairo_set_source_rgb(cr, 0x14 / 255.0, 0x19 / 255.0, 0x1d / 255.0);
    cairo_paint(cr);
    const bool ok = s.jack == Status::Jack::connected;
    // A lamp: green when playing through JACK, red when the server is missing.
    cairo_set_source_rgb(cr, ok ? 0.30 : 0.90, ok ? 0.80 : 0.25, ok ? 0.40 : 0.20);
    cairo_arc(cr, 16, 15, 5, 0, 2 * M_PI);
    cairo_fill(cr);
    // Pango measures in units of 1/PANGO_SCALE pixel. At width 1040 the limit is 726 - 36 = 690
    // pixels; with the text starting at 28 it ends 8 pixels before the retry box, and longer text
    // gets an ellipsis.
    pango_layout_set_width(layout, (boxes.retry.x - 36) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    setText(cr, layout, status, "DejaVu Sans 10", 28, 6, 0xe6e9eb);
    if (!s.note.empty())
        setText(cr, layout, s.note, "DejaVu Sans 8", 28, 25, 0x9aa3a9);
    // The limit is lifted again, or label() would measure and draw the button texts within the
    // status line's width.
    pango_layout_set_width(layout, -1);

    if (!ok) {
        fillBox(cr, boxes.retry, 0x3a4750);
        label(cr, layout, boxes.retry, "RETRY", 0xffffff);
    }
    fillBox(cr, boxes.tempo, tempoFocused ? 0x2b3a44 : 0x222b31);
    label(cr, layout, boxes.tempo, tempoText, s.jackTransport ? 0x8a949a : 0xff9a2e);
    fillBox(cr, boxes.play, s.playing ? 0xff9a2e : 0x3a4750);
    label(cr, layout, boxes.play, s.playing ? "STOP" : "PLAY", s.playing ? 0x14191d : 0xffffff);

    g_object_unref(layout);
    cairo_destroy(cr);
    // Cairo's pending drawing must reach the connection before the surface goes, and the final
    // xcb_flush() sends it to the server.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    xcb_flush(conn);
}

}  // namespace velk::standalone
