/*
 * Starts a helper program with posix_spawn, gathers its output and collects its exit status
 * without holding up the caller. After start(), readAvailable() is called until it returns true,
 * then reap() until it yields the status; kill() cuts this short, and release() gives the pid
 * away. The values -1 in pid and outFd mean that nothing is owned, which makes repeated closing or
 * killing do nothing. Released pids go on a process-wide list that reapAdoptedChildren() polls.
 */
#include "editor/linux/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velk {
namespace {

constexpr std::size_t kMaxOutput = 65536;  // a path, with room to spare

// One list for the whole process, so that a pid can still be collected after the ChildProcess that
// started it is gone.
std::vector<pid_t>& adopted() {
    static std::vector<pid_t> children;
    return children;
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

ChildProcess::~ChildProcess() {
    kill();
    closeOutput();
}

bool ChildProcess::start(const std::vector<std::string>& argv, bool captureOutput, std::string& error) {
    if (running() || argv.empty()) return false;
    out.clear();
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of programs the host starts meanwhile: a stray copy of the
    // write end would delay end of file.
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

    pid_t child = -1;
    // posix_spawn returns the error number itself, so rc is what gets turned into text, not errno.
    const int rc = ::posix_spawn(&child, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copy; while this one stayed open, the read end would never see end of
    // file.
    if (captureOutput) ::close(fds[1]);
    if (rc != 0) {
        if (captureOutput) ::close(fds[0]);
        error = std::strerror(rc);
        return false;
    }
    pid = child;
    if (captureOutput) {
        // Only the read end is made non-blocking; the helper's standard output keeps its ordinary
        // blocking writes.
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
            // Beyond the cap the data is still read but dropped, so that a talkative helper never
            // stalls on a full pipe. With 65000 bytes held, a read of 4096 adds 536.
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

// A child that has exited still counts as running() until this collects it. If waitpid fails, the
// status is given as 0, which reads as a normal exit with code 0.
bool ChildProcess::reap(int& status) {
    if (!running()) return false;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // Collected, or collected by someone else (a host that reaps every child): gone either way.
    if (r < 0) status = 0;
    pid = -1;
    return true;
}

// The negative pid addresses the whole group, whose id equals the child's pid because start()
// asked for group 0. The second signal goes to the child directly, whatever became of the first.
void ChildProcess::kill() {
    if (!running()) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    closeOutput();
}

pid_t ChildProcess::release() {
    const pid_t p = pid;
    pid = -1;
    closeOutput();
    return p;
}

void adoptChild(pid_t pid) {
    if (pid > 0) adopted().push_back(pid);
}

void reapAdoptedChildren() {
    auto& children = adopted();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t p) {
                                      int status = 0;
                                      const pid_t r = ::waitpid(p, &status, WNOHANG);
                                      // A pid stays listed while its child runs (0) or the call
                                      // was interrupted; it leaves once collected, or when it is
                                      // no longer ours to wait for.
                                      return r != 0 && !(r < 0 && errno == EINTR);
                                  }),
                   children.end());
}

std::size_t adoptedChildCount() { return adopted().size(); }

}  // namespace velk
