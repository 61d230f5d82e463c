/*
 * Runs the Linux file dialogs and folder opener for real, against shell scripts and a private
 * D-Bus daemon instead of the desktop's own programs. A test picks the script's behaviour through
 * environment variables, asks PresetActions for a dialog and turns the TestRunLoop until it has
 * closed. It then looks at the files, the alert, the logged arguments and what is left of
 * handlers, timers and processes. The portal tests also have to pump the fake portal from the
 * loop's condition, because it lives on the same thread as the code that calls it. A seccomp probe
 * counts system calls that could block during shutdown.
 */
#include "editor/linux/linux_preset_services.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "presets/factory_presets.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/linux/process_table.h"
#include "tests/editor/linux/test_run_loop.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing_support::TestRunLoop;
using testing_support::parentOf;
using testing_support::processAlive;
using testing_support::processGone;
using testing_support::zombieChildren;

// What the stand-in dialog does: print $STANDIN_ANSWER and exit 0, exit 1 (Cancel),
// exit 5 (an error), or stay open with a child of its own until killed (recording its
// pid, its parent's and its child's).
const char* kStandIn = R"(#!/bin/sh
PATH=/usr/bin:/bin
for a in "$@"; do printf '%s\n' "$a"; done >> "$STANDIN_LOG"
echo --- >> "$STANDIN_LOG"
case "$STANDIN_MODE" in
  answer) printf '%s\n' "$STANDIN_ANSWER"; exit 0 ;;
  cancel) exit 1 ;;
  fail) exit 5 ;;
  old-zenity) for a in "$@"; do [ "$a" = --confirm-overwrite ] && exit 255; done
              printf '%s\n' "$STANDIN_ANSWER"; exit 0 ;;
  hang) echo $$ > "$STANDIN_LOG.pid"; echo $PPID > "$STANDIN_LOG.watcher"
        sleep 300 & echo $! > "$STANDIN_LOG.child"; wait ;;
esac
)";

// Counts the calls on one thread that can wait: a wait for a child without WNOHANG,
// a poll with a timeout, a select, a sleep, a wait for a signal. A seccomp filter on a
// thread of its own traps them; the handler counts each and fails it with EPERM, so
// that nothing waits and the code under test runs on. -1: no filter on this machine.
std::atomic<int> blockingCalls{0};
// The system call number of the first trapped call, or -1 while there is none. It serves the
// failure messages, which can then name the call that waited.
std::atomic<long> firstBlocking{-1};

// Runs on the trapped thread in place of the system call, which the kernel has not executed.
// fetch_add returns the old count, so the number is stored for the first call alone.
void onBlockingCall(int, siginfo_t* info, void* context) {
    if (blockingCalls.fetch_add(1) == 0) firstBlocking = info->si_syscall;
    // RAX is where the x86-64 kernel leaves a call's result. The C library turns -EPERM there into
    // a return of -1 with errno set to EPERM.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}

// Assembles a classic BPF program and installs it on the calling thread. False means that the
// kernel refused it, and then nothing is trapped.
bool trapBlockingCalls() {
    std::vector<sock_filter> f;
    // Jumps to the two verdicts at the end, patched once their place is known.
    enum class To { goOnOtherwiseAllow, trapOtherwiseGoOn, allowOtherwiseTrap };
    // The index of each jump still to be patched, with the verdicts it leads to. The distance to
    // the verdicts is unknown until the whole program has been laid out.
    std::vector<std::pair<std::size_t, To>> jumps;
    auto load = [&](std::uint32_t offset) { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
    // Both offsets start at 0, which means the next instruction. A branch that is not patched
    // later therefore simply goes on with the following check.
    auto jump = [&](std::uint16_t op, std::uint32_t k, To to) {
        jumps.push_back({f.size(), to});
        f.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, k, 0, 0));
    };
    // Unless the number is `nr`, skip the load and the verdict that follow.
    auto unless = [&](int nr) {
        // The false offset of 2 is tied to what follows each use: exactly one load and one jump.
        // Putting another instruction between them would make a mismatch land in the middle of the
        // check.
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 2));
    };
    load(offsetof(seccomp_data, arch));
    jump(BPF_JEQ, AUDIT_ARCH_X86_64, To::goOnOtherwiseAllow);  // another architecture's numbers mean other calls
    load(offsetof(seccomp_data, nr));
    // wait4(pid, status, options, rusage), waitid(type, id, info, options): only with WNOHANG.
    unless(__NR_wait4);
    // The arguments are 64 bits wide and this loads 32. On little-endian x86-64 the word at the
    // start of the field is the low half, where the option flags are.
    load(offsetof(seccomp_data, args[2]));
    // JSET tests for a common bit, so WNOHANG is found even when it is combined with other
    // options.
    jump(BPF_JSET, WNOHANG, To::allowOtherwiseTrap);
    load(offsetof(seccomp_data, nr));
    unless(__NR_waitid);
    load(offsetof(seccomp_data, args[3]));
    jump(BPF_JSET, WNOHANG, To::allowOtherwiseTrap);
    load(offsetof(seccomp_data, nr));
    // poll(fds, n, timeoutMs): only with a timeout of 0.
    unless(__NR_poll);
    load(offsetof(seccomp_data, args[2]));
    // A timeout of 0 is allowed, while 1 and the endless -1 both lead to the trap.
    jump(BPF_JEQ, 0, To::allowOtherwiseTrap);
    load(offsetof(seccomp_data, nr));
    // These are trapped whatever their arguments, so an epoll_wait with a timeout of 0 counts as
    // well. Calls outside the checks, such as a futex wait, run as usual.
    for (int nr : {__NR_ppoll, __NR_select, __NR_pselect6, __NR_nanosleep, __NR_clock_nanosleep, __NR_pause,
                   __NR_epoll_wait, __NR_epoll_pwait, __NR_epoll_pwait2, __NR_rt_sigsuspend, __NR_rt_sigtimedwait})
        jump(BPF_JEQ, static_cast<std::uint32_t>(nr), To::trapOtherwiseGoOn);
    // Reached by falling through when no check has matched, so the allowing verdict has to come
    // directly after the last jump.
    const std::size_t allow = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const std::size_t trap = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    for (const auto& [at, to] : jumps) {
        // BPF counts a jump from the instruction after it. Here allow is at 26 and trap at 27, so
        // the architecture check at 1 gets 26 - 1 - 1 = 24 and the last jump at 25 gets 1. An
        // offset has 8 bits, so a distance may not exceed 255.
        const auto offset = [at = at](std::size_t target) { return static_cast<std::uint8_t>(target - at - 1); };
        switch (to) {
        case To::goOnOtherwiseAllow: f[at].jf = offset(allow); break;
        case To::trapOtherwiseGoOn: f[at].jt = offset(trap); break;
        case To::allowOtherwiseTrap:
            f[at].jt = offset(allow);
            f[at].jf = offset(trap);
            break;
        }
    }
    sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    // The order matters: without the no-new-privileges flag, the kernel refuses a filter from a
    // process that lacks the privilege to install one.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Returns how many calls of the job were trapped, or -1 without running the job when the filter
