/*
 * Checks where the label naming a control and its value is placed, when it appears and what it
 * draws. The placement tests call placeValueLabel() on rows of the control table. The others send
 * mouse events to the fixture's model and ask valueLabel() for the result, which is empty while no
 * label is due. Hovering needs a run of poll() calls before the label shows, while a drag or the
 * wheel brings it up at once.
 */
#include "editor/value_label.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "controller/value_text.h"
#include "editor/editor_input.h"
#include "editor/painter.h"
#include "frame/params.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

// The comparisons are strict, so two rectangles that merely share an edge do not count as
// overlapping.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(ValueLabelPlace, StaysOnTheCanvasAndOffItsControlForEveryRow) {
    for (int row = 0; row < kControlCount; ++row) {
        SCOPED_TRACE(row);
        const ControlSpec& c = controlTable[static_cast<std::size_t>(row)];
        // A narrow and a wide label, since a width that fits beside a control near the edge may
        // not fit when it grows.
        for (double width : {84.0, 220.0}) {
            const Rect r = placeValueLabel(c, width, 40);
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.w, kCanvasWidth);
            EXPECT_LE(r.y + r.h, kCanvasHeight);
            EXPECT_FALSE(overlaps(r, shownBounds(c))) << "covers the control it labels";
        }
    }
}

TEST(ValueLabelPlace, AvoidsTheOtherControlsWhereItCan) {
    const ControlSpec& cutoff = controlTable[6];
    const Rect resonance = shownBounds(controlTable[7]);
    // RESONANCE to the right, GLIDE to the left, FILTER DECAY below.
    const Rect r = placeValueLabel(cutoff, 100, 40,
                                   {resonance, shownBounds(controlTable[5]), shownBounds(controlTable[9])});
    EXPECT_FALSE(overlaps(r, resonance));
    // The extra 1 lets the label's bottom edge touch the top of the control's bounds.
    EXPECT_LT(r.y + r.h, shownBounds(cutoff).y + 1) << "above, the one free side";
}

TEST(ValueLabelPlace, GoesRightOfAKnobAndLeftWhereTheCanvasEnds) {
    const Rect cutoff = placeValueLabel(controlTable[6], 100, 40);  // knob at 416, 200, radius 29
    // Knob centre, radius and two gaps give a left edge of 465.
    EXPECT_EQ(cutoff.x, 416 + 29 + 14 + 6);
    // The label is 40 high, so y + 20 is its middle. The right side is 145 + 110 / 2 = 200, level
    // with the knob's centre.
    EXPECT_EQ(cutoff.y + 20, 200 - 29 - 12 - 14 + (29 * 2 + 38 + 14) / 2.0);  // beside caption, knob and value
    const Rect output = placeValueLabel(controlTable[78], 100, 40);  // OUTPUT at the right edge
    // The right edge is 930. On the other side the label would run from 1012 to 1112.
    EXPECT_EQ(output.x + output.w, 971 - 21 - 14 - 6);
}

class ValueLabelTest : public testing_support::EditorFixture {
protected:
    void rest() {
        // Each poll() counts as one tick of the pointer resting. A move onto another control in
        // between starts the count again.
        for (int i = 0; i < EditorModel::kRestTicks; ++i) model->poll();
    }
};

TEST_F(ValueLabelTest, ShowsWhileDraggedAtOnceAndOnHoverAfterARest) {
    EXPECT_FALSE(valueLabel(*model));
    mouseMoved(*model, {416, 200});
    model->poll();
    EXPECT_FALSE(valueLabel(*model)) << "passing over a knob shows nothing yet";
    rest();
    auto label = valueLabel(*model);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->row, 6);
    EXPECT_EQ(label->title, "Cutoff");

    mouseMoved(*model, {564, 200});  // RESONANCE: the rest starts again
    EXPECT_FALSE(valueLabel(*model));
    mouseDown(*model, {{564, 200}, 1, false});
    ASSERT_TRUE(valueLabel(*model)) << "a drag shows it at once";
    // A drag that leaves the knob keeps the label on the knob being dragged.
    mouseDragged(*model, {{700, 150}, 1, false});
    // The pointer is now at 700, 150, yet the row stays 7 because the drag holds on to the control
    // it began on.
    EXPECT_EQ(valueLabel(*model)->row, 7);
    EXPECT_EQ(valueLabel(*model)->value, valueText(kResonance, value(kResonance)));
    mouseUp(*model);
    mouseExited(*model);
    EXPECT_FALSE(valueLabel(*model));
}

TEST_F(ValueLabelTest, CoversNoSectionTitleOnAnyTab) {
    // CUTOFF's label sat over "ACID FILTER", WAVEFORM's over "OSCILLATOR", with room
    // to the side.
    for (int page = 0; page < kTabCount; ++page) {
        model->page = page;
        for (int row = 0; row < kControlCount; ++row) {
            if (!model->rowVisible(row)) continue;
            SCOPED_TRACE(testing::Message() << "tab " << page << ", row " << row);
            model->hoverTo(row);
            rest();
            const auto label = valueLabel(*model);
            ASSERT_TRUE(label);
            // The label is held against two sets of sections, those returned for -1 and those for
            // the open page.
            for (int sections : {-1, page})
                for (const SectionFrame& s : sectionFrames(sections))
                    EXPECT_FALSE(overlaps(label->frame, sectionTitleArea(s.frame))) << s.title;
        }
        // Drops the hover before the page changes, so no label carries over to the next tab.
        model->hoverTo(-1);
    }
}

TEST_F(ValueLabelTest, TheWheelShowsItAtOnceAndTheSyncBoxShowsItsChoice) {
    model->page = 2;
    set(kDelaySync, 0);
    set(kDelayLongSync, 2.0 / 3);
    // One wheel step down from 2.0 / 3 gives "1/2". The label takes its value from the long sync
    // setting here, though its title is "Delay sync".
    scrollWheel(*model, {{300, 455}, -1, false, false});
    const auto label = valueLabel(*model);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->title, "Delay sync");
    EXPECT_EQ(label->value, "1/2");
}

TEST_F(ValueLabelTest, PaintsTitleAndValueInItsFrame) {
    set(kCutoff, toNormalized(kCutoff, 1200));
    mouseDown(*model, {{416, 200}, 1, false});
    testing_support::RecordingCanvas canvas;
    paintValueLabel(canvas, *model);
    const auto texts = std::count_if(canvas.calls.begin(), canvas.calls.end(), [](const auto& c) {
        return c.op == "drawText" && (c.text == "Cutoff" || c.text == "1.20 kHz");
    });
    EXPECT_EQ(texts, 2);
    mouseUp(*model);
}

}  // namespace
}  // namespace velk
