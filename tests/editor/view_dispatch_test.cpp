/*
 * Runs ViewDispatch as a window would, feeding it pointer, key and dialog events and checking what
 * reaches the model, the recorded parameter edits and the fake services. Input goes first to
 * whatever lies on top: an open alert, menu or value field takes a press before the controls
 * beneath it do. Parameter changes are checked as begin, perform and end calls, so a gesture left
 * open or ended twice shows up in the recorder. The later tests add a fake host that can show the
 * context menu itself, and follow a typed value through the field, the parameter and the undo
 * history.
 */
#include "editor/view_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controller/value_text.h"
#include "presets/factory_presets.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/preset_test_support.h"
#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

using testing_support::FakeServices;

class ViewDispatchTest : public testing_support::EditorFixture {
protected:
    // The base fixture has to run first, because the view is built on the model that it sets up.
    void SetUp() override {
        EditorFixture::SetUp();
        view = std::make_unique<ViewDispatch>(*model, services);
    }
    // The reverse order of SetUp(): the view goes before the fixture takes down the model it was
    // given.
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
        // The rectangle is empty if the item is not on show. ASSERT_TRUE then leaves just this
        // helper, and the calling test carries on with a recorded failure.
        const auto r = view->popupMenu().itemRect(level, item);
        ASSERT_TRUE(r.has_value());
        const Point p{r->x + r->w / 2, r->y + r->h / 2};
        // The pointer moves there before the press, as a real one would, so the menu sees the item
        // hovered first.
        view->pointerMoved({p, 1, false});
        click(p);
    }

    // Members are built before SetUp() and destroyed after TearDown(), so the temporary home is in
    // place for the view's whole life.
    testing_support::TempDataHome home;
    FakeServices services;
    std::unique_ptr<ViewDispatch> view;
};

constexpr Point kWaveBox{100, 155};
constexpr Point kPresetName{600, 45};
// This knob is row 6 in the control table but parameter 3, which is the number the recorder and
// the host see.
constexpr Point kCutoffKnob{416, 200};

TEST_F(ViewDispatchTest, AChoiceMenuSetsTheParameterAsOneGesture) {
    click(kWaveBox);
    ASSERT_TRUE(view->menuOpen()) << "the release of the opening click keeps it open";
    EXPECT_EQ(view->popupMenu().levelItems(0).size(), 4u);
    EXPECT_TRUE(recorder.calls.empty());
    // Four choices spread over 0 to 1 in steps of 1/3, so item 3 gives 3/3 = 1.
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
    // The closing press was used up by the menu, so this drag has no control to move. No gesture
    // may begin, and gestureRow stays at -1, its value when no row is held.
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
    // The delay tab has to be open for the SYNC box to be hit. The three parameters are moved off
    // the values expected after the reset, so the reset has something to change.
    model->page = 2;
    set(0, 1);
    set(19, 1);
    set(31, 1.0 / 3);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.box.x);
        recorder.calls.clear();
        view->pointerPressed({r.box, 1, false});
        view->pointerReleased({r.box, 1, false});
        ASSERT_TRUE(view->menuOpen());
        // The first click has opened the menu, so the second press, with a click count of 2,
        // arrives while it is open. It has to close the menu and reset the box, not pick an item.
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
    // The submenu lists the presets in table order, so item 5 is presets()[5].
    clickItem(1, 5);
    EXPECT_FALSE(view->menuOpen());
    EXPECT_EQ(controller->presetTitle(), presets()[5].name);
}