// could not be installed. The job runs on another thread while the caller waits in join, so it may
// use the caller's objects without a lock.
template <class F>
int blockingCallsDuring(F&& job, long& first) {
    struct sigaction on {}, previous{};
    on.sa_sigaction = onBlockingCall;
    // Without SA_SIGINFO the handler would not get the siginfo and context that it reads and
    // changes.
    on.sa_flags = SA_SIGINFO;
    sigemptyset(&on.sa_mask);
    ::sigaction(SIGSYS, &on, &previous);
    // The counters are globals shared by successive probes, so they start afresh before the thread
    // exists.
    blockingCalls = 0;
    firstBlocking = -1;
    bool trapped = false;
    // The filter stays with its thread for good, so the job gets a thread of its own.
    std::thread([&] {
        // A plain bool is enough for the result, since join orders this write before the read
        // below. The signal handler belongs to the whole process and is put back only after join,
        // when the filtered thread can no longer raise SIGSYS.
        trapped = trapBlockingCalls();
        if (trapped) job();
    }).join();
    ::sigaction(SIGSYS, &previous, nullptr);
    first = firstBlocking;
    return trapped ? blockingCalls.load() : -1;
}

// Tests the probe itself, because a count of 0 in the shutdown test means something only if real
// waits are counted.
TEST(BlockingCallProbe, CountsWaitsAndNothingElse) {
    long first = 0;
    int status = 0;
    struct Row {
        const char* what;
        std::function<void()> job;
        int blocking;
    };
    for (const Row& r : {Row{"polls without a timeout, collects without waiting",
                             [&] {
                                 ::poll(nullptr, 0, 0);
                                 ::waitpid(-1, &status, WNOHANG);
                             },
                             0},
                         Row{"a poll with a timeout", [] { ::poll(nullptr, 0, 1); }, 1},
                         Row{"a blocking wait", [&] { ::waitpid(-1, &status, 0); }, 1},
                         Row{"a sleep", [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, 1}}) {
        SCOPED_TRACE(r.what);
        // A trapped call fails at once instead of waiting, so even the wait for a child returns
        // here, and each blocking row expects a count of exactly 1.
        const int n = blockingCallsDuring(r.job, first);
        if (n < 0) {
            // On the CI machine a missing filter is a failure, so that the check cannot drop out
            // unnoticed. Elsewhere the test is skipped.
            if (std::getenv("CI")) FAIL() << "seccomp filters are not available";
            GTEST_SKIP() << "seccomp filters are not available";
        }
        EXPECT_EQ(n, r.blocking) << first;
    }
}

// Sets an environment variable for the lifetime of the object and then restores what was there.
// Objects for the same variable may nest if they are destroyed in reverse order, as locals in one
// scope are.
class Env {
public:
    Env(const char* name, const std::string& value) : key(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (previous)
            ::setenv(key, previous->c_str(), 1);
        else
            ::unsetenv(key);
    }

private:
    // Kept as a pointer and not copied, so the name has to outlive the object. The callers pass
    // string literals.
    const char* key;
    // Empty when the variable was not set at all. That differs from being set to an empty string,
    // and the destructor then removes the variable.
    std::optional<std::string> previous;
};

// Joins real PresetActions and LinuxPresetServices to a run loop and an alert, in a temporary
// directory that holds the programs, the presets and the script's log.
class LinuxDialogs : public testing_support::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/orvane-dialogs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        bin = root + "/bin";
        fs::create_directories(bin);
        folder = root + "/data/Brennick/Orvane/Presets";
        log = root + "/log";
        env.push_back(std::make_unique<Env>("XDG_DATA_HOME", root + "/data"));
        // Only the test's own programs: a zenity, kdialog or xdg-open of the machine's
        // must never stand in for them.
        env.push_back(std::make_unique<Env>("PATH", bin));
        env.push_back(std::make_unique<Env>("STANDIN_LOG", log));
        // The default answer is Cancel, so a test that only looks at the arguments gets a dialog
        // that closes by itself and writes nothing.
        env.push_back(std::make_unique<Env>("STANDIN_MODE", "cancel"));
        // The desktop portal is not the way under test.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The callbacks reach actions through this when they are called. That lets the services be
        // built first, although PresetActions needs them in its constructor.
        services = std::make_unique<LinuxPresetServices>(
            &loop, [this](const DialogResult& r) { actions->dialogFinished(r); },
            [this](const std::string& m) { alert.show(m); });
        actions = std::make_unique<PresetActions>(*model, *services, alert);
    }
    void TearDown() override {
        // PresetActions was given a reference to the services, so it goes first. The services end
        // while the test's environment and directory still exist, and both are taken away
        // afterwards.
        actions.reset();
        services.reset();
        // Each entry is for a different variable, so the order in which the vector destroys them
        // does not matter.
        env.clear();
        std::error_code ec;
        fs::remove_all(root, ec);
        EditorFixture::TearDown();
    }

    // The script is the same under every name; the name alone decides which dialog program the
    // code believes it has found.
    void installStandIn(const std::string& name) {
        const std::string path = bin + "/" + name;
        std::ofstream(path) << kStandIn;
        fs::permissions(path, fs::perms::owner_all);
    }
    // A process gets its environment when it starts, so a change here affects the next dialog and
    // not one that is already open.
    void mode(const std::string& m, const std::string& answer = {}) {
        ::setenv("STANDIN_MODE", m.c_str(), 1);
        ::setenv("STANDIN_ANSWER", answer.c_str(), 1);
    }
    // The argument vectors the stand-in was started with, one per start.
    std::vector<std::vector<std::string>> starts() {
        // The script writes --- after its arguments, so the marker closes a start and opens an
        // empty entry for the next. A log of "--save" and "---" gives one filled and one empty
        // entry, and the pop at the end leaves one. A missing log gives no starts.
        std::vector<std::vector<std::string>> all(1);
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line == "---")
                all.emplace_back();
            else
                all.back().push_back(line);
        }
        all.pop_back();
        return all;
    }
    // The end of a dialog is noticed through the run loop, so nothing closes unless the loop
    // turns. The result tells whether the dialog did close.
    bool runUntilClosed() {
        return loop.runUntil([this] { return !actions->dialogOpen(); });
    }

    // Declared before the services, which hold its address, so that it is also destroyed after
    // them.
    TestRunLoop loop;
    Alert alert;
    std::unique_ptr<LinuxPresetServices> services;
    std::unique_ptr<PresetActions> actions;
    std::vector<std::unique_ptr<Env>> env;
    std::string root, bin, folder, log;
};

