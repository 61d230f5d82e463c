// The editor as a Linux host sees it: created by the loaded module's controller,
// attached to a window of ours under an Xvfb of our own, driven by the host's run
// loop and by real X input through XTest, and judged by its gestures and its pixels.

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "host/hosted_plugin.h"
#include "host/x11_host.h"
#include "pattern/midi_file.h"
#include "pattern/pattern_codec.h"
#include "pattern/pattern_midi.h"
#include "tests/editor/linux/xvfb_suite.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Kind = HandlerCall::Kind;
using std::chrono::milliseconds;

constexpr std::uint32_t kMagenta = 0xff00ff;     // the host's parent, where the editor is not
constexpr std::uint32_t kBackground = 0x0f1418;  // the panel's background
constexpr ParamID kCutoff = 3, kWaveform = 0, kAmpAttack = 53, kMonoCheck = 65;

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// How much of an image is drawn: pixels that are neither the host's nor the bare
// background, in a thousandths of the whole.
int drawnPerMille(const Image& image) {
    if (image.pixels.empty())
        return 0;
    const auto drawn = std::count_if(image.pixels.begin(), image.pixels.end(),
                                     [](std::uint32_t p) { return p != kMagenta && p != kBackground; });
    return static_cast<int>(drawn * 1000 / static_cast<long>(image.pixels.size()));
}

// Mean absolute difference per channel (0..255) between `small` and `big` shrunk by
// `factor` with a box filter: how closely two sizes show the same picture.
double meanDifference(const Image& big, const Image& small, int factor) {
    if (small.width * factor != big.width || small.height * factor != big.height)
        return 255;
    double sum = 0;
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int shift : {0, 8, 16}) {
                double box = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx) box += (big.at(x * factor + dx, y * factor + dy) >> shift) & 0xff;
                sum += std::abs(box / (factor * factor) - ((small.at(x, y) >> shift) & 0xff));
            }
    return sum / (3.0 * small.width * small.height);
}

std::vector<HandlerCall> callsFor(const std::vector<HandlerCall>& calls, ParamID id) {
    std::vector<HandlerCall> out;
    for (const HandlerCall& c : calls)
        if (c.id == id && (c.kind == Kind::beginEdit || c.kind == Kind::performEdit || c.kind == Kind::endEdit))
            out.push_back(c);
    return out;
}

