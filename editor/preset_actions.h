#pragma once
// The preset bar's operations and the preset file dialogs: which preset the arrows
// step to, what the menu's items load, what a save proposes and writes, and where
// every failure is told (the drawn alert). The platform's part (starting a file
// dialog, opening a folder in the file browser) sits behind PresetServices, so the
// logic runs without a display. User-interface thread only.

#include <string>
#include <vector>

#include "editor/alert.h"
#include "editor/menus.h"
#include "editor/popup_menu.h"
#include "presets/preset_files.h"

namespace velk {

class Controller;
class EditorModel;

inline constexpr const char* kSaveDialogTitle = "Save Orvane preset \u2014 choose a name";
inline constexpr const char* kLoadDialogTitle = "Load Orvane preset";
inline constexpr const char* kFallbackPresetName = "My Acid Preset";

inline constexpr const char* kMidiExportTitle = "Export pattern as MIDI file";
inline constexpr const char* kMidiImportTitle = "Import MIDI file";

struct FileDialogRequest {
    bool save = false;
    std::string title;
    std::string folder;        // where the dialog starts
    std::string proposedName;  // saving only: a file name with the extension
    std::string filterName = "Orvane presets";
    std::string filterPattern = "*.velkpreset";
};

enum class DialogStatus { chosen, cancelled, failed };

struct DialogResult {
    DialogStatus status = DialogStatus::cancelled;
    std::string path;     // chosen: the file's path
    std::string message;  // failed: what to tell the musician
};

class PresetServices {
public:
    virtual ~PresetServices() = default;
    // Starts a dialog and returns at once; its answer arrives later through
    // PresetActions::dialogFinished. False, with a message, when none could start.
    virtual bool startFileDialog(const FileDialogRequest& request, std::string& error) = 0;
    // Closes an open dialog without an answer; its dialogFinished never comes.
    virtual void cancelFileDialog() = 0;
    // Shows the folder in the file browser without waiting for it.
    virtual bool openFolder(const std::string& folder, std::string& error) = 0;
};

// The save dialog's proposal: the remembered user preset's name, else the matching
// factory preset's without its number ("Warehouse Teeth", not "02  Warehouse Teeth"),
// else "My Acid Preset"; "/" and ":" become "-"; the extension follows.
std::string proposedPresetFileName(Controller& controller);

// When the preset folder cannot be shown: named by its absolute path, so that the
// musician can go there by hand, and what to install when there is no opener.
std::string cannotOpenFolderMessage(const std::string& folder, bool noOpener = false);

// The help line's answer to SAVE AS or LOAD while a dialog is open.
inline constexpr const char* kDialogAlreadyOpen = "A file dialog is already open: finish or cancel it first.";

class PresetActions {
public:
    PresetActions(EditorModel& editorModel, PresetServices& platform, Alert& messages)
        : model(editorModel), services(platform), alert(messages) {}

    void reportError(const std::string& message);
    // The user preset folder, created if missing; false when it could not be (reported).
    bool presetFolder(std::string& folder);
    // The folder's preset files; a listing problem is reported, the list kept.
    std::vector<PresetFile> userFiles();
    // Reads, names after the file and applies a preset file; false (reported) when
    // the sound was kept.
    bool loadURL(const std::string& path);

    Menu showPresetMenu();
    void stepPreset(int direction);  // -1 previous, +1 next
    void pickFactory(int index);
    void pickUser(const std::string& path);

    // Does nothing while a dialog is open.
    void fileDialog(bool save);
    // The SEQUENCER page's MIDI files: the selected pattern written to one, or one
    // read into it; a failure is told in the alert.
    void midiDialog(bool save);
    void dialogFinished(const DialogResult& result);
    bool dialogOpen() const { return dialogActive; }
    void cancelDialog();  // for the view's shutdown

    void openPresetFolder();

    // Acts on a chosen item of a choice menu or of the preset menu.
    void perform(const MenuChoice& choice);

private:
    EditorModel& model;
    PresetServices& services;
    Alert& alert;
    void startDialog(const FileDialogRequest& request, bool midi);
    void finishMidi(const std::string& path);

    bool dialogActive = false;
    bool dialogIsSave = false;
    bool dialogIsMidi = false;
};

}  // namespace velk