TEST_F(LinuxDialogs, SaveUnderANameWritesTheFileAndTheTitleShowsIt) {
    installStandIn("zenity");
    mode("answer", folder + "/Night Bass.velkpreset");
    set(3, 0.42);
    actions->fileDialog(true);
    ASSERT_TRUE(actions->dialogOpen()) << alert.message();
    ASSERT_TRUE(runUntilClosed());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_EQ(controller->presetTitle(), "Night Bass");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Comparing the whole directory listing, rather than looking for the one file, also catches a
    // leftover beside it.
    EXPECT_EQ(names, std::vector<std::string>{"Night Bass.velkpreset"}) << "no temporary file left";
    UserPreset back;
    std::string error;
    ASSERT_TRUE(readPresetFile(folder + "/Night Bass.velkpreset", back, error)) << error;
    EXPECT_DOUBLE_EQ(back.sound[3], 0.42);
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u) << "the run loop is left as it was found";
}

TEST_F(LinuxDialogs, TheDialogIsStartedWithoutAShellAndWithTheProposedName) {
    installStandIn("zenity");
    UserPreset p;
    // The colon and the slash are expected to become dashes in the proposed file name, while
    // $(touch pwned) has to arrive letter for letter. A shell on the way would run it and leave a
    // file named pwned in the current directory.
    p.name = "Acid: Left/Right $(touch pwned)";
    controller->rememberUserPreset(p);
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    const auto s = starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], (std::vector<std::string>{
                        "--file-selection", "--title=Save Orvane preset \u2014 choose a name", "--save",
                        "--confirm-overwrite",
                        "--filename=" + folder + "/Acid- Left-Right $(touch pwned).velkpreset",
                        "--file-filter=Orvane presets | *.velkpreset"}));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(alert.isOpen());
}

TEST_F(LinuxDialogs, ASecondClickWhileADialogIsOpenDoesNothing) {
    installStandIn("zenity");
    mode("hang");
    actions->fileDialog(true);
    ASSERT_TRUE(actions->dialogOpen());
    actions->fileDialog(true);
    actions->fileDialog(false);
    // The script logs its arguments before it enters the hang branch, so once the .child file
    // exists the log of that start is complete.
    loop.runUntil([this] { return fs::exists(log + ".child"); });
    EXPECT_EQ(starts().size(), 1u);
    actions->cancelDialog();
}

