#include "editor/view_dispatch.h"

#include <algorithm>
#include <cmath>

#include "controller/controller.h"
#include "controller/value_text.h"
#include "editor/menus.h"
#include "editor/value_label.h"

namespace velk {

bool ViewDispatch::handle(const MenuOutcome& outcome) {
    if (outcome.choice) perform(*outcome.choice);
    yieldDragToAlert();
    return outcome.redraw || outcome.choice.has_value();
}

bool ViewDispatch::handle(const FieldOutcome& outcome) {
    if (outcome.submit) applyField();
    return outcome.redraw || outcome.submit;
}

bool ViewDispatch::perform(const MenuChoice& choice) {
    const auto rowId = [&](int row) {
        return row >= 0 && row < kControlCount ? static_cast<int>(model.controls[static_cast<std::size_t>(row)].paramId)
                                               : -1;
    };
    switch (choice.action) {
    case MenuAction::enterValue:
        if (rowId(choice.tag) >= 0) openField(choice.tag);
        break;
    case MenuAction::resetToDefault: {
        const int id = rowId(choice.tag);
        if (id < 0) break;
        model.closeGesture();
        if (id == kDelaySync)
            model.setDelaySyncChoice(3);  // "1/8 D", as a double-click resets it
        else
            model.editOnce(id, defaultNormalized(id));
        break;
    }
    case MenuAction::undo: undo(); break;
    case MenuAction::redo: redo(); break;
    case MenuAction::viewSize: requestScale(choice.tag); break;
    case MenuAction::seqCommand:
        if (choice.tag >= 0 && choice.tag < kSeqCommandCount) {
            const SeqOutcome o = seqCommand(model.seqPage, model, static_cast<SeqCommand>(choice.tag));
            if (o.request == SeqRequest::exportMidi) actions.midiDialog(true);
            if (o.request == SeqRequest::importMidi) actions.midiDialog(false);
        }
        break;
    default: actions.perform(choice); break;
    }
    return true;
}

bool ViewDispatch::undo() {
    // The menu and the field would show what the undo takes away.
    model.closeGesture();
    menu.close();
    field.close();
    return model.controller().undo();
}

bool ViewDispatch::redo() {
    model.closeGesture();
    menu.close();
    field.close();
    return model.controller().redo();
}

void ViewDispatch::openField(int row) {
    menu.close();
    model.closeGesture();
    const ControlSpec& c = model.controls[static_cast<std::size_t>(row)];
    const int id = static_cast<int>(c.paramId);
    const std::string text = id == kDelaySync ? model.delaySyncText() : valueText(id, model.value(id));
    // Over the value text: a box shows it in itself, a knob below its body.
    Rect frame = c.kind == kBox ? Rect{c.x, c.y, c.size, c.height}
                                : Rect{c.x - 60.0, c.y + c.size + 8.0, 120, 22};
    frame.x = std::clamp(frame.x, 1.0, kCanvasWidth - frame.w - 1);
    field.open(row, text, frame);
}

bool ViewDispatch::applyField() {
    const int row = field.row();
    if (row < 0 || row >= kControlCount) return false;
    const int id = static_cast<int>(model.controls[static_cast<std::size_t>(row)].paramId);
    const std::string text = field.text();
    if (id == kDelaySync) {
        // The SYNC box's eleven choices span two parameters: its names are read here.
        for (int c = 0; c < kSyncChoiceCount; ++c) {
            // The box shows "3/4" where its menu says "3/4 (3 beats)".
            if (text == syncChoiceTitle(c) || text == (c < 8 ? syncNames[static_cast<std::size_t>(c)]
                                                             : longSyncNames[static_cast<std::size_t>(c - 7)])) {
                field.close();
                model.setDelaySyncChoice(c);
                return true;
            }
        }
    }
    double normalized = 0;
    if (!parseValueText(id, text, normalized)) {
        field.refuse("\"" + text + "\" is not a value of " + soundParams[static_cast<std::size_t>(id)].title + ".");
        return false;
    }
    field.close();
    model.editOnce(id, normalized);
    return true;
}

bool ViewDispatch::contextPressed(const PointerEvent& e) {
    if (messages.isOpen()) return false;
    menu.close();
    field.close();
    const int row = model.hitControl(e.p);
    Menu items = contextMenu(model, row, scalePercent());
    if (row >= 0 && viewHost &&
        viewHost->showHostContextMenu(static_cast<int>(model.controls[static_cast<std::size_t>(row)].paramId), e.p,
                                      items))
        return true;
    choiceMenuOpen = false;
    menu.open(std::move(items), e.p);
    return true;
}

bool ViewDispatch::keyPress(const KeyPress& k) {
    if (messages.isOpen()) return messages.key(k.key);
    // Ctrl+Z and Ctrl+Shift+Z reach the editor only while one of its overlays has
    // the keyboard; the host forwards them otherwise.
    if (isUndoKey(k)) return undo() || true;
    if (isRedoKey(k)) return redo() || true;
    if (field.isOpen()) return handle(field.key(k));
    if (menu.isOpen()) return handle(menu.key(k.key));
    return false;
}

bool ViewDispatch::handle(const InputOutcome& outcome, Point p) {
    switch (outcome.request) {
    case ViewRequest::none: return outcome.redraw;
    case ViewRequest::saveDialog: actions.fileDialog(true); break;
    case ViewRequest::loadDialog: actions.fileDialog(false); break;
    case ViewRequest::openFolder: actions.openPresetFolder(); break;
    case ViewRequest::stepPrevious: actions.stepPreset(-1); break;
    case ViewRequest::stepNext: actions.stepPreset(+1); break;
    case ViewRequest::presetMenu: {
        choiceMenuOpen = false;
        Menu items = actions.showPresetMenu();
        // A listing problem is told first; the menu then waits behind the alert.
        menu.open(std::move(items), p);
        break;
    }
    case ViewRequest::choiceMenu:
        menu.open(choiceMenu(model, outcome.row), p);
        choiceMenuOpen = menu.isOpen();
        break;
    case ViewRequest::seqMenu:
        choiceMenuOpen = false;
        menu.open(seqPatternMenu(model), p);
        break;
    case ViewRequest::seqExport: actions.midiDialog(true); break;
    case ViewRequest::seqImport: actions.midiDialog(false); break;
    }
    yieldDragToAlert();
    // The buttons' requests change the hover highlight or open an overlay: always redraw.
    return true;
}

bool ViewDispatch::pointerMoved(const PointerEvent& e) {
    if (messages.isOpen()) return false;
    if (menu.isOpen()) return menu.pointerMoved(e.p).redraw;
    return handle(mouseMoved(model, e.p), e.p);
}

bool ViewDispatch::pointerDragged(const PointerEvent& e) {
    if (messages.isOpen()) return false;
    if (menu.isOpen()) return menu.pointerMoved(e.p).redraw;
    return handle(mouseDragged(model, e), e.p);
}

bool ViewDispatch::pointerExited() {
    if (messages.isOpen() || menu.isOpen()) return false;
    return handle(mouseExited(model), {});
}

bool ViewDispatch::pointerPressed(const PointerEvent& e) {
    if (messages.isOpen()) {
        // A press beside the OK button does nothing: the alert keeps the panel until read.
        return messages.pointerPressed(e.p);
    }
    // A press outside the field cancels it and does nothing else.
    if (field.isOpen()) return handle(field.pointerPressed(e.p));
    if (menu.isOpen() && choiceMenuOpen && e.clickCount >= 2) {
        // The second press of a double-click on a box: the menu its first press
        // opened gives way, and the box is reset as a double-click on any control is.
        menu.close();
        return handle(mouseDown(model, e), e.p);
    }
    if (menu.isOpen()) return handle(menu.pointerPressed(e.p));
    return handle(mouseDown(model, e), e.p);
}

bool ViewDispatch::pointerReleased(const PointerEvent& e) {
    // The release ends a drag whatever has opened over the panel since its press.
    model.closeGesture();
    if (messages.isOpen()) return false;
    if (menu.isOpen()) return handle(menu.pointerReleased(e.p));
    return handle(mouseUp(model), e.p);
}

bool ViewDispatch::wheel(const WheelEvent& e) {
    if (messages.isOpen() || field.isOpen()) return false;
    if (menu.isOpen()) return handle(menu.wheel(e.p, e.precise ? e.deltaY * 0.1 : e.deltaY));
    return handle(scrollWheel(model, e), e.p);
}

bool ViewDispatch::key(Key k) { return keyPress(KeyPress{k, {}, false, false}); }

void ViewDispatch::dialogFinished(const DialogResult& result) {
    actions.dialogFinished(result);
    yieldDragToAlert();
    pendingRedraw = true;
}

void ViewDispatch::report(const std::string& message) {
    messages.show(message);
    yieldDragToAlert();
    pendingRedraw = true;
}

void ViewDispatch::yieldDragToAlert() {
    // The alert takes the pointer's input from here on, so the drag's release would
    // never reach the gesture: the host must not be left inside it.
    if (messages.isOpen()) model.closeGesture();
}

bool ViewDispatch::pointerTaken() {
    model.closeGesture();
    return closeMenu();
}

bool ViewDispatch::closeMenu() {
    if (!menu.isOpen()) return false;
    menu.close();
    choiceMenuOpen = false;
    return true;
}

bool ViewDispatch::closeField() {
    if (!field.isOpen()) return false;
    field.close();
    return true;
}

bool ViewDispatch::takeRedraw() {
    const bool r = pendingRedraw;
    pendingRedraw = false;
    return r;
}

void ViewDispatch::paintOverlays(Canvas& canvas) const {
    // A value label would only stand between the musician and an open overlay.
    if (!overlayOpen())
        paintValueLabel(canvas, model);
    field.paint(canvas);
    menu.paint(canvas);
    messages.paint(canvas);
}

int ViewDispatch::scalePercent() const {
    const EditorMemory& kept = model.controller().editorMemory;
    return static_cast<int>(std::lround(std::min(kept.width / kCanvasWidth, kept.height / kCanvasHeight) * 100));
}

void ViewDispatch::shutdown() {
    closeMenu();
    field.close();
    actions.cancelDialog();
}

}  // namespace velk
