#include "editor/view_dispatch.h"

#include <algorithm>
#include <cmath>

#include "controller/controller.h"
#include "editor/menus.h"

namespace velk {

bool ViewDispatch::handle(const MenuOutcome& outcome) {
    if (outcome.choice) actions.perform(*outcome.choice);
    yieldDragToAlert();
    return outcome.redraw || outcome.choice.has_value();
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
    if (messages.isOpen()) return false;
    if (menu.isOpen()) return handle(menu.wheel(e.p, e.precise ? e.deltaY * 0.1 : e.deltaY));
    return handle(scrollWheel(model, e), e.p);
}

bool ViewDispatch::key(Key k) {
    if (messages.isOpen()) return messages.key(k);
    if (menu.isOpen()) return handle(menu.key(k));
    return false;
}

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

bool ViewDispatch::takeRedraw() {
    const bool r = pendingRedraw;
    pendingRedraw = false;
    return r;
}

void ViewDispatch::paintOverlays(Canvas& canvas) const {
    menu.paint(canvas);
    messages.paint(canvas);
}

int ViewDispatch::scalePercent() const {
    const EditorMemory& kept = model.controller().editorMemory;
    return static_cast<int>(std::lround(std::min(kept.width / kCanvasWidth, kept.height / kCanvasHeight) * 100));
}

void ViewDispatch::shutdown() {
    closeMenu();
    actions.cancelDialog();
}

}  // namespace velk
