/*
 * Starts a private X server and plays the host around a plug-in editor inside it, so that a test
 * can send the editor input and look at what it paints. A started Xvfb object sets DISPLAY, which
 * X11Host reads when it connects, so the server has to come up first and go last. Handlers that
 * the view registers are dispatched by dispatchOnce, on the thread that calls run or runUntil.
 * Input passes through fake, which ends in sync, a round trip that returns once the server has
 * processed the request; capture then reads the parent window back as an Image.
 */
#include "host/x11_host.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace velk::testhost {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

namespace {

// xcb hands out replies as malloc'ed blocks that the caller must free, hence std::free as the
// deleter. A failed request gives a null reply, which the callers test for before reading.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> owned(Reply* r) {
    return ReplyPtr<Reply>(r, &std::free);
}

}  // namespace

bool Xvfb::installed() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Each pass cuts one entry out of the list. For "/usr/bin:/bin" the entries are 0..8 and
    // 9..13; the last one ends at the string's size, so start becomes 14 and the loop stops.
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Reports failure through failure and a pid of -1 instead of throwing, so a test can check
// running() and skip. DISPLAY is changed only after the server has reported its number.
Xvfb::Xvfb(int width, int height) {
    if (!installed()) {
        failure = "Xvfb is not installed";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure = "no pipe";
        return;
    }
    // Depth 24 is what capture counts on: the server then sends four bytes per pixel, with the
    // colour in the low three.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fdText = std::to_string(fds[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that crashes takes its server along
        ::fcntl(fds[1], F_SETFD, 0);  // the write end stays open across exec
        // Silences the server's own output. The display number is unaffected, since it travels
        // through the pipe.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                 screen.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        failure = "fork failed";
        return;
    }
    pid = child;
    // Xvfb writes the display number it chose once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so text is collected until the newline that ends it.
    // Polling in 200 ms steps lets the deadline be checked even when nothing arrives.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // The parent has closed its copy of the write end, so a child that exits, for example
        // because exec failed, shows up here as end of file and the wait ends at once instead of
        // after 20 seconds.
        if (n <= 0)
            break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        failure = "Xvfb did not start";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child is already reaped; resetting pid makes running() false and keeps the
        // destructor from signalling a process that is no longer ours.
        pid = -1;
        return;
    }
    number.erase(number.find('\n'));
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // hadDisplay tells an unset variable from an empty one when the destructor restores it.
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay = true;
        previousDisplay = old;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

Xvfb::~Xvfb() {
    // Nothing was started, so DISPLAY was never touched and must not be restored either.
    if (pid <= 0)
        return;
    // A server that is still writing to a client which no longer reads can sit
    // out SIGTERM; a test must not hang on it, so it gets five seconds.
    ::kill(pid, SIGTERM);
    bool ended = false;
    // 500 tries of 10 ms make up the five seconds. WNOHANG returns 0 while the server still runs
    // and its pid once it has been reaped.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!ended)
            ::usleep(10000);
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (hadDisplay)
        ::setenv("DISPLAY", previousDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

Image Image::crop(int x, int y, int w, int h) const {
    Image out;
    // Clamping both corners, rather than the size, keeps the overlap right. With a width of 100, x
    // = -10 and w = 30 give x0 = 0 and x1 = 20, so 20 columns remain. Expects w and h to be zero
    // or more.
    const int x0 = std::clamp(x, 0, width), y0 = std::clamp(y, 0, height);
    const int x1 = std::clamp(x + w, 0, width), y1 = std::clamp(y + h, 0, height);
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) out.pixels.push_back(at(col, row));
    return out;
}

bool Image::writePng(const std::string& path) const {
    if (width <= 0 || height <= 0)
        return false;
    // RGB24 stores each pixel as a native 32-bit word with the top byte unused, which matches the
    // 0xRRGGBB words here. Rows are copied one at a time because cairo's stride may be wider than
    // width * 4.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, &pixels[static_cast<std::size_t>(y) * width],
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

X11Host::X11Host(int width, int height) {
    int screenNumber = 0;
    conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn)) {
        // xcb_connect returns an object even on failure, and it has to be released like a working
        // one.
        xcb_disconnect(conn);
        throw std::runtime_error("cannot reach the X display");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    root = screen->root;

    // A colour the editor never paints, so a test can tell whose pixels it sees.
    const std::uint32_t values[] = {0xff00ff, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    parentWindow = xcb_generate_id(conn);
    // The values must follow the order of the mask bits: back pixel first, then event mask. The
    // window sits at 0, 0 of the root, so its coordinates equal root coordinates, which fake
    // relies on.
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, parentWindow, root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn, parentWindow);

    const xcb_setup_t* setup = xcb_get_setup(conn);
    // Keycodes start at 8 or higher, so the count fits a byte: 8 to 255 gives 248.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    // The reply is a table with perCode keysyms for each keycode: column 0 is the plain symbol,
    // column 1 the one with Shift. Without a reply both lists stay empty, so typeKey finds
    // nothing, and the default modifier keycodes remain.
    if (auto map = owned(xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr))) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int perCode = map->keysyms_per_keycode;
        for (int code = 0; code < count; ++code) {
            if (syms[code * perCode] == 0xffe1)  // Shift_L
                shiftKeycode = static_cast<std::uint8_t>(setup->min_keycode + code);
            keycodes.emplace_back(syms[code * perCode], static_cast<std::uint8_t>(setup->min_keycode + code));
            if (perCode > 1 && syms[code * perCode + 1] != 0)
                shiftedKeycodes.emplace_back(syms[code * perCode + 1],
                                             static_cast<std::uint8_t>(setup->min_keycode + code));
            if (syms[code * perCode] == 0xffe3)  // Control_L
                controlKeycode = static_cast<std::uint8_t>(setup->min_keycode + code);
        }
    }
    // The plug-in may use its own connection, and the server does not order requests between
    // connections. This round trip makes the parent window exist before anyone is given its id.
    sync();
}

