#pragma once
// Helper programs started for the editor (a file dialog, the folder opener): from an
// argument vector, never through a shell, with the default signal mask and handlers.
// Nothing here waits on a program: collecting a child asks without blocking, and
// only a child that was killed (or is about to exit by itself) is given a short bound
// on its pidfd. A child is signalled through a pidfd taken right after it was
// started, so that a pid that someone else (a host that reaps every child) has
// collected and the system has given to a new process is never signalled.
// User-interface thread only.

#include <sys/types.h>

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
    pid_t processId() const { return pid; }

    // Without blocking: true once the child is gone (collected here, with its wait
    // status, or collected by someone else, with status 0).
    bool reap(int& status);
    // SIGKILL to the child and to its process group while the child is still ours.
    void killGroup();
    // Gives the child up: collected now if it has ended within `graceMs` (a child
    // that was killed, or one about to exit, is gone within microseconds; the bound
    // is for a process the kernel holds up), otherwise by a later editor timer.
    void collectOrAdopt(int graceMs);

private:
    pid_t pid = -1;
    int pidFd = -1;  // -1 on a kernel without pidfds: then the pid is used
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is an absolute path. captureOutput: stdout goes to outputFd(); otherwise
    // to /dev/null. stdin and stderr are always /dev/null. The child runs in a process
    // group of its own, so that killing it reaches whatever it started.
    bool start(const std::vector<std::string>& argv, bool captureOutput, std::string& error);
    bool running() const { return child.running(); }
    pid_t processId() const { return child.processId(); }

    int outputFd() const { return outFd; }
    // Reads what the pipe holds now; true once it has reached its end (or failed),
    // after which the pipe is closed.
    bool readAvailable();
    const std::string& output() const { return out; }

    // Without blocking: true once the child has exited, with its wait status.
    bool reap(int& status) { return child.reap(status); }
    // SIGKILL to the child's group; the child is collected as collectOrAdopt says.
    void kill();

private:
    void closeOutput();

    ChildHandle child;
    int outFd = -1;
    std::string out;
};

// A program started detached (the folder opener may run for as long as the file
// browser it starts): a double fork, so that init (or the host's subreaper) adopts
// it and nothing of ours is left to collect once the last editor has closed, when no
// timer of ours runs. The process between the two forks waits for the program and
// hands its wait status back through a pipe.
class DetachedProcess {
public:
    DetachedProcess() = default;
    ~DetachedProcess();  // the program runs on; its status is no longer read
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;

    // argv[0] is an absolute path; stdin, stdout and stderr are /dev/null, and the
    // program runs in a session of its own. A program still running from an earlier
    // start is left to run, unwatched.
    bool start(const std::vector<std::string>& argv, std::string& error);
    bool running() const { return statusFd >= 0 || first.running(); }
    // Without blocking: true once the program has ended, with its wait status (a
    // status that never came, as when the program could not be started, is 127 << 8).
    bool finished(int& status);

private:
    void forget();

    ChildHandle first;  // exits as soon as it has forked the watcher
    int statusFd = -1;
    unsigned char statusBytes[sizeof(int)] = {};
    std::size_t statusRead = 0;
};

// Children that could not be collected when they were given up; collected from any
// editor's timer, a little at a time. None is ever waited for.
void reapAdoptedChildren();
std::size_t adoptedChildCount();

}  // namespace velk