TEST_F(ViewDispatchTest, ArrowsAndButtonsReachThePresetOperations) {
    // One step back lands on preset 23 and the next step forward on preset 0, so the list wraps
    // round at its end.
    click({830, 45});
    EXPECT_EQ(controller->presetTitle(), presets()[23].name);
    click({860, 45});
    EXPECT_EQ(controller->presetTitle(), presets()[0].name);
    click({650, 85});
    ASSERT_EQ(services.dialogs.size(), 1u);
    EXPECT_TRUE(services.dialogs[0].save);
    view->dialogFinished({DialogStatus::cancelled, {}, {}});
    EXPECT_TRUE(view->takeRedraw());
    // takeRedraw() clears the request as it reports it, so a second call with nothing new in
    // between returns false.
    EXPECT_FALSE(view->takeRedraw());
    click({760, 85});
    ASSERT_EQ(services.dialogs.size(), 2u);
    EXPECT_FALSE(services.dialogs[1].save);
    click({840, 85});
    EXPECT_EQ(services.folders, std::vector<std::string>{home.presetFolder()});
}

TEST_F(ViewDispatchTest, TheAlertTakesTheInputUntilDismissed) {
    // With no working dialog, SAVE AS raises the alert within the click itself.
    services.dialogsWork = false;
    click({650, 85});
    ASSERT_TRUE(view->alertOpen());
    EXPECT_EQ(view->alert().message(), "No file dialog is available.");
    // Neither this click nor the press on the knob may get past the alert: no menu opens and no
    // edit is recorded. The same click works again at the end, once OK has been pressed.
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
        // The drag and the release go on after the pointer was taken. If either still reached the
        // knob, there would be a second "begin 3" or a call after the last "end 3".
        view->pointerDragged({{kCutoffKnob.x, kCutoffKnob.y - 100}, 1, false});
        view->pointerReleased({{kCutoffKnob.x, kCutoffKnob.y - 100}, 1, false});
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "begin 3"), 1);
        EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "end 3"), 1);
        EXPECT_EQ(recorder.calls.back(), "end 3");
        while (view->alertOpen()) view->key(Key::escape);
        // In the rounds where the dialog's answer was not what ended the drag, SAVE AS is still
        // waiting. Answering it here lets the next round start another.
        view->dialogFinished({DialogStatus::cancelled, {}, {}});
    }
}

TEST_F(ViewDispatchTest, APointerTakenClosesTheMenuWithoutAChoice) {
    click(kWaveBox);
    ASSERT_TRUE(view->menuOpen());
    // The result says whether there was something to close, so closeMenu() right after it returns
    // false.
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
        // Plays the part of a plug-in view that really resizes. At 150 the size becomes 1560 by
        // 1170, and scalePercent() works its answer out from these two fields.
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
    // 2000 / 1040 is about 192 % and 585 / 780 is 75 %, so the height decides here.
    EXPECT_EQ(view->scalePercent(), 75);
}

TEST_F(ViewDispatchTest, OverlaysArePaintedMenuThenAlert) {
    click(kWaveBox);
    // The report comes while the menu is open and leaves it open, so both overlays have to be
    // painted.
    view->report("first");
    EXPECT_TRUE(view->takeRedraw());
    testing_support::RecordingCanvas canvas;
    view->paintOverlays(canvas);
    const auto* item = canvas.textCall("SAW UP");
    const auto* title = canvas.textCall("Orvane \u2014 Presets");
    const auto* message = canvas.textCall("first");
    const auto* ok = canvas.textCall("OK");
    ASSERT_TRUE(item && title && message && ok);
    // These point into the canvas's list of calls, where a later call sits further on, so the
    // smaller pointer was drawn first.
    EXPECT_LT(item, title) << "the alert is drawn over the menu";
}

TEST_F(ViewDispatchTest, ShutdownClosesTheMenuAndCancelsTheDialog) {
    click({650, 85});
    click(kWaveBox);
    view->shutdown();
    EXPECT_FALSE(view->menuOpen());
    // SAVE AS is still waiting for its answer, so shutdown() has to cancel it through the
    // services, and just once.
    EXPECT_EQ(services.cancels, 1);
    EXPECT_FALSE(view->presetActions().dialogOpen());
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// A host that offers its own context menu, or not, and remembers what it was given.
struct FakeViewHost final : ViewHost {
    bool offersMenu = true;
    // Stays at -1 until the host has accepted a menu, which is how a test can tell that it was not
    // used.
    int shownFor = -1;
    // A copy, so the tests can search the items and perform them after the call has returned.
    Menu items;
    bool showHostContextMenu(int paramId, Point, const Menu& editorItems) override {
        // Returning false is the host's way of declining, and the editor then opens its own menu.
        if (!offersMenu) return false;
        shownFor = paramId;
        items = editorItems;
        return true;
    }
};

// Lists one level; separators become "-" and the contents of submenus are left out.
std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& m : menu) out.push_back(m.separator ? "-" : m.title);
    return out;
}