X11Host::~X11Host() {
    // Each registration took two references. This loop returns the lasting one; the next two
    // return those of entries that were never unregistered.
    for (FUnknown* h : everRegistered) h->release();
    for (Timer& t : timers) t.handler->release();
    for (Handler& h : handlers) h.handler->release();
    if (other)
        xcb_destroy_window(conn, other);
    xcb_destroy_window(conn, parentWindow);
    xcb_disconnect(conn);
}

tresult PLUGIN_API X11Host::queryInterface(const TUID iid, void** obj) {
    // Both base interfaces derive from FUnknown, so one of them has to stand for it consistently.
    // No reference is added because the test owns the object and addRef does not count.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugFrame::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API X11Host::resizeView(IPlugView* view, ViewRect* newSize) {
    if (!view || !newSize)
        return kInvalidArgument;
    ++resizes;
    const std::uint32_t size[] = {static_cast<std::uint32_t>(newSize->getWidth()),
                                  static_cast<std::uint32_t>(newSize->getHeight())};
    xcb_configure_window(conn, parentWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // The server must have applied the new size before onSize runs, so that a view which queries
    // its parent sees the final geometry.
    sync();
    return view->onSize(newSize) == kResultOk ? kResultTrue : kResultFalse;
}

namespace {

// Registered entries hold a reference, as a host's run loop does.
template <class Entry, class Handler>
tresult forget(std::vector<Entry>& entries, Handler* handler) {
    // Removes only the first matching entry, so a handler registered twice must be unregistered
    // twice. The release cannot be the last one from this host, since everRegistered still holds
    // its own reference.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.handler == handler; });
    if (it == entries.end())
        return kInvalidArgument;
    entries.erase(it);
    handler->release();
    return kResultTrue;
}

}  // namespace

void X11Host::remember(FUnknown* handler) {
    handler->addRef();  // the entry's
    handler->addRef();  // everRegistered's
    everRegistered.push_back(handler);
}

tresult PLUGIN_API X11Host::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (!handler || fd < 0)
        return kInvalidArgument;
    remember(handler);
    handlers.push_back({handler, fd});
    return kResultTrue;
}

tresult PLUGIN_API X11Host::unregisterEventHandler(Linux::IEventHandler* handler) { return forget(handlers, handler); }

tresult PLUGIN_API X11Host::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    // An interval of zero would leave the timer permanently due and turn the loop into a busy one.
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    remember(handler);
    const auto interval = std::chrono::milliseconds(milliseconds);
    timers.push_back({handler, interval, Clock::now() + interval});
    return kResultTrue;
}

tresult PLUGIN_API X11Host::unregisterTimer(Linux::ITimerHandler* handler) { return forget(timers, handler); }

