/*
 * Carries out the editor's preset and MIDI file commands. A menu choice enters through perform and
 * either acts at once or starts a file dialog, whose answer arrives later in dialogFinished.
 * Between the two, dialogActive, dialogIsSave and dialogIsMidi remember what the answer is for, so
 * one dialog can be pending at a time. Sounds are read from and loaded into the model's
 * controller, which also remembers the user preset that stepping and the proposed file name start
 * from. File and folder failures are shown through reportError.
 */
#include "editor/preset_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "controller/controller.h"
#include "editor/editor_model.h"
#include "pattern/midi_file.h"
#include "presets/factory_presets.h"
#include "presets/preset_folder.h"

namespace velk {
namespace {

constexpr const char* kExtension = ".velkpreset";
constexpr const char* kMidiExtension = ".mid";
// The default tempo, until a host reports its own.
constexpr double kExportBpm = 130.0;

// The whole of a file written beside it first and renamed over it, so that a failed
// write never leaves half a file under the chosen name.
bool writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    // In the same folder, so that the rename stays within one file system and replaces the target
    // in one step.
    const std::string temp = path + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "Cannot save in this folder. Choose a writable location.";
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal may interrupt write before it takes a byte, and a call may take only some of
        // them; neither is a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A late write error may show only at close, so its result counts. The rename is tried only
    // after a full write and a good close; until then an existing file at `path` is untouched.
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        error = "Cannot write the MIDI file. Choose another location.";
        return false;
    }
    return true;
}

// A regular file of at most the reader's limit.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // fstat looks at the open descriptor, so the type and size belong to the very file that is
    // read.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        error = "Cannot open this MIDI file.";
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxMidiFileBytes) {
        ::close(fd);
        error = "The MIDI file is too large.";
        return false;
    }
    bytes.assign(static_cast<std::size_t>(info.st_size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // If the file became shorter after fstat, this drops the zeros that assign put at the end.
    bytes.resize(done);
    return true;
}

// Cuts only the last extension: "Night.v2.velkpreset" gives "Night.v2". An exception becomes an
// empty name.
std::string fileStem(const std::string& path) {
    try {
        return std::filesystem::path(path).stem().string();
    } catch (...) {
        return {};
    }
}

// No dot in the file name, as in "Night Bass" (a leading dot names a hidden file).
bool hasExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot must come after the first character of the name: "/a.b/Bass" and ".bass" have no
    // extension, while "Bass v1.2" counts as having one.
    const std::size_t dot = path.find_last_of('.');
    return dot != std::string::npos && dot > nameStart;
}

// "02  Warehouse Teeth" is shown numbered in the menu; a file is named by the sound.
std::string withoutNumber(std::string_view name) {
    std::size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    std::size_t text = i;
    while (text < name.size() && name[text] == ' ') ++text;
    // "Bass", "3rd Wave" and "12 " stay whole: no digits, no space after them, or nothing left.
    // "02  Warehouse Teeth" has i = 2 and text = 4 and becomes "Warehouse Teeth".
    if (i == 0 || text == i || text == name.size()) return std::string(name);
    return std::string(name.substr(text));
}

}  // namespace

std::string cannotOpenFolderMessage(const std::string& folder, bool noOpener) {
    return "Cannot open the preset folder " + folder + "." + (noOpener ? " Install xdg-utils." : "");
}

// Prefers the remembered user preset's name, then the current factory preset's without its number,
// then the fallback. A '/' has to go because it would split the name into folders: "Kick/Snare"
// becomes "Kick-Snare".
std::string proposedPresetFileName(Controller& controller) {
    std::string base = controller.rememberedUserPreset().name;
    if (base.empty()) {
        const int index = controller.presetIndex();
        base = index >= 0 ? withoutNumber(presets()[static_cast<std::size_t>(index)].name) : kFallbackPresetName;
    }
    std::replace(base.begin(), base.end(), '/', '-');
    std::replace(base.begin(), base.end(), ':', '-');
    return base + kExtension;
}

void PresetActions::reportError(const std::string& message) { alert.show(message); }

