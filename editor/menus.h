#pragma once
// What the editor's pop-up menus contain: the list of every choice box and the
// preset menu with its two submenus. Pure data, built afresh each time a menu opens,
// so the menu holds no state of its own: a choice is acted on from the chosen
// item's action, tag and path alone. User-interface thread only.

#include <string>
#include <vector>

#include "presets/preset_files.h"

namespace velk {

class Controller;
class EditorModel;

enum class MenuAction {
    none,          // separators, submenu holders and the disabled placeholder
    selectChoice,  // tag = parameter id * 100 + item index
    pickFactory,   // tag = factory preset index
    pickUser,      // path = the user preset file
    savePreset,
    loadPreset,
    openPresetFolder,
    enterValue,      // tag = layout row
    resetToDefault,  // tag = layout row
    undo,
    redo,
    viewSize,        // tag = percent of the panel's own size
    seqCommand,      // tag = a SeqCommand of the SEQUENCER page's PATTERN menu
};

struct MenuItem {
    std::string title;  // UTF-8
    MenuAction action = MenuAction::none;
    int tag = 0;
    std::string path;  // the represented file of a user preset item
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::vector<MenuItem> submenu;  // non-empty: this item opens it
};

using Menu = std::vector<MenuItem>;

inline constexpr int kSyncChoiceCount = 11;
inline constexpr const char* kNoUserPresets = "No presets yet \u2014 use SAVE AS\u2026";

// The title of choice c (0..10) of the combined delay sync.
std::string syncChoiceTitle(int c);

// The menu of the box in layout row `row`: every value of its parameter in index
// order, the current one checked. Empty for rows that are not choice boxes (knobs
// and MONO CHECK, which toggles).
Menu choiceMenu(const EditorModel& model, int row);

// Acts on a choice item's tag: one complete gesture (one group for SYNC). Tags
// whose parameter is not 0..84 change nothing.
void selectChoice(EditorModel& model, int tag);

// The SEQUENCER page's PATTERN menu; PASTE only once something was copied.
Menu seqPatternMenu(const EditorModel& model);

// The preset menu for the listed user files (in listing order).
Menu presetMenu(Controller& controller, const std::vector<PresetFile>& userFiles);

inline constexpr const char* kEnterValueTitle = "Enter value\u2026";
inline constexpr const char* kResetTitle = "Reset to default";
inline constexpr const char* kUndoTitle = "Undo";
inline constexpr const char* kRedoTitle = "Redo";
inline constexpr const char* kSizeTitle = "Size";
inline constexpr int kViewSizes[] = {50, 75, 100, 125, 150, 200, 300};

// The editor's own items of a right-click: for a control (layout row 0..78)
// "Enter value…" and "Reset to default" first; then "Undo" and "Redo", enabled
// while there is a step to take; then the size choice, `sizePercent` checked.
// Without a control (row -1) the control's items are left out.
Menu contextMenu(const EditorModel& model, int row, int sizePercent);

}  // namespace velk