void X11Host::callEveryHandlerEverRegistered() {
    // A handler registered twice is called twice, and one that implements both interfaces gets
    // both calls. Each successful queryInterface adds a reference, so it is released after the
    // call. The descriptor is not kept in this list, hence the 0.
    for (FUnknown* unknown : everRegistered) {
        void* obj = nullptr;
        if (unknown->queryInterface(Linux::ITimerHandler::iid, &obj) == kResultOk) {
            static_cast<Linux::ITimerHandler*>(obj)->onTimer();
            static_cast<Linux::ITimerHandler*>(obj)->release();
        }
        if (unknown->queryInterface(Linux::IEventHandler::iid, &obj) == kResultOk) {
            static_cast<Linux::IEventHandler*>(obj)->onFDIsSet(0);
            static_cast<Linux::IEventHandler*>(obj)->release();
        }
    }
}

// Makes one pass: sleeps until a descriptor is ready, the earliest timer is due or `until` is
// reached, then calls ready descriptors first and due timers second.
void X11Host::dispatchOnce(Clock::time_point until) {
    Clock::time_point wake = until;
    for (const Timer& t : timers) wake = std::min(wake, t.due);
    std::vector<pollfd> fds;
    if (!descriptorsIgnored)
        for (const Handler& h : handlers) fds.push_back({h.fd, POLLIN, 0});
    // Rounds down to whole milliseconds, so 2.7 ms left waits 2. The pass may then end just before
    // the timer is due, and the caller's loop comes round again.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));

    // A handler may unregister itself or another; call only those still registered.
    const std::vector<Handler> ready = handlers;
    // fds was filled in the order of handlers, so index i means the same entry in both. With
    // descriptors ignored fds is empty and no handler is called.
    for (std::size_t i = 0; i < fds.size() && i < ready.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const bool still = std::any_of(handlers.begin(), handlers.end(),
                                       [&](const Handler& h) { return h.handler == ready[i].handler; });
        if (still)
            ready[i].handler->onFDIsSet(ready[i].fd);
    }
    // Read again after the wait and the descriptor handlers, so timers that came due meanwhile are
    // served in this pass.
    const Clock::time_point now = Clock::now();
    const std::vector<Timer> due = timers;
    for (const Timer& t : due) {
        if (t.due > now)
            continue;
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& x) { return x.handler == t.handler; });
        if (it == timers.end())
            continue;
        // Rescheduled before the call, because onTimer may change timers and invalidate the
        // iterator. With interval 10 and due 100, running at 105 gives 110 and keeps the rhythm;
        // running at 135 gives 135, so missed ticks shrink to one prompt call instead of a burst.
        it->due = std::max(it->due + it->interval, now);
        ++ticks;
        t.handler->onTimer();
    }
}

void X11Host::run(std::chrono::milliseconds duration) {
    const Clock::time_point until = Clock::now() + duration;
    while (Clock::now() < until) dispatchOnce(until);
}

bool X11Host::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const Clock::time_point until = Clock::now() + timeout;
    // The condition is tested before the clock, so a result reached in the last pass still counts,
    // and one that already holds succeeds even with a zero timeout. Passes last about 10 ms at
    // most between handler calls, so changes made outside the handlers are noticed too.
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        dispatchOnce(std::min(until, Clock::now() + std::chrono::milliseconds(10)));
    }
    return true;
}

std::vector<xcb_window_t> X11Host::children() const {
    std::vector<xcb_window_t> out;
    if (auto tree = owned(xcb_query_tree_reply(conn, xcb_query_tree(conn, parentWindow), nullptr))) {
        const xcb_window_t* c = xcb_query_tree_children(tree.get());
        out.assign(c, c + xcb_query_tree_children_length(tree.get()));
    }
    return out;
}

void X11Host::killClientOf(xcb_window_t window) {
    // The window must belong to another client. For one of this host's own windows the server
    // would close this very connection.
    xcb_kill_client(conn, window);
    sync();
}

std::pair<int, int> X11Host::sizeOf(xcb_window_t window) const {
    if (auto g = owned(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr)))
        return {g->width, g->height};
    return {0, 0};
}

void X11Host::showParent(bool shown) {
    if (shown)
        xcb_map_window(conn, parentWindow);
    else
        xcb_unmap_window(conn, parentWindow);
    sync();
}

