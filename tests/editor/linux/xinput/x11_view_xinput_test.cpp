// The view's XInput 2.1 road under an Xvfb of our own. Xvfb's devices have no scroll
// class and XTest cannot move a scroll axis, so the smooth-scrolling events a real
// wheel or trackpad sends are made here, byte for byte as the server sends them, and
// handed to the view as it drains them from its connection.

#include <gtest/gtest.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/linux/x11_view.h"
#include "frame/params.h"
#include "host/x11_host.h"
#include "tests/editor/linux/xvfb_suite.h"
#include "tests/editor/editor_fixture.h"

namespace velk {
namespace {

using testhost::X11Host;

// Signed 16.16 fixed point, as XInput sends event coordinates: 416 becomes 416 * 65536 = 27262976.
xcb_input_fp1616_t fp1616(double v) { return static_cast<xcb_input_fp1616_t>(std::lround(v * 65536)); }
xcb_input_fp3232_t fp3232(double v) {
    // The fraction is unsigned and always added to the whole part, so the whole part must round
    // down, not towards zero: -7.5 is sent as -8 plus a half, and 292.5 as 292 plus a half.
    const double whole = std::floor(v);
    return {static_cast<std::int32_t>(whole), static_cast<std::uint32_t>(std::lround((v - whole) * 4294967296.0))};
}

// One event in storage aligned for its fields.
struct Event {
    // Whole 64-bit words, rounded up, so 33 bytes take 5 words. The vector starts zeroed, so any
    // event field a test leaves alone reads as 0.
    std::vector<std::uint64_t> storage;
    explicit Event(std::size_t bytes) : storage((bytes + 7) / 8) {}
    template <class T>
    T* as() { return reinterpret_cast<T*>(storage.data()); }
    const xcb_generic_event_t& generic() { return *as<xcb_generic_event_t>(); }
};

constexpr int kMaster = 2;
constexpr int kSmooth = 42;  // a made-up device with a vertical scroll axis
constexpr int kPlain = 43;   // one without
constexpr int kAxis = 3;

class XInputView : public testing_support::XvfbSuite<testing_support::EditorFixture> {
protected:
    // A skip or failure inside the base SetUp only returns from that function, so stopped() has to
    // be asked before anything here uses the display. The short run serves the view's first events
    // before the tests add theirs, and the opcode read afterwards is what header() stamps on each
    // made-up event.
    void SetUp() override {
        XvfbSuite::SetUp();  // and the controller and model
        if (stopped())
            return;
        host = std::make_unique<X11Host>();
        view = X11View::create(*controller, host->parent(), *host, 1040, 780);
        ASSERT_NE(view, nullptr);
        host->run(std::chrono::milliseconds(60));
        opcode = view->xinputExtension();
        ASSERT_NE(opcode, 0) << "Xvfb has XInput 2.1 and more: the view should take its pointer events through it";
    }

    // The view goes first because it was created on the host's window and with the host itself.
    // After a skip the base never got as far as making a controller, and its TearDown must then be
    // left out.
    void TearDown() override {
        view.reset();
        host.reset();
        if (controller)
            EditorFixture::TearDown();
    }

    // T gives the fixed part of the event and `extra` the bytes of the variable lists behind it.
    // The extension opcode has to be the one the view found, since that and the event type are
    // what tell XInput events apart.
    template <class T>
    Event header(std::uint16_t type, std::size_t extra) {
        Event e(sizeof(T) + extra);
        auto* ge = e.as<xcb_ge_generic_event_t>();
        ge->response_type = XCB_GE_GENERIC;
        ge->extension = opcode;
        ge->event_type = type;
        return e;
    }

    // A device change naming `source` as the pointer's device, with a vertical scroll
    // axis of the given increment, or none.
    void deviceChanged(int source, std::optional<double> increment) {
        const int classes = increment ? 1 : 0;
        Event e = header<xcb_input_device_changed_event_t>(XCB_INPUT_DEVICE_CHANGED,
                                                           classes * sizeof(xcb_input_scroll_class_t));
        auto* dc = e.as<xcb_input_device_changed_event_t>();
        dc->deviceid = kMaster;
        dc->sourceid = static_cast<xcb_input_device_id_t>(source);
        dc->reason = XCB_INPUT_CHANGE_REASON_SLAVE_SWITCH;
        dc->num_classes = static_cast<std::uint16_t>(classes);
        if (increment) {
            // The class list starts right behind the fixed part, in the bytes that header() was
            // asked to add. A class states its length in units of four bytes, so these 24 bytes
            // are sent as 6.
            auto* scroll = reinterpret_cast<xcb_input_scroll_class_t*>(dc + 1);
            scroll->type = XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL;
            scroll->len = sizeof(xcb_input_scroll_class_t) / 4;
            scroll->sourceid = dc->sourceid;
            scroll->number = kAxis;
            scroll->scroll_type = XCB_INPUT_SCROLL_TYPE_VERTICAL;
            scroll->increment = fp3232(*increment);
        }
        view->handle(e.generic());
    }

