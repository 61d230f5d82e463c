/*
 * Builds the editor's pop-up menus as plain item lists and turns one kind of pick, an item of a
 * choice box, back into a model edit. The builders read the model or the controller at the moment
 * of the call, so check marks and enabled states show that moment, and what a later pick needs
 * travels in the item's action, tag and path. choiceMenu and selectChoice share the tag format
 * parameter id * 100 + index, so they must change together.
 */
#include "editor/menus.h"

#include <algorithm>
#include <cmath>

#include "controller/controller.h"
#include "controller/value_text.h"
#include "editor/editor_model.h"
#include "frame/params.h"
#include "presets/factory_presets.h"

namespace velk {
namespace {

constexpr int kSyncBoxParam = kDelaySync;
constexpr int kMonoCheckParam = 65;

MenuItem item(std::string title, MenuAction action, int tag, bool checked = false) {
    MenuItem m;
    m.title = std::move(title);
    m.action = action;
    m.tag = tag;
    m.checked = checked;
    return m;
}

MenuItem submenu(std::string title, Menu items) {
    MenuItem m;
    m.title = std::move(title);
    m.submenu = std::move(items);
    return m;
}

}  // namespace

// Joins two name tables into one list: choices 0 to 7 come from syncNames, 8 to 10 from entries 1
// to 3 of longSyncNames, as c - 7 passes over entry 0. Choice 9 thus reads entry 2 and gets the
// beat count added. A choice outside the list is clamped, so -1 gives the title of choice 0.
std::string syncChoiceTitle(int c) {
    c = std::clamp(c, 0, kSyncChoiceCount - 1);
    if (c < 8) return syncNames[static_cast<std::size_t>(c)];
    std::string title = longSyncNames[static_cast<std::size_t>(c - 7)];
    // "3/4" is the one long sync that is not a power of two of a beat.
    if (c == 9) title += " (3 beats)";
    return title;
}

Menu choiceMenu(const EditorModel& model, int row) {
    Menu menu;
    if (row < 0 || row >= kControlCount) return menu;
    const ControlSpec& control = model.controls[static_cast<std::size_t>(row)];
    const int id = static_cast<int>(control.paramId);
    if (control.kind != kBox || id == kMonoCheckParam || id >= kParamCount) return menu;

    // SYNC lists the model's combined choices instead of its own parameter's steps; selectChoice
    // hands the same combined index to setDelaySyncChoice.
    if (id == kSyncBoxParam) {
        const int current = model.delaySyncChoice();
        for (int c = 0; c < kSyncChoiceCount; ++c)
            menu.push_back(item(syncChoiceTitle(c), MenuAction::selectChoice, id * 100 + c, c == current));
        return menu;
    }
    // A stepCount of n gives n + 1 items. An index must stay below 100, or it would spill into the
    // id part of the tag: id 84 with index 2 makes 8402.
    const int steps = soundParams[static_cast<std::size_t>(id)].stepCount;
    const int current = static_cast<int>(toPlain(id, model.value(id)));
    for (int i = 0; i <= steps; ++i)
        menu.push_back(item(valueText(id, toNormalized(id, i)), MenuAction::selectChoice, id * 100 + i,
                            i == current));
    return menu;
}

void selectChoice(EditorModel& model, int tag) {
    // Truncating division, as the tag was made: id * 100 + index.
    const int id = tag / 100;
    const int index = tag % 100;
    if (id < 0 || id >= kParamCount) return;
    if (id == kSyncBoxParam) {
        model.setDelaySyncChoice(index);
        return;
    }
    const ParamSpec& param = soundParams[static_cast<std::size_t>(id)];
    // An index beyond the parameter's range is pulled to the nearer end before the edit.
    const double plain = std::clamp(static_cast<double>(index), param.minPlain, param.maxPlain);
    model.editOnce(id, toNormalized(id, plain));
}

Menu contextMenu(const EditorModel& model, int row, int sizePercent) {
    Menu menu;
    MenuItem separator;
    separator.separator = true;
    separator.enabled = false;
    if (row >= 0 && row < kControlCount) {
        menu.push_back(item(kEnterValueTitle, MenuAction::enterValue, row));
        menu.push_back(item(kResetTitle, MenuAction::resetToDefault, row));
        menu.push_back(separator);
    }
    EditHistory& history = model.controller().editHistory();
    MenuItem undo = item(kUndoTitle, MenuAction::undo, 0);
    undo.enabled = history.canUndo();
    MenuItem redo = item(kRedoTitle, MenuAction::redo, 0);
    redo.enabled = history.canRedo();
    menu.push_back(std::move(undo));
    menu.push_back(std::move(redo));
    menu.push_back(separator);
    Menu sizes;
    // A sizePercent that is not in kViewSizes, such as 110, leaves every size unchecked.
    for (int percent : kViewSizes)
        sizes.push_back(item(std::to_string(percent) + " %", MenuAction::viewSize, percent, percent == sizePercent));
    menu.push_back(submenu(kSizeTitle, std::move(sizes)));
    return menu;
}

Menu presetMenu(Controller& controller, const std::vector<PresetFile>& userFiles) {
    const std::string& remembered = controller.rememberedUserPreset().name;
    // A remembered user preset wins over the factory index: -1 equals no loop index, so no factory
    // item is checked.
    const int factoryIndex = remembered.empty() ? controller.presetIndex() : -1;

    Menu factory;
    const auto& table = presets();
    for (int i = 0; i < kFactoryPresetCount; ++i)
        factory.push_back(item(table[static_cast<std::size_t>(i)].name, MenuAction::pickFactory, i, i == factoryIndex));

    Menu user;
    for (const PresetFile& file : userFiles) {
        MenuItem m = item(file.name, MenuAction::pickUser, 0, !remembered.empty() && file.name == remembered);
        m.path = file.path;
        user.push_back(std::move(m));
    }
    // An item opens a submenu only while its list is non-empty, so the disabled placeholder keeps
    // USER PRESETS a submenu when no file was found.
    if (user.empty()) {
        MenuItem placeholder = item(kNoUserPresets, MenuAction::none, 0);
        placeholder.enabled = false;
        user.push_back(std::move(placeholder));
    }

    Menu menu;
    menu.push_back(submenu("FACTORY PRESETS", std::move(factory)));
    menu.push_back(submenu("USER PRESETS", std::move(user)));
    MenuItem separator;
    separator.separator = true;
    separator.enabled = false;
    menu.push_back(std::move(separator));
    menu.push_back(item("Save as\u2026", MenuAction::savePreset, 0));
    menu.push_back(item("Load file\u2026", MenuAction::loadPreset, 0));
    menu.push_back(item("Open user preset folder", MenuAction::openPresetFolder, 0));
    return menu;
}

Menu seqPatternMenu(const EditorModel& model) {
    Menu items;
    for (int c = 0; c < kSeqCommandCount; ++c) {
        // Items follow the numeric order of SeqCommand, so reordering that enum also moves the
        // items and the separators.
        const auto command = static_cast<SeqCommand>(c);
        // Editing commands, the generator, then the files.
        if (command == SeqCommand::generate || command == SeqCommand::exportMidi) {
            MenuItem line;
            line.separator = true;
            items.push_back(line);
        }
        MenuItem item;
        item.title = seqCommandTitle(command);
        item.action = MenuAction::seqCommand;
        item.tag = c;
        item.enabled = command != SeqCommand::paste || model.seqPage.clipboard.has_value();
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace velk
