#include "editor/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace velk {
namespace {

constexpr std::size_t kMaxOutput = 65536;  // a path, with room to spare
constexpr int kPidfdWaitType = 3;  // P_PIDFD, which older C libraries do not name

// The watcher's descriptors: the end record, the lifeline and the program's output.
constexpr int kEndFd = 3;
constexpr int kLifelineFd = 4;
constexpr int kOutputFd = 5;

// What the watcher writes once, in one write (well below PIPE_BUF, so whole).
struct EndRecord {
    int status;
    int startError;
};
static_assert(sizeof(EndRecord) == 2 * sizeof(int));

// By syscall: older C libraries (Ubuntu 22.04's) have no wrapper for it.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

struct Adopted {
    pid_t pid;
    int pidFd;
};

int tryCollect(pid_t pid, int pidFd, int& status);

// Swept once more when the module is unloaded, the last chance to collect them.
struct AdoptedChildren {
    std::vector<Adopted> list;
    void sweep() {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const Adopted& c) {
                                      int status = 0;
                                      if (tryCollect(c.pid, c.pidFd, status) == 0) return false;
                                      if (c.pidFd >= 0) ::close(c.pidFd);
                                      return true;
                                  }),
                   list.end());
    }
    ~AdoptedChildren() {
        sweep();
        for (const Adopted& c : list)
            if (c.pidFd >= 0) ::close(c.pidFd);
    }
};

AdoptedChildren& adopted() {
    static AdoptedChildren children;
    return children;
}

// Always WNOHANG. 1: collected (status set), 0: still running, -1: not ours to
// collect any more.
int tryCollect(pid_t pid, int pidFd, int& status) {
    if (pidFd >= 0) {
        siginfo_t info{};
        int r;
        do {
            r = ::waitid(static_cast<idtype_t>(kPidfdWaitType), static_cast<id_t>(pidFd), &info, WEXITED | WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0 && info.si_pid == 0) return 0;
        if (r < 0) return errno == EINVAL ? tryCollect(pid, -1, status) : -1;  // EINVAL: a kernel before 5.4
        switch (info.si_code) {
        case CLD_EXITED: status = (info.si_status & 0xff) << 8; break;
        case CLD_KILLED: status = info.si_status & 0x7f; break;
        case CLD_DUMPED: status = (info.si_status & 0x7f) | 0x80; break;
        default: status = 0; break;
        }
        return 1;
    }
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    return r > 0 ? 1 : -1;
}

// Everything below runs between fork and exec in a copy of a threaded host, where
// only async-signal-safe calls are allowed: no allocation, no locks, no stdio.

// The handlers of the host's signals are meaningless here, and an ignored SIGCHLD or
// SIGPIPE would be inherited by the program.
void resetSignalsInChild() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void closeFrom(int first) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
    for (int fd = first; fd < 65536; ++fd) ::close(fd);
}

void writeEnd(int fd, int status, int startError) {
    const EndRecord record{status, startError};
    ssize_t n;
    do {
        n = ::write(fd, &record, sizeof record);
    } while (n < 0 && errno == EINTR);
}

// stdin, stdout and stderr onto /dev/null, kept[i] (or nothing) onto 3 + i, and
// every other descriptor closed: the host's audio devices, sockets and project files
// are none of the helpers' business.
void placeDescriptors(int (&kept)[3]) {
    for (int& fd : kept)
        if (fd >= 0) fd = ::fcntl(fd, F_DUPFD, 3 + 3);  // out of the way of the targets
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int fd = 0; fd < 3; ++fd)
            if (null != fd) ::dup2(null, fd);
    for (int i = 0; i < 3; ++i) {
        if (kept[i] >= 0)
            ::dup2(kept[i], 3 + i);
        else
            ::close(3 + i);
    }
    closeFrom(3 + 3);
}

void noteChild(int) {}