// Searches depth first, entering an item's submenu before going on to the next item. A negative
// tag matches any tag. The result points into the menu passed in, so it is good just as long as
// that menu is kept unchanged.
const MenuItem* find(const Menu& menu, MenuAction action, int tag = -1) {
    for (const MenuItem& m : menu) {
        if (m.action == action && (tag < 0 || m.tag == tag)) return &m;
        if (const MenuItem* inner = find(m.submenu, action, tag)) return inner;
    }
    return nullptr;
}

KeyPress typed(std::string text) { return {Key::other, std::move(text), false, false}; }
KeyPress pressed(Key k) { return {k, {}, false, false}; }

// Unnamed namespaces in one translation unit are the same namespace, so the fixture and the points
// defined above can be used here.
class EditorContextTest : public ViewDispatchTest {
protected:
    void SetUp() override {
        ViewDispatchTest::SetUp();
        // The view exists once the base SetUp() has run, so the host and the scale request are set
        // after it.
        view->setViewHost(&host);
        controller->editorMemory.width = 1300;  // 125 %
        controller->editorMemory.height = 975;
        view->setScaleRequest([this](int percent) {
            // Notes the request and leaves the size alone, so the scale stays at 1300 / 1040 = 975
            // / 780 = 125 %.
            sizesAsked.push_back(percent);
            return true;
        });
    }
    void rightClick(Point p) { view->contextPressed({p, 1, false}); }
    // Stands in for the host reporting the chosen item. It works on the items from the latest
    // rightClick() that the host accepted, so a test has to right-click again to see new enabled
    // states.
    void choose(MenuAction action, int tag = -1) {
        const MenuItem* m = find(host.items, action, tag);
        ASSERT_NE(m, nullptr);
        view->perform({m->action, m->tag, m->path});
    }
    void type(const std::string& text) {
        for (char c : text) view->keyPress(typed(std::string(1, c)));
    }
    FakeViewHost host;
    std::vector<int> sizesAsked;
};

TEST_F(EditorContextTest, ARightClickOnAControlShowsTheHostsMenuWithTheEditorsItems) {
    rightClick(kCutoffKnob);
    EXPECT_EQ(host.shownFor, 3);
    EXPECT_FALSE(view->menuOpen());
    EXPECT_EQ(titles(host.items),
              (std::vector<std::string>{"Enter value\u2026", "Reset to default", "-", "Undo", "Redo", "-", "Size"}));
    EXPECT_FALSE(host.items[3].enabled) << "nothing to undo yet";
    // The tag of a size item is its percentage, so the checked one has to be the 125 that the
    // fixture's size works out to.
    const MenuItem* checked = find(host.items, MenuAction::viewSize, 125);
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->checked);
    choose(MenuAction::viewSize, 200);
    EXPECT_EQ(sizesAsked, std::vector<int>{200});
}

TEST_F(EditorContextTest, WithoutAHostMenuOrBesideTheControlsTheEditorShowsItsOwn) {
    // When the host declines, the same right-click has to bring up the editor's own menu, with the
    // value entry first.
    host.offersMenu = false;
    rightClick(kCutoffKnob);
    ASSERT_TRUE(view->menuOpen());
    EXPECT_EQ(view->popupMenu().levelItems(0)[0].title, "Enter value\u2026");

    host.offersMenu = true;
    rightClick({1030, 300});  // no control there
    EXPECT_EQ(host.shownFor, -1) << "the host's menu is a parameter's";
    ASSERT_TRUE(view->menuOpen());
    EXPECT_EQ(titles(view->popupMenu().levelItems(0)), (std::vector<std::string>{"Undo", "Redo", "-", "Size"}));
}