bool PresetActions::presetFolder(std::string& folder) {
    std::string error;
    if (userPresetFolder(folder, error)) return true;
    reportError(error);
    return false;
}

// A listing error is reported, yet whatever was listed is still returned. Without a folder the
// list is empty.
std::vector<PresetFile> PresetActions::userFiles() {
    std::string folder;
    if (!presetFolder(folder)) return {};
    std::string error;
    std::vector<PresetFile> files = listPresetFiles(folder, error);
    if (!error.empty()) reportError(error);
    return files;
}

// Takes a plain file path. The file is read into a candidate, so one that cannot be read never
// reaches the controller.
bool PresetActions::loadURL(const std::string& path) {
    if (path.empty()) return false;
    UserPreset candidate;
    std::string error;
    if (!readPresetFile(path, candidate, error)) {
        reportError(error);
        return false;
    }
    // A preset is named after its file, whatever name it stores.
    candidate.name = fileStem(path);
    if (!model.controller().loadUserPreset(candidate)) {
        reportError("Invalid preset. The current sound was kept.");
        return false;
    }
    return true;
}

Menu PresetActions::showPresetMenu() {
    const std::vector<PresetFile> files = userFiles();
    return presetMenu(model.controller(), files);
}

// Treats the factory presets followed by the user files as one ring, listing the folder anew on
// each step. If the remembered user preset is no longer listed, or no preset is current, the step
// goes to factory preset 0 whatever the direction.
void PresetActions::stepPreset(int direction) {
    Controller& controller = model.controller();
    const std::vector<PresetFile> files = userFiles();
    const int n = static_cast<int>(files.size());
    int p = 0;
    const std::string& remembered = controller.rememberedUserPreset().name;
    if (!remembered.empty()) {
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const PresetFile& f) { return f.name == remembered; });
        if (found == files.end()) {
            controller.loadPreset(0);
            return;
        }
        p = kFactoryPresetCount + static_cast<int>(found - files.begin());
    } else {
        p = controller.presetIndex();
        if (p < 0) {
            controller.loadPreset(0);
            return;
        }
    }
    const int total = kFactoryPresetCount + n;
    // The remainder of a negative number is negative in C++, hence the added total and second %.
    // With 30 factory presets and 2 files, say, -1 from 0 gives (-1 + 32) % 32 = 31, the second
    // file, and +1 from 31 gives 0.
    const int q = ((p + direction) % total + total) % total;
    if (q < kFactoryPresetCount)
        controller.loadPreset(q);
    else
        loadURL(files[static_cast<std::size_t>(q - kFactoryPresetCount)].path);
}

void PresetActions::pickFactory(int index) { model.controller().loadPreset(index); }

void PresetActions::pickUser(const std::string& path) { loadURL(path); }

void PresetActions::fileDialog(bool save) {
    if (dialogActive) {
        model.helpNotice = kDialogAlreadyOpen;
        return;
    }
    FileDialogRequest request;
    if (!presetFolder(request.folder)) return;
    request.save = save;
    request.title = save ? kSaveDialogTitle : kLoadDialogTitle;
    if (save) request.proposedName = proposedPresetFileName(model.controller());
    startDialog(request, false);
}

// The flags are set only once the service has accepted the request, so a failed start leaves no
// dialog pending. The answer must come after startFileDialog returns, as dialogFinished drops a
// result while dialogActive is false.
void PresetActions::startDialog(const FileDialogRequest& request, bool midi) {
    std::string error;
    if (!services.startFileDialog(request, error)) {
        reportError(error);
        return;
    }
    dialogActive = true;
    dialogIsSave = request.save;
    dialogIsMidi = midi;
}

void PresetActions::midiDialog(bool save) {
    if (dialogActive) {
        model.helpNotice = kDialogAlreadyOpen;
        return;
    }
    FileDialogRequest request;
    // An unset or relative HOME falls back to the preset folder.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        request.folder = home;
    } else if (!presetFolder(request.folder)) {
        return;
    }
    request.save = save;
    request.title = save ? kMidiExportTitle : kMidiImportTitle;
    // Asked now so that a host that answers later has answered by the time a file is chosen.
    if (save) model.controller().askHostTempo();
    // The selection counts from 0 and the file names from 1, so pattern 0 proposes "Pattern
    // 1.mid".
    if (save) request.proposedName = "Pattern " + std::to_string(model.seqPage.selected + 1) + kMidiExtension;
    request.filterName = "MIDI files";
    request.filterPattern = "*.mid";
    startDialog(request, true);
}

