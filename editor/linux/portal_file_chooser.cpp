/*
 * Asks the desktop's file-chooser portal for one file over a private session-bus connection,
 * without waiting for replies. start queues the messages, then leaves progress to pump, which the
 * run loop drives through a timer and, where it could be registered, a descriptor watch. Two
 * messages matter on the way back: the call's reply names a request handle, and a later Response
 * signal on that handle carries the user's choice. A non-null connection means busy, even after
 * the caller has been told that the portal is unavailable.
 */
#include "editor/linux/portal_file_chooser.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace velk {
namespace {

using namespace Steinberg;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// The rule names no object path, because the request's handle is known only once the call is
// answered. It therefore lets through every Response the portal sends to this connection, and
// onResponse compares the path.
constexpr const char* kResponseRule =
    "type='signal',sender='org.freedesktop.portal.Desktop',interface='org.freedesktop.portal.Request',"
    "member='Response'";
constexpr Linux::TimerInterval kPumpIntervalMs = 50;  // outgoing data and the reply's deadline

// Each request gets a fresh token, so a stale Response never matches a new request.
unsigned nextToken = 0;

// libdbus takes the address of the pointer, not the characters, and copies the text into the
// message, so s need only outlive this call. A STRING must be valid UTF-8.
void appendString(DBusMessageIter* it, const std::string& s) {
    const char* p = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One "key": variant entry of an a{sv} dictionary; `fill` appends the value.
template <class Fill>
void appendEntry(DBusMessageIter* dict, const char* key, const char* signature, Fill fill) {
    // The signature has to describe exactly the one value that fill appends, or the message is
    // malformed. Containers close innermost first, and an outer iterator must not be used while an
    // inner one is open.
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    fill(&variant);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void appendBool(DBusMessageIter* dict, const char* key, bool value) {
    appendEntry(dict, key, "b", [&](DBusMessageIter* v) {
        // D-Bus booleans are read from a 32-bit dbus_bool_t; passing the address of a C++ bool
        // would make libdbus read past it.
        const dbus_bool_t b = value ? TRUE : FALSE;
        dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &b);
    });
}

// The portal's filter: (name, [(0 = glob, pattern)]).
void appendFilter(DBusMessageIter* it, const FileDialogRequest& r) {
    // With the name "Presets" and the pattern "*.abc" this writes ("Presets", [(0, "*.abc")]): one
    // filter holding a single pattern.
    DBusMessageIter filter, patterns, pattern;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &filter);
    appendString(&filter, r.filterName);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
    const dbus_uint32_t glob = 0;
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob);
    appendString(&pattern, r.filterPattern);
    dbus_message_iter_close_container(&patterns, &pattern);
    dbus_message_iter_close_container(&filter, &patterns);
    dbus_message_iter_close_container(it, &filter);
}

// Builds the call with its arguments in the order the interface fixes: parent window, title,
// options. The caller owns the returned message and must unref it; null means that it could not be
// allocated.
DBusMessage* chooserCall(const FileDialogRequest& r, const std::string& parent, const std::string& token) {
    DBusMessage* m = dbus_message_new_method_call(kPortalName, kPortalPath, kChooser, r.save ? "SaveFile" : "OpenFile");
    if (m == nullptr) return nullptr;
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(m, &args);
    appendString(&args, parent);
    appendString(&args, r.title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    appendEntry(&dict, "handle_token", "s", [&](DBusMessageIter* v) { appendString(v, token); });
    appendBool(&dict, "modal", true);
    if (r.save) {
        appendEntry(&dict, "current_name", "s", [&](DBusMessageIter* v) { appendString(v, r.proposedName); });
    } else {
        // One file at most is asked for, which is why onResponse reads only the first entry of
        // "uris".
        appendBool(&dict, "multiple", false);
        appendBool(&dict, "directory", false);
    }
    // A path, as bytes with their terminating zero.
    appendEntry(&dict, "current_folder", "ay", [&](DBusMessageIter* v) {
        DBusMessageIter bytes;
        dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "y", &bytes);
        const char* data = r.folder.c_str();
        // The count takes in the terminator that c_str() guarantees: "/a" goes out as 3 bytes.
        // Sent as bytes, the folder need not be valid UTF-8.
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(r.folder.size() + 1));
        dbus_message_iter_close_container(v, &bytes);
    });
    appendEntry(&dict, "filters", "a(sa(us))", [&](DBusMessageIter* v) {
        DBusMessageIter list;
        dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
        appendFilter(&list, r);
        dbus_message_iter_close_container(v, &list);
    });
    // Built by the same function as the single entry in "filters", so the preselected filter
    // equals one that is on offer.
    appendEntry(&dict, "current_filter", "(sa(us))", [&](DBusMessageIter* v) { appendFilter(v, r); });
    dbus_message_iter_close_container(&args, &dict);
    return m;
}