TEST_F(EditorContextTest, ATypedValueIsOneGestureAndOneUndoStep) {
    set(3, 0.2);
    rightClick(kCutoffKnob);
    choose(MenuAction::enterValue);
    ASSERT_TRUE(view->fieldOpen());
    EXPECT_EQ(view->valueField().text(), valueText(3, 0.2));
    EXPECT_TRUE(view->valueField().allSelected());
    type("1.2 kHz");
    EXPECT_EQ(view->valueField().text(), "1.2 kHz") << "typing replaced the selection";
    recorder.calls.clear();
    view->keyPress(pressed(Key::enter));
    EXPECT_FALSE(view->fieldOpen());
    // "1.2 kHz" is read as 1200, so the parameter has to match the normalized form of 1200
    // exactly.
    const double want = toNormalized(3, 1200);
    EXPECT_EQ(value(3), want);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"begin 3", "perform 3 " + testing_support::EditRecorder::number(want),
                                                         "end 3"}));
    recorder.calls.clear();
    EXPECT_TRUE(view->keyPress({Key::other, "z", true, false}));
    EXPECT_EQ(value(3), 0.2);
    // Undo is itself sent to the host as a whole gesture: begin, perform and end.
    EXPECT_EQ(recorder.calls.size(), 3u);
    EXPECT_TRUE(view->keyPress({Key::other, "Z", true, true}));
    EXPECT_EQ(value(3), want);
    // And from the menu, where the item is enabled once there is a step to take.
    rightClick(kCutoffKnob);
    ASSERT_TRUE(find(host.items, MenuAction::undo)->enabled);
    // Undo and redo by key have left the history at its newest step, so there is nothing to redo
    // until the undo below.
    EXPECT_FALSE(find(host.items, MenuAction::redo)->enabled);
    choose(MenuAction::undo);
    EXPECT_EQ(value(3), 0.2);
    rightClick(kCutoffKnob);
    choose(MenuAction::redo);
    EXPECT_EQ(value(3), want);
}

TEST_F(EditorContextTest, TextThatIsNoValueChangesNothingAndSaysSo) {
    set(3, 0.2);
    rightClick(kCutoffKnob);
    choose(MenuAction::enterValue);
    type("banana");
    recorder.calls.clear();
    view->keyPress(pressed(Key::enter));
    // A refused text keeps the field open with the message, so it can be corrected. No gesture has
    // begun, which is why the recorder is still empty after Escape.
    EXPECT_TRUE(view->fieldOpen());
    EXPECT_EQ(view->valueField().error(), "\"banana\" is not a value of Cutoff.");
    EXPECT_EQ(value(3), 0.2);
    testing_support::RecordingCanvas canvas;
    view->paintOverlays(canvas);
    EXPECT_NE(canvas.textCall("\"banana\" is not a value of Cutoff."), nullptr);

    view->keyPress(pressed(Key::escape));
    EXPECT_FALSE(view->fieldOpen());
    EXPECT_TRUE(recorder.calls.empty());
    // The set() at the start adds no undo step, so any step found here would come from the refused
    // text.
    EXPECT_FALSE(controller->editHistory().canUndo());
}

