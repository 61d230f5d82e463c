#pragma once
// What /proc says about a process, for the tests of the helper programs: whether it
// runs, has gone, or waits as a zombie, and the zombies this process has left.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velk::testing_support {

// A process's state letter and parent; false when it is gone.
inline bool stateOf(pid_t pid, char& state, pid_t& parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (pid <= 0 || !std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> state >> parent);
}

// Alive: it exists and is not a zombie. A killed grandchild is a zombie until init
// collects it, which in a container may be never.
inline bool processAlive(pid_t pid) {
    char state = 0;
    pid_t parent = -1;
    return stateOf(pid, state, parent) && state != 'Z' && state != 'X';
}

// Collected by its parent, or never there: not even a zombie.
inline bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

inline pid_t parentOf(pid_t pid) {
    char state = 0;
    pid_t parent = -1;
    return stateOf(pid, state, parent) ? parent : -1;
}

// This process's children that have ended and that nobody has collected.
inline std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> zombies;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        char state = 0;
        pid_t parent = -1;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (stateOf(pid, state, parent) && parent == ::getpid() && state == 'Z') zombies.push_back(pid);
    }
    return zombies;
}

}  // namespace velk::testing_support