xcb_window_t X11Host::otherWindow() {
    if (!other) {
        other = xcb_generate_id(conn);
        const xcb_setup_t* setup = xcb_get_setup(conn);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        // At x = 1100 it lies clear of a parent of the default width, 1040. The sync after mapping
        // matters because the server refuses focus to a window that is not viewable.
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, other, root, 1100, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(conn, other);
        sync();
    }
    return other;
}

xcb_window_t X11Host::focus() const {
    auto reply = owned(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    return reply ? reply->focus : 0;
}

void X11Host::setFocus(xcb_window_t window) {
    // If the focused window later becomes unviewable, focus falls back to the pointer root, and
    // keys go to whatever window is under the pointer.
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

void X11Host::sync() const {
    // Requests on one connection are handled in order, so a reply to this cheap query proves that
    // everything sent earlier has been processed. Waiting for the reply also flushes the output
    // buffer.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

void X11Host::fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
    // XCB_CURRENT_TIME means no delay here. The position matters for motion only; button and key
    // events happen wherever the pointer and the focus are.
    xcb_test_fake_input(conn, type, detail, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
}

// A detail of 0 makes the motion absolute rather than relative to the current position.
void X11Host::moveTo(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
void X11Host::pressButton(int button) { fake(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button)); }
void X11Host::releaseButton(int button) { fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button)); }
void X11Host::holdShift(bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, shiftKeycode); }

bool X11Host::typeKey(std::uint32_t keysym) {
    for (const auto& [sym, code] : keycodes) {
        if (sym != keysym) continue;
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
        return true;
    }
    return false;
}

bool X11Host::typeText(const std::string& text, bool control) {
    for (char c : text) {
        // Printable ASCII characters have keysyms equal to their codes. On a US layout 'A' (0x41)
        // is missing from the plain column, where that key has 'a' (0x61), and is found in the
        // shifted one. A newline is 0x0a while Return is 0xff0d, so Return needs typeKey.
        const auto keysym = static_cast<std::uint32_t>(static_cast<unsigned char>(c));
        std::uint8_t code = 0;
        bool shifted = false;
        for (const auto& [sym, k] : keycodes)
            if (sym == keysym) code = k;
        if (code == 0) {
            for (const auto& [sym, k] : shiftedKeycodes)
                if (sym == keysym && code == 0) code = k;
            shifted = true;
        }
        // Real keycodes start at 8, so 0 can mean not found. Characters before this one have
        // already been typed.
        if (code == 0) return false;
        // Modifiers go down before the key and come up after it in reverse order, around each
        // character, so none stays held when a later character fails.
        if (control) fake(XCB_KEY_PRESS, controlKeycode);
        if (shifted) fake(XCB_KEY_PRESS, shiftKeycode);
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
        if (shifted) fake(XCB_KEY_RELEASE, shiftKeycode);
        if (control) fake(XCB_KEY_RELEASE, controlKeycode);
    }
    return true;
}

void X11Host::click(int x, int y, int button) {
    // Button events carry no position of their own, so the pointer has to be in place first.
    moveTo(x, y);
    pressButton(button);
    releaseButton(button);
}

Image X11Host::capture() const {
    const auto [w, h] = sizeOf(parentWindow);
    return capture(0, 0, w, h);
}

Image X11Host::capture(int left, int top, int w, int h) const {
    Image image;
    if (w <= 0 || h <= 0)
        return image;
    // The server rejects the request if the window is not viewable or the rectangle reaches
    // outside it. The reply is then null and the caller gets an empty image.
    auto reply = owned(xcb_get_image_reply(
        conn,
        xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, parentWindow, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                      ~0u),
        nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < w * h * 4)
        return image;
    image.width = w;
    image.height = h;
    image.pixels.resize(static_cast<std::size_t>(w) * h);
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    // Derived from the data itself: 1040 x 780 pixels arrive as 3,244,800 bytes, and dividing by
    // 780 gives 4160 per row.
    const int stride = xcb_get_image_data_length(reply.get()) / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t p;
            std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
            // The top byte carries no colour at depth 24, so it is masked off to let tests compare
            // pixels with plain 0xRRGGBB values.
            image.pixels[static_cast<std::size_t>(y) * w + x] = p & 0xffffff;
        }
    return image;
}

}  // namespace velk::testhost
