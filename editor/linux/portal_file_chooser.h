#pragma once
// The desktop's file chooser through the XDG desktop portal on the session bus
// (org.freedesktop.portal.FileChooser): the dialog of the musician's own desktop,
// sandboxed hosts included. Everything is asynchronous: the bus connection's
// descriptor is watched through the host's run loop, the call's reply and the
// request's Response signal arrive as callbacks, and nothing waits for the bus.
// User-interface thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "editor/linux/run_loop_handlers.h"
#include "editor/preset_actions.h"
#include "pluginterfaces/gui/iplugview.h"

struct DBusConnection;
struct DBusMessage;
struct DBusPendingCall;

namespace velk {

class PortalFileChooser {
public:
    enum class Outcome {
        chosen,
        cancelled,
        failed,
        unavailable,  // no portal answered the call: another dialog should be tried
    };
    struct Answer {
        Outcome outcome = Outcome::cancelled;
        std::string path;
        std::string message;
    };
    using Done = std::function<void(const Answer&)>;

    explicit PortalFileChooser(Steinberg::Linux::IRunLoop* runLoop);
    ~PortalFileChooser();  // closes an open request without an answer
    PortalFileChooser(const PortalFileChooser&) = delete;
    PortalFileChooser& operator=(const PortalFileChooser&) = delete;

    // False at once when there is no session bus to ask, or while the portal still owes
    // the reply to an earlier call; otherwise `done` comes later (exactly once, unless
    // cancelled).
    bool start(const FileDialogRequest& request, std::uint32_t parentWindow, Done done);
    void cancel();
    bool active() const { return connection != nullptr && !late; }

    // How long the portal may take to answer the call with its request object (the
    // dialog itself may then stay open for as long as the musician likes). When it
    // passes, `done` says unavailable, and a reply that comes later has its request
    // closed at once, so that no second dialog appears. For tests.
    void setReplyDeadline(std::chrono::milliseconds deadline) { replyDeadline = deadline; }
    static constexpr std::chrono::milliseconds kReplyDeadline{25000};
    // The portal has answered the call with its request object (Close can reach it).
    bool requestOpen() const { return !handle.empty(); }

    // Message building blocks, exposed for tests.
    static std::string pathFromFileUri(const std::string& uri);  // "" when not a local file URI
    static std::string parentWindowText(std::uint32_t windowId);  // "x11:2a00007", or "" for none

    // For libdbus's callbacks only: the call's reply and the Response signal.
    void onHandleReply(DBusMessage* reply);
    void onResponse(DBusMessage* message);

private:
    void pump();
    void finish(const Answer& answer);
    void teardown();

    Steinberg::Linux::IRunLoop* loop;
    DBusConnection* connection = nullptr;
    DBusPendingCall* pending = nullptr;
    std::string handle;  // the request object's path, once the portal has replied
    Done doneCallback;
    Steinberg::IPtr<DescriptorWatch> watch;
    Steinberg::IPtr<RepeatingTimer> tick;
    bool watching = false;
    bool ticking = false;
    std::chrono::milliseconds replyDeadline = kReplyDeadline;
    std::chrono::steady_clock::time_point replyDue;
    bool late = false;  // the deadline has passed: only the call's reply is awaited, to close it
};

}  // namespace velk
