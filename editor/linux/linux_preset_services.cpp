/*
 * Shows file dialogs and opens folders for the editor without blocking the host's run loop. A
 * dialog request goes to the portal first and, when that is unavailable, to a child program,
 * zenity or else kdialog. A child's answer comes in two steps, the end of its output pipe and then
 * its end record, and finishDialog turns both into one result or a retry with other arguments or
 * the other program. A repeating timer polls for the ends of child programs and stops itself once
 * nothing is left to wait for.
 */
#include "editor/linux/linux_preset_services.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace velk {
namespace {

using namespace Steinberg;

constexpr Linux::TimerInterval kReapIntervalMs = 100;

}  // namespace


LinuxPresetServices::LinuxPresetServices(Linux::IRunLoop* runLoop, Finished onFinished, Report onReport)
    : loop(runLoop),
      finished(std::move(onFinished)),
      report(std::move(onReport)),
      pipeWatch(makeCallback<DescriptorWatch>([this] { onOutput(); })),
      reapTimer(makeCallback<RepeatingTimer>([this] { onTick(); })),
      portal(runLoop) {
    // A new editor is one more chance to collect what an earlier one left behind.
    reapAdoptedChildren();
}

LinuxPresetServices::~LinuxPresetServices() {
    // Cancelling stops the timer only when nothing else needs it. A running folder opener or an
    // uncollected first fork leaves it registered, so it is removed separately below.
    cancelFileDialog();
    // The opener and the file browser it starts are the musician's: they run on,
    // detached, whatever becomes of the editor.
    if (timerRunning && loop) loop->unregisterTimer(reapTimer);
    timerRunning = false;
    // Both callbacks capture this, so they are detached before the object goes away.
    pipeWatch->detach();
    reapTimer->detach();
}

// Each element reaches the program as one argument with no shell between, so spaces in a title or
// folder need no quoting. Joining value and option with "=" keeps a title that begins with a dash
// from being read as an option.
std::vector<std::string> LinuxPresetServices::zenityArguments(const std::string& program,
                                                              const FileDialogRequest& r, bool confirmOverwrite) {
    std::vector<std::string> args{program, "--file-selection", "--title=" + r.title};
    if (r.save) {
        args.push_back("--save");
        if (confirmOverwrite) args.push_back("--confirm-overwrite");
        args.push_back("--filename=" + r.folder + "/" + r.proposedName);
    } else {
        // The trailing slash makes zenity open inside the folder instead of selecting it in its
        // parent.
        args.push_back("--filename=" + r.folder + "/");
    }
    args.push_back("--file-filter=" + r.filterName + " | " + r.filterPattern);
    return args;
}

std::vector<std::string> LinuxPresetServices::kdialogArguments(const std::string& program,
                                                               const FileDialogRequest& r,
                                                               std::uint32_t parentWindow) {
    std::vector<std::string> args{program, "--title", r.title};
    if (parentWindow != 0) {
        args.push_back("--attach");
        args.push_back(std::to_string(parentWindow));
    }
    // The start path is absolute, so it can never be taken for an option.
    if (r.save) {
        args.push_back("--getsavefilename");
        args.push_back(r.folder + "/" + r.proposedName);
    } else {
        args.push_back("--getopenfilename");
        args.push_back(r.folder + "/");
    }
    args.push_back(r.filterName + " (" + r.filterPattern + ")");
    return args;
}

// True means a dialog is on its way; its outcome arrives later through finished. When one is
// already running, this returns false and leaves error untouched.
bool LinuxPresetServices::startFileDialog(const FileDialogRequest& request, std::string& error) {
    if (dialogRunning()) return false;
    if (loop == nullptr) {
        error = "The host offers no run loop to the editor, so no file dialog can be shown.";
        return false;
    }
    // Copied because a fallback or retry can happen long after this call, when the caller's
    // request may be gone.
    lastRequest = request;
    if (portal.start(request, parentWindow, [this](const PortalFileChooser::Answer& a) { onPortalAnswer(a); }))
        return true;
    return startChildDialog(request, error);
}

void LinuxPresetServices::onPortalAnswer(const PortalFileChooser::Answer& answer) {
    DialogResult result;
    switch (answer.outcome) {
    case PortalFileChooser::Outcome::unavailable: {
        std::string error;
        // Nothing is reported when the child starts, since its own end will bring the result.
        if (startChildDialog(lastRequest, error)) return;
        result = {DialogStatus::failed, {}, error};
        break;
    }
    case PortalFileChooser::Outcome::chosen: result = {DialogStatus::chosen, answer.path, {}}; break;
    case PortalFileChooser::Outcome::cancelled: result = {DialogStatus::cancelled, {}, {}}; break;
    case PortalFileChooser::Outcome::failed: result = {DialogStatus::failed, {}, answer.message}; break;
    }
    if (finished) finished(result);
}

// With zenityFailed set, zenity is passed over even if it is on the PATH, so a copy that cannot be
// executed is not tried again.
bool LinuxPresetServices::startChildDialog(const FileDialogRequest& request, std::string& error, bool zenityFailed) {
    std::vector<std::string> args;
    const std::string zenity = zenityFailed ? std::string() : findProgram("zenity");
    if (!zenity.empty()) {
        args = zenityArguments(zenity, request, zenityConfirms);
        dialogProgram = "zenity";
    } else if (std::string kdialog = findProgram("kdialog"); !kdialog.empty()) {
        args = kdialogArguments(kdialog, request, parentWindow);
        dialogProgram = "kdialog";
    } else {
        error = kNoDialogProgram;
        return false;
    }
    std::string reason;
    // The chosen path comes back on the program's stdout, hence the capture; a dialog without its
    // editor would have nobody to answer, so it ends with its owner.
    if (!dialog.start(args, {.captureOutput = true, .endsWithOwner = true}, reason)) {
        error = "Cannot start " + dialogProgram + " (" + reason + ").";
        return false;
    }
    outputDone = false;
    if (loop->registerEventHandler(pipeWatch, dialog.outputFd()) != kResultOk) {
        dialog.stop();
        error = "The host refused to watch the file dialog, so it was closed.";
        return false;
    }
    pipeWatched = true;
    startTimer();
    return true;
}