// The watcher: init's child, the program's parent. Never returns.
[[noreturn]] void runWatcher(char* const* args, bool lifeline, bool captureOutput) {
    // SIGCHLD stays blocked except inside the waits below, which it interrupts: a
    // program that ends between the check and the wait still ends the wait.
    struct sigaction onChild {};
    onChild.sa_handler = noteChild;
    sigemptyset(&onChild.sa_mask);
    ::sigaction(SIGCHLD, &onChild, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);  // an editor that has gone stops reading
    sigset_t childOnly, none;
    sigemptyset(&childOnly);
    sigaddset(&childOnly, SIGCHLD);
    sigemptyset(&none);
    ::sigprocmask(SIG_BLOCK, &childOnly, nullptr);

    // Tells whether the exec failed: it closes on exec, or carries exec's errno.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        writeEnd(kEndFd, 127 << 8, errno);
        ::_exit(0);
    }
    const pid_t program = ::_Fork();
    if (program == 0) {
        ::setpgid(0, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGCHLD, &dfl, nullptr);
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (captureOutput) ::dup2(kOutputFd, STDOUT_FILENO);
        ::dup3(execPipe[1], 3, O_CLOEXEC);
        closeFrom(4);
        ::execve(args[0], args, environ);
        const int error = errno;
        ssize_t n;
        do {
            n = ::write(3, &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(execPipe[1]);
    if (captureOutput) ::close(kOutputFd);  // the program's end of it reaches the editor alone
    if (program < 0) {
        writeEnd(kEndFd, 127 << 8, forkError);
        ::_exit(0);
    }
    ::setpgid(program, program);  // also here, so that no kill can come before it
    int startError = 0;
    ssize_t n;
    do {
        n = ::read(execPipe[0], &startError, sizeof startError);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof startError)) startError = 0;
    ::close(execPipe[0]);

    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(program, &status, WNOHANG);
        if (r == program) break;
        if (r < 0 && errno != EINTR) {
            status = SIGKILL;
            break;
        }
        if (!lifeline) {
            ::sigsuspend(&none);
            continue;
        }
        pollfd p{kLifelineFd, POLLIN, 0};
        if (::ppoll(&p, 1, nullptr, &none) > 0) {
            // The editor has let go (or the host has died). While the program is not
            // collected, neither its pid nor its group id can belong to anyone else.
            ::kill(-program, SIGKILL);
            ::kill(program, SIGKILL);
            while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    writeEnd(kEndFd, status, startError);
    ::_exit(0);
}

}  // namespace

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
    std::string dirs = path;
    std::size_t start = 0;
    // With <= an empty entry at the very end is visited too. For "/a:/b" the entries start at 0
    // and 3; the second sets start to 6, past the length of 5, which ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Directories usually carry the execute bit as well, so access() alone would accept one;
        // stat() follows links, so a link to a program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// ChildHandle

ChildHandle::~ChildHandle() { collectOrAdopt(); }

void ChildHandle::take(pid_t child) {
    pid = child;
    // An unreaped child keeps its pid, so the pidfd names exactly this process, and
    // collecting through it can never take the status of a stranger that was given
    // the pid after a host collected ours. On kernels before 5.3 there is none, and
    // the pid is used.
    pidFd = pidfdOpen(child);
}

bool ChildHandle::reap(int& status) {
    if (!running()) return false;
    const int r = tryCollect(pid, pidFd, status);
    if (r == 0) return false;
    // Collected, or collected by someone else: gone either way.
    if (r < 0) status = 0;
    if (pidFd >= 0) ::close(pidFd);
    pid = -1;
    pidFd = -1;
    return true;
}

void ChildHandle::collectOrAdopt() {
    if (!running()) return;
    int status = 0;
    if (reap(status)) return;
    try {
        adopted().list.push_back({pid, pidFd});
    } catch (...) {
        if (pidFd >= 0) ::close(pidFd);  // out of memory: the child stays a zombie until the host ends
    }
    pid = -1;
    pidFd = -1;
}

// DetachedProcess

DetachedProcess::~DetachedProcess() { stop(); }

void DetachedProcess::stop() {
    if (lifelineFd >= 0) ::close(lifelineFd);
    lifelineFd = -1;
    closeOutput();
    if (statusFd >= 0) ::close(statusFd);
    statusFd = -1;
    endRead = 0;
    first.collectOrAdopt();
}

bool DetachedProcess::start(const std::vector<std::string>& argv, const Options& options, std::string& error) {
    if (argv.empty()) return false;
    stop();
    out.clear();
    // Everything the children need is made before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int endPipe[2] = {-1, -1}, lifePipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {endPipe[0], endPipe[1], lifePipe[0], lifePipe[1], outPipe[0], outPipe[1]})
            if (fd >= 0) ::close(fd);
    };
    if (::pipe2(endPipe, O_CLOEXEC) != 0 || (options.endsWithOwner && ::pipe2(lifePipe, O_CLOEXEC) != 0) ||
        (options.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
        error = std::strerror(errno);
        closeAll();
        return false;
    }
    // No host handler may run in the child before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        resetSignalsInChild();
        ::setsid();  // away from the host's terminal and its group's signals
        const pid_t watcher = ::_Fork();
        if (watcher < 0) writeEnd(endPipe[1], 127 << 8, errno);
        if (watcher != 0) ::_exit(0);
        int kept[3] = {endPipe[1], lifePipe[0], outPipe[1]};
        placeDescriptors(kept);
        runWatcher(args.data(), options.endsWithOwner, options.captureOutput);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        closeAll();
        error = std::strerror(forkError);
        return false;
    }
    first.take(pid);
    ::close(endPipe[1]);
    if (lifePipe[0] >= 0) ::close(lifePipe[0]);
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    statusFd = endPipe[0];
    lifelineFd = lifePipe[1];
    outFd = outPipe[0];
    ::fcntl(statusFd, F_SETFL, ::fcntl(statusFd, F_GETFL) | O_NONBLOCK);
    if (outFd >= 0) ::fcntl(outFd, F_SETFL, ::fcntl(outFd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool DetachedProcess::readAvailable() {
    if (outFd < 0) return true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(outFd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() < kMaxOutput)
                out.append(buffer, std::min(static_cast<std::size_t>(n), kMaxOutput - out.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        closeOutput();
        return true;
    }
}

void DetachedProcess::closeOutput() {
    if (outFd >= 0) ::close(outFd);
    outFd = -1;
}

bool DetachedProcess::finished(End& end) {
    int firstStatus = 0;
    first.reap(firstStatus);
    if (statusFd < 0) return false;
    for (;;) {
        const ssize_t n = ::read(statusFd, endBytes + endRead, sizeof endBytes - endRead);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n > 0) {
            endRead += static_cast<std::size_t>(n);
            if (endRead < sizeof endBytes) continue;
        }
        break;  // the whole record, the end of the pipe, or an error
    }
    if (endRead == sizeof endBytes) {
        EndRecord record;
        std::memcpy(&record, endBytes, sizeof record);
        end = {record.status, record.startError};
    } else {
        end = {SIGKILL, 0};
    }
    ::close(statusFd);
    statusFd = -1;
    endRead = 0;
    // The program has ended, so its watcher and the first fork have gone their ways;
    // the output pipe stays for what is left in it.
    if (lifelineFd >= 0) ::close(lifelineFd);
    lifelineFd = -1;
    first.collectOrAdopt();
    return true;
}

void reapAdoptedChildren() { adopted().sweep(); }

std::size_t adoptedChildCount() { return adopted().list.size(); }

}  // namespace velk
