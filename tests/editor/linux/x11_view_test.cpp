/*
 * Checks the X11 view at two of its borders with the host: turning window pixels into panel
 * points, and using the host's run loop from creation to close. The lifetime test slips a counting
 * wrapper between the view and the test host's loop, so a registration is tallied and still takes
 * effect. It closes the view while a started program is still being watched, then reads the
 * tallies from the wrapper and what is left registered from the host itself.
 */
#include "editor/linux/x11_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/x11_host.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/linux/xvfb_suite.h"
#include "tests/editor/preset_test_support.h"

namespace velk {
namespace {

using namespace Steinberg;

// The smaller of w / 1040 and h / 780 is the scale, and the space left over is split evenly. At
// 600 x 900 the scale is 600 / 1040 and the panel is 450 high with 225 above it, so y 450 maps to
// (450 - 225) x 1040 / 600 = 390.
TEST(X11ViewLogicalPoint, MapsThroughThePanelsPlace) {
    struct Row { double x, y; int w, h; double wantX, wantY; };
    for (Row r : {Row{520, 390, 1040, 780, 520, 390},
                  Row{260, 195, 520, 390, 520, 390},
                  Row{1040, 780, 2080, 1560, 520, 390},
                  Row{1040, 390, 2080, 780, 520, 390},   // twice as wide: centred, one scale
                  Row{520, 0, 2080, 780, 0, 0},          // the panel's left edge
                  Row{780, 225, 1560, 450, 520, 390},    // 600 x 450 in the middle
                  Row{300, 450, 600, 900, 520, 390},
                  Row{0, 0, 0, 0, 0, 0}}) {              // no size counts as one pixel
        SCOPED_TRACE(r.w);
        const Point p = X11View::logicalPoint(r.x, r.y, r.w, r.h);
        EXPECT_NEAR(p.x, r.wantX, 1e-9);
        EXPECT_NEAR(p.y, r.wantY, 1e-9);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The host's run loop behind a reference count, noting every call that reaches it
// while the view holds no reference: a host may destroy its loop at that point.
class CountedRunLoop final : public Linux::IRunLoop {
public:
    explicit CountedRunLoop(Linux::IRunLoop& inner) : loop(inner) {}

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor fd) override {
        note();
        return loop.registerEventHandler(h, fd);
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override {
        note();
        return loop.unregisterEventHandler(h);
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval ms) override {
        note();
        return loop.registerTimer(h, ms);
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override {
        note();
        return loop.unregisterTimer(h);
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    // These only count. The fixture's unique_ptr owns the object, so a count of zero deletes
    // nothing and the tallies stay readable after the view has gone.
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--refs); }

    int refs = 0;
    int callsUnheld = 0;
    int calls = 0;

private:
    void note() {
        ++calls;
        if (refs <= 0) ++callsUnheld;
    }
    Linux::IRunLoop& loop;
};
#pragma GCC diagnostic pop

class X11ViewLifetime : public testing_support::XvfbSuite<testing_support::EditorFixture> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (stopped())
            return;
        host = std::make_unique<testhost::X11Host>();
        counted = std::make_unique<CountedRunLoop>(*host);
    }
    // The wrapper refers to the host's loop, so it goes first. gtest calls this even after a
    // skipped set-up, when the controller may not exist.
    void TearDown() override {
        counted.reset();
        host.reset();
        if (controller)
            EditorFixture::TearDown();
    }

    std::unique_ptr<testhost::X11Host> host;
    std::unique_ptr<CountedRunLoop> counted;
};

TEST_F(X11ViewLifetime, HoldsTheRunLoopUntilTheLastUnregisterIsDone) {
    testing_support::TempDataHome home;
    const std::string bin = home.root + "/bin";
    std::filesystem::create_directories(bin);
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable. Its sleep of one second outlasts the 60 ms run, which keeps the
    // opener alive when the view closes.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nsleep 1\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

    auto view = X11View::create(*controller, host->parent(), *counted, 1040, 780);
    ASSERT_NE(view, nullptr);
    host->run(std::chrono::milliseconds(60));
    host->click(840, 85);  // FOLDER: the opener runs, watched by a timer of the services
    host->run(std::chrono::milliseconds(60));
    const int beforeClose = counted->calls;
    view.reset();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_GT(counted->calls, beforeClose + 2) << "the view's timer and watch, and the services' timer";
    EXPECT_EQ(counted->callsUnheld, 0);
    EXPECT_EQ(counted->refs, 0);
    EXPECT_EQ(host->timerCount(), 0u);
    EXPECT_EQ(host->eventHandlerCount(), 0u);
}

}  // namespace
}  // namespace velk
