#include "editor/view_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "presets/factory_presets.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/preset_test_support.h"
#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

using testing_support::FakeServices;

class ViewDispatchTest : public testing_support::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        view = std::make_unique<ViewDispatch>(*model, services);
    }
    void TearDown() override {
        view.reset();
        EditorFixture::TearDown();
    }

    void click(Point p) {
        view->pointerPressed({p, 1, false});
        view->pointerReleased({p, 1, false});
    }
    // Moves onto item i of menu level l and clicks it.
    void clickItem(int level, int item) {
        const auto r = view->popupMenu().itemRect(level, item);
        ASSERT_TRUE(r.has_value());
        const Point p{r->x + r->w / 2, r->y + r->h / 2};
        view->pointerMoved({p, 1, false});
        click(p);
    }

    testing_support::TempDataHome home;
    FakeServices services;
    std::unique_ptr<ViewDispatch> view;
};

constexpr Point kWaveBox{100, 155};
constexpr Point kPresetName{600, 45};
constexpr Point kCutoffKnob{416, 200};

TEST_F(ViewDispatchTest, AChoiceMenuSetsTheParameterAsOneGesture) {
    click(kWaveBox);
    ASSERT_TRUE(view->menuOpen()) << "the release of the opening click keeps it open";
    EXPECT_EQ(view->popupMenu().levelItems(0).size(), 4u);
    EXPECT_TRUE(recorder.calls.empty());
    clickItem(0, 3);
    EXPECT_FALSE(view->menuOpen());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"begin 0", "perform 0 1", "end 0"}));
    EXPECT_DOUBLE_EQ(value(0), 1);
}

TEST_F(ViewDispatchTest, EscapeAndAPressOutsideChangeNothing) {
    click(kWaveBox);
    ASSERT_TRUE(view->menuOpen());
    EXPECT_TRUE(view->key(Key::escape));
    EXPECT_FALSE(view->menuOpen());
    click(kWaveBox);
    // The press that closes the menu does not reach the knob under it.
    view->pointerPressed({kCutoffKnob, 1, false});
    EXPECT_FALSE(view->menuOpen());
    view->pointerDragged({{kCutoffKnob.x, kCutoffKnob.y - 50}, 1, false});
    view->pointerReleased({kCutoffKnob, 1, false});
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(model->gestureRow, -1);
}

TEST_F(ViewDispatchTest, ADoubleClickOnABoxResetsItInsteadOfChoosing) {
    struct Row {
        Point box;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows{
        {kWaveBox, {"begin 0", "perform 0 0", "end 0"}},
        // SYNC on the delay tab: "1/8 D" with long sync off, in one group.
        {{300, 455},
         {"start group", "begin 19", "perform 19 " + testing_support::EditRecorder::number(3.0 / 7), "end 19",
          "begin 31", "perform 31 0", "end 31", "finish group"}},
    };
    model->page = 2;
    set(0, 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.box.x);
        recorder.calls.clear();
        view->pointerPressed({r.box, 1, false});
        view->pointerReleased({r.box, 1, false});
        ASSERT_TRUE(view->menuOpen());
        view->pointerPressed({r.box, 2, false});
        view->pointerReleased({r.box, 2, false});
        EXPECT_FALSE(view->menuOpen());
        EXPECT_EQ(recorder.calls, r.calls);
    }
}

TEST_F(ViewDispatchTest, ThePresetMenuLoadsAFactoryPreset) {
    click(kPresetName);
    ASSERT_TRUE(view->menuOpen());
    clickItem(0, 0);  // FACTORY PRESETS: opens its submenu
    ASSERT_EQ(view->popupMenu().levelCount(), 2);
    clickItem(1, 5);
    EXPECT_FALSE(view->menuOpen());
    EXPECT_EQ(controller->presetTitle(), presets()[5].name);
}

TEST_F(ViewDispatchTest, ArrowsAndButtonsReachThePresetOperations) {
    click({830, 45});
    EXPECT_EQ(controller->presetTitle(), presets()[23].name);
    click({860, 45});
    EXPECT_EQ(controller->presetTitle(), presets()[0].name);
    click({650, 85});
    ASSERT_EQ(services.dialogs.size(), 1u);
    EXPECT_TRUE(services.dialogs[0].save);
    view->dialogFinished({DialogStatus::cancelled, {}, {}});
    EXPECT_TRUE(view->takeRedraw());
    EXPECT_FALSE(view->takeRedraw());
    click({760, 85});
    ASSERT_EQ(services.dialogs.size(), 2u);
    EXPECT_FALSE(services.dialogs[1].save);
    click({840, 85});
    EXPECT_EQ(services.folders, std::vector<std::string>{home.presetFolder()});
}

