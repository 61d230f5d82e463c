/*
 * Drives the undo history from outside: recorded steps come back newest first through undo and
 * return through redo, until a new step that changes something drops the undone ones. A small
 * helper builds steps with a single parameter change, so the id or value in a returned step tells
 * which one it was. An empty optional marks the end in either direction.
 */
#include "controller/edit_history.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

EditStep step(int id, double before, double after) {
    EditStep s;
    s.note(id, before, after);
    return s;
}

TEST(EditStep, KeepsTheFirstBeforeAndTheLastAfterOfEachParameter) {
    EditStep s;
    s.note(3, 0.2, 0.3);
    s.note(56, 0, 1);
    // The second note for id 3 merges into its first entry: before stays 0.2, after becomes 0.7,
    // and the 0.3 in between is dropped.
    s.note(3, 0.3, 0.7);
    ASSERT_EQ(s.changes.size(), 2u);
    EXPECT_EQ(s.changes[0].id, 3);
    EXPECT_EQ(s.changes[0].before, 0.2);
    EXPECT_EQ(s.changes[0].after, 0.7);
    EXPECT_EQ(s.changes[1].id, 56);
}

TEST(EditHistory, UndoAndRedoWalkTheStepsInOrder) {
    EditHistory h;
    EXPECT_FALSE(h.undo());
    h.record(step(3, 0.1, 0.2));
    h.record(step(4, 0.5, 0.6));
    auto u = h.undo();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->changes[0].id, 4);
    EXPECT_TRUE(h.canRedo());
    auto r = h.redo();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->changes[0].id, 4);
    EXPECT_FALSE(h.redo());
    // The redo put step 4 back on the undo side, so it comes out again ahead of step 3.
    EXPECT_EQ(h.undo()->changes[0].id, 4);
    EXPECT_EQ(h.undo()->changes[0].id, 3);
    EXPECT_FALSE(h.undo());
}

TEST(EditHistory, ANewStepForgetsWhatWasUndone) {
    EditHistory h;
    h.record(step(3, 0.1, 0.2));
    h.undo();
    h.record(step(5, 0.1, 0.2));
    EXPECT_FALSE(h.canRedo());
    EXPECT_EQ(h.undoDepth(), 1u);
}

TEST(EditHistory, AStepThatChangedNothingIsNoStep) {
    EditHistory h;
    h.record(EditStep{});
    h.record(step(3, 0.4, 0.4));  // moved and brought back
    EXPECT_FALSE(h.canUndo());
    h.record(step(3, 0.1, 0.2));
    h.undo();
    h.record(step(3, 0.4, 0.4));
    EXPECT_TRUE(h.canRedo()) << "an empty step leaves the redo side alone";
}

TEST(EditHistory, KeepsTheLastHundredSteps) {
    EditHistory h;
    // Step i runs from i/1000 to (i + 1)/1000, so the before value of a surviving step gives its
    // number.
    for (int i = 0; i < 130; ++i) h.record(step(3, i / 1000.0, (i + 1) / 1000.0));
    EXPECT_EQ(h.undoDepth(), EditHistory::kDepth);
    std::optional<EditStep> last;
    int undone = 0;
    while (auto s = h.undo()) {
        last = s;
        ++undone;
    }
    EXPECT_EQ(undone, 100);
    EXPECT_DOUBLE_EQ(last->changes[0].before, 30 / 1000.0);  // steps 0..29 are gone
}

}  // namespace
}  // namespace velk