TEST_F(EditorContextTest, TheFieldReadsWhatTheControlsShow) {
    struct Row {
        int page;
        Point control;
        const char* text;
        int id;
        double want;
    };
    // A bare "440" is taken in the control's own unit, and "SAW DOWN" is the second of four
    // choices, 1/3. The last two rows use the same SYNC box: the text decides whether parameter 19
    // or 31 is set.
    const Row rows[] = {
        {4, kCutoffKnob, "440", 3, toNormalized(3, 440)},
        {4, {971, 49}, "-6 dB", 25, toNormalized(25, -6)},
        {4, kWaveBox, "SAW DOWN", 0, 1.0 / 3},
        {2, {300, 455}, "1/8 D", 19, 3.0 / 7},
        {2, {300, 455}, "3/4", 31, 2.0 / 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        model->page = r.page;
        host.offersMenu = false;
        rightClick(r.control);
        // The copy keeps the items usable whatever perform() does to the open menu. With the host
        // declining, item 0 is the value entry.
        const Menu items = view->popupMenu().levelItems(0);
        view->perform({items[0].action, items[0].tag, {}});
        ASSERT_TRUE(view->fieldOpen());
        view->keyPress(pressed(Key::backspace));  // the selection goes
        EXPECT_EQ(view->valueField().text(), "");
        type(r.text);
        view->keyPress(pressed(Key::enter));
        EXPECT_FALSE(view->fieldOpen());
        EXPECT_DOUBLE_EQ(value(r.id), r.want);
    }
}

TEST_F(EditorContextTest, APressOutsideTheFieldCancelsIt) {
    set(3, 0.2);
    rightClick(kCutoffKnob);
    choose(MenuAction::enterValue);
    type("300");
    // The point is outside the field and has no control under it, so the click does no more than
    // cancel. The typed 300 is dropped and 0.2 stays.
    click({1030, 300});
    EXPECT_FALSE(view->fieldOpen());
    EXPECT_EQ(value(3), 0.2);
}

TEST_F(EditorContextTest, ResetToDefaultIsOneGesture) {
    set(3, 0.9);
    rightClick(kCutoffKnob);
    recorder.calls.clear();
    choose(MenuAction::resetToDefault);
    EXPECT_EQ(value(3), defaultNormalized(3));
    // One begin, one perform and one end, so the host can record the reset as a single edit.
    EXPECT_EQ(recorder.calls.size(), 3u);
}

// The SEQUENCER page's PATTERN menu: its items in order, PASTE only after COPY,
// and the file items starting the MIDI dialogs.
TEST_F(ViewDispatchTest, ThePatternMenuActsOnTheSelectedPattern) {
    click({kSeqButton.x + 20, kSeqButton.y + 10});
    ASSERT_TRUE(model->sequencerShown());
    const Point menuButton{940, 482};
    click(menuButton);
    ASSERT_TRUE(view->menuOpen());
    std::vector<std::string> titles;
    // A disabled item is marked " (off)", so one comparison covers the titles, their order and the
    // fact that PASTE is disabled before anything was copied.
    for (const MenuItem& item : view->popupMenu().levelItems(0))
        titles.push_back(item.separator ? "-" : item.title + (item.enabled ? "" : " (off)"));
    EXPECT_EQ(titles, (std::vector<std::string>{"COPY", "PASTE (off)", "CLEAR", "SHIFT \u2190", "SHIFT \u2192",
                                                "REVERSE", "TRANSPOSE +", "TRANSPOSE \u2212", "-", "GENERATE\u2026",
                                                "-", "Export pattern as MIDI file\u2026", "Import MIDI file\u2026"}));
    // Taken before the menu acts, because REVERSE changes the controller's pattern in place.
    const Pattern before = controller->pattern(0);
    clickItem(0, 5);  // REVERSE
    EXPECT_EQ(controller->pattern(0), reversePattern(before));
    click(menuButton);
    // Item numbers count the separators too: the one at 8 puts GENERATE at 9, and the one at 10
    // puts the export at 11. The menu closes after each choice, so it is opened again every time.
    clickItem(0, 9);  // GENERATE…
    EXPECT_TRUE(model->seqPage.generatorOpen);
    click(menuButton);
    clickItem(0, 11);  // Export
    ASSERT_EQ(services.dialogs.size(), 1u);
    // The export goes through the same dialog service as the presets, told apart by its MIDI
    // filter and opened for saving.
    EXPECT_EQ(services.dialogs[0].filterPattern, "*.mid");
    EXPECT_TRUE(services.dialogs[0].save);
}

}  // namespace
}  // namespace velk
