#pragma once
// Pointer and wheel handling in logical points, independent of any window system.
// Each handler works on the model (edits, hover, tabs) and tells the view what else
// to do: redraw, or open something only the platform layer can open.

#include "editor/canvas.h"
#include "editor/editor_model.h"

namespace velk {

struct PointerEvent {
    Point p;             // logical point
    int clickCount = 1;  // 2 or more: a double-click
    bool shift = false;
};

struct WheelEvent {
    Point p;
    double deltaY = 0;     // positive raises the value
    bool precise = false;  // pixel amounts (smooth scrolling) rather than wheel lines
    bool shift = false;
};

// What a press asks of the view beyond the model.
enum class ViewRequest {
    none,
    saveDialog,
    loadDialog,
    openFolder,
    stepPrevious,
    stepNext,
    presetMenu,
    choiceMenu,  // for InputOutcome::row
    seqMenu,     // the SEQUENCER page's PATTERN menu
    seqExport,   // the save dialog for the selected pattern's MIDI file
    seqImport,   // the open dialog for a MIDI file into it
};

struct InputOutcome {
    bool redraw = false;
    ViewRequest request = ViewRequest::none;
    int row = -1;
};

InputOutcome mouseMoved(EditorModel& model, Point p);
InputOutcome mouseExited(EditorModel& model);
InputOutcome mouseDown(EditorModel& model, const PointerEvent& e);
InputOutcome mouseDragged(EditorModel& model, const PointerEvent& e);
InputOutcome mouseUp(EditorModel& model);
InputOutcome scrollWheel(EditorModel& model, const WheelEvent& e);

}  // namespace velk