long count(const std::vector<HandlerCall>& calls, Kind kind) {
    return std::count_if(calls.begin(), calls.end(), [&](const HandlerCall& c) { return c.kind == kind; });
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A frame of a host that offers no run loop.
class BareFrame final : public IPlugFrame {
public:
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
        if (FUnknownPrivate::iidEqual(queried, FUnknown::iid) || FUnknownPrivate::iidEqual(queried, IPlugFrame::iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
};
#pragma GCC diagnostic pop

class EditorWindow : public testing_support::XvfbSuite<> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (stopped())
            return;
        plugin = std::make_unique<HostedPlugin>();
        host = std::make_unique<X11Host>();
        view = plugin->controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(host.get()), kResultTrue);
    }

    void TearDown() override {
        if (view) {
            if (attachedNow)
                view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        host.reset();  // its handler references point into the module
        plugin.reset();
    }

    void attach() {
        ASSERT_EQ(view->attached(host->parentHandle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
        attachedNow = true;
    }
    void detach() {
        ASSERT_EQ(view->removed(), kResultOk);
        attachedNow = false;
    }

    // Closes the editor and makes a new view of the same controller, as a host opens
    // the editor again; not yet attached.
    void recreate() {
        detach();
        view->release();
        view = plugin->controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(host.get()), kResultTrue);
    }

    // Attached and painted, with the poll settled and nothing recorded yet.
    void open() {
        attach();
        ASSERT_TRUE(host->runUntil([&] { return drawnPerMille(host->capture()) > 50; })) << "no first paint";
        ticks(2);
        plugin->handler().clear();
    }

    void ticks(long n) {
        const long until = host->timerCalls() + n;
        ASSERT_TRUE(host->runUntil([&] { return host->timerCalls() >= until; }));
    }

    void setFromHost(ParamID id, double v) {
        plugin->controller()->setParamNormalized(id, v);
        ticks(1);
    }
    double value(ParamID id) { return plugin->controller()->getParamNormalized(id); }

    // Lets the editor take in what XTest sent: one descriptor or timer round.
    void settle() { host->run(milliseconds(30)); }

    void drag(int x, int y, int dy, bool shift = false) {
        if (shift)
            host->holdShift(true);
        host->moveTo(x, y);
        host->pressButton();
        settle();
        for (int step = 1; step <= 5; ++step) {
            host->moveTo(x, y - dy * step / 5);
            settle();
        }
        host->releaseButton();
        settle();
        if (shift)
            host->holdShift(false);
    }

    Image settledCapture() {
        ticks(2);
        return host->capture();
    }

    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<X11Host> host;
    IPlugView* view = nullptr;
    bool attachedNow = false;
};

TEST_F(EditorWindow, OffersOnlyTheX11EmbedWindowType) {
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    for (FIDString other : {"NSView", "HWND", "x11embedwindowid", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(view->isPlatformTypeSupported(other), kResultFalse);
        EXPECT_EQ(view->attached(host->parentHandle(), other), kResultFalse);
    }
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_TRUE(host->children().empty());
}

TEST_F(EditorWindow, EveryCreateViewIsANewViewAndOnlyForEditor) {
    IPlugView* second = plugin->controller()->createView("editor");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, view);
    second->release();
    EXPECT_EQ(plugin->controller()->createView("Editor"), nullptr);
    EXPECT_EQ(plugin->controller()->createView(nullptr), nullptr);
}

TEST_F(EditorWindow, WithoutARunLoopAttachRefuses) {
    BareFrame bare;
    view->setFrame(&bare);
    EXPECT_EQ(view->attached(host->parentHandle(), kPlatformTypeX11EmbedWindowID), kResultFalse);
    view->setFrame(nullptr);
    EXPECT_EQ(view->attached(host->parentHandle(), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_TRUE(host->children().empty());
    EXPECT_EQ(host->timerCount(), 0u);
}

TEST_F(EditorWindow, OpensAsAnEmbeddedChildAndPaintsTheWholePanel) {
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(size.getWidth(), 1040);
    EXPECT_EQ(size.getHeight(), 780);

    open();
    ASSERT_EQ(host->children().size(), 1u);
    EXPECT_EQ(host->sizeOf(host->children()[0]), std::make_pair(1040, 780));
    EXPECT_EQ(host->timerCount(), 1u);
    EXPECT_EQ(host->eventHandlerCount(), 1u);
    // A second attach without removed leaves the first window alone.
    EXPECT_EQ(view->attached(host->parentHandle(), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(host->children().size(), 1u);

    const Image shot = settledCapture();
    EXPECT_EQ(std::count(shot.pixels.begin(), shot.pixels.end(), kMagenta), 0) << "the panel covers the host";
    EXPECT_EQ(shot.at(2, 2), kBackground);
    EXPECT_TRUE(shot.writePng(ORVANE_BUILD_DIR "/orvane-editor.png"));
}

TEST_F(EditorWindow, DragOnCutoffIsOneGesture) {
    open();
    setFromHost(kCutoff, 0.2);
    plugin->handler().clear();
    drag(416, 200, 125);
    EXPECT_NEAR(value(kCutoff), 0.7, 1e-9);
    const auto calls = callsFor(plugin->handler().calls, kCutoff);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, Kind::beginEdit);
    EXPECT_EQ(calls.back().kind, Kind::endEdit);
    EXPECT_EQ(count(calls, Kind::beginEdit), 1);
    EXPECT_EQ(count(calls, Kind::endEdit), 1);
    EXPECT_GE(count(calls, Kind::performEdit), 1);
    EXPECT_NEAR(calls[calls.size() - 2].value, 0.7, 1e-9);
}

TEST_F(EditorWindow, AHorizontalDragOrAStillClickSendsNoEdit) {
    open();
    constexpr ParamID kResonance = 4;
    setFromHost(kResonance, 0.4);
    plugin->handler().clear();
    host->moveTo(564, 200);
    host->pressButton();
    settle();
    for (int step = 1; step <= 10; ++step) {
        host->moveTo(564 + 6 * step, 200);
        settle();
    }
    host->releaseButton();
    host->run(milliseconds(450));  // so that the click is no double-click
    host->click(564, 200);
    settle();
    EXPECT_TRUE(callsFor(plugin->handler().calls, kResonance).empty());
    EXPECT_EQ(value(kResonance), 0.4);
}

TEST_F(EditorWindow, ShiftDragMovesFinely) {
    open();
    setFromHost(kCutoff, 0.2);
    drag(416, 200, 125, true);
    EXPECT_NEAR(value(kCutoff), 0.2 + 125 * 0.0005, 1e-9);
}

TEST_F(EditorWindow, DoubleClickResetsAsOneGesture) {
    open();
    setFromHost(kCutoff, 0.9);
    plugin->handler().clear();
    host->click(416, 200);
    host->click(416, 200);
    settle();
    ParameterInfo info{};
    ASSERT_EQ(plugin->controller()->getParameterInfo(kCutoff, info), kResultTrue);
    const double reset = info.defaultNormalizedValue;
    EXPECT_EQ(value(kCutoff), reset);
    EXPECT_NE(reset, 0.9);
    // The first click moved nothing, so the host heard nothing of it.
    const std::vector<HandlerCall> want{{Kind::beginEdit, kCutoff}, {Kind::performEdit, kCutoff, reset},
                                        {Kind::endEdit, kCutoff}};
    EXPECT_EQ(callsFor(plugin->handler().calls, kCutoff), want);

    // Two clicks far apart in time are two single clicks (and the first of them must
    // not continue the series above).
    host->run(milliseconds(450));
    setFromHost(kCutoff, 0.9);
    host->click(416, 200);
    host->run(milliseconds(450));
    host->click(416, 200);
    settle();
    EXPECT_EQ(value(kCutoff), 0.9);
}

TEST_F(EditorWindow, WheelStepsABoxAndNudgesAKnob) {
    open();
    setFromHost(kWaveform, 0);
    setFromHost(kCutoff, 0.5);
    plugin->handler().clear();
    host->moveTo(100, 157);
    host->click(100, 157, 4);
    settle();
    EXPECT_NEAR(value(kWaveform), 1.0 / 3, 1e-9);
    host->click(416, 200, 5);
    host->click(416, 200, 5);
    settle();
    EXPECT_NEAR(value(kCutoff), 0.5 - 2 * 0.015, 1e-9);
    EXPECT_EQ(count(plugin->handler().calls, Kind::beginEdit), 3);
    EXPECT_EQ(count(plugin->handler().calls, Kind::endEdit), 3);
}

TEST_F(EditorWindow, TabClickShowsThatPageAndMonoCheckToggles) {
    open();
    setFromHost(kMonoCheck, 0);
    host->click(890, 644);
    settle();
    EXPECT_EQ(value(kMonoCheck), 1);

    const Image strip = host->capture(22, 386, 1000, 36);
    host->click(82, 400);  // "AMP ENVELOPE"
    ticks(1);
    EXPECT_NE(host->capture(22, 386, 1000, 36).pixels, strip.pixels);
    // The attack knob answers only on that page.
    const double attack = value(kAmpAttack);
    host->click(558, 548, 4);
    settle();
    EXPECT_GT(value(kAmpAttack), attack);
    host->click(890, 644);
    settle();
    EXPECT_EQ(value(kMonoCheck), 1) << "MONO CHECK is not on this page";
}

TEST_F(EditorWindow, HoverShowsAndLeavingTheWindowClearsIt) {
    open();
    host->moveTo(1020, 30);  // over nothing
    ticks(1);
    const Image idle = host->capture(0, 730, 1040, 50);  // the help line
    host->moveTo(416, 200);
    ticks(1);
    EXPECT_NE(host->capture(0, 730, 1040, 50).pixels, idle.pixels) << "no help for CUTOFF";
    host->moveTo(1500, 200);  // off the host's window altogether
    ticks(1);
    EXPECT_EQ(host->capture(0, 730, 1040, 50).pixels, idle.pixels);
}

TEST_F(EditorWindow, TimerTicksAloneCarryInputForHostsThatNeverSignalTheDescriptor) {
    host->ignoreDescriptors(true);
    open();
    setFromHost(kMonoCheck, 0);
    host->click(890, 644);
    ticks(1);
    EXPECT_EQ(value(kMonoCheck), 1);
}

TEST_F(EditorWindow, HostChangeShowsWithinTwoPollTicks) {
    open();
    setFromHost(kCutoff, 0.2);
    ticks(1);
    const Image before = host->capture(370, 150, 92, 110);
    plugin->controller()->setParamNormalized(kCutoff, 0.9);
    // 0.1 s of the host's run loop is two timer calls.
    ticks(2);
    EXPECT_NE(host->capture(370, 150, 92, 110).pixels, before.pixels);
}

TEST_F(EditorWindow, RemovedDuringADragEndsTheGesture) {
    open();
    host->moveTo(416, 200);
    host->pressButton();
    settle();
    host->moveTo(416, 150);
    settle();
    detach();
    host->releaseButton();
    const auto calls = callsFor(plugin->handler().calls, kCutoff);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, Kind::beginEdit);
    EXPECT_EQ(calls.back().kind, Kind::endEdit);
    EXPECT_EQ(count(calls, Kind::endEdit), 1);
    EXPECT_TRUE(host->children().empty());
    EXPECT_EQ(host->timerCount(), 0u);
    EXPECT_EQ(host->eventHandlerCount(), 0u);
}

TEST_F(EditorWindow, SizeAndContentScaleDrawTheWholePanelScaled) {
    open();
    const Image full = settledCapture();

    ViewRect half{0, 0, 520, 390};
    ASSERT_EQ(host->resizeView(view, &half), kResultTrue);
    ASSERT_TRUE(host->runUntil([&] { return meanDifference(full, host->capture(), 2) < 12; }))
        << "520 x 390 is not the panel at half size: " << meanDifference(full, host->capture(), 2);
    EXPECT_EQ(host->sizeOf(host->children()[0]), std::make_pair(520, 390));

    // The content scale multiplies the size in points: half of 2080 by 1560 first.
    FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
    ASSERT_TRUE(scaling);
    const int before = host->resizeRequests();
    ASSERT_EQ(scaling->setContentScaleFactor(2), kResultTrue);
    EXPECT_EQ(host->resizeRequests(), before + 1);
    ViewRect halfOfTwice;
    view->getSize(&halfOfTwice);
    EXPECT_EQ(halfOfTwice.getWidth(), 1040);
    EXPECT_EQ(halfOfTwice.getHeight(), 780);
    ViewRect twice{0, 0, 2080, 1560};
    ASSERT_EQ(host->resizeView(view, &twice), kResultTrue);
    ViewRect size;
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 2080);
    EXPECT_EQ(size.getHeight(), 1560);
    ASSERT_TRUE(host->runUntil([&] { return meanDifference(host->capture(), full, 2) < 12; }))
        << "scale 2 is not the panel at double size: " << meanDifference(host->capture(), full, 2);

    for (ViewRect bad : {ViewRect{0, 0, 0, 780}, ViewRect{0, 10, 1040, 10}})
        EXPECT_EQ(view->onSize(&bad), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 2080);
}

TEST_F(EditorWindow, AnotherShapeShowsThePanelCentredAndClicksLandOnIt) {
    open();
    ViewRect narrow{0, 0, 600, 450};
    ASSERT_EQ(host->resizeView(view, &narrow), kResultTrue);
    ticks(3);
    const Image alone = host->capture(0, 0, 600, 450);
    EXPECT_GT(drawnPerMille(alone), 50);

    ViewRect wide{0, 0, 1560, 450};
    ASSERT_EQ(host->resizeView(view, &wide), kResultTrue);
    EXPECT_EQ(view->canResize(), kResultTrue);
    ticks(3);
    const Image shot = host->capture();
    EXPECT_EQ(shot.crop(480, 0, 600, 450).pixels, alone.pixels) << "the same panel, centred";
    for (const Image& margin : {shot.crop(0, 0, 480, 450), shot.crop(1080, 0, 480, 450)})
        EXPECT_EQ(std::count(margin.pixels.begin(), margin.pixels.end(), kBackground),
                  static_cast<long>(margin.pixels.size()));
    EXPECT_TRUE(shot.writePng(ORVANE_BUILD_DIR "/orvane-editor-wide.png"));

    // CUTOFF is at (416, 200) of the panel: here 480 + 416 x 450 / 780 across.
    setFromHost(kCutoff, 0.5);
    host->moveTo(720, 115);
    host->click(720, 115, 4);
    settle();
    EXPECT_NEAR(value(kCutoff), 0.515, 1e-9);
}

TEST_F(EditorWindow, SizeConstraintKeepsTheShapeBetweenHalfAndThreeTimes) {
    struct Row {
        ViewRect proposed;
        ViewRect want;
    };
    auto check = [&](const std::vector<Row>& rows) {
        for (Row r : rows) {
            SCOPED_TRACE(std::to_string(r.proposed.getWidth()) + " x " + std::to_string(r.proposed.getHeight()));
            ASSERT_EQ(view->checkSizeConstraint(&r.proposed), kResultTrue);
            EXPECT_EQ(r.proposed.left, r.want.left);
            EXPECT_EQ(r.proposed.top, r.want.top);
            EXPECT_EQ(r.proposed.right, r.want.right);
            EXPECT_EQ(r.proposed.bottom, r.want.bottom);
        }
    };
    check({{{0, 0, 2000, 780}, {0, 0, 1040, 780}},       // too wide
           {{0, 0, 1040, 2000}, {0, 0, 1040, 780}},      // too tall
           {{0, 0, 100, 100}, {0, 0, 520, 390}},         // too small
           {{0, 0, 9000, 9000}, {0, 0, 3120, 2340}},     // too large
           {{0, 0, 1560, 1170}, {0, 0, 1560, 1170}},     // exact
           {{10, 20, 1310, 995}, {10, 20, 1310, 995}}}); // exact, placed
    open();
    FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
    ASSERT_TRUE(scaling);
    ASSERT_EQ(scaling->setContentScaleFactor(2), kResultTrue);
    // Limits in points: twice the pixels.
    check({{{0, 0, 1000, 1000}, {0, 0, 1040, 780}},
           {{0, 0, 9000, 9000}, {0, 0, 6240, 4680}},
           {{0, 0, 4000, 1560}, {0, 0, 2080, 1560}},
           {{0, 0, 3120, 2340}, {0, 0, 3120, 2340}}});
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
}

TEST_F(EditorWindow, ReopensAtTheSizeAndOnTheTabItWasLeft) {
    open();
    const Image spatializer = host->capture(22, 386, 1000, 36);
    host->click(82, 400);  // "AMP ENVELOPE"
    ticks(2);
    const Image amp = host->capture(22, 386, 1000, 36);
    ASSERT_NE(amp.pixels, spatializer.pixels);
    ViewRect larger{0, 0, 1300, 975};
    ASSERT_EQ(host->resizeView(view, &larger), kResultTrue);
    ViewRect back{0, 0, 1040, 780};
    recreate();
    ViewRect size;
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 1300);
    EXPECT_EQ(size.getHeight(), 975);
    ASSERT_EQ(host->resizeView(view, &back), kResultTrue);
    open();
    EXPECT_EQ(host->capture(22, 386, 1000, 36).pixels, amp.pixels);

    // Kept with the project: the controller's state ends with them.
    std::vector<std::uint8_t> state = plugin->controllerState();
    ASSERT_GE(state.size(), 20u);
    const std::vector<std::uint8_t> tail(state.end() - 20, state.end());
    const std::vector<std::uint8_t> want{'O', 'R', 'V', 'E', 0x10, 4, 0, 0, 0x0c, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(tail, want) << "1040 by 780 points on tab 0";

    // Left on the SEQUENCER page, the editor reopens on it; the tab stays the last
    // effect tab, for builds that know no page.
    host->click(388, 58);  // SEQUENCER
    ticks(2);
    const Image sequencer = host->capture(22, 435, 996, 286);
    recreate();
    open();
    EXPECT_EQ(host->capture(22, 435, 996, 286).pixels, sequencer.pixels);
    state = plugin->controllerState();
    const std::vector<std::uint8_t> page(state.end() - 8, state.end());
    EXPECT_EQ(page, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0})) << "tab 0, the SEQUENCER page";

    // A click on a tab returns to it, and the editor then reopens there.
    host->click(82, 400);  // "AMP ENVELOPE"
    ticks(2);
    recreate();
    open();
    EXPECT_EQ(host->capture(22, 386, 1000, 36).pixels, amp.pixels);
    EXPECT_EQ(plugin->controllerState().back(), 0);
}

TEST_F(EditorWindow, TwoHundredOpenCloseCyclesLeaveNothingBehind) {
    const int descriptors = openDescriptors();
    for (int cycle = 0; cycle < 200; ++cycle) {
        attach();
        host->run(milliseconds(cycle % 20 == 0 ? 60 : 1));
        detach();
        ASSERT_EQ(host->timerCount(), 0u) << cycle;
        ASSERT_EQ(host->eventHandlerCount(), 0u) << cycle;
    }
    EXPECT_TRUE(host->children().empty());
    EXPECT_EQ(openDescriptors(), descriptors) << "a connection was left open";
}

TEST_F(EditorWindow, ALostConnectionStopsListeningButNotTheView) {
    open();
    host->killClientOf(host->children()[0]);
    ASSERT_TRUE(host->runUntil([&] { return host->eventHandlerCount() == 0; }, milliseconds(2000)));
    EXPECT_EQ(host->timerCount(), 1u);
    ticks(2);
    detach();
    EXPECT_EQ(host->timerCount(), 0u);
}

TEST_F(EditorWindow, LateCallsFromTheHostAreHarmless) {
    open();
    detach();
    plugin->handler().clear();
    host->callEveryHandlerEverRegistered();
    view->release();
    view = nullptr;
    host->callEveryHandlerEverRegistered();
    EXPECT_TRUE(plugin->handler().calls.empty());
}

// Menus, the preset bar and the file dialogs, with a preset folder and a stand-in
// zenity of the test's own.

// Prints $STANDIN_ANSWER, or stays open (with a child of its own) until killed.
constexpr const char* kStandInZenity = R"(#!/bin/sh
PATH=/usr/bin:/bin
echo $$ > "$STANDIN_LOG.pid"
echo start >> "$STANDIN_LOG"
case "$STANDIN_MODE" in
  answer) printf '%s\n' "$STANDIN_ANSWER"; exit 0 ;;
  hang) sleep 300 & echo $! > "$STANDIN_LOG.child"; wait ;;
  fail) sleep 0.4; exit 3 ;;
