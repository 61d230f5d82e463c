#pragma once
// What the editor view asks of the plug-in view that embeds it: the host's own
// context menu for a parameter, and the size of the window. Portable; the plug-in
// view of each platform answers it. User-interface thread only.

#include "editor/canvas.h"
#include "editor/menus.h"

namespace velk {

class ViewHost {
public:
    virtual ~ViewHost() = default;
    // Shows the host's context menu for parameter `paramId` with `editorItems`
    // added, at the logical point `at`. False when the host offers no context menu;
    // the editor then shows its own. A chosen editor item comes back through
    // ViewDispatch::perform, during this call or later.
    virtual bool showHostContextMenu(int paramId, Point at, const Menu& editorItems) = 0;
    // The size the panel was last asked for, in percent of 1040 by 780.
    virtual int sizePercent() const = 0;
    // Asks the host for the panel at `percent` (times the host's content scale).
    virtual void requestSizePercent(int percent) = 0;
};

}  // namespace velk