// The view's shutdown lets go of an open dialog without waiting for anything: its
// watcher ends it, and a second later neither the dialog, nor what it started, nor
// a zombie of the host's is left.
TEST_F(LinuxDialogs, ClosingTheEditorWhileADialogIsOpenLeavesNoProcess) {
    installStandIn("zenity");
    mode("hang");
    actions->fileDialog(false);
    ASSERT_TRUE(actions->dialogOpen());
    // The shell creates the file before echo writes into it, hence the check for a size above 0.
    // The check for existence comes first because file_size throws when the file is missing.
    ASSERT_TRUE(loop.runUntil([this] { return fs::exists(log + ".child") && fs::file_size(log + ".child") > 0; }));
    pid_t dialog = 0, watcher = 0, grandchild = 0;
    // The script writes .pid and .watcher before .child, so both are complete by now.
    std::ifstream(log + ".pid") >> dialog;
    std::ifstream(log + ".watcher") >> watcher;
    std::ifstream(log + ".child") >> grandchild;
    ASSERT_GT(dialog, 0);
    ASSERT_GT(grandchild, 0);
    EXPECT_NE(watcher, ::getpid()) << "the dialog is no child of the host's";

    // What the view's shutdown does: the editor's services go away with the view.
    long firstBlockingCall = -1;
    // Both resets run on the filtered thread, since a filter there does not see the calls of the
    // test's own thread.
    const int blocking = blockingCallsDuring(
        [this] {
            actions.reset();
            services.reset();
        },
        firstBlockingCall);
    ASSERT_GE(blocking, 0) << "no seccomp filter on this machine";
    EXPECT_EQ(blocking, 0) << "the shutdown waited (system call " << firstBlockingCall << ")";
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);

    // A plain sleep and not a turn of the run loop: the editor's side is gone, so the cleaning up
    // has to happen without any help from this process.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(!processGone(dialog)) << "the dialog is killed and collected by its watcher";
    EXPECT_FALSE(processAlive(grandchild)) << "what the dialog started is killed with its group";
    EXPECT_FALSE(processAlive(watcher));
    EXPECT_EQ(zombieChildren(), std::vector<pid_t>{});
    EXPECT_EQ(adoptedChildCount(), 0u);
}

// A zenity that cannot be executed gives way to kdialog; with no kdialog either,
// the message says what went wrong.
TEST_F(LinuxDialogs, AZenityThatCannotRunGivesWayToKdialog) {
    const std::string broken = bin + "/zenity";
    // Running a script whose interpreter is missing fails with ENOENT, although the script itself
    // exists and is executable. That is why the message below speaks of no such file.
    std::ofstream(broken) << "#!/nonexistent/interpreter\n";
    fs::permissions(broken, fs::perms::owner_all);
    mode("answer", folder + "/Dark.velkpreset");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    EXPECT_EQ(alert.message(), "Cannot start zenity (No such file or directory).");
    // Dismisses the alert, so that the later check for a closed alert speaks about the second
    // attempt.
    alert.key(Key::enter);
    EXPECT_FALSE(fs::exists(folder + "/Dark.velkpreset"));

    // The broken zenity stays in place, so the second click also shows that a program which failed
    // to start is passed over.
    installStandIn("kdialog");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_TRUE(fs::exists(folder + "/Dark.velkpreset"));
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0].at(0), "--title") << "kdialog's arguments";
    EXPECT_EQ(loop.timerCount(), 0u);
}

// A damaged file, and a FIFO, which would block the UI thread waiting for a writer:
// each gives its message at once, and the sound stays as it was.
TEST_F(LinuxDialogs, LoadingWhatIsNoPresetShowsTheMessageAndKeepsTheSound) {
    installStandIn("zenity");
    // Nothing has asked for a dialog yet and the test writes into the folder directly, so it has
    // to create it.
    fs::create_directories(folder);
    UserPreset p;
    p.name = "Broken";
    std::string error;
    const std::string damaged = folder + "/Broken.velkpreset";
    ASSERT_TRUE(writePresetFile(damaged, p, error));
    {
        // Opening for both reading and writing keeps the contents, where writing alone would
        // truncate the file. One byte changes and the length stays, which leaves the checksum to
        // notice it.
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.put('\x7f');
    }
    const std::string fifo = folder + "/Pipe.velkpreset";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Gives the sound a known state, of which before keeps a copy to compare with after each
    // refused file.
    controller->loadPreset(2);
    const Sound before = controller->soundValues();
    struct Row {
        std::string path;
        const char* message;
    };
    for (const Row& r : {Row{damaged, "The preset is damaged (checksum mismatch)."},
                         Row{fifo, "Only regular files can be loaded as presets."}}) {
        SCOPED_TRACE(r.path);
        mode("answer", r.path);
        actions->fileDialog(false);
        ASSERT_TRUE(runUntilClosed());
        EXPECT_EQ(alert.message(), r.message);
        alert.key(Key::enter);
        EXPECT_TRUE(sameSound(before, controller->soundValues()));
    }
    // Loading proposes the folder without a file name. The argument is at index 2 because --save
    // and --confirm-overwrite are not passed when loading.
    EXPECT_EQ(starts().at(0).at(2), "--filename=" + folder + "/");
}