void PresetActions::finishMidi(const std::string& chosen) {
    std::string error;
    if (!dialogIsSave) {
        std::vector<std::uint8_t> bytes;
        // An empty error here means that the file was read but the import refused it, so the text
        // comes from the page's notice.
        if (!readWholeFile(chosen, bytes, error) || !seqImportMidi(model.seqPage, model, bytes))
            reportError(error.empty() ? model.seqPage.notice : error);
        return;
    }
    std::string path = chosen;
    if (!hasExtension(path)) path += kMidiExtension;
    Controller& controller = model.controller();
    controller.askHostTempo();
    const double bpm = controller.hostTempo().value_or(kExportBpm);
    if (!writeWholeFile(path, seqExportMidi(model.seqPage, model, bpm), error)) reportError(error);
}

// A result that arrives after cancelDialog finds dialogActive false and is dropped. The flag is
// cleared before anything can fail, so another dialog can start whatever the outcome.
void PresetActions::dialogFinished(const DialogResult& result) {
    if (!dialogActive) return;
    dialogActive = false;
    const bool midi = dialogIsMidi;
    dialogIsMidi = false;
    model.helpNotice.clear();
    if (result.status == DialogStatus::failed) {
        reportError(result.message);
        return;
    }
    if (result.status != DialogStatus::chosen || result.path.empty()) return;
    if (midi) {
        finishMidi(result.path);
        return;
    }
    if (!dialogIsSave) {
        loadURL(result.path);
        return;
    }
    std::string path = result.path;
    if (!hasExtension(path)) {
        // A save panel that allows one file type adds it to a bare name; the Linux
        // dialogs do not. Their overwrite question never saw the longer name, so an
        // existing file of that name is not replaced behind the musician's back.
        path += kExtension;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as an existing file. So
        // does a path whose status cannot be read, since its type is then `none` and not
        // `not_found`.
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
            reportError("A preset named \"" + fileStem(path) + "\" already exists. Choose its file to replace it.");
            return;
        }
    }
    // A dot typed in the name keeps the extension from being added above, so such a name has to
    // pass this test as it stands.
    if (!presetExtension(path)) {
        reportError("Please use the .velkpreset extension.");
        return;
    }
    UserPreset preset;
    preset.name = fileStem(path);
    // Read when the answer arrives, so changes made while the dialog was open are saved too.
    preset.sound = model.controller().soundValues();
    std::string error;
    if (!writePresetFile(path, preset, error)) {
        reportError(error);
        return;
    }
    // Done only after the file is written, so a failed save leaves the remembered preset as it
    // was.
    model.controller().rememberUserPreset(preset);
}

// The save and MIDI flags may keep their old values, because startDialog sets both before they are
// read again.
void PresetActions::cancelDialog() {
    if (!dialogActive) return;
    services.cancelFileDialog();
    dialogActive = false;
}

void PresetActions::openPresetFolder() {
    std::string folder;
    if (!presetFolder(folder)) return;
    std::string error;
    if (!services.openFolder(folder, error)) reportError(error.empty() ? cannotOpenFolderMessage(folder) : error);
}

// The action decides which field counts: `tag` is the index for pickFactory and `path` the file
// for pickUser, while the dialog and folder items use neither.
void PresetActions::perform(const MenuChoice& choice) {
    switch (choice.action) {
    case MenuAction::selectChoice: selectChoice(model, choice.tag); break;
    case MenuAction::pickFactory: pickFactory(choice.tag); break;
    case MenuAction::pickUser: pickUser(choice.path); break;
    case MenuAction::savePreset: fileDialog(true); break;
    case MenuAction::loadPreset: fileDialog(false); break;
    case MenuAction::openPresetFolder: openPresetFolder(); break;
    default: break;  // the editor's own items are the view's to act on
    }
}

}  // namespace velk
