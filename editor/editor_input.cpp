/*
 * Turns pointer and wheel events into edits on the model and answers with what the view must do
 * next. A press is tested against the file buttons, the preset area, the SEQUENCER button and
 * page, the tabs and then the controls, and the first match ends the search. A press on a knob
 * opens a drag in the model, later moves feed it and the release closes it; gestures begun on the
 * sequencer page go to that page's own functions instead. The handlers keep nothing between calls,
 * since the gesture state lives in the model.
 */
#include "editor/editor_input.h"

#include "controller/controller.h"
#include "frame/params.h"

namespace velk {

namespace {


constexpr double kDragPerPoint = 0.004;       // 250 points cover the range
constexpr double kFineDragPerPoint = 0.0005;  // 2000 points with Shift
constexpr double kWheelStep = 0.015;          // per line of a continuous knob
constexpr double kFineWheelStep = 0.001;
constexpr double kPixelsPerLine = 0.1;        // a precise delta of 10 pixels is one line

// Both ends count as inside, and a NaN coordinate is outside.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

InputOutcome redraw() { return {true, ViewRequest::none, -1}; }

bool inRect(const Rect& r, Point p) { return within(p.x, r.x, r.x + r.w) && within(p.y, r.y, r.y + r.h); }

// Carries the page's redraw flag over unchanged and translates its request; the page's requests
// need no row, hence -1.
InputOutcome fromPage(const SeqOutcome& o) {
    switch (o.request) {
        case SeqRequest::patternMenu: return {o.redraw, ViewRequest::seqMenu, -1};
        case SeqRequest::exportMidi: return {o.redraw, ViewRequest::seqExport, -1};
        case SeqRequest::importMidi: return {o.redraw, ViewRequest::seqImport, -1};
        case SeqRequest::none: break;
    }
    return {o.redraw, ViewRequest::none, -1};
}
InputOutcome request(ViewRequest r, bool redrawToo = false, int row = -1) { return {redrawToo, r, row}; }

int stepCount(int id) { return soundParams[static_cast<std::size_t>(id)].stepCount; }

}  // namespace

InputOutcome mouseMoved(EditorModel& model, Point p) {
    const int row = model.hitControl(p);
    const int bar = EditorModel::hitBar(p);
    const int seqRow = model.sequencerShown() ? hitSeqRow(model.seqPage, p) : -1;
    // Compared before the new hover values are stored below; afterwards the difference would be
    // gone and the notice would stay.
    if (row != model.hoverRow || bar != model.hoverBar || seqRow != model.seqPage.hoverRow)
        model.helpNotice.clear();
    model.seqPage.hoverRow = seqRow;
    model.seqButtonHovered = inRect(kSeqButton, p);
    model.hoverTo(row);
    model.hoverBar = bar;
    return redraw();
}

InputOutcome mouseExited(EditorModel& model) {
    // The hover ring stays on a knob that is being dragged outside the view.
    if (model.gestureRow >= 0)
        return {};
    model.hoverTo(-1);
    model.hoverBar = kBarNone;
    model.seqPage.hoverRow = -1;
    model.seqButtonHovered = false;
    return redraw();
}

InputOutcome mouseDown(EditorModel& model, const PointerEvent& e) {
    const double x = e.p.x;
    const double y = e.p.y;

    if (within(y, 74, 95)) {
        if (within(x, 620, 724))
            return request(ViewRequest::saveDialog);
        if (within(x, 734, 798))
            return request(ViewRequest::loadDialog);
        if (within(x, 809, 879))
            return request(ViewRequest::openFolder);
    }

    if (within(x, 478, 879) && within(y, 26, 69)) {
        // The right end of the preset area holds the two step buttons: x = 830 asks for the
        // previous preset, 846 and beyond for the next, and anything left of 814 opens the menu.
        if (x >= 814)
            return request(x < 846 ? ViewRequest::stepPrevious : ViewRequest::stepNext, true);
        return request(ViewRequest::presetMenu, true);
    }

    if (inRect(kSeqButton, e.p)) {
        // An open gesture ends before the page changes. The choice also goes into editorMemory,
        // from which the next EditorModel picks its first page.
        model.closeGesture();
        model.page = kSequencerPage;
        model.controller().editorMemory.sequencer = true;
        model.hoverTo(-1);
        return redraw();
    }
    // A press in the page's area ends here whatever the page makes of it, so the tabs and controls
    // below are not tested.
    if (model.sequencerShown() && inRect(kSeqPageArea, e.p))
        return fromPage(seqMouseDown(model.seqPage, model, {e.p, e.clickCount, e.shift}));

    if (within(y, 386, 421)) {
        const int tab = EditorModel::hitTab(e.p);
        if (tab >= 0) {
            model.closeGesture();
            model.page = tab;
            model.controller().editorMemory.tab = tab;
            model.controller().editorMemory.sequencer = false;
            model.hoverTo(-1);
            return redraw();
        }
    }

    const int row = model.hitControl(e.p);
    if (row < 0)
        return {};
    const ControlSpec& control = model.controls[static_cast<std::size_t>(row)];
    const int id = static_cast<int>(control.paramId);

    if (e.clickCount >= 2) {
        model.closeGesture();
        // This box stands for two parameters, so its reset goes through the combined choice rather
        // than one parameter's default.
        if (id == kDelaySync)
            model.setDelaySyncChoice(3);  // "1/8 D", long sync off
        else
            model.editOnce(id, defaultNormalized(id));
        return redraw();
    }
    if (control.kind == kKnob) {
        // The host hears of the drag only once it moves the value.
        model.beginDrag(row, y);
        return {};
    }
    if (id == kMonoCheck) {
        model.editOnce(id, model.value(id) < 0.5 ? 1.0 : 0.0);
        return redraw();
    }
    // What remains is a box with a list; the row tells the view which control the menu is for.
    return request(ViewRequest::choiceMenu, false, row);
}

InputOutcome mouseDragged(EditorModel& model, const PointerEvent& e) {
    if (model.seqPage.pressRow >= 0)
        return fromPage(seqMouseDragged(model.seqPage, model, {e.p, e.clickCount, e.shift}));
    if (model.gestureRow < 0 || model.gestureRow >= kControlCount)
        return {};
    // Always from the press, so travel past an end is undone by moving back and
    // Shift re-scales the whole travel.
    const double perPoint = e.shift ? kFineDragPerPoint : kDragPerPoint;
    // From a start of 0.5, 50 points upward give 0.5 + 50 * 0.004 = 0.7, and with Shift 0.525. The
    // model clamps a target beyond 0..1.
    const double target = model.dragStartValue + (model.dragStartY - e.p.y) * perPoint;
    model.dragTo(target);
    return redraw();
}

InputOutcome mouseUp(EditorModel& model) {
    // The page's gesture is finished by the page, which may still be working without a pressed
    // row.
    if (model.seqPage.pressRow >= 0 || model.seqPage.working)
        return fromPage(seqMouseUp(model.seqPage, model));
    // No redraw: the poll sees the released value if anything changed.
    model.closeGesture();
    return {};
}

InputOutcome scrollWheel(EditorModel& model, const WheelEvent& e) {
    double d = e.precise ? e.deltaY * kPixelsPerLine : e.deltaY;
    // The second test catches NaN, which has no direction.
    if (d == 0 || d != d)
        return {};
    // The page receives the direction alone, not the amount.
    if (model.sequencerShown() && inRect(kSeqPageArea, e.p))
        return fromPage(seqWheel(model.seqPage, model, e.p, d > 0 ? 1 : -1, e.shift));
    const int row = model.hitControl(e.p);
    if (row < 0)
        return {};
    const int id = static_cast<int>(model.controls[static_cast<std::size_t>(row)].paramId);
    // The wheel may turn a control the pointer came to without a move event.
    model.hoverTo(row);
    // Set after hoverTo, which clears wheelRow on a change of row; with it set, the value label
    // shows without waiting for the pointer to rest.
    model.wheelRow = row;

    if (id == kDelaySync) {
        model.setDelaySyncChoice(model.delaySyncChoice() + (d > 0 ? 1 : -1));
        return redraw();
    }
    double step;
    const int steps = stepCount(id);
    if (steps != 0) {
        // A stepped control moves one whole step per event however large the delta: with 4 steps,
        // 0.25 up or down.
        step = 1.0 / steps;
        d = d > 0 ? 1 : -1;
    } else {
        step = e.shift ? kFineWheelStep : kWheelStep;
    }
    model.editOnce(id, model.value(id) + step * d);
    return redraw();
}

}  // namespace velk
