#pragma once
// What the editor view does with input, apart from reading it off the window system:
// while the alert shows, input goes to it; while a menu is open, to the menu; else to
// the pointer handlers, whose requests (menus, dialogs, the folder, preset steps) are
// carried out here. The overlays are painted over the panel by paintOverlays. Nothing
// here waits: a menu's choice and a dialog's answer arrive as later calls.
// User-interface thread only.

#include <functional>
#include <string>
#include <utility>

#include "editor/alert.h"
#include "editor/editor_input.h"
#include "editor/keys.h"
#include "editor/popup_menu.h"
#include "editor/preset_actions.h"
#include "editor/value_field.h"
#include "editor/view_host.h"

namespace velk {

class ViewDispatch {
public:
    ViewDispatch(EditorModel& editorModel, PresetServices& services)
        : model(editorModel), actions(editorModel, services, messages) {}

    // Each answers whether the view must be redrawn.
    bool pointerMoved(const PointerEvent& e);  // with no button down
    bool pointerDragged(const PointerEvent& e);
    bool pointerExited();
    bool pointerPressed(const PointerEvent& e);
    bool pointerReleased(const PointerEvent& e);
    bool wheel(const WheelEvent& e);
    bool key(Key k);
    bool keyPress(const KeyPress& k);
    // The right button: the context menu of the control under it, or of the panel.
    bool contextPressed(const PointerEvent& e);

    // Acts on a chosen menu item, the editor's own as well as the preset menu's.
    bool perform(const MenuChoice& choice);
    // The musician's last edit undone (or redone), as one gesture; false when none.
    bool undo();
    bool redo();
    void setViewHost(ViewHost* host) { viewHost = host; }

    // The platform's answers, which arrive later through the run loop.
    void dialogFinished(const DialogResult& result);
    void report(const std::string& message);
    // Whether something changed outside an input call since the last ask (a dialog's
    // answer, a late message); the poll tick asks.
    bool takeRedraw();

    // Over the panel, in logical points, after paintPanel.
    void paintOverlays(Canvas& canvas) const;

    // The view is going: the menu closes, an open dialog is cancelled.
    void shutdown();

    // The size choice of the editor's menu: asks the host, through the plug-in view,
    // for `percent` % of the panel's size in points. False without a plug-in view to
    // ask or when the host declines.
    using ScaleRequest = std::function<bool(int percent)>;
    void setScaleRequest(ScaleRequest request) { scaleRequest = std::move(request); }
    // A copy runs: the host may close the editor while it asks.
    bool requestScale(int percent) {
        const ScaleRequest ask = scaleRequest;
        return ask && ask(percent);
    }
    // The size now, in whole percent of 1040 by 780 points (the nearer axis).
    int scalePercent() const;
    // The window went out of sight or someone else took the pointer: a drag ends
    // and an open menu closes without a choice. Answers whether to redraw.
    bool pointerTaken();
    // Closes an open menu without a choice (the keyboard it was opened with is
    // gone); answers whether one was open.
    bool closeMenu();
    // The same for the value field, which cancels.
    bool closeField();

    bool menuOpen() const { return menu.isOpen(); }
    bool fieldOpen() const { return field.isOpen(); }
    const ValueField& valueField() const { return field; }
    // An overlay that takes the keyboard while it is open.
    bool overlayOpen() const { return menu.isOpen() || messages.isOpen() || field.isOpen(); }
    bool alertOpen() const { return messages.isOpen(); }
    const PopupMenu& popupMenu() const { return menu; }
    const Alert& alert() const { return messages; }
    PresetActions& presetActions() { return actions; }

private:
    bool handle(const InputOutcome& outcome, Point p);
    bool handle(const MenuOutcome& outcome);
    bool handle(const FieldOutcome& outcome);
    void openField(int row);
    // Applies the field's text to its control as one gesture; false (said in the
    // field) when it is no value of the control.
    bool applyField();
    void yieldDragToAlert();

    EditorModel& model;
    ViewHost* viewHost = nullptr;
    ValueField field;
    Alert messages;
    PopupMenu menu;
    PresetActions actions;
    ScaleRequest scaleRequest;
    bool pendingRedraw = false;
    bool choiceMenuOpen = false;  // the open menu is a box's (not the preset menu)
};

}  // namespace velk