void LinuxPresetServices::unwatchPipe() {
    if (pipeWatched && loop) loop->unregisterEventHandler(pipeWatch);
    pipeWatched = false;
}

void LinuxPresetServices::cancelFileDialog() {
    portal.cancel();
    // The watch goes before stop closes the descriptor, so the host is not left polling a closed
    // or reused number.
    unwatchPipe();
    dialog.stop();
    outputDone = false;
    stopTimerIfIdle();
}

// Reached from the descriptor watch and from the timer; outputDone keeps the second of them from
// handling the same end of output again.
void LinuxPresetServices::onOutput() {
    if (!dialog.running() || outputDone) return;
    if (!dialog.readAvailable()) return;
    unwatchPipe();
    outputDone = true;
    DetachedProcess::End end;
    // The program's exit can close the pipe before the watcher has written the end record. If the
    // record is not there yet, onTick picks it up.
    if (dialog.finished(end)) finishDialog(end);
}

void LinuxPresetServices::finishDialog(const DetachedProcess::End& end) {
    outputDone = false;
    const int status = end.status;
    if (end.startError != 0) {
        std::string error;
        // This can happen once per request: the retry runs kdialog, and dialogProgram then no
        // longer matches.
        if (dialogProgram == "zenity" && startChildDialog(lastRequest, error, true)) return;
        stopTimerIfIdle();
        const std::string message = "Cannot start " + dialogProgram + " (" + std::strerror(end.startError) + ").";
        if (finished) finished({DialogStatus::failed, {}, message});
        return;
    }
    // Zenity's answer to an option it does not know is status 255 and no dialog.
    if (dialogProgram == "zenity" && lastRequest.save && zenityConfirms && WIFEXITED(status) &&
        WEXITSTATUS(status) == 255 && dialog.output().empty()) {
        // Clearing the flag drops --confirm-overwrite from the retry. The condition above tests it
        // too, so a second 255 is reported as a failure instead of looping.
        zenityConfirms = false;
        std::string error;
        if (startChildDialog(lastRequest, error)) return;
        stopTimerIfIdle();
        if (finished) finished({DialogStatus::failed, {}, error});
        return;
    }
    DialogResult result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::string path = dialog.output();
        // Just the newline the program adds is removed; one that belongs to the file name stays.
        if (!path.empty() && path.back() == '\n') path.pop_back();
        result.status = path.empty() ? DialogStatus::cancelled : DialogStatus::chosen;
        result.path = std::move(path);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        result.status = DialogStatus::cancelled;  // both programs' answer to Cancel
    } else {
        // For example, wait status 1280 is exit code 5 and is named in the message, while status 9
        // is a death by SIGKILL and gets the general one.
        result.status = DialogStatus::failed;
        result.message = WIFEXITED(status) ? "The file dialog failed (" + dialogProgram + " exited with status " +
                                                 std::to_string(WEXITSTATUS(status)) + ")."
                                           : "The file dialog closed unexpectedly.";
    }
    // The dialog's state is settled before finished is called, because the callback may ask for
    // another dialog at once.
    stopTimerIfIdle();
    if (finished) finished(result);
}

// True means the opener was launched. A failure after that is reported from onTick, which needs
// the folder's name kept for its message.
bool LinuxPresetServices::openFolder(const std::string& folder, std::string& error) {
    const std::string opener = findProgram("xdg-open");
    if (opener.empty()) {
        error = cannotOpenFolderMessage(folder, true);
        return false;
    }
    std::string reason;
    if (!folderOpener.start({opener, folder}, {}, reason)) {
        error = cannotOpenFolderMessage(folder);
        return false;
    }
    openerFolder = folder;
    startTimer();
    return true;
}

void LinuxPresetServices::onTick() {
    reapAdoptedChildren();
    // The pipe is read here too, for hosts whose descriptor watch is slow to fire.
    if (dialog.running() && !outputDone) onOutput();
    DetachedProcess::End end;
    // onOutput may have ended the dialog and started a replacement. outputDone is then false, so
    // the replacement's end is not taken before its output has been read.
    if (dialog.running() && outputDone && dialog.finished(end)) finishDialog(end);
    if (folderOpener.running() && folderOpener.finished(end)) {
        if (!(end.startError == 0 && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) && report)
            report(cannotOpenFolderMessage(openerFolder));
    }
    stopTimerIfIdle();
}

// A refused registration leaves timerRunning false, so the next start tries again.
void LinuxPresetServices::startTimer() {
    if (timerRunning || loop == nullptr) return;
    timerRunning = loop->registerTimer(reapTimer, kReapIntervalMs) == kResultOk;
}

void LinuxPresetServices::stopTimerIfIdle() {
    // The adopted count is shared by the whole module, so first forks given up by another editor
    // also keep this timer going.
    if (!timerRunning || dialog.running() || folderOpener.running() || adoptedChildCount() > 0) return;
    loop->unregisterTimer(reapTimer);
    timerRunning = false;
}

}  // namespace velk
