#include "controller/edit_history.h"

#include <algorithm>

namespace velk {

void EditStep::note(int id, double before, double after) {
    for (ValueChange& c : changes) {
        if (c.id == id) {
            c.after = after;
            return;
        }
    }
    changes.push_back({id, before, after});
}

void EditStep::dropUnchanged() {
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const ValueChange& c) { return c.before == c.after; }),
                  changes.end());
}

void EditHistory::record(EditStep step) {
    step.dropUnchanged();
    if (step.empty())
        return;
    undone.clear();
    done.push_back(std::move(step));
    while (done.size() > kDepth) done.pop_front();
}

std::optional<EditStep> EditHistory::undo() {
    if (done.empty())
        return std::nullopt;
    EditStep step = std::move(done.back());
    done.pop_back();
    undone.push_back(step);
    return step;
}

std::optional<EditStep> EditHistory::redo() {
    if (undone.empty())
        return std::nullopt;
    EditStep step = std::move(undone.back());
    undone.pop_back();
    done.push_back(step);
    return step;
}

void EditHistory::clear() {
    done.clear();
    undone.clear();
}

}  // namespace velk