TEST_F(ViewDispatchTest, TheAlertTakesTheInputUntilDismissed) {
    services.dialogsWork = false;
    click({650, 85});
    ASSERT_TRUE(view->alertOpen());
    EXPECT_EQ(view->alert().message(), "No file dialog is available.");
    click(kWaveBox);
    view->pointerPressed({kCutoffKnob, 1, false});
    view->pointerReleased({kCutoffKnob, 1, false});
    EXPECT_FALSE(view->menuOpen());
    EXPECT_TRUE(recorder.calls.empty());
    const Rect ok = view->alert().okButton();
    click({ok.x + 5, ok.y + 5});
    EXPECT_FALSE(view->alertOpen());
    click(kWaveBox);
    EXPECT_TRUE(view->menuOpen());
}

TEST_F(ViewDispatchTest, WhateverTakesThePointerFromADragEndsItsGesture) {
    // An alert from a dialog's late answer, from a message of the run loop, or the
    // window going out of sight: each ends the drag once, and the release adds nothing.
    const std::vector<std::function<void()>> takers{
        [&] { view->dialogFinished({DialogStatus::failed, {}, "The file dialog failed."}); },
        [&] { view->report("Cannot open the preset folder."); },
        [&] { view->pointerTaken(); },
    };
    for (std::size_t i = 0; i < takers.size(); ++i) {
        SCOPED_TRACE(i);
        click({650, 85});  // SAVE AS, whose answer comes during the drag
        set(3, 0.2);
        recorder.calls.clear();
        view->pointerPressed({kCutoffKnob, 1, false});
        view->pointerDragged({{kCutoffKnob.x, kCutoffKnob.y - 50}, 1, false});
        takers[i]();
        EXPECT_EQ(model->gestureRow, -1);
        view->pointerDragged({{kCutoffKnob.x, kCutoffKnob.y - 100}, 1, false});
        view->pointerReleased({{kCutoffKnob.x, kCutoffKnob.y - 100}, 1, false});
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "begin 3"), 1);
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "end 3"), 1);
        EXPECT_EQ(recorder.calls.back(), "end 3");
        while (view->alertOpen()) view->key(Key::escape);
        view->dialogFinished({DialogStatus::cancelled, {}, {}});
    }
}

TEST_F(ViewDispatchTest, APointerTakenClosesTheMenuWithoutAChoice) {
    click(kWaveBox);
    ASSERT_TRUE(view->menuOpen());
    EXPECT_TRUE(view->pointerTaken());
    EXPECT_FALSE(view->menuOpen());
    EXPECT_FALSE(view->closeMenu());
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ViewDispatchTest, TheSizeChoiceGoesToThePluginView) {
    EXPECT_FALSE(view->requestScale(150)) << "no plug-in view to ask";
    std::vector<int> asked;
    view->setScaleRequest([&](int percent) {
        asked.push_back(percent);
        controller->editorMemory.width = 1040 * percent / 100;
        controller->editorMemory.height = 780 * percent / 100;
        return true;
    });
    EXPECT_EQ(view->scalePercent(), 100);
    EXPECT_TRUE(view->requestScale(150));
    EXPECT_EQ(asked, std::vector<int>{150});
    EXPECT_EQ(view->scalePercent(), 150);
    // A host-given size of another shape counts by its nearer axis.
    controller->editorMemory.width = 2000;
    controller->editorMemory.height = 585;
    EXPECT_EQ(view->scalePercent(), 75);
}

TEST_F(ViewDispatchTest, OverlaysArePaintedMenuThenAlert) {
    click(kWaveBox);
    view->report("first");
    EXPECT_TRUE(view->takeRedraw());
    testing_support::RecordingCanvas canvas;
    view->paintOverlays(canvas);
    const auto* item = canvas.textCall("SAW UP");
    const auto* title = canvas.textCall("Orvane \u2014 Presets");
    const auto* message = canvas.textCall("first");
    const auto* ok = canvas.textCall("OK");
    ASSERT_TRUE(item && title && message && ok);
    EXPECT_LT(item, title) << "the alert is drawn over the menu";
}

TEST_F(ViewDispatchTest, ShutdownClosesTheMenuAndCancelsTheDialog) {
    click({650, 85});
    click(kWaveBox);
    view->shutdown();
    EXPECT_FALSE(view->menuOpen());
    EXPECT_EQ(services.cancels, 1);
    EXPECT_FALSE(view->presetActions().dialogOpen());
}

}  // namespace
}  // namespace velk
