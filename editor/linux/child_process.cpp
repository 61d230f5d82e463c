#include "editor/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velk {
namespace {

constexpr std::size_t kMaxOutput = 65536;  // a path, with room to spare
constexpr int kKillGraceMs = 250;
constexpr int kPidfdWaitType = 3;  // P_PIDFD, which older C libraries do not name

// By syscall: older C libraries (Ubuntu 22.04's) have no wrappers for these.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfdSignal(int fd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u)); }

struct Adopted {
    pid_t pid;
    int pidFd;
};

std::vector<Adopted>& adopted() {
    static std::vector<Adopted> children;
    return children;
}

// 1: collected (status set), 0: still running, -1: not ours to collect any more.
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

// Only what is safe between fork and exec in a copy of a threaded host: the handlers
// of the host's signals are meaningless here, and an ignored SIGCHLD or SIGPIPE
// would be inherited by the program.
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

// stdin, stdout and stderr onto /dev/null; `keep` (if any) moves to descriptor 3
// first, and everything above the kept ones is closed.
void standardDescriptorsInChild(int keep) {
    if (keep >= 0 && keep != 3) ::dup2(keep, 3);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int fd = 0; fd < 3; ++fd)
            if (null != fd) ::dup2(null, fd);
    closeFrom(keep >= 0 ? 4 : 3);
}

}  // namespace

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
    std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// ChildHandle

ChildHandle::~ChildHandle() { collectOrAdopt(0); }

void ChildHandle::take(pid_t child) {
    pid = child;
    // An unreaped child keeps its pid, so the pidfd names exactly this process. On
    // kernels before 5.3 there is none, and the pid is used as before.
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

void ChildHandle::killGroup() {
    if (!running()) return;
    if (pidFd < 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        return;
    }
    // While the child is not collected (a zombie included) its pid cannot be given to
    // another process, and neither can the group id it started with.
    if (pidfdSignal(pidFd, 0) == 0) ::kill(-pid, SIGKILL);
    pidfdSignal(pidFd, SIGKILL);
}

void ChildHandle::collectOrAdopt(int graceMs) {
    if (!running()) return;
    int status = 0;
    if (reap(status)) return;
    if (graceMs > 0 && pidFd >= 0) {
        // A pidfd becomes readable when its process has ended. This waits for the
        // kernel, never on the program, and never longer than the bound.
        pollfd p{pidFd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, graceMs);
        } while (r < 0 && errno == EINTR);
        if (reap(status)) return;
    }
    try {
        adopted().push_back({pid, pidFd});
    } catch (...) {
        if (pidFd >= 0) ::close(pidFd);  // out of memory: the child stays a zombie until the host ends
    }
    pid = -1;
    pidFd = -1;
}

// ChildProcess

ChildProcess::~ChildProcess() {
    kill();
    closeOutput();
}

bool ChildProcess::start(const std::vector<std::string>& argv, bool captureOutput, std::string& error) {
    if (running() || argv.empty()) return false;
    out.clear();
    int fds[2] = {-1, -1};
    if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The host's own descriptors (audio devices, sockets, project files) are none of
    // the helper's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A group of its own, so that cancelling reaches whatever the helper started, and
    // the default signal mask and dispositions, whatever the host set for its threads.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (captureOutput) ::close(fds[1]);
    if (rc != 0) {
        if (captureOutput) ::close(fds[0]);
        error = std::strerror(rc);
        return false;
    }
    child.take(pid);
    if (captureOutput) {
        outFd = fds[0];
        ::fcntl(outFd, F_SETFL, ::fcntl(outFd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

bool ChildProcess::readAvailable() {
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

void ChildProcess::closeOutput() {
    if (outFd >= 0) ::close(outFd);
    outFd = -1;
}

void ChildProcess::kill() {
    if (!running()) return;
    child.killGroup();
    child.collectOrAdopt(kKillGraceMs);
    closeOutput();
}

// DetachedProcess

DetachedProcess::~DetachedProcess() { forget(); }

void DetachedProcess::forget() {
    if (statusFd >= 0) ::close(statusFd);
    statusFd = -1;
    statusRead = 0;
    // The first child only forks and exits.
    first.collectOrAdopt(kKillGraceMs);
}

bool DetachedProcess::start(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) return false;
    forget();
    // Everything the children need is made before the fork: after it, in a copy of a
    // threaded host, only async-signal-safe calls are allowed.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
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
        if (watcher != 0) ::_exit(watcher > 0 ? 0 : 1);
        // The watcher: init's child from now on.
        standardDescriptorsInChild(fds[1]);
        const pid_t program = ::_Fork();
        if (program == 0) {
            closeFrom(3);
            ::execve(args[0], args.data(), environ);
            ::_exit(127);
        }
        int status = 127 << 8;
        if (program > 0)
            while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
        const ssize_t ignored = ::write(3, &status, sizeof status);
        (void)ignored;
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        error = std::strerror(forkError);
        return false;
    }
    first.take(pid);
    statusFd = fds[0];
    ::fcntl(statusFd, F_SETFL, ::fcntl(statusFd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool DetachedProcess::finished(int& status) {
    int firstStatus = 0;
    first.reap(firstStatus);
    if (statusFd < 0) return false;
    for (;;) {
        const ssize_t n = ::read(statusFd, statusBytes + statusRead, sizeof statusBytes - statusRead);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n > 0) {
            statusRead += static_cast<std::size_t>(n);
            if (statusRead < sizeof statusBytes) continue;
        }
        break;  // the whole status, the end of the pipe, or an error
    }
    if (statusRead == sizeof statusBytes)
        std::memcpy(&status, statusBytes, sizeof status);
    else
        status = 127 << 8;
    ::close(statusFd);
    statusFd = -1;
    statusRead = 0;
    return true;
}

void reapAdoptedChildren() {
    auto& children = adopted();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](const Adopted& c) {
                                      int status = 0;
                                      if (tryCollect(c.pid, c.pidFd, status) == 0) return false;
                                      if (c.pidFd >= 0) ::close(c.pidFd);
                                      return true;
                                  }),
                   children.end());
}

std::size_t adoptedChildCount() { return adopted().size(); }

}  // namespace velk