esac
exit 1
)";

constexpr std::uint32_t kEscape = 0xff1b;
constexpr std::uint32_t kOrange = 0xffa75c;  // the alert's accent bar

bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (pid <= 0 || !std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

int readPid(const std::string& path) {
    int pid = 0;
    std::ifstream(path) >> pid;
    return pid;
}

// The SEQUENCER page: three steps set by real clicks reach the processor's state,
// and the step the processor reports playing lights, as the host passes its output
// parameter on to the controller.
TEST_F(EditorWindow, TheSequencerPagesStepsReachTheProcessorAndThePlayingStepLights) {
    constexpr ParamID kSeqMode = 85, kSeqPosition = 90;
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 512;
    ASSERT_EQ(plugin->start(setup), kResultOk);
    open();
    host->click(388, 58);  // SEQUENCER
    ticks(1);
    const auto column = [](int step) { return 38 + 60 * step + 28; };
    host->click(column(1), 603);  // step 2's REST becomes a NOTE
    settle();
    host->click(column(2), 630);  // step 3 ACCENT
    settle();
    host->click(column(4), 656);  // step 5 SLIDE
    settle();
    ticks(1);

    Pattern want = factoryBank()[0];
    want.steps[1].gate = StepGate::note;
    want.steps[2].accent = !want.steps[2].accent;
    want.steps[4].slide = !want.steps[4].slide;
    plugin->render(512);  // the audio thread takes the patterns
    const std::vector<std::uint8_t> state = plugin->processorState();
    ASSERT_GT(state.size(), 692u);
    SeqState saved;
    ASSERT_EQ(decodeSeqBlock(state.data() + 692, state.size() - 692, saved), SeqBlockRead::ok);
    EXPECT_EQ(saved.bank[0], want);

    // MODE to HOST by a click, passed on to the processor as a host does; then the
    // host plays at 120 BPM from beat 0 and hands each block's "Seq position" to
    // the controller.
    host->click(587, 482);
    settle();
    ASSERT_EQ(value(kSeqMode), 0.5);
    plugin->inputChanges().addPoint(kSeqMode, 0, value(kSeqMode));
    double ppq = 0;
    double position = 0;
    while (ppq < 1.3) {  // into the sixth sixteenth
        ProcessContext c{};
        c.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
        c.tempo = 120;
        c.sampleRate = setup.sampleRate;
        c.projectTimeMusic = ppq;
        ASSERT_EQ(plugin->processBlock(512, &c), kResultOk);
        ppq += 512 * 120 / 60.0 / setup.sampleRate;
        IParameterChanges& out = plugin->outputChanges();
        for (int32 i = 0; i < out.getParameterCount(); ++i) {
            IParamValueQueue* q = out.getParameterData(i);
            int32 offset = 0;
            if (q && q->getParameterId() == kSeqPosition && q->getPointCount() > 0)
                q->getPoint(q->getPointCount() - 1, offset, position);
        }
        plugin->controller()->setParamNormalized(kSeqPosition, position);
    }
    EXPECT_NEAR(position * 16, 6, 1e-9) << "the sixth step plays";
    const Image lit = settledCapture();
    constexpr std::uint32_t kGreen = 0x94edae, kLine = 0x303e43;
    EXPECT_EQ(lit.at(column(5), 517) & 0xffffff, kGreen);
    EXPECT_EQ(lit.at(column(4), 517) & 0xffffff, kLine);
    // Stopped, the light goes out.
    plugin->controller()->setParamNormalized(kSeqPosition, 0);
    EXPECT_EQ(settledCapture().at(column(5), 517) & 0xffffff, kLine);
}

class EditorMenus : public EditorWindow {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-editor-menus-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root + "/data/Brennick/Orvane/Presets";
        log = root + "/zenity.log";
        std::filesystem::create_directories(root + "/bin");
        std::ofstream(root + "/bin/zenity") << kStandInZenity;
        std::filesystem::permissions(root + "/bin/zenity", std::filesystem::perms::owner_all);
        for (const char* name : {"XDG_DATA_HOME", "PATH", "DBUS_SESSION_BUS_ADDRESS", "STANDIN_LOG", "STANDIN_MODE",
                                 "STANDIN_ANSWER"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        // The module runs in this process: what it sees is this environment. No
        // session bus, so the portal is not the way under test.
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // Only the test's own programs, whatever dialogs the machine has.
        ::setenv("PATH", (root + "/bin").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("STANDIN_LOG", log.c_str(), 1);
        ::setenv("STANDIN_MODE", "cancel", 1);
        EditorWindow::SetUp();
    }
    void TearDown() override {
        EditorWindow::TearDown();
        for (const char* name : {"XDG_DATA_HOME", "PATH", "STANDIN_LOG", "STANDIN_MODE", "STANDIN_ANSWER"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // A user preset file with a sound that is no factory preset's, saved through the
    // editor's SAVE AS and the stand-in dialog.
    std::string writeUserPreset(const std::string& name) {
        std::filesystem::create_directories(folder);
        setFromHost(kCutoff, 0.123);
        answer(folder + "/" + name + ".velkpreset");
        click(650, 85);  // SAVE AS
        EXPECT_TRUE(host->runUntil([&] { return std::filesystem::exists(folder + "/" + name + ".velkpreset"); }));
        ticks(2);
        return folder + "/" + name + ".velkpreset";
    }

    void answer(const std::string& path) {
        ::setenv("STANDIN_MODE", "answer", 1);
        ::setenv("STANDIN_ANSWER", path.c_str(), 1);
    }
    void click(int x, int y) {
        host->click(x, y);
        settle();
    }
    void hover(int x, int y) {
        host->moveTo(x, y);
        settle();
    }
    int dialogStarts() {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == "start";
        return n;
    }
    // The remembered user preset's name, from the controller's own state stream
    // (a preset record after the header); "" when none is remembered.
    std::string rememberedName() {
        const std::vector<std::uint8_t> state = plugin->controllerState();
        static constexpr char kMagic[] = "ORVPREST";
        const auto at = std::search(state.begin(), state.end(), kMagic, kMagic + 8);
        if (at == state.end() || state.end() - at < 20) return {};
        const auto base = static_cast<std::size_t>(at - state.begin());
        const std::size_t length = state[base + 12] | state[base + 13] << 8 | state[base + 14] << 16 |
                                   static_cast<std::size_t>(state[base + 15]) << 24;
        if (base + 20 + length > state.size()) return {};
        return std::string(state.begin() + static_cast<std::ptrdiff_t>(base + 20),
                           state.begin() + static_cast<std::ptrdiff_t>(base + 20 + length));
    }
    std::vector<double> sound() {
        std::vector<double> v;
        for (ParamID id = 0; id < 85; ++id) v.push_back(value(id));
        return v;
    }
    bool alertShown() { return host->capture(291, 400, 1, 1).at(0, 0) == kOrange; }
    xcb_window_t editorWindow() { return host->children().at(0); }
    // The focus on a window of the host's other than the editor's.
    xcb_window_t focusElsewhere() {
        const xcb_window_t other = host->otherWindow();
        host->setFocus(other);
        EXPECT_EQ(host->focus(), other);
        return other;
    }

    std::string root, folder, log;
    std::vector<std::pair<std::string, std::string>> saved;
};

// Where the menus are, in view pixels (the view is 1040 x 780, one pixel a point).
// A menu's top left is at the press; items are 22 high below a 4-point margin, so
// item i's middle is 15 + 22 i below the press. A submenu opens beside its item, at
// the root's right edge less 2 (the root is 219 wide: its longest title, "Open user
// preset folder", is 23 characters of 7 points plus 58 of margins and arrow).
constexpr int kWaveX = 100, kWaveY = 155;
constexpr int kNameX = 600, kNameY = 45;
constexpr int kSubmenuX = kNameX + 219 - 2 + 60;

TEST_F(EditorMenus, AChoiceMenuSetsTheParameterAsOneGesture) {
    open();
    setFromHost(kWaveform, 0);
    plugin->handler().clear();
    click(kWaveX, kWaveY);
    EXPECT_TRUE(plugin->handler().calls.empty()) << "opening the menu changes nothing";
    click(kWaveX + 60, kWaveY + 15 + 22 * 3);  // "SQUARE"
    EXPECT_DOUBLE_EQ(value(kWaveform), 1);
    const auto calls = callsFor(plugin->handler().calls, kWaveform);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Kind::beginEdit);
    EXPECT_EQ(calls[1].kind, Kind::performEdit);
    EXPECT_EQ(calls[2].kind, Kind::endEdit);
}

TEST_F(EditorMenus, EscapeClosesAMenuAndChangesNothing) {
    open();
    hover(kWaveX, kWaveY);
    ticks(10);  // the value label has come
    const Image before = settledCapture().crop(kWaveX, kWaveY, 140, 100);
    click(kWaveX, kWaveY);
    ticks(2);
    const Image shown = host->capture(kWaveX, kWaveY, 140, 100);
    EXPECT_NE(shown.pixels, before.pixels) << "the menu is drawn over the panel";
    // The poll keeps running behind the menu: a host change shows while it is open.
    const Image knob = host->capture(380, 165, 72, 72);
    setFromHost(kCutoff, value(kCutoff) < 0.5 ? 0.9 : 0.1);
    ticks(2);
    EXPECT_NE(host->capture(380, 165, 72, 72).pixels, knob.pixels);
    EXPECT_EQ(host->capture(kWaveX, kWaveY, 140, 100).pixels, shown.pixels) << "and the menu stays";
    plugin->handler().clear();
    ASSERT_TRUE(host->typeKey(kEscape));
    settle();
    EXPECT_EQ(settledCapture().crop(kWaveX, kWaveY, 140, 100).pixels, before.pixels);
    EXPECT_TRUE(plugin->handler().calls.empty());
}

TEST_F(EditorMenus, ThePresetMenuLoadsAFactoryAndAUserPreset) {
    open();
    writeUserPreset("Night Bass");
    ASSERT_EQ(rememberedName(), "Night Bass");
    const std::vector<double> userSound = sound();

    click(kNameX, kNameY);
    hover(kNameX + 50, kNameY + 15);            // "FACTORY PRESETS" opens its submenu
    EXPECT_TRUE(settledCapture().writePng(ORVANE_BUILD_DIR "/orvane-editor-preset-menu.png"));
    click(kSubmenuX, kNameY + 15 + 22 * 5);     // "06  Init / Dry"
    EXPECT_EQ(rememberedName(), "");
    EXPECT_NE(sound(), userSound);

    click(kNameX, kNameY);
    hover(kNameX + 50, kNameY + 15 + 22);       // "USER PRESETS"
    click(kSubmenuX, kNameY + 15 + 22);         // its first file
    EXPECT_EQ(rememberedName(), "Night Bass");
    EXPECT_EQ(sound(), userSound);
}

TEST_F(EditorMenus, TheArrowsBrowseFactoryAndUserPresetsAndWrap) {
    open();
    writeUserPreset("Night Bass");
    click(kNameX, kNameY);
    hover(kNameX + 50, kNameY + 15);
    click(kSubmenuX, kNameY + 15);  // "01  Liquid Circuit"
    const std::vector<double> first = sound();
    ASSERT_EQ(rememberedName(), "");

    click(830, kNameY);  // previous from the first preset: the last of the sequence
    EXPECT_EQ(rememberedName(), "Night Bass");
    click(830, kNameY);  // the last factory preset
    EXPECT_EQ(rememberedName(), "");
    const std::vector<double> last = sound();
    EXPECT_NE(last, first);
    click(860, kNameY);  // next: the user preset again
    EXPECT_EQ(rememberedName(), "Night Bass");
    click(860, kNameY);  // and round to the first
    EXPECT_EQ(rememberedName(), "");
    EXPECT_EQ(sound(), first);
}

// The PATTERN menu's export writes the tempo the host plays at, which the controller
// learns by asking the processor; before any host tempo, the default 130 BPM.
TEST_F(EditorMenus, TheExportedPatternHasTheHostsTempoAndImportsBack) {
    HostedPlugin::Setup setup;
    setup.maxBlockSize = 512;
    ASSERT_EQ(plugin->start(setup), kResultOk);
    open();
    click(388, 58);  // SEQUENCER
    // The menu opens at the press; export is its tenth item, after two separators.
    constexpr int kMenuX = 900, kMenuY = 480;
    constexpr int kExportY = kMenuY + 15 + 22 * 9 + 2 * 9, kImportY = kExportY + 22;
    const auto midiFile = [&](int itemY, const std::string& path) {
        answer(path);
        click(kMenuX, kMenuY);
        click(kMenuX, itemY);
    };
    const auto fileTempo = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        MidiSong song;
        std::string error;
        EXPECT_TRUE(readMidiFile(bytes, song, error)) << error;
        return song.tempos.empty() ? 0.0 : song.tempos[0].bpm;
    };

    const std::string before = root + "/before.mid";
    midiFile(kExportY, before);
    ASSERT_TRUE(host->runUntil([&] { return std::filesystem::exists(before); }));
    EXPECT_NEAR(fileTempo(before), 130.0, 1e-3);

    for (int block = 0; block < 4; ++block) {
        ProcessContext c{};
        c.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
        c.tempo = 97;
        c.sampleRate = setup.sampleRate;
        c.projectTimeMusic = block * 512 * 97 / 60.0 / setup.sampleRate;
        ASSERT_EQ(plugin->processBlock(512, &c), kResultOk);
    }
    const std::string at97 = root + "/at97.mid";
    midiFile(kExportY, at97);
    ASSERT_TRUE(host->runUntil([&] { return std::filesystem::exists(at97); }));
    EXPECT_NEAR(fileTempo(at97), 97.0, 1e-3);  // the file stores whole microseconds

    // Into the fifth pattern, and the processor's bank holds the same line.
    click(38 + 27 * 4 + 12, kMenuY);
    midiFile(kImportY, at97);
    std::ifstream in(at97, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    SeqState sequencer;
    const auto imported = [&] {
        plugin->render(512);  // the audio thread takes the patterns
        const std::vector<std::uint8_t> state = plugin->processorState();
        return state.size() > 692u &&
               decodeSeqBlock(state.data() + 692, state.size() - 692, sequencer) == SeqBlockRead::ok &&
               patternToMidiFile(sequencer.bank[4], 97, 0.25) == bytes;
    };
    ASSERT_TRUE(host->runUntil(imported)) << "the import never reached the processor";
    EXPECT_FALSE(alertShown());
    EXPECT_EQ(patternToMidiFile(sequencer.bank[4], 97, 0.25), patternToMidiFile(sequencer.bank[0], 97, 0.25));
}

TEST_F(EditorMenus, SaveAsWritesTheFileAndAnotherClickWaitsForTheDialog) {
    open();
    ::setenv("STANDIN_MODE", "hang", 1);
    click(650, 85);
    ASSERT_TRUE(host->runUntil([&] { return readPid(log + ".child") > 0; }));
    click(650, 85);
    click(760, 85);
    EXPECT_EQ(dialogStarts(), 1) << "one dialog at a time";
    const int dialog = readPid(log + ".pid");
    const int child = readPid(log + ".child");
    ASSERT_TRUE(alive(dialog));
    detach();  // the editor closes while the dialog is open; the dialog's watcher ends it
    host->runUntil([&] { return !alive(dialog) && !alive(child); }, milliseconds(2000));
    EXPECT_FALSE(alive(dialog));
    EXPECT_FALSE(alive(child));
    EXPECT_EQ(host->timerCount(), 0u);
    EXPECT_EQ(host->eventHandlerCount(), 0u);
}

TEST_F(EditorMenus, ADamagedFileShowsTheAlertAndKeepsTheSound) {
    open();
    const std::string path = writeUserPreset("Broken");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.put('\x7f');
    }
    setFromHost(kCutoff, 0.31);
    const std::vector<double> before = sound();
    ASSERT_FALSE(alertShown());
    answer(path);
    click(760, 85);  // LOAD
    ASSERT_TRUE(host->runUntil([&] { return alertShown(); })) << "no alert";
    EXPECT_EQ(sound(), before);
    // The alert holds the panel: a press on a knob does nothing.
    plugin->handler().clear();
    click(416, 200);
    EXPECT_TRUE(plugin->handler().calls.empty());
    click(692, 421);  // "OK"
    ticks(2);
    EXPECT_FALSE(alertShown());
}

TEST_F(EditorMenus, AnAlertFromATimerDuringADragEndsTheGestureOnce) {
    open();
    setFromHost(kCutoff, 0.2);
    ::setenv("STANDIN_MODE", "fail", 1);
    click(650, 85);  // SAVE AS: the dialog fails a little later, from the run loop
    plugin->handler().clear();
    host->moveTo(416, 200);
    host->pressButton();
    settle();
    host->moveTo(416, 170);
    settle();
    ASSERT_TRUE(host->runUntil([&] { return alertShown(); })) << "no alert";
    host->moveTo(416, 120);
    settle();
    host->releaseButton();
    settle();
    const auto calls = callsFor(plugin->handler().calls, kCutoff);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, Kind::beginEdit);
    EXPECT_EQ(calls.back().kind, Kind::endEdit);
    EXPECT_EQ(count(calls, Kind::beginEdit), 1);
    EXPECT_EQ(count(calls, Kind::endEdit), 1);
    EXPECT_NEAR(value(kCutoff), 0.2 + 30 * 0.004, 1e-9) << "the drag stops where the alert took the pointer";
}

TEST_F(EditorMenus, ATimerRaisedAlertLeavesTheFocusAlone) {
    open();
    const xcb_window_t other = focusElsewhere();
    ::setenv("STANDIN_MODE", "fail", 1);
    click(650, 85);
    ASSERT_TRUE(host->runUntil([&] { return alertShown(); })) << "no alert";
    ticks(2);
    EXPECT_EQ(host->focus(), other);
    // A press on the panel is the musician turning to the alert: now it has the
    // keyboard, and once dismissed the focus goes back.
    click(416, 200);
    EXPECT_EQ(host->focus(), editorWindow());
    ASSERT_TRUE(host->typeKey(kEscape));
    settle();
    EXPECT_FALSE(alertShown());
    EXPECT_EQ(host->focus(), other);
}

TEST_F(EditorMenus, AMenuTakesTheFocusFromAPressAndGivesItBack) {
    open();
    const xcb_window_t other = focusElsewhere();
    setFromHost(kWaveform, 0);
    click(kWaveX, kWaveY);
    EXPECT_EQ(host->focus(), editorWindow()) << "Escape must reach the menu";
    click(kWaveX + 60, kWaveY + 15 + 22 * 3);  // "SQUARE"
    EXPECT_DOUBLE_EQ(value(kWaveform), 1);
    EXPECT_EQ(host->focus(), other);

    // Moved elsewhere while the menu is open: the menu closes and the focus stays
    // where it was moved to.
    click(kWaveX, kWaveY);
    ASSERT_EQ(host->focus(), editorWindow());
    host->setFocus(host->parent());
    settle();
    EXPECT_EQ(host->focus(), host->parent());
    plugin->handler().clear();
    click(kWaveX + 60, kWaveY + 15 + 22 * 2);  // where "SINE" was: now the panel's
    EXPECT_EQ(value(kWaveform), 1) << "the menu had closed";
}

TEST_F(EditorMenus, AMenuClosesWhenTheWindowIsHiddenAndTheFocusGoesBack) {
    open();
    hover(kWaveX, kWaveY);
    const Image before = settledCapture().crop(kWaveX, kWaveY, 140, 100);
    const xcb_window_t other = focusElsewhere();
    click(kWaveX, kWaveY);
    ASSERT_EQ(host->focus(), editorWindow());
    host->showParent(false);
    settle();
    EXPECT_EQ(host->focus(), other);
    host->showParent(true);
    hover(kWaveX, kWaveY);
    EXPECT_EQ(settledCapture().crop(kWaveX, kWaveY, 140, 100).pixels, before.pixels) << "the menu is still open";
    EXPECT_EQ(host->focus(), other);
}

TEST_F(EditorMenus, RemovedWithAnOverlayOpenGivesTheFocusBack) {
    for (bool alert : {false, true}) {
        SCOPED_TRACE(alert ? "alert" : "menu");
        open();
        const xcb_window_t other = focusElsewhere();
        if (alert) {
            ::setenv("STANDIN_MODE", "fail", 1);
            click(650, 85);
            ASSERT_TRUE(host->runUntil([&] { return alertShown(); })) << "no alert";
            click(416, 200);  // turned to: it takes the keyboard
        } else {
            click(kWaveX, kWaveY);
        }
        ASSERT_EQ(host->focus(), editorWindow());
        detach();
        // The server takes the view's last requests in its own time.
        EXPECT_TRUE(host->runUntil([&] { return host->focus() == other; }, milliseconds(1000)))
            << "the focus is on " << host->focus();
    }
}

}  // namespace
}  // namespace velk::testhost

// The context menu, the typed value and undo, through the loaded bundle.
namespace velk::testhost {
namespace {

constexpr std::uint32_t kReturn = 0xff0d;
constexpr int kCutoffX = 416, kCutoffY = 200;

class EditorContext : public EditorWindow {
protected:
    double normalizedOf(ParamID id, const std::u16string& text) {
        std::vector<TChar> wide(text.begin(), text.end());
        wide.push_back(0);
        ParamValue v = -1;
        EXPECT_EQ(plugin->controller()->getParamValueByString(id, wide.data(), v), kResultOk);
        return v;
    }
    void rightClick(int x, int y) {
        host->click(x, y, 3);
        settle();
    }
    // Opens the field of CUTOFF through the editor's own menu (a host without one).
    void openCutoffField() {
        rightClick(kCutoffX, kCutoffY);
        host->click(kCutoffX + 60, kCutoffY + 15);  // "Enter value…", the first item
        settle();
    }
    void type(const std::string& text) {
        ASSERT_TRUE(host->typeText(text));
        settle();
    }
    void press(std::uint32_t keysym) {
        ASSERT_TRUE(host->typeKey(keysym));
        settle();
    }
    // The field's refusal is drawn in the alert's orange right below it.
    bool refusalShown() {
        const Image below = host->capture(kCutoffX - 60, kCutoffY + 29 + 8 + 22 + 2, 200, 18);
        return std::count(below.pixels.begin(), below.pixels.end(), 0xffa75c) > 500;
    }
};

TEST_F(EditorContext, ARightClickShowsTheHostsMenuWithTheEditorsItems) {
    plugin->handler().offersContextMenu = true;
    open();
    rightClick(kCutoffX, kCutoffY);
    ASSERT_EQ(plugin->handler().menus.size(), 1u);
    ContextMenu& menu = *plugin->handler().menus[0];
    EXPECT_TRUE(menu.hasParam);
    EXPECT_EQ(menu.paramId, kCutoff);
    EXPECT_EQ(menu.popups, 1);
    EXPECT_EQ(menu.popupX, kCutoffX);
    EXPECT_EQ(menu.popupY, kCutoffY);
    std::vector<std::u16string> names;
    for (const auto& e : menu.entries) names.push_back(e.wide);
    const std::vector<std::u16string> want{u"Automation", u"MIDI learn", u"", u"Enter value\u2026",
                                           u"Reset to default", u"", u"Undo", u"Redo", u"", u"Size",
                                           u"50 %", u"75 %", u"100 %", u"125 %", u"150 %", u"200 %",
                                           u"300 %", u""};
    EXPECT_EQ(names, want);
    EXPECT_TRUE(menu.entries[12].flags & IContextMenuItem::kIsChecked) << "100 % is the size now";
    EXPECT_EQ(menu.entries[9].flags & IContextMenuItem::kIsGroupStart, IContextMenuItem::kIsGroupStart);

    // The host answers later: "Enter value…" opens the field, which takes the keys
    // and gives them back once it closes.
    const xcb_window_t before = host->focus();
    setFromHost(kCutoff, 0.2);
    plugin->handler().clear();
    ASSERT_TRUE(menu.choose(u"Enter value\u2026"));
    settle();
    EXPECT_EQ(host->focus(), host->children()[0]);
    type("1.2 kHz");
    press(kReturn);
    EXPECT_EQ(host->focus(), before);
    const double want1200 = normalizedOf(kCutoff, u"1.2 kHz");
    EXPECT_DOUBLE_EQ(value(kCutoff), want1200);
    const std::vector<HandlerCall> gesture{{Kind::beginEdit, kCutoff}, {Kind::performEdit, kCutoff, want1200},
                                           {Kind::endEdit, kCutoff}};
    EXPECT_EQ(callsFor(plugin->handler().calls, kCutoff), gesture);
}

TEST_F(EditorContext, WithoutAHostMenuTheEditorShowsItsOwnAndTakesATypedValue) {
    open();
    setFromHost(kCutoff, 0.2);
    const Image before = settledCapture().crop(kCutoffX, kCutoffY, 150, 100);
    rightClick(kCutoffX, kCutoffY);
    // The press reaches the view through the server: wait for the menu, not a tick.
    EXPECT_TRUE(host->runUntil([&] { return host->capture(kCutoffX, kCutoffY, 150, 100).pixels != before.pixels; }))
        << "no menu drawn";
    EXPECT_TRUE(plugin->handler().menus.empty());
    plugin->handler().clear();
    host->click(kCutoffX + 60, kCutoffY + 15);
    settle();
    type("1.2 kHz");
    press(kReturn);
    EXPECT_DOUBLE_EQ(value(kCutoff), normalizedOf(kCutoff, u"1.2 kHz"));
    EXPECT_EQ(count(plugin->handler().calls, Kind::beginEdit), 1);
    EXPECT_EQ(count(plugin->handler().calls, Kind::endEdit), 1);
}

TEST_F(EditorContext, AHostMenuThatCannotBeShownGivesWayToTheEditorsOwn) {
    plugin->handler().offersContextMenu = true;
    plugin->handler().menuPopupAnswer = kNotImplemented;
    open();
    setFromHost(kCutoff, 0.2);
    openCutoffField();
    ASSERT_EQ(plugin->handler().menus.size(), 1u);
    EXPECT_EQ(plugin->handler().menus[0]->popups, 1);
    type("1.2 kHz");
    press(kReturn);
    EXPECT_DOUBLE_EQ(value(kCutoff), normalizedOf(kCutoff, u"1.2 kHz")) << "no menu at all";
}

// Hosts that run their menu in a loop of their own inside popup: the musician may
// choose an item there, or the host may close the editor (removed, then released)
// while the view is still in its right-click, and even report a choice afterwards.
TEST_F(EditorContext, AHostMenuRunInANestedLoopMayCloseTheEditor) {
    struct Case {
        const char* what;
        bool close;
        bool chooseAfterClosing;
        tresult answer;
    };
    const Case cases[] = {
        {"an item chosen while it is open", false, false, kResultOk},
        {"the editor closed", true, false, kResultOk},
        {"the editor closed, then an item chosen", true, true, kResultOk},
        {"the editor closed and the menu not shown", true, false, kNotImplemented},
    };
    plugin->handler().offersContextMenu = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!view) {
            view = plugin->controller()->createView("editor");
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(view->setFrame(host.get()), kResultTrue);
        }
        open();
        setFromHost(kCutoff, 0.2);
        plugin->handler().clear();
        plugin->handler().menus.clear();
        plugin->handler().menuPopupAnswer = c.answer;
        bool chosen = false;
        plugin->handler().menuDuringPopup = [&](ContextMenu& menu) {
            if (c.close) {
                view->removed();
                view->release();
                view = nullptr;
                attachedNow = false;
            }
            if (!c.close || c.chooseAfterClosing)
                chosen = menu.choose(u"Reset to default");
        };
        rightClick(kCutoffX, kCutoffY);
        host->run(milliseconds(120));
        ASSERT_EQ(plugin->handler().menus.size(), 1u);
        EXPECT_EQ(plugin->handler().menus[0]->popups, 1);
        if (!c.close) {
            EXPECT_TRUE(chosen);
            EXPECT_EQ(count(plugin->handler().calls, Kind::beginEdit), 1);
            EXPECT_EQ(count(plugin->handler().calls, Kind::endEdit), 1);
            EXPECT_NE(value(kCutoff), 0.2);
            detach();
            continue;
        }
        EXPECT_FALSE(chosen) << "a choice after the view has gone reaches nothing";
        EXPECT_TRUE(callsFor(plugin->handler().calls, kCutoff).empty());
        EXPECT_EQ(host->timerCount(), 0u);
        EXPECT_EQ(host->eventHandlerCount(), 0u);
        EXPECT_TRUE(host->children().empty());
        // Late calls of a host that kept what it was given are harmless too.
        EXPECT_FALSE(plugin->handler().menus[0]->choose(u"Reset to default"));
        host->callEveryHandlerEverRegistered();
        EXPECT_TRUE(callsFor(plugin->handler().calls, kCutoff).empty());
    }
    plugin->handler().menuDuringPopup = nullptr;
}

TEST_F(EditorContext, TextThatIsNoValueChangesNothingAndSaysSoAndEscapeCancels) {
    open();
    setFromHost(kCutoff, 0.2);
    openCutoffField();
    plugin->handler().clear();
    type("banana");
    press(kReturn);
    EXPECT_TRUE(host->runUntil([&] { return refusalShown(); }));
    EXPECT_EQ(value(kCutoff), 0.2);
    press(kEscape);
    ticks(1);
    EXPECT_FALSE(refusalShown());
    EXPECT_EQ(value(kCutoff), 0.2);

    openCutoffField();
    type("300");
    press(kEscape);
    EXPECT_EQ(value(kCutoff), 0.2);
    EXPECT_TRUE(plugin->handler().calls.empty());
}

TEST_F(EditorContext, UndoAndRedoOverADragAPresetLoadAndATypedValue) {
    open();
    setFromHost(kCutoff, 0.2);
    std::vector<std::vector<double>> sounds;
    auto sound = [&] {
        std::vector<double> v;
        for (ParamID id = 0; id < 85; ++id) v.push_back(value(id));
        return v;
    };
    sounds.push_back(sound());
    drag(kCutoffX, kCutoffY, 100);
    sounds.push_back(sound());
    host->click(860, 45);  // the next factory preset
    settle();
    sounds.push_back(sound());
    openCutoffField();
    type("440");
    press(kReturn);
    sounds.push_back(sound());
    ASSERT_NE(sounds[3], sounds[2]);
    ASSERT_NE(sounds[2], sounds[1]);
    ASSERT_NE(sounds[1], sounds[0]);

    constexpr int16 kCtrl = 1 << 2, kShift = 1 << 0;
    for (int step = 3; step > 0; --step) {
        SCOPED_TRACE(step);
        plugin->handler().clear();
        EXPECT_EQ(view->onKeyDown('z', 0, kCtrl), kResultTrue);
        EXPECT_EQ(sound(), sounds[static_cast<std::size_t>(step - 1)]);
        const auto& calls = plugin->handler().calls;
        // One gesture: one parameter's begin and end, or one group.
        const long groups = count(calls, Kind::startGroupEdit);
        EXPECT_TRUE(groups == 1 || count(calls, Kind::beginEdit) == 1);
        EXPECT_LE(groups, 1);
    }
    EXPECT_EQ(view->onKeyDown('z', 0, kCtrl), kResultTrue) << "nothing left: still the editor's key";
    EXPECT_EQ(sound(), sounds[0]);
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(view->onKeyDown('Z', 0, kCtrl | kShift), kResultTrue);
        EXPECT_EQ(sound(), sounds[static_cast<std::size_t>(step)]);
    }
    EXPECT_EQ(view->onKeyDown('a', 0, kCtrl), kResultFalse) << "other keys are the host's";
}

TEST_F(EditorContext, TheSizeChoiceAsksTheHost) {
    open();
    rightClick(1030, 300);  // beside every control: the editor's items alone
    // "Undo", "Redo", a line, "Size": its submenu opens on hover, 100 % checked.
    const int sizeY = 300 + 4 + 22 * 2 + 9 + 11;
    host->moveTo(1030 - 100, sizeY);
    settle();
    const int before = host->resizeRequests();
    ticks(1);
    // The menu was moved inside the canvas, the submenu opens to its left.
    host->click(1040 - 140 - 140 + 2 + 40, sizeY - 11 - 4 + 15 + 22 * 4);  // "150 %"
    settle();
    EXPECT_EQ(host->resizeRequests(), before + 1);
    ViewRect size;
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 1560);
    EXPECT_EQ(size.getHeight(), 1170);
}

}  // namespace
}  // namespace velk::testhost