// Gives 0 to 15, or -1 for a character that is not a hex digit; pathFromFileUri relies on the
// negative value to reject a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace


namespace {

// Signals other than Response are passed on, so that libdbus and other filters still see them.
// self is the raw pointer given to dbus_connection_add_filter, so the filter must be removed
// before the object goes; teardown does that.
DBusHandlerResult responseFilter(DBusConnection*, DBusMessage* message, void* self) {
    if (!dbus_message_is_signal(message, kRequest, "Response")) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    static_cast<PortalFileChooser*>(self)->onResponse(message);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Set by the callbacks that run inside dbus_connection_dispatch, acted on after it
// returns, so the connection is never closed under libdbus's feet.
thread_local std::optional<PortalFileChooser::Answer>* pendingAnswer = nullptr;
}  // namespace

// The watch and the timer both run pump, which copes with being called when nothing has arrived.
PortalFileChooser::PortalFileChooser(Linux::IRunLoop* runLoop)
    : loop(runLoop),
      watch(makeCallback<DescriptorWatch>([this] { pump(); })),
      tick(makeCallback<RepeatingTimer>([this] { pump(); })) {}

// Cancelling first closes an open request without calling its callback. The handlers' callbacks
// capture this, so they are detached before the members go.
PortalFileChooser::~PortalFileChooser() {
    cancel();
    watch->detach();
    tick->detach();
}

// Window 0 gives an empty string, which tells the portal that there is no parent. Otherwise the id
// is in hex without a prefix: 42 becomes "x11:2a". The longest result, 12 characters and a
// terminator, fits the buffer.
std::string PortalFileChooser::parentWindowText(std::uint32_t windowId) {
    if (windowId == 0) return {};
    char text[24];
    std::snprintf(text, sizeof text, "x11:%x", windowId);
    return text;
}

std::string PortalFileChooser::pathFromFileUri(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return {};
    const std::size_t slash = uri.find('/', scheme.size());
    if (slash == std::string::npos) return {};
    const std::string host = uri.substr(scheme.size(), slash - scheme.size());
    if (!host.empty() && host != "localhost") return {};
    std::string path;
    for (std::size_t i = slash; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // Both digits must lie inside the string, so a URI ending in "%4" is refused. lo is looked
        // up only when hi is valid, which lets the single test on lo cover both.
        const int hi = i + 2 < uri.size() ? hexValue(uri[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(uri[i + 2]) : -1;
        if (lo < 0) return {};
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return {};  // no path holds a zero byte
        path += c;
        i += 2;
    }
    return path;
}

bool PortalFileChooser::start(const FileDialogRequest& request, std::uint32_t parentWindow, Done done) {
    // A portal that has not answered the last call in time is not asked again until
    // its reply has come.
    if (connection != nullptr || loop == nullptr) return false;
    // Without an address in the environment start just returns false, and the caller can choose
    // another dialog.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return false;
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other libdbus users in the host process, so teardown
    // may close it. It is also not registered with the bus, hence the Hello sent by hand below.
    connection = dbus_connection_open_private(address, &error);
    dbus_error_free(&error);
    if (connection == nullptr) return false;
    // A bus that goes away must never take the host with it.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    dbus_connection_add_filter(connection, &responseFilter, this, nullptr);

    // Hello, AddMatch and the call go out in this order; the bus handles them in it,
    // so the Response signal cannot arrive before it is asked for.
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    DBusMessage* match = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch");
    const char* rule = kResponseRule;
    if (match) dbus_message_append_args(match, DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID);
    DBusMessage* call = chooserCall(request, parentWindowText(parentWindow), "orvane" + std::to_string(++nextToken));
    // The chain stops at the first failure. The test on pending is needed as well: libdbus can
    // report success yet leave it null when the connection is already down.
    bool sent = hello && match && call && dbus_connection_send(connection, hello, nullptr) &&
                dbus_connection_send(connection, match, nullptr) &&
                // libdbus times a reply out only for callers that block or hook its timeouts
                // into their loop; the deadline is kept in pump() instead.
                dbus_connection_send_with_reply(connection, call, &pending, DBUS_TIMEOUT_INFINITE) &&
                pending != nullptr;
    // Sending takes its own reference, so ours are dropped whether or not the messages were
    // queued.
    for (DBusMessage* m : {hello, match, call})
        if (m) dbus_message_unref(m);
    if (sent) {
        sent = dbus_pending_call_set_notify(
            pending,
            [](DBusPendingCall* p, void* self) {
                // Stealing the reply passes ownership to this lambda. onHandleReply only borrows
                // it and copies the path out before the unref.
                DBusMessage* reply = dbus_pending_call_steal_reply(p);
                static_cast<PortalFileChooser*>(self)->onHandleReply(reply);
                if (reply) dbus_message_unref(reply);
            },
            this, nullptr);
    }
    // The descriptor watch is optional, since the timer pumps every 50 ms anyway. The timer is
    // not: it enforces the reply deadline, so start fails without it.
    int fd = -1;
    if (sent && dbus_connection_get_unix_fd(connection, &fd) && fd >= 0)
        watching = loop->registerEventHandler(watch, fd) == kResultOk;
    ticking = sent && loop->registerTimer(tick, kPumpIntervalMs) == kResultOk;
    if (!sent || !ticking) {
        teardown();
        return false;
    }
    doneCallback = std::move(done);
    handle.clear();
    // A portal that is still being started on demand may be slow to reply.
    replyDue = std::chrono::steady_clock::now() + replyDeadline;
    // Pumping now starts the exchange at once rather than at the first tick.
    pump();
    return true;
}

// Runs inside dispatch when the chooser call is answered. On success it stores only the handle,
// and the dialog stays open until the Response; a null pending tells pump that the deadline no
// longer applies.
void PortalFileChooser::onHandleReply(DBusMessage* reply) {
    if (pending) dbus_pending_call_unref(pending);
    pending = nullptr;
    const char* path = nullptr;
    if (reply == nullptr || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) || path == nullptr) {
        // No portal, or no file chooser in it.
        if (pendingAnswer && !late) *pendingAnswer = Answer{Outcome::unavailable, {}, {}};
        return;
    }
    // Late, this is the request that pump() closes.
    handle = path;
}

void PortalFileChooser::onResponse(DBusMessage* message) {
    const char* path = dbus_message_get_path(message);
    // Ignores a Response for another request, and one that comes after the caller was already
    // answered.
    if (late || handle.empty() || path == nullptr || handle != path || pendingAnswer == nullptr) return;
    DBusMessageIter args;
    // Starts as 2, so a Response without a readable code ends as failed and not as a choice.
    dbus_uint32_t response = 2;
    std::string uri;
    if (dbus_message_iter_init(message, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&args, &response);
        if (dbus_message_iter_next(&args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
            DBusMessageIter dict;
            for (dbus_message_iter_recurse(&args, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
                 dbus_message_iter_next(&dict)) {
                DBusMessageIter entry, variant, list;
                dbus_message_iter_recurse(&dict, &entry);
                if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
                const char* key = nullptr;
                dbus_message_iter_get_basic(&entry, &key);
                // The key is followed by its variant, and the iterator has to be moved on to it
                // before recursing.
                if (std::string_view(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
                dbus_message_iter_recurse(&entry, &variant);
                if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
                dbus_message_iter_recurse(&variant, &list);
                if (dbus_message_iter_get_arg_type(&list) != DBUS_TYPE_STRING) continue;
                const char* first = nullptr;
                dbus_message_iter_get_basic(&list, &first);
                if (first) uri = first;
            }
        }
    }
    Answer answer;
    // Code 0 means that the user confirmed, 1 that they cancelled. A confirmed choice without a
    // usable local path, such as a URI on another host, is reported as failed.
    if (response == 0) {
        answer.path = pathFromFileUri(uri);
        answer.outcome = answer.path.empty() ? Outcome::failed : Outcome::chosen;
        if (answer.path.empty()) answer.message = "The file dialog did not give a local file.";
    } else if (response == 1) {
        answer.outcome = Outcome::cancelled;
    } else {
        answer.outcome = Outcome::failed;
        answer.message = "The file dialog closed unexpectedly.";
    }
    *pendingAnswer = answer;
}

// Moves queued data without blocking, lets the callbacks fill the local answer through
// pendingAnswer, then acts on it. The caller's callback may start a new request, so nothing here
// touches the members after it has run.
void PortalFileChooser::pump() {
    if (connection == nullptr) return;
    std::optional<Answer> answer;
    pendingAnswer = &answer;
    dbus_connection_read_write(connection, 0);
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    pendingAnswer = nullptr;
    if (late) {
        // The reply came (its request, if any, is closed), or the bus went away.
        if (pending == nullptr || !dbus_connection_get_is_connected(connection)) {
            // If the late reply brought a handle, cancel sends Close for it, so no unwanted portal
            // dialog stays open. It also frees the connection, after which start is accepted
            // again.
            cancel();
            return;
        }
        // Once the call is out, only incoming data matters, and the descriptor watch
        // brings it.
        if (watching && ticking && !dbus_connection_has_messages_to_send(connection)) {
            loop->unregisterTimer(tick);
            ticking = false;
        }
        return;
    }
    // The deadline covers only the reply that names the handle. Once that has come, pending is
    // null and the user may take as long as they like.
    if (!answer && pending != nullptr && std::chrono::steady_clock::now() >= replyDue) {
        // The connection stays open on purpose: the handle is still unknown, and without it the
        // request cannot be closed. Setting late also keeps a later reply or Response from
        // producing a second answer.
        late = true;
        Done done = std::move(doneCallback);
        if (done) done(Answer{Outcome::unavailable, {}, {}});
        return;
    }
    if (!answer && !dbus_connection_get_is_connected(connection)) {
        // Without a handle no dialog was confirmed, so the caller may still fall back to another
        // one. With a handle the user's dialog was lost, which is a failure.
        answer = handle.empty() ? Answer{Outcome::unavailable, {}, {}}
                                : Answer{Outcome::failed, {}, "The file dialog closed unexpectedly."};
    }
    if (answer) finish(*answer);
}

void PortalFileChooser::finish(const Answer& answer) {
    // The callback is moved out and the state torn down before it is called, so it may call start
    // again and set a new doneCallback.
    Done done = std::move(doneCallback);
    teardown();
    if (done) done(answer);
}

// Ends a request without reporting an answer; does nothing when none is open. Close can be sent
// only once the handle is known.
void PortalFileChooser::cancel() {
    if (connection == nullptr) return;
    if (!handle.empty() && dbus_connection_get_is_connected(connection)) {
        DBusMessage* close = dbus_message_new_method_call(kPortalName, handle.c_str(), kRequest, "Close");
        if (close) {
            dbus_message_set_no_reply(close, TRUE);
            dbus_connection_send(connection, close, nullptr);
            dbus_message_unref(close);
            // One attempt to hand it over, without waiting; the portal also ends the
            // requests of a peer that leaves the bus.
            dbus_connection_read_write(connection, 0);
        }
    }
    doneCallback = nullptr;
    teardown();
}

// Also undoes a start that failed halfway, so each resource is tested first. The run loop handlers
// go before the connection they serve, and the pending call is cancelled so that its notify cannot
// reach this object later.
void PortalFileChooser::teardown() {
    if (watching) loop->unregisterEventHandler(watch);
    if (ticking) loop->unregisterTimer(tick);
    watching = ticking = false;
    late = false;
    if (pending) {
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        pending = nullptr;
    }
    if (connection) {
        dbus_connection_remove_filter(connection, &responseFilter, this);
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    handle.clear();
}

}  // namespace velk
