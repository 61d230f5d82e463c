/*
 * Collects a gesture's changes into one step and keeps steps on two stacks, done and undone. Undo
 * and redo move the newest step across and hand out a copy for the caller to apply.
 */
#include "controller/edit_history.h"

#include <algorithm>

namespace velk {

void EditStep::note(int id, double before, double after) {
    // The first before value stays: 0.2 to 0.3, then 0.3 to 0.5, ends as 0.2 to 0.5.
    for (ValueChange& c : changes) {
        if (c.id == id) {
            c.after = after;
            return;
        }
    }
    changes.push_back({id, before, after});
}

void EditStep::notePattern(int index, const Pattern& before, const Pattern& after) {
    // A step edits one pattern: the page's gestures never reach two.
    if (pattern && pattern->index == index)
        pattern->after = after;
    else
        pattern = PatternChange{index, before, after};
}

void EditStep::dropUnchanged() {
    if (pattern && pattern->before == pattern->after) pattern.reset();
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const ValueChange& c) { return c.before == c.after; }),
                  changes.end());
}

void EditHistory::record(EditStep step) {
    // Dropping comes before undone is cleared, so a drag that ends where it began keeps redo
    // available.
    step.dropUnchanged();
    if (step.empty())
        return;
    undone.clear();
    done.push_back(std::move(step));
    while (done.size() > kDepth) done.pop_front();
}

namespace {

// The newest step of one side, moved to the other.
std::optional<EditStep> moveNewest(std::deque<EditStep>& from, std::deque<EditStep>& to) {
    if (from.empty())
        return std::nullopt;
    // The step is moved first, then its emptied slot is popped.
    to.push_back(std::move(from.back()));
    from.pop_back();
    return to.back();
}

}  // namespace

std::optional<EditStep> EditHistory::undo() { return moveNewest(done, undone); }

std::optional<EditStep> EditHistory::redo() { return moveNewest(undone, done); }

void EditHistory::clear() {
    done.clear();
    undone.clear();
}

}  // namespace velk
