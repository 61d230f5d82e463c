#pragma once
// The host's context menu for a parameter, with the editor's own items added: what
// Ardour, Bitwig and Reaper offer there (automation, MIDI learn) stays beside
// "Enter value…", "Undo" and the size choice. Through IComponentHandler3 of the
// VST 3 SDK; the host shows the menu and reports a chosen editor item through its
// target, during the popup or later. User-interface thread only.

#include <functional>
#include <memory>

#include "editor/menus.h"
#include "editor/popup_menu.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace velk {

using MenuChoiceSink = std::function<void(const MenuChoice&)>;

// Asks `handler` for the menu of `paramId`, appends `items` and pops it up at view
// pixel (x, y). A chosen item goes to `sink` while it lives (a target the host keeps
// past the view's end reaches nothing). False when the host has no such menu or
// cannot show it.
bool popupHostContextMenu(Steinberg::Vst::IComponentHandler* handler, Steinberg::IPlugView* view, int paramId,
                          int x, int y, const Menu& items, std::weak_ptr<MenuChoiceSink> sink);

}  // namespace velk