TEST_F(LinuxDialogs, CancelAndFailureAnswers) {
    installStandIn("zenity");
    mode("cancel");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    EXPECT_FALSE(alert.isOpen());
    // is_empty throws for a missing folder, so this also shows that asking to save creates the
    // folder even when the dialog is cancelled.
    EXPECT_TRUE(fs::is_empty(folder));

    mode("fail");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    EXPECT_EQ(alert.message(), "The file dialog failed (zenity exited with status 5).");
}

// In this mode the script exits with 255 when it sees --confirm-overwrite and answers otherwise.
// The first start fails, the second one without the option succeeds, and the user sees no message
// about it.
TEST_F(LinuxDialogs, AZenityWithoutOverwriteConfirmationIsAskedAgainWithoutIt) {
    installStandIn("zenity");
    mode("old-zenity", folder + "/Again.velkpreset");
    ::setenv("STANDIN_ANSWER", (folder + "/Again.velkpreset").c_str(), 1);
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_TRUE(fs::exists(folder + "/Again.velkpreset"));
    const auto s = starts();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(std::find(s[0].begin(), s[0].end(), "--confirm-overwrite"), s[0].end());
    EXPECT_EQ(std::find(s[1].begin(), s[1].end(), "--confirm-overwrite"), s[1].end());
}

TEST_F(LinuxDialogs, KdialogWhenThereIsNoZenity) {
    installStandIn("kdialog");
    services->setParentWindow(0x2a00007);
    mode("answer", folder + "/Dark.velkpreset");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosed());
    EXPECT_TRUE(fs::exists(folder + "/Dark.velkpreset"));
    ASSERT_EQ(starts().size(), 1u);
    // kdialog gets the window id in decimal, 44040199 for 0x2a00007, whereas the portal tests
    // expect the same id in hexadecimal.
    EXPECT_EQ(starts()[0], (std::vector<std::string>{"--title", "Save Orvane preset \u2014 choose a name", "--attach",
                                                     std::to_string(0x2a00007), "--getsavefilename",
                                                     folder + "/Liquid Circuit.velkpreset",
                                                     "Orvane presets (*.velkpreset)"}));
}

TEST_F(LinuxDialogs, NoDialogProgramSaysWhatToInstall) {
    Env emptyPath("PATH", bin);
    actions->fileDialog(true);
    // Checked without turning the loop: with no program to start, the message has to be there when
    // the call returns.
    EXPECT_FALSE(actions->dialogOpen());
    EXPECT_EQ(alert.message(), "No file dialog is available. Install zenity or kdialog (or xdg-desktop-portal).");
}

TEST_F(LinuxDialogs, ProgramsAreNotTakenFromRelativePathEntries) {
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    installStandIn("zenity");
    // Three entries that depend on the current directory: a relative one, an empty one, which by
    // convention means the current directory, and a dot.
    Env relative("PATH", "bin::.");
    EXPECT_EQ(findProgram("zenity"), "");
    Env absolute("PATH", "relative:" + bin);
    EXPECT_EQ(findProgram("zenity"), bin + "/zenity");
    // Joined to the absolute entry, this name would reach an existing file, so the empty result
    // comes from the slash in the name.
    EXPECT_EQ(findProgram("../bin/zenity"), "") << "names only, no paths";
    fs::current_path(cwd);
}

TEST_F(LinuxDialogs, OpenFolderRunsTheOpenerWithThePath) {
    const std::string opener = bin + "/xdg-open";
    // The last command sets the exit status: 0 in any mode but fail, where the comparison is false
    // and the script exits with 1.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$STANDIN_LOG\"\n[ \"$STANDIN_MODE\" != fail ]\n";
    fs::permissions(opener, fs::perms::owner_all);
    actions->openPresetFolder();
    // The services keep a timer while they wait for the opener's result, so a count of 0 means
    // that the result has been dealt with.
    ASSERT_TRUE(loop.runUntil([this] { return loop.timerCount() == 0; }));
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, folder);
    EXPECT_FALSE(alert.isOpen());

    mode("fail");
    actions->openPresetFolder();
    ASSERT_TRUE(loop.runUntil([this] { return loop.timerCount() == 0; }));
    EXPECT_EQ(alert.message(), "Cannot open the preset folder " + folder + ".");
    alert.key(Key::escape);

    // Only a missing opener asks for xdg-utils.
    fs::remove(opener);
    Env noOpener("PATH", bin);
    actions->openPresetFolder();
    EXPECT_EQ(alert.message(), "Cannot open the preset folder " + folder + ". Install xdg-utils.");
}


// The opener is detached: whenever it ends, after the editor has gone, no timer of
// ours is left to collect it, so it must never be a child of the host's.
TEST_F(LinuxDialogs, ClosingTheEditorWhileTheOpenerRunsLeavesNoZombie) {
    const std::string opener = bin + "/xdg-open";
    // sleep is named in full because PATH holds only the test's own directory. The pid is written
    // first, so the test can look at the opener while it still runs.
    std::ofstream(opener) << "#!/bin/sh\necho $$ > \"$STANDIN_LOG.opener\"\n/bin/sleep 0.3\n";
    fs::permissions(opener, fs::perms::owner_all);
    actions->openPresetFolder();
    pid_t openerPid = 0;
    ASSERT_TRUE(loop.runUntil([&] {
        // Until the file is there and filled, the read fails and leaves no positive pid, so the
        // loop asks again.
        std::ifstream(log + ".opener") >> openerPid;
        return openerPid > 0;
    }));
    EXPECT_NE(parentOf(openerPid), ::getpid());
    actions.reset();
    services.reset();
    EXPECT_EQ(loop.timerCount(), 0u);
    // Longer than the opener's 0.3 seconds, so it has ended after the services went away.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(zombieChildren(), std::vector<pid_t>{});
    EXPECT_FALSE(processAlive(openerPid)) << "it ended by itself, and was collected by its own parent";
    EXPECT_EQ(adoptedChildCount(), 0u);
}

