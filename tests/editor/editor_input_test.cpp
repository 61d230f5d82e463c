/*
 * Drives the editor's input functions with pointer and wheel events at fixed canvas points and
 * checks the returned outcome, the state left in the model and the edit calls the recorder saw. A
 * drag is a press, then moves, then a release, and the model keeps the open gesture between those
 * calls. Recorded calls pile up during a test, so a test that compares one later step exactly
 * clears them first.
 */
#include "editor/editor_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/params.h"
#include "tests/editor/editor_fixture.h"

namespace velk {
namespace {

using testing_support::EditRecorder;
using Calls = std::vector<std::string>;

std::string perform(int id, double v) { return "perform " + std::to_string(id) + " " + EditRecorder::number(v); }
std::string begin(int id) { return "begin " + std::to_string(id); }
std::string end(int id) { return "end " + std::to_string(id); }

// Where the controls sit on the canvas.
constexpr Point cutoffKnob{416, 200};
constexpr Point octaveKnob{64, 245};
constexpr Point waveBox{100, 157};
constexpr Point syncBox{300, 457};        // tab 2
constexpr Point monoCheckBox{890, 644};   // tab 4
constexpr Point attackKnob{558, 548};         // tab 0
constexpr Point nowhere{1030, 770};

class EditorInputTest : public testing_support::EditorFixture {
protected:
    PointerEvent at(Point p, int clicks = 1, bool shift = false) { return {p, clicks, shift}; }
    // Canvas y grows downward, so dy is subtracted: a positive dy moves the pointer up, which
    // raises the value.
    PointerEvent dragTo(Point press, double dy, bool shift = false) { return {{press.x, press.y - dy}, 1, shift}; }
};

// One point is worth 0.004: 125 points up from 0.2 give 0.7, and 300 give 1.4, held at 1.0. Back
// at 150 the value must be 0.2 + 0.6 = 0.8; adding each move to the clamped value would give 0.4.
TEST_F(EditorInputTest, DragFollowsThePointerFromThePress) {
    set(kCutoff, 0.2);
    EXPECT_FALSE(mouseDown(*model, at(cutoffKnob)).redraw);
    EXPECT_EQ(model->gestureRow, 6);
    EXPECT_TRUE(mouseDragged(*model, dragTo(cutoffKnob, 125)).redraw);
    EXPECT_DOUBLE_EQ(value(kCutoff), 0.7);
    mouseDragged(*model, dragTo(cutoffKnob, 300));
    EXPECT_DOUBLE_EQ(value(kCutoff), 1.0);
    // Back down: 150 points above the press, computed from the start.
    mouseDragged(*model, dragTo(cutoffKnob, 150));
    EXPECT_NEAR(value(kCutoff), 0.8, 1e-12);
    EXPECT_FALSE(mouseUp(*model).redraw);
    EXPECT_EQ(model->gestureRow, -1);

    ASSERT_EQ(recorder.calls.size(), 5u);
    EXPECT_EQ(recorder.calls.front(), begin(kCutoff));
    EXPECT_EQ(recorder.calls[1], perform(kCutoff, 0.2 + 125 * 0.004));
    EXPECT_EQ(recorder.calls.back(), end(kCutoff));
}

// Shift scales the whole distance from the press, not only the moves made while it is held: the
// same pointer position reads 0.2 + 0.0625 with Shift and 0.2 + 0.5 without.
TEST_F(EditorInputTest, ShiftDragMovesAnEighthAsFarAndRescalesMidDrag) {
    set(kCutoff, 0.2);
    mouseDown(*model, at(cutoffKnob));
    mouseDragged(*model, dragTo(cutoffKnob, 125, true));
    EXPECT_NEAR(value(kCutoff), 0.2 + 125 * 0.0005, 1e-12);
    mouseDragged(*model, dragTo(cutoffKnob, 125, false));
    EXPECT_NEAR(value(kCutoff), 0.7, 1e-12);
    mouseUp(*model);
}

TEST_F(EditorInputTest, SteppedDragMovesInWholeSteps) {
    set(kOctave, 0.5);
    mouseDown(*model, at(octaveKnob));
    mouseDragged(*model, dragTo(octaveKnob, 30));
    // 0.5 + 30 * 0.004 = 0.62, and 0.62 * 6 = 3.72 rounds to step 4 of 6.
    EXPECT_EQ(recorder.calls.back(), perform(kOctave, 4.0 / 6));
    mouseUp(*model);
}

TEST_F(EditorInputTest, DoubleClickResetsAsOneGestureAfterTheFirstClickClosed) {
    set(kCutoff, 0.9);
    mouseDown(*model, at(cutoffKnob));
    mouseUp(*model);
    recorder.calls.clear();
    // With a click count of 2 the press does the whole reset, begin to end, so no gesture stays
    // open for the release to close.
    EXPECT_TRUE(mouseDown(*model, at(cutoffKnob, 2)).redraw);
    const double reset = defaultNormalized(kCutoff);
    EXPECT_EQ(recorder.calls, (Calls{begin(kCutoff), perform(kCutoff, reset), end(kCutoff)}));
    EXPECT_EQ(model->gestureRow, -1);
}

TEST_F(EditorInputTest, DoubleClickOnTheSyncBoxSetsDottedEighthInOneGroup) {
    model->page = 2;
    set(kDelayLongSync, 1);
    // The long sync starts at 1, which overrides the short one, so choice 3 shows only if the
    // reset clears the long sync too.
    mouseDown(*model, at(syncBox, 2));
    EXPECT_EQ(recorder.calls.front(), "start group");
    EXPECT_EQ(recorder.calls.back(), "finish group");
    EXPECT_EQ(model->delaySyncChoice(), 3);
}

TEST_F(EditorInputTest, MonoCheckTogglesThenADoubleClickResetsItOff) {
    set(kMonoCheck, 0);
    EXPECT_TRUE(mouseDown(*model, at(monoCheckBox)).redraw);
    EXPECT_EQ(value(kMonoCheck), 1);
    mouseUp(*model);
    mouseDown(*model, at(monoCheckBox, 2));
    EXPECT_EQ(value(kMonoCheck), defaultNormalized(kMonoCheck));
    EXPECT_EQ(recorder.calls, (Calls{begin(kMonoCheck), perform(kMonoCheck, 1), end(kMonoCheck),
                                     begin(kMonoCheck), perform(kMonoCheck, 0), end(kMonoCheck)}));
}

// A press can hand work to the view through the outcome's request without editing a parameter.
// Only the choice menu names a row here; the other requests carry -1.
TEST_F(EditorInputTest, PressesThatOnlyTheViewCanServe) {
    struct Row { Point p; ViewRequest want; bool redraw; int row; };
    for (Row r : {Row{{650, 80}, ViewRequest::saveDialog, false, -1},
                  Row{{760, 80}, ViewRequest::loadDialog, false, -1},
                  Row{{850, 80}, ViewRequest::openFolder, false, -1},
                  Row{{820, 40}, ViewRequest::stepPrevious, true, -1},
                  Row{{860, 40}, ViewRequest::stepNext, true, -1},
                  Row{{600, 40}, ViewRequest::presetMenu, true, -1},
                  Row{waveBox, ViewRequest::choiceMenu, false, 0},
                  Row{{729, 80}, ViewRequest::none, false, -1},  // the gap between SAVE AS and LOAD
                  Row{nowhere, ViewRequest::none, false, -1}}) {
        SCOPED_TRACE(r.p.x);
        const InputOutcome o = mouseDown(*model, at(r.p));
        EXPECT_EQ(o.request, r.want);
        EXPECT_EQ(o.redraw, r.redraw);
        EXPECT_EQ(o.row, r.row);
    }
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(EditorInputTest, TabPressClosesTheDragAndSwitchesPage) {
    mouseDown(*model, at(cutoffKnob));
    mouseDragged(*model, dragTo(cutoffKnob, 10));
    recorder.calls.clear();
    model->hoverRow = 6;
    // Tabs start at x 22 and repeat every 125, so x 282 lies 10 into tab 2. No release came before
    // this press, so switching must itself end the cutoff gesture and drop the old page's hover.
    EXPECT_TRUE(mouseDown(*model, at({22 + 125 * 2 + 10, 400})).redraw);
    EXPECT_EQ(model->page, 2);
    EXPECT_EQ(model->hoverRow, -1);
    EXPECT_EQ(recorder.calls, (Calls{end(kCutoff)}));
    // The gap between two tabs is no tab.
    mouseDown(*model, at({145, 400}));
    EXPECT_EQ(model->page, 2);
}

// A drag goes on editing its row after the pointer leaves the canvas, so the exit changes nothing
// until the release; after that it clears the hover.
TEST_F(EditorInputTest, LeavingDuringADragKeepsTheHover) {
    mouseMoved(*model, cutoffKnob);
    EXPECT_EQ(model->hoverRow, 6);
    mouseDown(*model, at(cutoffKnob));
    EXPECT_FALSE(mouseExited(*model).redraw);
    EXPECT_EQ(model->hoverRow, 6);
    mouseUp(*model);
    EXPECT_TRUE(mouseExited(*model).redraw);
    EXPECT_EQ(model->hoverRow, -1);
    mouseMoved(*model, {650, 80});
    EXPECT_EQ(model->hoverBar, kBarSaveAs);
}

TEST_F(EditorInputTest, WheelIsOneGesturePerEvent) {
    struct Row { Point p; int page; int id; double start; WheelEvent e; double want; };
    const double third = 1.0 / 3;
    // On a stepped control even a delta of -0.2 takes a whole step, from 1/3 to 0. The cutoff
    // moves 0.015 per unit, 0.001 with the event's fourth field set and 0.0015 with the third, so
    // a delta of 10 adds 0.015 there.
    for (Row r : {Row{waveBox, 4, kWaveform, 0, {waveBox, 1}, third},
                  Row{waveBox, 4, kWaveform, third, {waveBox, -0.2}, 0},
                  Row{cutoffKnob, 4, kCutoff, 0.5, {cutoffKnob, 1}, 0.515},
                  Row{cutoffKnob, 4, kCutoff, 0.5, {cutoffKnob, 1, false, true}, 0.501},
                  Row{cutoffKnob, 4, kCutoff, 0.5, {cutoffKnob, 10, true}, 0.515},
                  Row{cutoffKnob, 4, kCutoff, 0.5, {cutoffKnob, -2}, 0.47}}) {
        SCOPED_TRACE(r.e.deltaY);
        model->page = r.page;
        set(r.id, r.start);
        recorder.calls.clear();
        EXPECT_TRUE(scrollWheel(*model, r.e).redraw);
        EXPECT_NEAR(value(r.id), r.want, 1e-12);
        ASSERT_EQ(recorder.calls.size(), 3u);
        EXPECT_EQ(recorder.calls.front(), begin(r.id));
        EXPECT_EQ(recorder.calls.back(), end(r.id));
    }
}

TEST_F(EditorInputTest, WheelThatMovesNothingDoesNothing) {
    EXPECT_FALSE(scrollWheel(*model, {cutoffKnob, 0}).redraw);
    EXPECT_FALSE(scrollWheel(*model, {nowhere, 1}).redraw);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(EditorInputTest, WheelOnTheSyncBoxWalksTheElevenChoicesAndStops) {
    model->page = 2;
    set(kDelaySync, 0);
    set(kDelayLongSync, 0);
    scrollWheel(*model, {syncBox, -1});
    EXPECT_EQ(model->delaySyncChoice(), 0);
    set(kDelaySync, 1);  // "1/8 T"
    // Up from 7, the last choice held by the short sync, crosses to 8, the first held by the long
    // one.
    scrollWheel(*model, {syncBox, 1});
    EXPECT_EQ(model->delaySyncChoice(), 8);  // "1/2"
}

TEST_F(EditorInputTest, EnvelopeStageByWheelOrDragSwitchesClassicToAdsr) {
    model->page = 0;
    // The mode goes back to 0 for each round, so the drag cannot pass on what the wheel left
    // behind.
    for (bool byWheel : {true, false}) {
        SCOPED_TRACE(byWheel);
        set(kAmpMode, 0);
        if (byWheel) {
            scrollWheel(*model, {attackKnob, 1});
        } else {
            mouseDown(*model, at(attackKnob));
            mouseDragged(*model, dragTo(attackKnob, 10));
            mouseUp(*model);
        }
        EXPECT_EQ(value(kAmpMode), 1);
    }
}

}  // namespace
}  // namespace velk
