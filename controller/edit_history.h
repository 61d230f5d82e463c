#pragma once
// The musician's own edits, for undo and redo: each step is one gesture of the
// editor (a drag, a wheel turn, a choice, a typed value) or one preset load, as the
// values it changed before and after. Host automation never passes through here.
// Plain data with no SDK types; the controller applies the steps.
// User-interface thread only.

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "pattern/pattern.h"
#include "presets/preset_format.h"

namespace velk {

struct ValueChange {
    int id = 0;
    double before = 0;  // normalized
    double after = 0;
};

// One of the sequencer's patterns, whole, before and after.
struct PatternChange {
    int index = 0;
    Pattern before;
    Pattern after;
};

struct EditStep {
    std::vector<ValueChange> changes;  // in the order they were first made
    std::optional<PatternChange> pattern;
    // A preset load also changes which user preset is remembered: before, after.
    std::optional<std::pair<UserPreset, UserPreset>> remembered;

    // Adds a change of `id`, or moves the after value of one already there.
    void note(int id, double before, double after);
    // Adds an edit of pattern `index`, or moves the after of the one already there.
    void notePattern(int index, const Pattern& before, const Pattern& after);
    // Drops the changes that came back to where they started.
    void dropUnchanged();
    bool empty() const { return changes.empty() && !remembered && !pattern; }
};

class EditHistory {
public:
    static constexpr std::size_t kDepth = 100;

    // A new step forgets the steps undone before it; an empty step is no step.
    void record(EditStep step);
    bool canUndo() const { return !done.empty(); }
    bool canRedo() const { return !undone.empty(); }
    // The step to undo (or redo), moved to the other side; nullopt when there is none.
    std::optional<EditStep> undo();
    std::optional<EditStep> redo();
    void clear();
    std::size_t undoDepth() const { return done.size(); }

private:
    std::deque<EditStep> done;    // oldest first
    std::deque<EditStep> undone;  // most recently undone last
};

}  // namespace velk