// The desktop portal, on a private bus of the test's own with a stand-in portal.

namespace portal_fake {

// @DIR@ is replaced by the test's directory, where the socket is then made. The policy lets any
// client own any name, which the fake needs to claim the portal's.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A dbus-daemon of the test's own, gone with the object.
class PrivateBus {
public:
    // Leaves address empty when the daemon is missing, does not start or ends early; the fixture
    // looks at that to fail or skip.
    explicit PrivateBus(const std::string& dir) {
        const std::string daemon = [] {
            // The fixture's PATH holds no system programs, so it is widened for this one lookup
            // and restored when the lambda returns.
            Env system("PATH", "/usr/bin:/bin");
            return findProgram("dbus-daemon");
        }();
        if (daemon.empty()) return;
        std::string config = kBusConfig;
        config.replace(config.find("@DIR@"), 5, dir);
        const std::string configPath = dir + "/bus.conf";
        std::ofstream(configPath) << config;
        std::string error;
        // --nofork keeps the daemon in the process that was started, so it can be ended with this
        // object. --print-address=1 sends the address to the captured standard output.
        if (!process.start({daemon, "--config-file=" + configPath, "--nofork", "--print-address=1"},
                           {.captureOutput = true, .endsWithOwner = true}, error))
            return;
        TestRunLoop wait;  // only for its clock
        wait.runUntil(
            [&] {
                process.readAvailable();
                DetachedProcess::End end;
                return process.output().find('\n') != std::string::npos || process.finished(end);
            },
            std::chrono::seconds(10));
        const std::string& out = process.output();
        // The address counts only once its newline has arrived, so a half-read line is not taken
        // for one.
        if (out.find('\n') != std::string::npos) address = out.substr(0, out.find('\n'));
    }
    std::string address;

private:
    DetachedProcess process;  // ends with the object
};

// Answers FileChooser calls as the portal does: a request object, then (unless told
// to hold) its Response signal.
class FakePortal {
public:
    enum class Mode { choose, cancel, hold, silent };  // silent: owns the name, answers nothing

    // A private connection is not shared with other libdbus users in the process, so the fake and
    // the code under test talk over the bus as two clients. DO_NOT_QUEUE makes a name that is
    // already owned fail at once instead of waiting for it.
    explicit FakePortal(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection = dbus_connection_open_private(address.c_str(), &error);
        if (connection && dbus_bus_register(connection, &error) &&
            dbus_bus_request_name(connection, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            dbus_connection_add_filter(connection, &FakePortal::filter, this, nullptr);
        else
            ADD_FAILURE() << "fake portal: " << (error.message ? error.message : "no connection");
        dbus_error_free(&error);
    }
    ~FakePortal() {
        if (held) dbus_message_unref(held);
        if (!connection) return;
        // libdbus requires a private connection to be closed by its owner before the last
        // reference is given up.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    void pump() {
        // The timeout of 0 means it handles what is there and returns. A longer one would hold up
        // the run loop that calls it.
        if (connection) dbus_connection_read_write_dispatch(connection, 0);
    }

    // Answers the call that silence held back, as `then` says.
    void answerHeld(Mode then) {
        ASSERT_NE(held, nullptr);
        mode = then;
        // held is cleared before the call is answered, because onCall fills it again if the new
        // mode is silent.
        DBusMessage* m = held;
        held = nullptr;
        onCall(m);
        dbus_message_unref(m);
        // Sends what onCall has queued, without relying on a later pump.
        dbus_connection_flush(connection);
    }

    Mode mode = Mode::choose;
    std::string answerUri;
    // Counts the dialog calls that arrived, including those left unanswered, but not a second time
    // when a held one is answered.
    int calls = 0;
    std::string lastHandle, closedPath;
    // What the last call carried.
    std::string method, parent, title, currentName, currentFolder;
    bool closed = false;

private:
    // libdbus takes a plain function pointer, so the object travels as user data. Messages that
    // are not for the fake are passed on to libdbus's further handling.
    static DBusHandlerResult filter(DBusConnection*, DBusMessage* m, void* self) {
        auto* fake = static_cast<FakePortal*>(self);
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile") ||
            dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) {
            ++fake->calls;
            fake->onCall(m);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.Request", "Close")) {
            fake->closed = true;
            fake->closedPath = dbus_message_get_path(m);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void onCall(DBusMessage* m) {
        if (mode == Mode::silent) {
            // libdbus drops its own reference after the filter returns, so the message needs one
            // more to outlast it.
            held = dbus_message_ref(m);
            return;
        }
        method = dbus_message_get_member(m);
        DBusMessageIter args, dict;
        dbus_message_iter_init(m, &args);
        const char* s = nullptr;
        dbus_message_iter_get_basic(&args, &s);
        // The string that get_basic returns belongs to the message, so it is copied while the
        // message is alive.
        parent = s;
        dbus_message_iter_next(&args);
        dbus_message_iter_get_basic(&args, &s);
        title = s;
        dbus_message_iter_next(&args);
        for (dbus_message_iter_recurse(&args, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&dict)) {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            if (std::string(key) == "current_name") {
                dbus_message_iter_get_basic(&variant, &s);
                currentName = s;
            } else if (std::string(key) == "current_folder") {
                DBusMessageIter bytes;
                dbus_message_iter_recurse(&variant, &bytes);
                const char* data = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&bytes, &data, &n);
                // The folder is an array of bytes and not a D-Bus string, so it is copied by
                // length. That keeps a final zero byte, which the test looks for.
                currentFolder.assign(data, static_cast<std::size_t>(n));
            }
        }
        // The counter gives each request a path of its own, so a test can tell which request was
        // closed.
        const std::string handle = "/org/freedesktop/portal/desktop/request/test/" + std::to_string(++count);
        lastHandle = handle;
        DBusMessage* reply = dbus_message_new_method_return(m);
        const char* path = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        // The reply goes out before the signal on the same connection. The caller learns the
        // request's path from it, and hold stops here with the request open and no result.
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
        if (mode == Mode::hold) return;

        DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
        // Addressed to the caller alone, not broadcast to every client on the bus.
        dbus_message_set_destination(signal, dbus_message_get_sender(m));
        DBusMessageIter out, results, entry, variant, uris;
        dbus_message_iter_init_append(signal, &out);
        // In the portal's protocol 0 means that the user chose and 1 that the user cancelled. The
        // results dictionary follows in both cases, empty on Cancel, so that the signal keeps its
        // signature.
        const dbus_uint32_t code = mode == Mode::choose ? 0 : 1;
        dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &code);
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
        if (mode == Mode::choose) {
            const char* key = "uris";
            const char* uri = answerUri.c_str();
            dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
            dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
            dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
            // Containers are closed from the inside out, in reverse of their opening, as libdbus
            // requires.
            dbus_message_iter_close_container(&variant, &uris);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&results, &entry);
        }
        dbus_message_iter_close_container(&out, &results);
        dbus_connection_send(connection, signal, nullptr);
        dbus_message_unref(signal);
    }