    void enter(double x, double y) {
        // The 4 extra bytes are one word of button mask. It stays zero, which says that no button
        // is held on entering.
        Event e = header<xcb_input_enter_event_t>(XCB_INPUT_ENTER, 4);
        auto* en = e.as<xcb_input_enter_event_t>();
        en->deviceid = kMaster;
        en->sourceid = kSmooth;
        en->event = view->window();
        en->event_x = fp1616(x);
        en->event_y = fp1616(y);
        en->buttons_len = 1;
        view->handle(e.generic());
    }

    struct Pointer {
        int source = kSmooth;
        double x = 416, y = 200;  // the CUTOFF knob
        std::optional<double> axis;
        bool emulated = false;
        bool shift = false;
    };

    // A motion or a button event of the master pointer, from `p.source`.
    void pointer(std::uint16_t type, const Pointer& p, std::uint32_t button = 0) {
        // Mask words needed to reach the axis bit: axis 3 gives 3 / 32 + 1 = 1. With an axis the
        // lists then take 4 bytes of buttons, 4 of valuator mask and 8 for the one value. Motion
        // shares the button event's layout, so one struct serves both.
        const int maskWords = p.axis ? kAxis / 32 + 1 : 0;
        Event e = header<xcb_input_button_press_event_t>(
            type, 4 + 4 * maskWords + (p.axis ? sizeof(xcb_input_fp3232_t) : 0));
        auto* ev = e.as<xcb_input_button_press_event_t>();
        ev->deviceid = kMaster;
        ev->sourceid = static_cast<xcb_input_device_id_t>(p.source);
        ev->detail = button;
        ev->event = view->window();
        ev->event_x = fp1616(p.x);
        ev->event_y = fp1616(p.y);
        ev->buttons_len = 1;
        ev->valuators_len = static_cast<std::uint16_t>(maskWords);
        ev->flags = p.emulated ? XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED : 0;
        ev->mods.effective = p.shift ? XCB_MOD_MASK_SHIFT : 0;
        if (p.axis) {
            // These accessors find their place by walking over the lists before them, so
            // buttons_len and valuators_len must already be set. Axis 3 is bit 3 of word 0, and
            // being the only bit set it makes its value the first of the packed ones.
            xcb_input_button_press_valuator_mask(ev)[kAxis / 32] = 1u << (kAxis % 32);
            xcb_input_button_press_axisvalues(ev)[0] = fp3232(*p.axis);
        }
        view->handle(e.generic());
    }
    void motion(const Pointer& p) { pointer(XCB_INPUT_MOTION, p); }
    void wheelButton(int button, bool emulated) {
        Pointer p;
        p.emulated = emulated;
        pointer(XCB_INPUT_BUTTON_PRESS, p, static_cast<std::uint32_t>(button));
        pointer(XCB_INPUT_BUTTON_RELEASE, p, static_cast<std::uint32_t>(button));
    }
    Pointer axisAt(double v, int source = kSmooth) {
        Pointer p;
        p.source = source;
        p.axis = v;
        return p;
    }

