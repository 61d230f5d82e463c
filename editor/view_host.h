#pragma once
// What the editor view asks of the plug-in view that embeds it: the host's own
// context menu for a parameter. Portable; the plug-in view of each platform
// answers it. User-interface thread only.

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
};

}  // namespace velk
