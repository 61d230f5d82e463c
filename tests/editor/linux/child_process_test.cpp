#include "editor/linux/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/linux/process_table.h"

namespace velk {
namespace {

using testing_support::processAlive;
using testing_support::processGone;
using testing_support::stateOf;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

pid_t readPid(const std::string& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/orvane-children-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// A program that records its watcher's pid, its own and that of a child it starts in
// its group, then waits for good.
std::vector<std::string> waitingProgram(const std::string& dir) {
    return {"/bin/sh", "-c",
            "/bin/sleep 300 & echo $! > " + dir + "/child; echo $PPID > " + dir + "/watcher; echo $$ > " + dir +
                "/pid; wait"};
}

// The program's end comes back through the watcher, and neither the program nor the
// watcher is a child of ours.
TEST(DetachedProcess, HandsBackTheProgramsEnd) {
    const std::string us = std::to_string(::getpid());
    struct Row {
        std::vector<std::string> argv;
        int exitCode;
        int startError;
    };
    for (const Row& r : {Row{{"/bin/sh", "-c", "exit 0"}, 0, 0}, Row{{"/bin/sh", "-c", "exit 3"}, 3, 0},
                         Row{{"/nonexistent/opener", "x"}, 127, ENOENT},
                         // The watcher's parent (the fourth field of its stat) is not us.
                         Row{{"/bin/sh", "-c", "read -r a b c d rest < /proc/$PPID/stat; [ \"$d\" != " + us + " ]"},
                             0, 0}}) {
        SCOPED_TRACE(r.argv.back());
        DetachedProcess opener;
        std::string error;
        ASSERT_TRUE(opener.start(r.argv, {}, error)) << error;
        DetachedProcess::End end{-1, -1};
        ASSERT_TRUE(eventually([&] { return opener.finished(end); }));
        ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
        EXPECT_EQ(WEXITSTATUS(end.status), r.exitCode);
        EXPECT_EQ(end.startError, r.startError);
        EXPECT_FALSE(opener.running()) << "the first child is collected or given up with the end";
    }
    reapAdoptedChildren();
    EXPECT_EQ(adoptedChildCount(), 0u);
}

// What a dialog needs: its output, and its end once the output is read.
TEST(DetachedProcess, PassesTheOutputThrough) {
    DetachedProcess dialog;
    std::string error;
    ASSERT_TRUE(dialog.start({"/bin/sh", "-c", "printf '/a/Night Bass.velkpreset\\n'; exit 0"},
                             {.captureOutput = true, .endsWithOwner = true}, error))
        << error;
    ASSERT_GE(dialog.outputFd(), 0);
    ASSERT_TRUE(eventually([&] { return dialog.readAvailable(); }));
    EXPECT_EQ(dialog.output(), "/a/Night Bass.velkpreset\n");
    DetachedProcess::End end;
    ASSERT_TRUE(eventually([&] { return dialog.finished(end); }));
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
}

// A dialog dies with the editor that let go of it, or with the host: killed by its
// watcher, group and all, collected, and the watcher gone too.
TEST(DetachedProcess, AProgramTiedToItsOwnerEndsWithIt) {
    enum class Owner { stops, isDestroyed, dies };
    for (Owner how : {Owner::stops, Owner::isDestroyed, Owner::dies}) {
        SCOPED_TRACE(static_cast<int>(how));
        Scratch scratch;
        ASSERT_FALSE(scratch.dir.empty());
        const std::vector<std::string> argv = waitingProgram(scratch.dir);
        const auto started = [&] { return readPid(scratch.dir + "/pid") > 0 && readPid(scratch.dir + "/child") > 0; };
        pid_t host = -1;
        if (how == Owner::dies) {
            // A host of its own that starts the dialog and dies without a word.
            host = ::fork();
            ASSERT_GE(host, 0);
            if (host == 0) {
                DetachedProcess dialog;
                std::string error;
                if (!dialog.start(argv, {.endsWithOwner = true}, error) || !eventually(started)) ::_exit(1);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(host, &status, 0), host);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            auto dialog = std::make_unique<DetachedProcess>();
            std::string error;
            ASSERT_TRUE(dialog->start(argv, {.endsWithOwner = true}, error)) << error;
            ASSERT_TRUE(eventually(started));
            if (how == Owner::stops) {
                dialog->stop();
                EXPECT_FALSE(dialog->running());
            }
            dialog.reset();
        }
        const pid_t program = readPid(scratch.dir + "/pid");
        const pid_t grandchild = readPid(scratch.dir + "/child");
        const pid_t watcher = readPid(scratch.dir + "/watcher");
        EXPECT_NE(watcher, ::getpid());
        // The program's parent collects it: it is gone, not a zombie.
        EXPECT_TRUE(eventually([&] { return processGone(program); }))
            << "the program is killed and collected";
        EXPECT_TRUE(eventually([&] { return !processAlive(grandchild); })) << "its group is killed with it";
        EXPECT_TRUE(eventually([&] { return !processAlive(watcher); })) << "the watcher exits";
    }
    reapAdoptedChildren();
    EXPECT_EQ(adoptedChildCount(), 0u);
}

// A host that collects every child of its process takes the first fork's status,
// and once the dialog's session has ended the system may give that pid to another
// child of the host's. Collecting the first fork must then never take the stranger's
// status from the host.
TEST(DetachedProcess, APidGivenToAnotherProcessIsNeverCollected) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    DetachedProcess dialog;
    std::string error;
    ASSERT_TRUE(dialog.start({"/bin/sh", "-c", "echo $PPID > " + scratch.dir + "/watcher; exit 0"},
                             {.endsWithOwner = true}, error))
        << error;
    // The host's reaper: the only child of ours is the first fork.
    int ignored = 0;
    const pid_t pid = ::waitpid(-1, &ignored, 0);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return readPid(scratch.dir + "/watcher") > 0; }));
    const pid_t watcher = readPid(scratch.dir + "/watcher");
    // The first fork led the dialog's session, which holds its pid until all of it ends.
    ASSERT_TRUE(eventually([&] { return processGone(watcher); }));

    // The stranger gets the same pid (the next pid the system hands out is set) and
    // ends at once, leaving its status for the host.
    pid_t stranger = -1;
    for (int attempt = 0; attempt < 200 && stranger != pid; ++attempt) {
        if (stranger > 0) ::waitpid(stranger, nullptr, 0);
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        if (!(last << pid - 1 << std::flush)) break;
        last.close();
        stranger = ::fork();
        if (stranger == 0) ::_exit(7);
    }
    if (stranger != pid) {
        if (stranger > 0) ::waitpid(stranger, nullptr, 0);
        GTEST_SKIP() << "cannot have the pid handed out again (/proc/sys/kernel/ns_last_pid is not writable)";
    }
    ASSERT_TRUE(eventually([&] {
        char state = 0;
        pid_t parent = -1;
        return stateOf(stranger, state, parent) && state == 'Z';
    }));
    DetachedProcess::End end;
    ASSERT_TRUE(eventually([&] { return dialog.finished(end); }));
    EXPECT_FALSE(dialog.running());
    reapAdoptedChildren();
    int status = 0;
    ASSERT_EQ(::waitpid(stranger, &status, WNOHANG), stranger) << "the stranger's status was taken";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_EQ(adoptedChildCount(), 0u);
}

}  // namespace
}  // namespace velk
