/*
 * Checks the editor's model from its layout up to undo: the control table and hit regions, the
 * edit calls a change sends to the host, the delay sync choice spread over two parameters, the
 * poll that decides on redraws, and the sequencer page. Edits go from the model to a real
 * controller, which reports them to the recorder and keeps the undo history; values set straight
 * on the controller stand for automation and stay out of both. The sequencer tests add a host
 * application and a connected peer, so that pattern messages can be counted as well.
 */
#include "editor/editor_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "editor/editor_input.h"
#include "pattern/generator.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tests/editor/editor_fixture.h"

namespace velk {
namespace {

using testing_support::EditorFixture;
using testing_support::EditRecorder;
using Calls = std::vector<std::string>;

std::string perform(int id, double v) { return "perform " + std::to_string(id) + " " + EditRecorder::number(v); }

// A knob has height 0 and is placed by its centre, with 14 points of margin beyond its radius; a
// box has a real height and is placed by its left edge. The counts in uses then catch a parameter
// with two controls or none.
TEST(ControlTable, RowsMatchTheirParametersAndStayOnTheCanvas) {
    std::array<int, kParamCount> uses{};
    for (const ControlSpec& c : controlTable) {
        SCOPED_TRACE(c.label);
        ASSERT_LT(c.paramId, static_cast<std::uint32_t>(kParamCount));
        ++uses[c.paramId];
        EXPECT_GE(c.page, -1);
        EXPECT_LT(c.page, kTabCount);
        if (c.kind == kKnob) {
            EXPECT_EQ(c.height, 0);
            EXPECT_GT(c.x - c.size - 14, 0);
            EXPECT_LT(c.x + c.size + 14, kCanvasWidth);
        } else {
            EXPECT_GT(c.height, 0);
            EXPECT_LT(c.x + c.size, kCanvasWidth);
        }
    }
    // Every parameter but the performance controls, Bypass and the long sync (edited
    // through the SYNC box) has exactly one control.
    for (int id = 0; id < kParamCount; ++id) {
        SCOPED_TRACE(id);
        // The range test relies on the ids from kPitchBend to kBypass being consecutive; a
        // parameter inserted between them would be expected to have no control.
        const bool hidden = (id >= kPitchBend && id <= kBypass) || id == kDelayLongSync;
        EXPECT_EQ(uses[static_cast<std::size_t>(id)], hidden ? 0 : 1);
    }
}

using EditorModelTest = EditorFixture;

TEST_F(EditorModelTest, StartsOnTheSpatializerTabWithNothingOpen) {
    EXPECT_EQ(model->page, 4);
    EXPECT_EQ(model->gestureRow, -1);
    EXPECT_EQ(model->hoverRow, -1);
    EXPECT_EQ(model->hoverBar, kBarNone);
    // Normalized values lie in 0..1, so -1 matches none of them and the first poll has to report a
    // change.
    for (double v : model->shownValues) EXPECT_EQ(v, -1);
    EXPECT_TRUE(model->shownTitle.empty());
}

// The model takes a reference when built and gives it back when destroyed, so the count rises by
// exactly one on top of the fixture's own model.
TEST_F(EditorModelTest, HoldsOneControllerReferenceForItsLifetime) {
    const auto before = controller->getRefCount();
    {
        EditorModel second(*controller);
        EXPECT_EQ(controller->getRefCount(), before + 1);
    }
    EXPECT_EQ(controller->getRefCount(), before);
}

// A knob's region reaches 14 beyond its radius to each side, 12 above and 26 below, edges
// included. For OUTPUT that is 971 - 21 - 14 = 936 on the left, 49 - 21 - 12 = 16 at the top and
// 49 + 21 + 26 = 96 at the bottom.
TEST_F(EditorModelTest, ControlHitRegions) {
    struct Row {
        int page;
        Point p;
        int want;
    };
    const Row rows[] = {
        // OUTPUT (row 78) at (971, 49), radius 21: x 936..1006, y 16..96 on every tab.
        {4, {936, 16}, 78},
        {0, {1006, 96}, 78},
        {7, {971, 49}, 78},
        {4, {935.9, 49}, -1},
        {4, {1006.1, 49}, -1},
        {4, {971, 15.9}, -1},
        {4, {971, 96.1}, -1},
        // Boxes: left edge to left + width, top to top + height, inclusive.
        {4, {40, 143}, 0},
        {4, {164, 171}, 0},
        {4, {164.1, 150}, -1},
        // Rows at (225, 443) on four tabs: visibility picks one, other tabs none.
        {2, {230, 450}, 19},
        {3, {230, 450}, 33},
        {4, {230, 450}, 55},
        {7, {230, 450}, 73},
        {1, {230, 450}, -1},
        {0, {300, 450}, 46},
        // Page rows hide on other tabs, always-shown rows never do.
        {1, {108, 547}, 13},
        {6, {108, 547}, 67},
        {0, {108, 547}, -1},
        {5, {416, 200}, 6},
        // The value text under a knob belongs to it: 26 below, 12 above.
        {4, {558, 548 + 27 + 26}, 51},
        {4, {558, 548 - 27 - 12}, 51},
        {4, {558, 548 - 27 - 12.5}, -1},
        // The gap between tabs falls through to the controls, and none sits there.
        {4, {145, 400}, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "page " << r.page << " at " << r.p.x << ", " << r.p.y);
        model->page = r.page;
        EXPECT_EQ(model->hitControl(r.p), r.want);
    }
}

// Two checks are needed. The scan over every second point finds controls that reach into a tab or
// the preset bar, but hitControl returns a single row, so it cannot show that two rows claim the
// same point; the pairwise comparison does that.
TEST_F(EditorModelTest, RegionsOfRowsShownTogetherNeverOverlapNorReachTabsOrBar) {
    for (int page = 0; page < kTabCount; ++page) {
        model->page = page;
        for (double y = 0; y <= kCanvasHeight; y += 2) {
            for (double x = 0; x <= kCanvasWidth; x += 2) {
                const Point p{x, y};
                const int first = model->hitControl(p);
                if (first < 0)
                    continue;
                ASSERT_EQ(EditorModel::hitTab(p), -1) << x << ", " << y;
                ASSERT_EQ(EditorModel::hitBar(p), kBarNone) << x << ", " << y;
            }
        }
        // Pairwise: two visible regions share no point.
        for (int a = 0; a < kControlCount; ++a) {
            for (int b = a + 1; b < kControlCount; ++b) {
                if (!model->rowVisible(a) || !model->rowVisible(b))
                    continue;
                auto bounds = [](const ControlSpec& c) {
                    return c.kind == kBox ? Rect{c.x, c.y, c.size, c.height}
                                          : Rect{c.x - c.size - 14, c.y - c.size - 12, 2.0 * c.size + 28,
                                                 2.0 * c.size + 38};
                };
                const Rect ra = bounds(controlTable[static_cast<std::size_t>(a)]);
                const Rect rb = bounds(controlTable[static_cast<std::size_t>(b)]);
                // The comparisons are strict because regions include their edges: a box ending at
                // x 164 and another starting at 164 share that line and count as overlapping.
                const bool apart = ra.x + ra.w < rb.x || rb.x + rb.w < ra.x || ra.y + ra.h < rb.y ||
                                   rb.y + rb.h < ra.y;
                EXPECT_TRUE(apart) << "rows " << a << " and " << b << " on page " << page;
            }
        }
    }
}

// Tab i covers x from 22 + 125 * i to 121 further right, leaving gaps of 4. Tab 3 therefore ends
// at 397 + 121 = 518 and tab 4 starts at 522, with 520 belonging to neither.
TEST(EditorModelHits, TabsAndTheirGaps) {
    struct Row {
        Point p;
        int want;
    };
    const Row rows[] = {
        {{22, 386}, 0}, {{143, 421}, 0}, {{145, 400}, -1}, {{146.9, 400}, -1}, {{147, 400}, 1},
        {{1018, 400}, 7}, {{1019, 400}, -1}, {{21.9, 400}, -1}, {{80, 385.9}, -1}, {{80, 421.1}, -1},
        {{522, 400}, 4}, {{518, 400}, 3}, {{520, 400}, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.p.x << ", " << r.p.y);
        EXPECT_EQ(EditorModel::hitTab(r.p), r.want);
    }
}

// The name's region covers x 478 to 879, so (850, 50) counts as the name although a press close by
// at (860, 40) asks for the next preset: hitBar does not tell the step buttons apart, mouseDown
// does.
TEST(EditorModelHits, PresetBarElements) {
    struct Row {
        Point p;
        int want;
    };
    const Row rows[] = {
        {{620, 74}, kBarSaveAs},  {{724, 95}, kBarSaveAs}, {{729, 80}, kBarNone},  {{734, 80}, kBarLoad},
        {{798, 80}, kBarLoad},    {{809, 80}, kBarFolder}, {{879, 95}, kBarFolder}, {{880, 80}, kBarNone},
        {{600, 80}, kBarNone},    {{478, 26}, kBarName},   {{879, 69}, kBarName},   {{850, 50}, kBarName},
        {{477.9, 50}, kBarNone},  {{600, 69.5}, kBarNone}, {{600, 25.9}, kBarNone}, {{600, 96}, kBarNone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.p.x << ", " << r.p.y);
        EXPECT_EQ(EditorModel::hitBar(r.p), r.want);
    }
}

// applyValue sends only the perform for the stage and leaves begin and end to whoever opened the
// gesture. The switch of parameter 56 is a complete gesture of its own, sent before the stage
// value so that the mode is already ADSR when the stage changes.
TEST_F(EditorModelTest, EnvelopeStageEditSwitchesClassicToAdsrFirst) {
    set(kAmpMode, 0);
    model->applyValue(kAmpAttack, 0.3);
    EXPECT_EQ(recorder.calls, (Calls{"begin 56", perform(56, 1), "end 56", perform(53, 0.3)}));
    EXPECT_EQ(value(kAmpMode), 1);
    EXPECT_DOUBLE_EQ(value(kAmpAttack), 0.3);

    // Already ADSR: only the stage itself.
    recorder.calls.clear();
    model->applyValue(kRelease, 0.25);
    EXPECT_EQ(recorder.calls, (Calls{perform(11, 0.25)}));

    // Other parameters never touch the mode.
    set(kAmpMode, 0);
    recorder.calls.clear();
    model->applyValue(kCutoff, 0.5);
    EXPECT_EQ(recorder.calls, (Calls{perform(3, 0.5)}));
}

// Values are clamped to 0..1, with NaN read as 0, and then rounded to the parameter's grid: 0.49 *
// 3 = 1.47 gives step 1, or 1/3. Each row starts from a different value because a result equal to
// the current one would send nothing.
TEST_F(EditorModelTest, ApplyValueClampsAndRoundsToTheStepGrid) {
    struct Row {
        int id;
        double in;
        double want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {kBitDepth, 0.51, 7.0 / 13},  // 13 steps: round(6.63) = 7
        {kWaveform, 0.5, 2.0 / 3},    // round(1.5) = 2, halves away from zero
        {kWaveform, 0.49, 1.0 / 3},
        {kSlideMode, 0.25, 0.5},      // round(0.5) = 1 of 2
        {kCutoff, 0.123456, 0.123456},
        {kCutoff, 1.5, 1},
        {kCutoff, -0.5, 0},
        {kCutoff, nan, 0},
        {kMonoCheck, 0.5, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.id << " <- " << r.in);
        set(r.id, r.want == 0.5 ? 0.25 : 0.5);  // anywhere but the answer
        recorder.calls.clear();
        EXPECT_TRUE(model->applyValue(r.id, r.in));
        EXPECT_EQ(recorder.calls, (Calls{perform(r.id, r.want)}));
        EXPECT_EQ(value(r.id), r.want);
    }
}

// 0.4 * 3 = 1.2 rounds to step 1, which is the 1/3 already there, and 1.7 clamps to the 1 already
// there. The comparison must come before the mode switch and before editOnce opens its gesture, or
// the host would see an edit that changed nothing.
TEST_F(EditorModelTest, AValueThatStaysSendsNothing) {
    // Rounding to the step grid or clamping can leave a value where it was.
    struct Row {
        int id;
        double now, in;
    };
    for (const Row& r : {Row{kWaveform, 1.0 / 3, 0.4}, Row{kCutoff, 1, 1.7}, Row{kCutoff, 0.25, 0.25},
                         Row{kAmpAttack, 0.3, 0.3}}) {
        SCOPED_TRACE(r.id);
        set(kAmpMode, 0);
        set(r.id, r.now);
        recorder.calls.clear();
        EXPECT_FALSE(model->applyValue(r.id, r.in));
        model->editOnce(r.id, r.in);
        EXPECT_TRUE(recorder.calls.empty()) << "not even the envelope's mode switch";
        EXPECT_EQ(value(kAmpMode), 0);
    }
    EXPECT_FALSE(controller->editHistory().canUndo());
}

TEST_F(EditorModelTest, EditOnceIsOneCompleteGesture) {
    set(kAmpMode, 1);
    model->editOnce(kAmpSustain, 0.4);
    EXPECT_EQ(recorder.calls, (Calls{"begin 55", perform(55, 0.4), "end 55"}));
}

// The begin is held back until a value differs from the current one, so dragging to the starting
// 0.5 sends nothing. Later moves, including the return to 0.5, are sent, yet the history compares
// start with end and records no step. The second closeGesture finds nothing open and adds no
// second end.
TEST_F(EditorModelTest, ADragTellsTheHostOnlyOnceItChangesTheValue) {
    set(kGlide, 0.5);
    model->beginDrag(5, 300);  // GLIDE, parameter 8
    model->dragTo(0.5);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(model->gestureBegun());
    model->dragTo(0.6);
    model->dragTo(0.5);
    model->closeGesture();
    model->closeGesture();
    EXPECT_EQ(model->gestureRow, -1);
    EXPECT_EQ(recorder.calls, (Calls{"begin 8", perform(8, 0.6), perform(8, 0.5), "end 8"}));
    // Back where it began: nothing to undo.
    EXPECT_FALSE(controller->editHistory().canUndo());

    recorder.calls.clear();
    model->beginDrag(5, 300);
    model->closeGesture();
    EXPECT_TRUE(recorder.calls.empty()) << "a press and a release alone are no edit";
}

// Row 78 edits parameter 25. With the begin and perform cleared away, the one call left is the end
// sent by the destructor; without it the host would be left with an edit that never finishes.
TEST_F(EditorModelTest, DestructionClosesAnOpenGesture) {
    {
        EditorModel second(*controller);
        second.beginDrag(78, 49);
        second.dragTo(0.9);
        recorder.calls.clear();
    }
    EXPECT_EQ(recorder.calls, (Calls{"end 25"}));
}

// Choices 0 to 7 come from the short sync as round(v * 7), and 8 to 10 from the long one as 7 +
// round(v * 3) once that rounds above 0. So 2/3 gives 7 + 2 = 9, while 0.1 rounds to 0 and leaves
// the short sync's round(3.5) = 4 in charge. NaN reads as 0.
TEST_F(EditorModelTest, DelaySyncChoiceReadsBothParameters) {
    struct Row {
        double sync, longSync;
        int want;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {0, 0, 0, "FREE"},       {3.0 / 7, 0, 3, "1/8 D"}, {1, 0, 7, "1/8 T"},
        {3.0 / 7, 1.0 / 3, 8, "1/2"},  // the long sync wins whatever 19 holds
        {0, 2.0 / 3, 9, "3/4"},  {1, 1, 10, "1/1"},        {0.5, 0.1, 4, "1/16"},  // 0.3 rounds to 0
        {nan, nan, 0, "FREE"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sync << ", " << r.longSync);
        set(kDelaySync, r.sync);
        set(kDelayLongSync, r.longSync);
        EXPECT_EQ(model->delaySyncChoice(), r.want);
        EXPECT_STREQ(model->delaySyncText(), r.text);
    }
}

// Each row starts at choice 8, with the short sync at 5/7 under a long sync of 1/3. Choice 9
// writes only the long sync, (9 - 7) / 3; choice 3 writes 3/7 and must also zero the long sync,
// which would otherwise still win. Out of range, -4 acts as 0 and 15 as 10.
TEST_F(EditorModelTest, SettingTheDelaySyncChoiceIsOneGroupedEdit) {
    struct Row {
        int choice;
        Calls want;
    };
    const Row rows[] = {
        {9, {"start group", "begin 31", perform(31, 2.0 / 3), "end 31", "finish group"}},
        {-4, {"start group", "begin 19", perform(19, 0), "end 19", "begin 31", perform(31, 0), "end 31",
              "finish group"}},
        {15, {"start group", "begin 31", perform(31, 1), "end 31", "finish group"}},
        {3, {"start group", "begin 19", perform(19, 3.0 / 7), "end 19", "begin 31", perform(31, 0), "end 31",
             "finish group"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.choice);
        set(kDelaySync, 5.0 / 7);
        set(kDelayLongSync, 1.0 / 3);
        recorder.calls.clear();
        model->setDelaySyncChoice(r.choice);
        EXPECT_EQ(recorder.calls, r.want);
        if (r.choice > 7) {
            EXPECT_EQ(value(kDelaySync), 5.0 / 7);  // the short sync keeps its value
        }
        EXPECT_EQ(model->delaySyncChoice(), std::clamp(r.choice, 0, 10));
    }
}

// poll compares the controller's title and values with the cached copies, stores what it found and
// returns whether anything differed. That is why a second call with no change between returns
// false, and why the NaN planted below is replaced by the real value after one redraw.
TEST_F(EditorModelTest, PollRedrawsOnlyWhenSomethingChanged) {
    EXPECT_TRUE(model->poll());  // the cache starts at -1
    EXPECT_EQ(model->shownTitle, controller->presetTitle());
    EXPECT_EQ(model->shownValues[kCutoff], value(kCutoff));
    EXPECT_FALSE(model->poll());

    set(kResonance, 0.25);
    EXPECT_TRUE(model->poll());
    EXPECT_EQ(model->shownValues[kResonance], 0.25);
    EXPECT_FALSE(model->poll());

    // A preset changes the title as well as the values.
    controller->loadPreset(3);
    EXPECT_TRUE(model->poll());
    EXPECT_EQ(model->shownTitle, controller->presetTitle());
    EXPECT_FALSE(model->poll());

    // A cached NaN never equals anything, so it redraws every tick.
    model->shownValues[kGlide] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(model->poll());
    EXPECT_FALSE(model->poll());
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

class EditorUndoTest : public testing_support::EditorFixture {};

// The undo step keeps the values from before the drag, so 0.123456789 comes back exactly and the
// mode switch made by the first move is reverted with it. Redo goes to the last value, 0.35,
// without passing through 0.3.
TEST_F(EditorUndoTest, ADragUndoesAsOneGestureToItsExactStart) {
    set(kAmpMode, 0);
    set(kAmpAttack, 0.123456789);
    model->page = 0;
    model->beginDrag(47, 548);  // ATTACK, which switches the contour to ADSR
    model->dragTo(0.3);
    model->dragTo(0.35);
    model->closeGesture();
    set(kCutoff, 0.9);  // automation meanwhile
    recorder.calls.clear();

    ASSERT_TRUE(controller->undo());
    EXPECT_EQ(value(kAmpAttack), 0.123456789);
    EXPECT_EQ(value(kAmpMode), 0);
    EXPECT_EQ(value(kCutoff), 0.9) << "automation is not the musician's edit";
    using Calls = std::vector<std::string>;
    const auto perform = [](int id, double v) {
        return "perform " + std::to_string(id) + " " + testing_support::EditRecorder::number(v);
    };
    // The host sees the undo as one group with a complete gesture per parameter. The attack is
    // written back without turning the mode to ADSR again, as an edit through applyValue would.
    EXPECT_EQ(recorder.calls, (Calls{"start group", "begin 56", perform(56, 0), "end 56", "begin 53",
                                     perform(53, 0.123456789), "end 53", "finish group"}));
    ASSERT_TRUE(controller->redo());
    EXPECT_EQ(value(kAmpAttack), 0.35);
    EXPECT_EQ(value(kAmpMode), 1);
}

// The delay sync starts at choice 3, so the first undo returns there from 9. Two edits of the same
// parameter in a row stay two steps: the second undo gives 0.1, not the value before both.
TEST_F(EditorUndoTest, EachGestureIsOneStep) {
    model->editOnce(kCutoff, 0.1);
    model->editOnce(kCutoff, 0.2);
    model->setDelaySyncChoice(9);
    EXPECT_EQ(controller->editHistory().undoDepth(), 3u);
    controller->undo();
    EXPECT_EQ(model->delaySyncChoice(), 3);
    controller->undo();
    EXPECT_EQ(value(kCutoff), 0.1);
}

// --- The SEQUENCER page through the model: each gesture is one undo step, one
// pattern message to the processor and one setDirty.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The processor's connection point, counting the pattern messages it is sent.
class PatternPeer : public Steinberg::Vst::IConnectionPoint {
public:
    int messages = 0;
    Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage*) override {
        ++messages;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, IConnectionPoint)
        QUERY_INTERFACE(iid, obj, IConnectionPoint::iid, IConnectionPoint)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The count is fixed because the peer is a member of the test fixture and dies with it,
    // whatever references the controller takes or drops.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};
#pragma GCC diagnostic pop

// Like the editor fixture, but the controller gets a HostApplication, which can create the message
// objects that patterns travel in, and a peer to receive them. Each test starts with the sequencer
// page opened by a press on its button.
class SequencerPageModel : public ::testing::Test {
protected:
    void SetUp() override {
        controller = new Controller;
        ASSERT_EQ(controller->initialize(&host), Steinberg::kResultOk);
        ASSERT_EQ(controller->setComponentHandler(&recorder), Steinberg::kResultOk);
        ASSERT_EQ(controller->connect(&peer), Steinberg::kResultOk);
        model = new EditorModel(*controller);
        ASSERT_TRUE(mouseDown(*model, {{kSeqButton.x + 10, kSeqButton.y + 10}}).redraw);
        ASSERT_TRUE(model->sequencerShown());
    }
    // The model goes first, since its destructor may still close a gesture through the controller.
    // The peer is disconnected before terminate, and release comes last because it gives up the
    // reference from new.
    void TearDown() override {
        delete model;
        controller->disconnect(&peer);
        controller->terminate();
        controller->release();
    }
    // Returns the centre of the cell's rectangle, so a press lands well inside it. A cell that is
    // not in the table yields a default Point instead of a failure, and the checks after the press
    // have to notice.
    static Point at(SeqCell cell, int index = 0) {
        for (const SeqRow& r : seqPageTable)
            if (r.cell == cell && r.index == index) return {r.r.x + r.r.w / 2, r.r.y + r.r.h / 2};
        return {};
    }

    Steinberg::Vst::HostApplication host;
    EditRecorder recorder;
    PatternPeer peer;
    Controller* controller = nullptr;
    EditorModel* model = nullptr;
};

// Each row pairs a gesture on the model with the same change made directly to a copy of the
// pattern. The rows run one after another on the same controller, so the expected pattern is
// worked out from the current one, and the message and dirty counts are compared as differences.
TEST_F(SequencerPageModel, EachGestureIsOneUndoStepOneMessageAndOneSetDirty) {
    struct Row {
        const char* name;
        std::function<void(EditorModel&)> gesture;
        std::function<void(Pattern&)> expect;
    };
    const std::vector<Row> rows{
        {"click a gate", [](EditorModel& m) {
             mouseDown(m, {at(SeqCell::gate, 1)});
             mouseUp(m);
         },
         [](Pattern& p) {
             // One click moves the gate along the cycle note, tie, rest and back to note.
             const StepGate g = p.steps[1].gate;
             p.steps[1].gate = g == StepGate::note ? StepGate::tie : g == StepGate::tie ? StepGate::rest : StepGate::note;
         }},
        {"drag a key up", [](EditorModel& m) {
             // Eight points are one key step, so 24 points from the press give three, with the key
             // held at 12: a key of 10 would end at 12, not 13. The stop at 8 points must not send
             // a message of its own.
             const Point k = at(SeqCell::key, 0);
             mouseDown(m, {k});
             mouseDragged(m, {{k.x, k.y - 8}});
             mouseDragged(m, {{k.x, k.y - 24}});
             mouseUp(m);
         },
         [](Pattern& p) { p.steps[0].key = static_cast<std::int8_t>(std::min(12, p.steps[0].key + 3)); }},
        {"wheel an octave down", [](EditorModel& m) { scrollWheel(m, {at(SeqCell::octave, 2), -1.0}); },
         [](Pattern& p) { p.steps[2].octave = static_cast<std::int8_t>(std::max(-2, p.steps[2].octave - 1)); }},
        {"paint accents along the row", [](EditorModel& m) {
             // The first cell decides what is painted, the opposite of its own accent, and the
             // cells after it take that value rather than toggling. The drag jumps from cell 4 to
             // cell 7 in one event, yet 5 and 6 must be painted too.
             mouseDown(m, {at(SeqCell::accent, 4)});
             mouseDragged(m, {at(SeqCell::accent, 7)});
             mouseUp(m);
         },
         [](Pattern& p) {
             const bool paint = !p.steps[4].accent;
             for (int i = 4; i <= 7; ++i) p.steps[static_cast<std::size_t>(i)].accent = paint;
         }},
        {"REVERSE from the PATTERN menu",
         [](EditorModel& m) { seqCommand(m.seqPage, m, SeqCommand::reverse); },
         [](Pattern& p) { p = reversePattern(p); }},
    };
    std::size_t depth = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Pattern before = controller->pattern(0);
        Pattern want = before;
        r.expect(want);
        // A row whose gesture leaves the pattern as it was could not show that an edit happened,
        // so it stops the test here.
        ASSERT_NE(want, before);
        const int messages = peer.messages, dirty = recorder.dirtyCalls;
        r.gesture(*model);
        EXPECT_EQ(controller->pattern(0), want);
        EXPECT_EQ(peer.messages, messages + 1);
        EXPECT_EQ(recorder.dirtyCalls, dirty + 1);
        EXPECT_EQ(controller->editHistory().undoDepth(), ++depth);
    }
    // Undo walks them back one by one, each a message of its own.
    const int messages = peer.messages;
    // Five gestures take exactly five undos to reach the first factory pattern, which is what slot
    // 0 held at the start. One step more or less per gesture would miss it.
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_TRUE(controller->undo());
    EXPECT_EQ(controller->pattern(0), factoryBank()[0]);
    EXPECT_EQ(peer.messages, messages + static_cast<int>(rows.size()));
    ASSERT_TRUE(controller->redo());
    EXPECT_NE(controller->pattern(0), factoryBank()[0]);
}

// The command and the press on genRun together make one undo step and one message. The mode and
// swing cells edit parameters 85 and 88 instead: they add undo steps and host calls, while the
// message count stays at 1.
TEST_F(SequencerPageModel, TheGeneratorIsOneUndoStepAndTheStripIsParameters) {
    seqCommand(model->seqPage, *model, SeqCommand::generate);
    mouseDown(*model, {at(SeqCell::genRun)});
    mouseUp(*model);
    // The expected pattern is generated again from the same source and settings, so this holds
    // only while generatePattern gives the same result for the same input.
    EXPECT_EQ(controller->pattern(0), generatePattern(factoryBank()[0], model->seqPage.generator));
    EXPECT_EQ(peer.messages, 1);
    EXPECT_EQ(controller->editHistory().undoDepth(), 1u);

    recorder.calls.clear();
    mouseDown(*model, {at(SeqCell::mode)});
    mouseUp(*model);
    const std::string half = EditRecorder::number(0.5);
    EXPECT_EQ(recorder.calls, (Calls{"begin 85", "perform 85 " + half, "end 85"}));
    EXPECT_EQ(controller->editHistory().undoDepth(), 2u);
    // A swing drag: one gesture, one undo step.
    recorder.calls.clear();
    const Point s = at(SeqCell::swing);
    mouseDown(*model, {s});
    mouseDragged(*model, {{s.x, s.y - 20}});
    mouseDragged(*model, {{s.x, s.y - 40}});
    mouseUp(*model);
    // Begin, at least one perform, end: the number of performs is left open, but the two moves
    // must share a single gesture.
    ASSERT_GE(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls.front(), "begin 88");
    EXPECT_EQ(recorder.calls.back(), "end 88");
    EXPECT_EQ(controller->editHistory().undoDepth(), 3u);
    EXPECT_EQ(peer.messages, 1);
    // A tab takes the page away again.
    mouseDown(*model, {{30, 400}});
    EXPECT_EQ(model->page, 0);
}

// Painting changes a working pattern and sends nothing until the gesture closes. closeGesture then
// commits it just as a release would, and a release that arrives late finds no gesture and must
// not send the pattern again.
TEST_F(SequencerPageModel, AGestureCutShortStillEndsAsOneEdit) {
    // A paint whose release never comes (an alert took the pointer, the window hid).
    mouseDown(*model, {at(SeqCell::slide, 0)});
    mouseDragged(*model, {at(SeqCell::slide, 3)});
    EXPECT_EQ(peer.messages, 0);
    model->closeGesture();
    EXPECT_EQ(peer.messages, 1);
    EXPECT_FALSE(model->seqPage.working);
    EXPECT_EQ(controller->editHistory().undoDepth(), 1u);
    mouseUp(*model);
    EXPECT_EQ(peer.messages, 1);
}

// The position parameter counts steps from 1, with 0 for stopped, while lightStep counts from 0
// with -1 for none: position 3 lights step 2. The first poll only fills the cache, so that later
// ones report real changes.
TEST_F(SequencerPageModel, ThePollFollowsTheSequencerAndItsPosition) {
    model->poll();
    EXPECT_FALSE(model->poll());
    controller->setParamNormalized(kSeqPosition, toNormalized(kSeqPosition, 3));
    EXPECT_TRUE(model->poll());
    EXPECT_EQ(model->seqPage.lightStep, 2);
    controller->setParamNormalized(kSeqSwing, 0.5);
    EXPECT_TRUE(model->poll());
    // Played and stopped between two ticks: it lights for one.
    controller->setParamNormalized(kSeqPosition, 0);
    EXPECT_TRUE(model->poll());
    controller->setParamNormalized(kSeqPosition, toNormalized(kSeqPosition, 9));
    controller->setParamNormalized(kSeqPosition, 0);
    // Position 9 was already replaced by 0 when this poll runs, yet step 8 still lights. The next
    // poll puts it out, which is a second redraw, so a note shorter than a tick is not lost.
    EXPECT_TRUE(model->poll());
    EXPECT_EQ(model->seqPage.lightStep, 8);
    EXPECT_TRUE(model->poll());
    EXPECT_EQ(model->seqPage.lightStep, -1);
    // Replacing the pattern in slot 3 involves no gesture and no parameter, so poll has to watch
    // the patterns too; it reports the change once and is then quiet.
    ASSERT_TRUE(controller->setPattern(3, clearPattern()));  // as a restored project would
    EXPECT_TRUE(model->poll());
    EXPECT_FALSE(model->poll());
}

}  // namespace
}  // namespace velk