    DBusConnection* connection = nullptr;
    DBusMessage* held = nullptr;
    int count = 0;
};

}  // namespace portal_fake

// Adds the private bus to the dialog fixture. A test makes the fake portal itself, so it can also
// leave it out.
class PortalDialogs : public LinuxDialogs {
protected:
    void SetUp() override {
        LinuxDialogs::SetUp();
        bus = std::make_unique<portal_fake::PrivateBus>(root);
        if (bus->address.empty()) {
            if (std::getenv("CI")) FAIL() << "dbus-daemon is missing or did not start";
            GTEST_SKIP() << "dbus-daemon is missing (apt-get install dbus-daemon)";
        }
        // Set after the base class has built the services, so these tests count on the address
        // being read when a dialog is asked for.
        busEnv = std::make_unique<Env>("DBUS_SESSION_BUS_ADDRESS", bus->address);
        services->setParentWindow(0x2a00007);
    }
    void TearDown() override {
        // Both clients of the bus, the services and the fake, go before the daemon does. The base
        // class resets the first two again, which does nothing on empty pointers.
        actions.reset();
        services.reset();
        portal.reset();
        busEnv.reset();
        bus.reset();
        LinuxDialogs::TearDown();
    }
    bool runUntilClosedWithPortal() {
        return loop.runUntil([this] {
            // Without this the fake would never read the call, since no other thread serves it.
            if (portal) portal->pump();
            return !actions->dialogOpen();
        });
    }

    std::unique_ptr<portal_fake::PrivateBus> bus;
    std::unique_ptr<Env> busEnv;
    std::unique_ptr<portal_fake::FakePortal> portal;
};

TEST_F(PortalDialogs, SaveThroughThePortalWritesTheChosenFile) {
    portal = std::make_unique<portal_fake::FakePortal>(bus->address);
    // The URI is percent-encoded: %20 is a space, and %C3%A9 are the two UTF-8 bytes of the
    // accented letter in the expected name.
    portal->answerUri = "file://" + folder + "/Night%20Bass%20%C3%A9.velkpreset";
    actions->fileDialog(true);
    ASSERT_TRUE(actions->dialogOpen()) << alert.message();
    ASSERT_TRUE(runUntilClosedWithPortal());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_TRUE(fs::exists(folder + "/Night Bass \u00e9.velkpreset"));
    EXPECT_EQ(controller->presetTitle(), "Night Bass \u00e9");
    EXPECT_EQ(portal->method, "SaveFile");
    EXPECT_EQ(portal->parent, "x11:2a00007");
    EXPECT_EQ(portal->title, "Save Orvane preset \u2014 choose a name");
    EXPECT_EQ(portal->currentName, "Liquid Circuit.velkpreset");
    // The portal expects the folder as bytes with a closing zero, so the expected value has one
    // added.
    EXPECT_EQ(portal->currentFolder, folder + std::string(1, '\0'));
    EXPECT_FALSE(fs::exists(log)) << "no other dialog was started";
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(PortalDialogs, CancelInThePortalChangesNothing) {
    portal = std::make_unique<portal_fake::FakePortal>(bus->address);
    portal->mode = portal_fake::FakePortal::Mode::cancel;
    actions->fileDialog(false);
    ASSERT_TRUE(runUntilClosedWithPortal());
    EXPECT_EQ(portal->method, "OpenFile");
    EXPECT_FALSE(alert.isOpen());
    EXPECT_TRUE(fs::is_empty(folder));
}

// No fake is made, so nobody on the bus owns the portal's name, and the dialog has to come from
// zenity without a message.
TEST_F(PortalDialogs, ABusWithoutAPortalFallsBackToZenity) {
    installStandIn("zenity");
    mode("answer", folder + "/Fallback.velkpreset");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosedWithPortal());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_TRUE(fs::exists(folder + "/Fallback.velkpreset"));
}