    // Declared before the view, so that plain destruction also takes the view down first.
    std::unique_ptr<X11Host> host;
    std::unique_ptr<X11View> view;
    std::uint8_t opcode = 0;
};

// Compares the view's own device table with a fresh query of the server: each device with a
// vertical scroll class must be in it.
TEST_F(XInputView, FindsTheScrollAxesTheServerReports) {
    const auto cookie = xcb_input_xi_query_device(host->connection(), XCB_INPUT_DEVICE_ALL);
    std::unique_ptr<xcb_input_xi_query_device_reply_t, decltype(&std::free)> reply(
        xcb_input_xi_query_device_reply(host->connection(), cookie, nullptr), &std::free);
    ASSERT_NE(reply, nullptr);
    int withScroll = 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem; xcb_input_xi_device_info_next(&it))
        for (auto c = xcb_input_xi_device_info_classes_iterator(it.data); c.rem; xcb_input_device_class_next(&c))
            if (c.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL &&
                reinterpret_cast<const xcb_input_scroll_class_t*>(c.data)->scroll_type == XCB_INPUT_SCROLL_TYPE_VERTICAL) {
                ++withScroll;
                EXPECT_TRUE(view->scrollDevices().contains(it.data->deviceid)) << "device " << it.data->deviceid;
            }
    if (withScroll == 0)
        GTEST_SKIP() << "this X server offers no pointer device with a vertical scroll class (Xvfb has none); "
                        "the made-up device of the other tests stands in for one";
}

// One line is worth 0.015 of CUTOFF, or 0.001 with Shift. The steps build on each other, each
// starting from the value and baseline the last one left. The emulated move to 277.5 shows why the
// baseline must follow: the next value, 262.5, is then one increment away and gives 0.5375, where
// a baseline still at 292.5 would give two lines and 0.5525.
TEST_F(XInputView, ScrollAxisMovesOneLinePerIncrementAndEveryNotchCountsOnce) {
    set(kCutoff, 0.5);
    deviceChanged(kSmooth, 15.0);
    enter(416, 200);
    struct Step { const char* what; std::function<void()> act; double want; int gestures; };
    const std::vector<Step> steps = {
        {"the first axis value only sets the baseline", [&] { motion(axisAt(300)); }, 0.5, 0},
        {"one increment up raises as one line does", [&] { motion(axisAt(285)); }, 0.515, 1},
        {"half an increment down", [&] { motion(axisAt(292.5)); }, 0.5075, 1},
        {"buttons the server made from the axis count nothing", [&] { wheelButton(5, true); }, 0.5075, 0},
        {"a plain wheel's button is one line", [&] { wheelButton(4, false); }, 0.5225, 1},
        {"the axis movement made from that button counts nothing",
         [&] { Pointer p = axisAt(277.5); p.emulated = true; motion(p); }, 0.5225, 0},
        {"but the baseline follows it", [&] { motion(axisAt(262.5)); }, 0.5375, 1},
        {"with Shift the step is fine",
         [&] { Pointer p = axisAt(247.5); p.shift = true; motion(p); }, 0.5385, 1},
        {"after entering again the axis starts over",
         [&] { enter(416, 200); motion(axisAt(0)); }, 0.5385, 0},
        {"and then counts from there", [&] { motion(axisAt(-30)); }, 0.5685, 1},
        {"a device without a scroll class moves nothing",
         [&] { motion(axisAt(100, kPlain)); motion(axisAt(50, kPlain)); }, 0.5685, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        recorder.calls.clear();
        s.act();
        EXPECT_NEAR(value(kCutoff), s.want, 1e-9);
        int begins = 0;
        // rfind from position 0 matches only at the start, so this counts the gestures opened
        // during the step.
        for (const std::string& c : recorder.calls) begins += c.rfind("begin ", 0) == 0;
        EXPECT_EQ(begins, s.gestures);
    }
}

TEST_F(XInputView, ADeviceChangeBringsANewAxisOrNone) {
    set(kCutoff, 0.5);
    deviceChanged(kSmooth, 15.0);
    enter(416, 200);
    motion(axisAt(100));
    deviceChanged(kSmooth, -120.0);  // the same device, now a trackpad scrolling the other way
    // Had the old baseline of 100 survived, this jump would have moved the knob.
    motion(axisAt(0));               // a new axis: a baseline, however far the value jumped
    EXPECT_NEAR(value(kCutoff), 0.5, 1e-9);
    motion(axisAt(-12));             // a tenth of an increment, down on this server
    // -12 / -120 is a tenth of a line, and a tenth of 0.015 is 0.0015.
    EXPECT_NEAR(value(kCutoff), 0.5 - 0.0015, 1e-9);
    deviceChanged(kSmooth, std::nullopt);
    motion(axisAt(-300));
    EXPECT_NEAR(value(kCutoff), 0.5 - 0.0015, 1e-9);
    EXPECT_FALSE(view->scrollDevices().contains(kSmooth));
}

// The press at y 200 and the motion at y 75 are 125 points apart and add 0.5, so the full range
// takes 250 points of dragging.
TEST_F(XInputView, MotionThroughXInputHoversAndDragsAsCoreMotionDid) {
    set(kCutoff, 0.2);
    Pointer p;
    motion(p);
    EXPECT_NE(view->model().hoverRow, -1);
    pointer(XCB_INPUT_BUTTON_PRESS, p, 1);
    Event drag = header<xcb_input_button_press_event_t>(XCB_INPUT_MOTION, 4);
    auto* ev = drag.as<xcb_input_button_press_event_t>();
    ev->deviceid = kMaster;
    ev->sourceid = kPlain;
    ev->event_x = fp1616(416);
    ev->event_y = fp1616(75);  // 125 points up
    ev->buttons_len = 1;
    // XInput numbers mask bits by button, so button 1 is bit 1 and bit 0 stays unused.
    xcb_input_button_press_button_mask(ev)[0] = 1u << 1;
    view->handle(drag.generic());
    EXPECT_NEAR(value(kCutoff), 0.7, 1e-9);
    pointer(XCB_INPUT_BUTTON_RELEASE, p, 1);
    EXPECT_EQ(recorder.calls.back(), "end " + std::to_string(kCutoff));
}

}  // namespace
}  // namespace velk
