#include "editor/linux/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A host that collects every child of its process frees the dialog's pid, and the
// system may give it to a process of someone else's: killing the dialog then must
// reach nobody, and collecting it must not wait for the stranger.
TEST(ChildProcess, APidGivenToAnotherProcessIsNeverSignalled) {
    ChildProcess dialog;
    std::string error;
    ASSERT_TRUE(dialog.start({"/bin/sleep", "30"}, false, error)) << error;
    const pid_t pid = dialog.processId();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

    // The stranger gets the same pid: the next pid the system hands out is set.
    pid_t stranger = -1;
    for (int attempt = 0; attempt < 20 && stranger != pid; ++attempt) {
        if (stranger > 0) {
            ::kill(stranger, SIGKILL);
            ::waitpid(stranger, nullptr, 0);
        }
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        if (!(last << pid - 1 << std::flush)) break;
        last.close();
        stranger = ::fork();
        if (stranger == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    if (stranger != pid) {
        if (stranger > 0) {
            ::kill(stranger, SIGKILL);
            ::waitpid(stranger, nullptr, 0);
        }
        GTEST_SKIP() << "cannot have the pid handed out again (/proc/sys/kernel/ns_last_pid is not writable)";
    }
    dialog.kill();
    EXPECT_FALSE(dialog.running());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a stray SIGKILL to land
    EXPECT_TRUE(alive(stranger)) << "the stranger was signalled";
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
}

// The program's status comes back through the watcher, and neither the program nor
// the watcher is a child of ours.
TEST(DetachedProcess, HandsBackTheProgramsStatus) {
    const std::string us = std::to_string(::getpid());
    struct Row {
        std::vector<std::string> argv;
        int exitCode;
    };
    for (const Row& r : {Row{{"/bin/sh", "-c", "exit 0"}, 0}, Row{{"/bin/sh", "-c", "exit 3"}, 3},
                         Row{{"/nonexistent/opener", "x"}, 127},
                         // The watcher's parent (the fourth field of its stat) is not us.
                         Row{{"/bin/sh", "-c", "read -r a b c d rest < /proc/$PPID/stat; [ \"$d\" != " + us + " ]"},
                             0}}) {
        SCOPED_TRACE(r.argv.back());
        DetachedProcess opener;
        std::string error;
        ASSERT_TRUE(opener.start(r.argv, error)) << error;
        int status = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!opener.finished(status) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), r.exitCode);
        while (opener.running() && std::chrono::steady_clock::now() < until) {
            opener.finished(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(opener.running()) << "the first child is collected";
    }
    EXPECT_EQ(adoptedChildCount(), 0u);
}

}  // namespace
}  // namespace velk
