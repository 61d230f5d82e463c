#pragma once
// Helper programs started for the editor (a file dialog, the folder opener): from an
// argument vector, never through a shell, with the default signal mask and handlers.
//
// Every program runs detached. A double fork leaves this process one child of its
// own, the first fork, which exits as soon as it has forked a watcher; init (or the
// host's subreaper) adopts the watcher, and the program is the watcher's child. The
// watcher collects the program and hands its end back through a pipe. A program that
// must not outlive the editor (a dialog) is also tied to a lifeline pipe: when the
// editor closes it, or the host dies and the kernel closes it, the watcher kills the
// program's process group, collects the program and exits. So nothing here ever
// waits on a process (the first fork is collected without blocking, from a timer or
// a later sweep), nothing is left a zombie of the host's once the editor has gone,
// and nothing is signalled from here: the watcher signals only its own child, which
// it has not collected yet, so its pid cannot have been given to anyone else.
// User-interface thread only.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velk {

// The absolute path of `name` in an absolute directory of $PATH, or "" when none has
// it. Relative entries (and the empty one, which means the current directory) are
// skipped: a host's working directory is no place to run programs from.
std::string findProgram(const std::string& name);

// One child of this process: its pid and, where the kernel has them, its pidfd.
class ChildHandle {
public:
    ChildHandle() = default;
    ~ChildHandle();  // a child still there is collected later (collectOrAdopt)
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    void take(pid_t child);  // right after the fork, before anyone can collect it
    bool running() const { return pid > 0; }

    // Without blocking: true once the child is gone (collected here, with its wait
    // status, or collected by someone else, with status 0).
    bool reap(int& status);
    // Gives the child up: collected now if it has ended, otherwise by a later sweep
    // (reapAdoptedChildren). Never waits.
    void collectOrAdopt();

private:
    pid_t pid = -1;
    int pidFd = -1;  // -1 on a kernel without pidfds: then the pid is used
};

class DetachedProcess {
public:
    struct Options {
        bool captureOutput = false;  // the program's stdout to outputFd(); otherwise /dev/null
        bool endsWithOwner = false;  // stop(), the destructor or the host's death end the program
    };
    struct End {
        int status = 0;      // the program's wait status
        int startError = 0;  // errno when the program could not be started (status 127 << 8)
    };

    DetachedProcess() = default;
    ~DetachedProcess();  // stop()
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;

    // argv[0] is an absolute path. stdin and stderr are /dev/null; stdout too unless
    // captured. The program runs in a session of the watcher's and a process group of
    // its own, so that ending it reaches whatever it started. Whether it could be
    // executed is known only later, from finished(): nothing waits for the exec. An
    // earlier program is given up first, as stop() says.
    bool start(const std::vector<std::string>& argv, const Options& options, std::string& error);
    // Until its end has been read, and the first fork collected or given up.
    bool running() const { return statusFd >= 0 || first.running(); }

    int outputFd() const { return outFd; }
    // Reads what the output pipe holds now; true once it has reached its end (or
    // failed), after which the pipe is closed.
    bool readAvailable();
    const std::string& output() const { return out; }

    // Without blocking: true once the program has ended. A watcher that vanished
    // without a word reads as a program killed by SIGKILL.
    bool finished(End& end);
    // Stops watching: a program that ends with its owner is ended by its watcher
    // now; any other runs on, unwatched. Returns at once.
    void stop();

private:
    void closeOutput();

    ChildHandle first;  // exits as soon as it has forked the watcher
    int statusFd = -1;
    int lifelineFd = -1;  // its closing tells the watcher to end the program
    int outFd = -1;
    std::string out;
    unsigned char endBytes[2 * sizeof(int)] = {};
    std::size_t endRead = 0;
};

// First forks that had not exited when they were given up. They live for
// microseconds; each editor's timer, each new editor and the module's unload collect
// them, none ever waited for.
void reapAdoptedChildren();
std::size_t adoptedChildCount();

}  // namespace velk
