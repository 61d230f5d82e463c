// orvane with its window, under an Xvfb of the test's own and a JACK server of its
// own: the window shows the strip and the editor, a knob dragged with real X input
// (XTest) changes the sound, PLAY turns into STOP, and the close button saves and
// ends the program with status 0.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "host/x11_host.h"
#include "standalone/state_file.h"
#include "tests/standalone/jack_fixture.h"

namespace velk::standalone::test {
namespace {

using std::chrono::milliseconds;

constexpr int kStrip = 44;  // the strip's height above the editor
constexpr std::uint32_t kPanel = 0x0f1418;
constexpr std::uint32_t kOrange = 0xff9a2e;

// The test's own view of the display: finds the program's window, reads its
// pixels, moves the pointer and presses buttons through XTest.
class Display {
public:
    Display() : conn(xcb_connect(nullptr, nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~Display() { xcb_disconnect(conn); }

    // The top-level window titled "Orvane", or 0.
    xcb_window_t find() const {
        xcb_window_t found = 0;
        auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* name = xcb_get_property_reply(
                conn, xcb_get_property(conn, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
            if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                    static_cast<std::size_t>(xcb_get_property_value_length(name))) == "Orvane")
                found = children[i];
            std::free(name);
        }
        std::free(tree);
        return found;
    }

    testhost::Image capture(xcb_window_t window, int w, int h) const {
        testhost::Image image;
        auto* reply = xcb_get_image_reply(
            conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(w),
                                static_cast<std::uint16_t>(h), ~0u),
            nullptr);
        if (!reply)
            return image;
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<std::size_t>(w) * h);
        const std::uint8_t* data = xcb_get_image_data(reply);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            std::uint32_t p;
            std::memcpy(&p, data + 4 * i, 4);
            image.pixels[i] = p & 0xffffff;
        }
        std::free(reply);
        return image;
    }

    // Resizes a window as a window manager would for the musician.
    void resize(xcb_window_t window, int w, int h) {
        const std::uint32_t size[] = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
        xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(conn);
    }
    // The size of the window's first grandchild: the editor's own window.
    std::pair<int, int> editorSize(xcb_window_t window) const {
        std::pair<int, int> size{0, 0};
        auto* outer = xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr);
        if (outer && xcb_query_tree_children_length(outer) > 0) {
            auto* inner = xcb_query_tree_reply(conn, xcb_query_tree(conn, xcb_query_tree_children(outer)[0]), nullptr);
            if (inner && xcb_query_tree_children_length(inner) > 0) {
                if (auto* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, xcb_query_tree_children(inner)[0]),
                                                     nullptr)) {
                    size = {g->width, g->height};
                    std::free(g);
                }
            }
            std::free(inner);
        }
        std::free(outer);
        return size;
    }

    void moveTo(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
    void button(bool down) { fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, 0, 0); }

    // What a window manager sends when the close button is pressed.
    void closeButton(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(conn);
    }

private:
    void fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
        xcb_test_fake_input(conn, type, detail, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        std::this_thread::sleep_for(milliseconds(40));  // the program's loop takes it in
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    xcb_connection_t* conn;
    xcb_window_t root;
};

// Thousandths of an image that are drawn: neither the bare panel nor black.
int drawnPerMille(const testhost::Image& image) {
    long drawn = 0;
    for (std::uint32_t p : image.pixels) drawn += p != kPanel && p != 0;
    return image.pixels.empty() ? 0 : static_cast<int>(drawn * 1000 / static_cast<long>(image.pixels.size()));
}

double savedCutoff(const std::string& path) {
    SavedStates states;
    std::string error;
    if (readStateFile(path, states, error) != LoadResult::loaded || states.processor.size() < 12 + 4 * 8)
        return -1;
    double value = 0;
    std::memcpy(&value, states.processor.data() + 12 + 3 * 8, 8);
    return value;
}