TEST_F(PortalDialogs, ClosingTheEditorClosesThePortalRequest) {
    portal = std::make_unique<portal_fake::FakePortal>(bus->address);
    portal->mode = portal_fake::FakePortal::Mode::hold;
    actions->fileDialog(true);
    ASSERT_TRUE(loop.runUntil([this] {
        portal->pump();
        // Waits until the services have an open request, because before that there is none to
        // close.
        return services->portalRequestOpen();
    }));
    actions.reset();
    services.reset();
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);
    // The services are gone by now, so the Close call must already have been handed to the bus;
    // the pump only receives it.
    ASSERT_TRUE(loop.runUntil([this] {
        portal->pump();
        return portal->closed;
    }, std::chrono::seconds(5)));
}

// A portal that owns its name and never answers must not leave SAVE AS doing nothing.
TEST_F(PortalDialogs, APortalThatNeverAnswersGivesWayToZenityAfterTheDeadline) {
    installStandIn("zenity");
    portal = std::make_unique<portal_fake::FakePortal>(bus->address);
    portal->mode = portal_fake::FakePortal::Mode::silent;
    // Short, to keep the test quick, yet long enough to see the call arrive before zenity starts.
    services->setPortalReplyDeadline(std::chrono::milliseconds(300));
    mode("answer", folder + "/First.velkpreset");
    actions->fileDialog(true);
    ASSERT_TRUE(loop.runUntil([this] {
        portal->pump();
        return portal->calls == 1;
    }));
    EXPECT_FALSE(fs::exists(log)) << "the portal is given its time first";
    ASSERT_TRUE(runUntilClosedWithPortal());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_TRUE(fs::exists(folder + "/First.velkpreset"));

    // SAVE AS works again, and does not ask the silent portal a second time.
    mode("answer", folder + "/Second.velkpreset");
    actions->fileDialog(true);
    ASSERT_TRUE(runUntilClosedWithPortal());
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_TRUE(fs::exists(folder + "/Second.velkpreset"));
    // Two starts of zenity against one portal call: the second save went to zenity directly.
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_EQ(portal->calls, 1);
}

// The portal answers after all, when zenity is already open: its request is closed at
// once, and nothing it says afterwards reaches the editor.
TEST_F(PortalDialogs, AReplyAfterTheDeadlineHasItsRequestClosed) {
    installStandIn("zenity");
    mode("hang");
    portal = std::make_unique<portal_fake::FakePortal>(bus->address);
    portal->mode = portal_fake::FakePortal::Mode::silent;
    portal->answerUri = "file://" + folder + "/Late.velkpreset";
    services->setPortalReplyDeadline(std::chrono::milliseconds(100));
    actions->fileDialog(false);
    ASSERT_TRUE(loop.runUntil([this] {
        portal->pump();
        // The .child file shows that zenity is up, and so that the deadline has passed, before the
        // portal is made to answer.
        return portal->calls == 1 && fs::exists(log + ".child");
    }));
    // Sends both the reply and a successful Response, so a file choice really is on its way that
    // the editor has to ignore.
    portal->answerHeld(portal_fake::FakePortal::Mode::choose);
    ASSERT_TRUE(loop.runUntil([this] {
        portal->pump();
        return portal->closed;
    }));
    EXPECT_EQ(portal->closedPath, portal->lastHandle);
    // The condition is never true, so the loop turns for the full 200 milliseconds and gives an
    // unwanted reaction time to show.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(actions->dialogOpen()) << "zenity is the one dialog";
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_EQ(starts().size(), 1u);
    actions->cancelDialog();
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(PortalFileChooser, FileUrisBecomePaths) {
    struct Row {
        const char* uri;
        const char* path;  // "" refused
    };
    // An empty host or localhost means this machine; another host or scheme is refused. So are a
    // cut-off escape, one that is not hexadecimal, and %00, which would end the path early for the
    // system's file calls.
    for (Row r : {Row{"file:///home/a/Night%20Bass.velkpreset", "/home/a/Night Bass.velkpreset"},
                  Row{"file://localhost/x.velkpreset", "/x.velkpreset"}, Row{"file:///%C3%A9", "/\u00e9"},
                  Row{"file://elsewhere/x", ""}, Row{"http://host/x", ""}, Row{"file:///a%2", ""},
                  Row{"file:///a%zz", ""}, Row{"file:///a%00b", ""}, Row{"file://", ""}}) {
        SCOPED_TRACE(r.uri);
        EXPECT_EQ(PortalFileChooser::pathFromFileUri(r.uri), r.path);
    }
    EXPECT_EQ(PortalFileChooser::parentWindowText(0x2a00007), "x11:2a00007");
    // An id of 0 stands for no parent window, and the text is then empty instead of x11:0.
    EXPECT_EQ(PortalFileChooser::parentWindowText(0), "");
}

}  // namespace
}  // namespace velk
