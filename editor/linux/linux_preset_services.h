#pragma once
// The preset file dialogs and the folder opener on Linux. A dialog is the desktop's
// file-chooser portal where the session bus has one that answers in time; otherwise
// zenity, else kdialog (also when zenity cannot be executed), each started detached
// from an argument vector (see DetachedProcess), its answer read from a pipe that the
// host's run loop watches, its end read by a run-loop timer. Nothing waits; only one
// dialog is open at a time, and cancelling (or destroying this object) closes it:
// the dialog's watcher ends it, with nothing left here to collect. The folder opener
// runs detached too, and outlives the editor.
// User-interface thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "editor/linux/child_process.h"
#include "editor/linux/portal_file_chooser.h"
#include "editor/linux/run_loop_handlers.h"
#include "editor/preset_actions.h"
#include "pluginterfaces/gui/iplugview.h"

namespace velk {

inline constexpr const char* kNoDialogProgram =
    "No file dialog is available. Install zenity or kdialog (or xdg-desktop-portal).";

class LinuxPresetServices final : public PresetServices {
public:
    using Finished = std::function<void(const DialogResult&)>;
    using Report = std::function<void(const std::string&)>;

    // The run loop is the host's (it may be null: then no dialog can start). The
    // callbacks run later, from the run loop, never from inside a call of ours.
    LinuxPresetServices(Steinberg::Linux::IRunLoop* runLoop, Finished onFinished, Report onReport);
    ~LinuxPresetServices() override;
    LinuxPresetServices(const LinuxPresetServices&) = delete;
    LinuxPresetServices& operator=(const LinuxPresetServices&) = delete;

    // The editor's X11 window, so that a dialog can sit on top of it (0: none).
    void setParentWindow(std::uint32_t windowId) { parentWindow = windowId; }

    bool startFileDialog(const FileDialogRequest& request, std::string& error) override;
    void cancelFileDialog() override;
    bool openFolder(const std::string& folder, std::string& error) override;

    bool dialogRunning() const { return dialog.running() || portal.active(); }
    bool portalRequestOpen() const { return portal.requestOpen(); }
    // For tests: how long the portal may take to answer a call (see PortalFileChooser).
    void setPortalReplyDeadline(std::chrono::milliseconds deadline) { portal.setReplyDeadline(deadline); }

    // The dialog's command line for each program, exposed for tests.
    // confirmOverwrite: ask before replacing a file. Zenity 3.91 refuses the option
    // (later ones confirm anyway), so a refusal is retried without it.
    static std::vector<std::string> zenityArguments(const std::string& program, const FileDialogRequest& r,
                                                    bool confirmOverwrite = true);
    static std::vector<std::string> kdialogArguments(const std::string& program, const FileDialogRequest& r,
                                                     std::uint32_t parentWindow);

private:
    // zenityFailed: zenity could not be executed, so kdialog is the only choice.
    bool startChildDialog(const FileDialogRequest& request, std::string& error, bool zenityFailed = false);
    void onPortalAnswer(const PortalFileChooser::Answer& answer);
    void onOutput();
    void onTick();
    void finishDialog(const DetachedProcess::End& end);
    void startTimer();
    void stopTimerIfIdle();
    void unwatchPipe();

    Steinberg::Linux::IRunLoop* loop;
    Finished finished;
    Report report;
    std::uint32_t parentWindow = 0;
    std::string dialogProgram;  // "zenity" or "kdialog", for messages
    FileDialogRequest lastRequest;  // for the fallbacks: no portal, an older zenity's options
    bool zenityConfirms = true;
    DetachedProcess dialog;
    bool outputDone = false;
    DetachedProcess folderOpener;
    std::string openerFolder;  // for its message
    Steinberg::IPtr<DescriptorWatch> pipeWatch;
    Steinberg::IPtr<RepeatingTimer> reapTimer;
    bool pipeWatched = false;
    bool timerRunning = false;
    PortalFileChooser portal;  // last: it may call back into the members above
};

}  // namespace velk
