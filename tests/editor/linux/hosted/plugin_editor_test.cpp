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
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "host/hosted_plugin.h"
#include "host/x11_host.h"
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
    EXPECT_EQ(view->canResize(), kResultFalse);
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
    const std::vector<HandlerCall> want{{Kind::beginEdit, kCutoff}, {Kind::endEdit, kCutoff},
                                        {Kind::beginEdit, kCutoff}, {Kind::performEdit, kCutoff, reset},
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

TEST_F(EditorWindow, SizeAndContentScaleDrawTheWholePanelStretched) {
    open();
    const Image full = settledCapture();

    ViewRect half{0, 0, 520, 390};
    ASSERT_EQ(host->resizeView(view, &half), kResultTrue);
    ASSERT_TRUE(host->runUntil([&] { return meanDifference(full, host->capture(), 2) < 12; }))
        << "520 x 390 is not the panel at half size: " << meanDifference(full, host->capture(), 2);
    EXPECT_EQ(host->sizeOf(host->children()[0]), std::make_pair(520, 390));

    FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
    ASSERT_TRUE(scaling);
    const int before = host->resizeRequests();
    ASSERT_EQ(scaling->setContentScaleFactor(2), kResultTrue);
    EXPECT_EQ(host->resizeRequests(), before + 1);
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
    detach();  // the editor closes while the dialog is open
    EXPECT_FALSE(alive(dialog));
    host->runUntil([&] { return !alive(child); }, milliseconds(2000));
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

}  // namespace
}  // namespace velk::testhost