// Each wait below ends as soon as its picture is there; the bounds are generous
// so that a loaded machine (sanitizers, parallel tests) still gets there.
TEST(StandaloneWindow, ShowsEditorAndStripAndSavesOnClose) {
    if (!testhost::Xvfb::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    testhost::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.why();
    JackServer server("orvane-test-" + std::to_string(::getpid()) + "-window");
    if (!server.start())
        GTEST_SKIP() << "jackd (Debian's jackd2) cannot be started here";
    TempFolder home;
    Orvane program(server.name(), home.path(), {"--no-connect"}, std::getenv("DISPLAY"));
    ASSERT_TRUE(program.waitForOutput("JACK: connected")) << program.output();

    Display display;
    xcb_window_t window = 0;
    for (int i = 0; i < 1000 && !window; ++i) {
        window = display.find();
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_NE(window, 0u) << program.output();
    // The editor paints itself within a few of its timer ticks.
    testhost::Image shot;
    for (int i = 0; i < 400; ++i) {
        shot = display.capture(window, 1040, kStrip + 780);
        if (drawnPerMille(shot.crop(0, kStrip, 1040, 780)) > 100)
            break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    shot.writePng(std::string(ORVANE_BUILD_DIR) + "/orvane-standalone.png");
    EXPECT_GT(drawnPerMille(shot.crop(0, kStrip, 1040, 780)), 100);
    // The strip: the lamp is green with JACK connected, and the text is drawn.
    const std::uint32_t lamp = shot.at(16, 15);
    EXPECT_GT((lamp >> 8) & 0xff, 0x90u) << std::hex << lamp;
    EXPECT_GT(drawnPerMille(shot.crop(28, 4, 400, 18)), 20);
    EXPECT_NE(shot.at(1040 - 54, 22), kOrange);  // PLAY, not lit

    // Cutoff's knob sits at (416, 200) of the editor; a drag of 125 points up.
    const double before = savedCutoff(home.path() + "/Brennick/Orvane/standalone.state");
    display.moveTo(416, kStrip + 200);
    display.button(true);
    for (int step = 1; step <= 5; ++step) display.moveTo(416, kStrip + 200 - 125 * step / 5);
    display.button(false);
    // PLAY lights up as STOP.
    display.moveTo(1040 - 54, 22);
    display.button(true);
    display.button(false);
    bool lit = false;
    for (int i = 0; i < 500 && !lit; ++i) {
        lit = display.capture(window, 1040, kStrip).at(1040 - 90, 10) == kOrange;
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(lit);

    // The server goes: the lamp turns red and RETRY shows; it comes back: green.
    auto lampIs = [&](bool green) {
        for (int i = 0; i < 1000; ++i) {
            const std::uint32_t p = display.capture(window, 1040, kStrip).at(16, 15);
            if (green ? ((p >> 8) & 0xff) > 0x90 : ((p >> 16) & 0xff) > 0xc0)
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    };
    server.stop();
    EXPECT_TRUE(lampIs(false));
    const testhost::Image lost = display.capture(window, 1040, kStrip);
    lost.writePng(std::string(ORVANE_BUILD_DIR) + "/orvane-standalone-no-server.png");
    EXPECT_EQ(lost.at(1040 - 96 - 12 - 110 - 12 - 80, 12), 0x3a4750u);  // the RETRY button
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(lampIs(true)) << program.output();

    // The musician makes the window larger: the editor takes the room below the
    // strip, at its own proportions.
    EXPECT_EQ(display.editorSize(window), std::make_pair(1040, 780));
    display.resize(window, 1560, kStrip + 1200);
    std::pair<int, int> grown;
    for (int i = 0; i < 500 && grown != std::make_pair(1560, 1170); ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        grown = display.editorSize(window);
    }
    EXPECT_EQ(grown, std::make_pair(1560, 1170));

    display.closeButton(window);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program.output();
    const double after = savedCutoff(home.path() + "/Brennick/Orvane/standalone.state");
    EXPECT_GT(after, before + 0.3) << before;
}

}  // namespace
}  // namespace velk::standalone::test
