// The built Orvane_ui.so as an LV2 host embeds it: dlopen, lv2ui_descriptor, a
// parent window of an Xvfb of our own, idle calls for its only run loop, XTest
// input, and a recording write_function and ui:touch.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/params.h"
#include "host/x11_host.h"
#include "lv2/ports.h"
#include "tests/editor/linux/xvfb_suite.h"

namespace velk {
namespace {

using testhost::X11Host;

constexpr int kEditorWidthForTest = 1040;  // the panel in points
constexpr int kEditorHeightForTest = 780;

// What the UI told the host, in order: a port write or a touch.
struct HostCall {
    enum class Kind { write, touchOn, touchOff } kind;
    std::uint32_t port;
    float value = 0;
};

class Lv2Ui : public testing_support::XvfbSuite<> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (stopped()) return;
        library = dlopen((std::string(ORVANE_LV2_BUNDLE_DIR) + "/" + lv2::kUiBinaryName).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_STREQ(descriptor->URI, lv2::kUiUri);
        EXPECT_EQ(entry(1), nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
        host = std::make_unique<X11Host>(2100, 1600);
    }
    void TearDown() override {
        close();
        host.reset();
        if (library) dlclose(library);
    }

    void open(float scale = 1.f, int settleMs = 60) {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* uri) {
            auto& ids = static_cast<Lv2Ui*>(h)->urids;
            return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
        };
        touch.handle = this;
        touch.touch = [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
            static_cast<Lv2Ui*>(h)->calls.push_back({grabbed ? HostCall::Kind::touchOn : HostCall::Kind::touchOff, port});
        };
        resize.handle = this;
        resize.ui_resize = [](LV2UI_Feature_Handle h, int w, int height) {
            static_cast<Lv2Ui*>(h)->asked = {w, height};
            return 0;
        };
        scaleValue = scale;
        options[0] = {LV2_OPTIONS_INSTANCE, 0, map.map(this, LV2_UI__scaleFactor), sizeof(float),
                      map.map(this, "http://lv2plug.in/ns/ext/atom#Float"), &scaleValue};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features = {{LV2_UI__parent, host->parentHandle()}, {LV2_URID__map, &map}, {LV2_UI__touch, &touch},
                    {LV2_UI__resize, &resize}, {LV2_OPTIONS__options, options}};
        std::vector<const LV2_Feature*> list;
        for (const LV2_Feature& f : features) list.push_back(&f);
        list.push_back(nullptr);
        auto write = [](LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                        const void* buffer) {
            ASSERT_EQ(size, sizeof(float));
            ASSERT_EQ(format, 0u);
            static_cast<Lv2Ui*>(c)->calls.push_back({HostCall::Kind::write, port, *static_cast<const float*>(buffer)});
        };
        ui = descriptor->instantiate(descriptor, lv2::kPluginUri, ORVANE_LV2_BUNDLE_DIR, write, this, &widget,
                                     list.data());
        ASSERT_NE(ui, nullptr);
        settle(settleMs);
    }
    void close() {
        if (ui) descriptor->cleanup(ui);
        ui = nullptr;
    }

    // Host idle calls for a while, as a host's UI loop makes them.
    void settle(int ms = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(idle->idle(ui), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void portEvent(int id, float value) {
        descriptor->port_event(ui, static_cast<std::uint32_t>(lv2::portOfParam(id)), sizeof value, 0, &value);
    }

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::unique_ptr<X11Host> host;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map map{};
    LV2UI_Touch touch{};
    LV2UI_Resize resize{};
    float scaleValue = 1;
    LV2_Options_Option options[2]{};
    std::vector<LV2_Feature> features;
    std::vector<HostCall> calls;
    std::pair<int, int> asked{0, 0};
};

TEST_F(Lv2Ui, OpensInTheParentAtItsSizeAndCloses) {
    if (stopped()) return;
    open();
    const auto window = static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(widget));
    EXPECT_EQ(host->children(), std::vector<xcb_window_t>{window});
    EXPECT_EQ(asked, std::make_pair(kEditorWidthForTest, kEditorHeightForTest));
    EXPECT_EQ(host->sizeOf(window), asked);
    close();
    // The window goes on the UI's own connection; the server may take it in a moment later.
    for (int i = 0; i < 100 && !host->children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host->children().empty());
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Hosts open and close a UI many times in a session: each close gives back its
// connection and its window.
TEST_F(Lv2Ui, ManyOpensAndClosesLeaveNothingBehind) {
    if (stopped()) return;
    open();
    close();
    const int before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        open(1.f, 5);
        close();
    }
    EXPECT_EQ(openDescriptors(), before);
    for (int i = 0; i < 100 && !host->children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host->children().empty());
}

TEST_F(Lv2Ui, TakesTheHostsScaleFactor) {
    if (stopped()) return;
    open(2.f);
    EXPECT_EQ(asked, std::make_pair(2 * kEditorWidthForTest, 2 * kEditorHeightForTest));
}

TEST_F(Lv2Ui, TakesTheSizeTheHostGivesThroughUiResize) {
    if (stopped()) return;
    open();
    const auto* resizing = static_cast<const LV2UI_Resize*>(descriptor->extension_data(LV2_UI__resize));
    ASSERT_NE(resizing, nullptr);
    EXPECT_EQ(resizing->ui_resize(ui, 520, 390), 0);
    settle();
    const auto window = static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(widget));
    EXPECT_EQ(host->sizeOf(window), std::make_pair(520, 390));
    EXPECT_NE(resizing->ui_resize(ui, 0, 390), 0);
}

TEST_F(Lv2Ui, DragOnCutoffWritesItsPortBetweenTouches) {
    if (stopped()) return;
    open();
    const auto port = static_cast<std::uint32_t>(lv2::portOfParam(kCutoff));
    const double start = 0.2;
    portEvent(kCutoff, static_cast<float>(lv2::portValue(kCutoff, start)));
    settle();
    calls.clear();
    host->moveTo(416, 200);
    host->pressButton();
    settle(30);
    for (int step = 1; step <= 5; ++step) {
        host->moveTo(416, 200 - 125 * step / 5);
        settle(30);
    }
    host->releaseButton();
    settle(30);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, HostCall::Kind::touchOn);
    EXPECT_EQ(calls.back().kind, HostCall::Kind::touchOff);
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, HostCall::Kind::write);
        EXPECT_EQ(calls[i].port, port);
    }
    for (const HostCall& c : calls) EXPECT_EQ(c.port, port);
    // 125 points up at 0.004 a point: half the range, in the port's plain Hz.
    EXPECT_NEAR(calls[calls.size() - 2].value, lv2::portValue(kCutoff, start + 0.5), 0.01);
}

TEST_F(Lv2Ui, FollowsAPortChange) {
    if (stopped()) return;
    open();
    portEvent(kCutoff, 100.f);
    settle();
    const testhost::Image before = host->capture(370, 150, 92, 110);
    portEvent(kCutoff, 9000.f);
    settle();
    EXPECT_NE(host->capture(370, 150, 92, 110).pixels, before.pixels);
    EXPECT_TRUE(calls.empty()) << "a port change from the host is not written back";
}

}  // namespace
}  // namespace velk
