#pragma once
// A helper program started for the editor (a file dialog, the folder opener): from
// an argument vector, never through a shell, in a process group of its own, with its
// standard output on a non-blocking pipe the host's run loop can watch. Nothing here
// waits for the child; reap() asks without blocking. User-interface thread only.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velk {

// The absolute path of `name` in an absolute directory of $PATH, or "" when none has
// it. Relative entries (and the empty one, which means the current directory) are
// skipped: a host's working directory is no place to run programs from.
std::string findProgram(const std::string& name);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is an absolute path. captureOutput: stdout goes to outputFd(); otherwise
    // to /dev/null. stdin and stderr are always /dev/null.
    bool start(const std::vector<std::string>& argv, bool captureOutput, std::string& error);
    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }

    int outputFd() const { return outFd; }
    // Reads what the pipe holds now; true once it has reached its end (or failed),
    // after which the pipe is closed.
    bool readAvailable();
    const std::string& output() const { return out; }

    // Without blocking: true once the child has exited, with its wait status.
    bool reap(int& status);
    // SIGKILL to the child's group, then collects it. A killed process is gone at
    // once, so the wait is not one on the user.
    void kill();
    // Hands the child over without killing it (see reapDetached).
    pid_t release();

private:
    void closeOutput();

    pid_t pid = -1;
    int outFd = -1;
    std::string out;
};

// Children handed over with release() are collected here, a little at a time, from
// any editor's timer; none is ever waited for.
void adoptChild(pid_t pid);
void reapAdoptedChildren();
std::size_t adoptedChildCount();

}  // namespace velk
