/*
 * Packs two byte streams into one checksummed block and keeps that block as a file. Saving runs
 * from encodeStates to a temporary file that is then renamed over the real path; loading gathers
 * the bytes and leaves the judgement of their content to decodeStates. The temporary's name ends
 * in the writer's process id, which removeStaleTemporaries parses back to tell a dead save from
 * one that may still run. Nothing is remembered between calls, and a failed system call comes back
 * as message text built from errno.
 */
#include "standalone/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace velk::standalone {

namespace {

constexpr std::uint32_t kMagic = 0x5356524F;  // "ORVS" as little-endian bytes
constexpr std::uint32_t kVersion = 1;
// Five 32-bit fields: magic at byte 0, version at 4, processor length at 8, controller length at
// 12, checksum at 16. The payload starts at 20.
constexpr std::size_t kHeader = 20;
constexpr std::uint32_t kMaxState = 1u << 20;  // far above any state the module writes

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened before its shift: left alone it would promote to signed int, and 128 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t crcOf(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, so longer input goes in pieces of at most 1 GiB, each
        // continuing the running value. Empty input skips the loop and keeps the starting value.
        const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

// "state" gives ".", "/state" gives "/" and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
    if (folder.empty())
        return false;
    std::string partial;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 steps over a leading slash. "/a/b" makes "/a" first, then "/a/b"
        // once find returns npos, which also ends the loop.
        at = folder.find('/', at + 1);
        partial = folder.substr(0, at);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file of that name too, so the result is checked to be a
    // directory.
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string reason() { return std::strerror(errno); }

}  // namespace

std::string defaultStatePath() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return {};
    return base + "/Brennick/Orvane/standalone.state";
}

std::vector<std::uint8_t> encodeStates(const SavedStates& states) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeader + states.processor.size() + states.controller.size());
    put32(out, kMagic);
    put32(out, kVersion);
    put32(out, static_cast<std::uint32_t>(states.processor.size()));
    put32(out, static_cast<std::uint32_t>(states.controller.size()));
    // Holds the checksum's place at byte 16; the real value is patched in below, once the payload
    // it covers has been appended.
    put32(out, 0);
    out.insert(out.end(), states.processor.begin(), states.processor.end());
    out.insert(out.end(), states.controller.begin(), states.controller.end());
    const std::uint32_t crc = crcOf(out.data() + kHeader, out.size() - kHeader);
    for (int i = 0; i < 4; ++i) out[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return out;
}

bool decodeStates(const std::vector<std::uint8_t>& bytes, SavedStates& states, std::string& error) {
    // The size is tested first, which keeps this and the later header reads inside the buffer.
    if (bytes.size() < kHeader || get32(bytes.data()) != kMagic) {
        error = "it is not an Orvane state file";
        return false;
    }
    if (get32(bytes.data() + 4) != kVersion) {
        error = "it was written by another version of Orvane";
        return false;
    }
    const std::uint32_t processorSize = get32(bytes.data() + 8);
    const std::uint32_t controllerSize = get32(bytes.data() + 12);
    // The total must match exactly: lengths 3 and 2 demand 20 + 3 + 2 = 25 bytes.
    if (processorSize > kMaxState || controllerSize > kMaxState ||
        bytes.size() != kHeader + processorSize + controllerSize) {
        error = "it is cut short or has extra bytes";
        return false;
    }
    if (crcOf(bytes.data() + kHeader, bytes.size() - kHeader) != get32(bytes.data() + 16)) {
        error = "its checksum does not match";
        return false;
    }
    // The output is touched only after the checks have passed, so a refused file leaves the
    // caller's states as they were.
    const auto* p = bytes.data() + kHeader;
    states.processor.assign(p, p + processorSize);
    states.controller.assign(p + processorSize, p + processorSize + controllerSize);
    return true;
}

LoadResult readStateFile(const std::string& path, SavedStates& states, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a path that does not exist counts as missing. A file that is there but cannot be
        // opened, for example for lack of permission, is reported as damaged.
        if (errno == ENOENT)
            return LoadResult::missing;
        error = "it cannot be read (" + reason() + ")";
        return LoadResult::damaged;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "it cannot be read (" + reason() + ")";
            ::close(fd);
            return LoadResult::damaged;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Past the largest size a valid file can have there is no use in reading on; decodeStates
        // refuses what was gathered.
        if (bytes.size() > kHeader + 2 * static_cast<std::size_t>(kMaxState))
            break;
    }
    ::close(fd);
    return decodeStates(bytes, states, error) ? LoadResult::loaded : LoadResult::damaged;
}

bool writeStateFile(const std::string& path, const SavedStates& states, std::string& error) {
    const std::string folder = folderOf(path);
    if (!makeFolders(folder)) {
        error = "The folder " + folder + " cannot be made (" + reason() + ").";
        return false;
    }
    const std::vector<std::uint8_t> bytes = encodeStates(states);
    // Staying in the target's folder keeps the rename within one file system, where it replaces
    // the old file in one step.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "The state cannot be saved to " + temp + " (" + reason() + ").";
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so each round goes on from done. A result of zero
    // counts as failure, or the loop could spin forever.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data has to reach storage before the rename, or a crash could leave the final name on
    // incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = "The state cannot be saved to " + path + " (" + reason() + ").";
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches storage with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string setAsideDamaged(const std::string& path, const std::string& why) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = path + ".damaged-" + stamp;
    // rename would replace an existing file, so a second damaged file within the same second gets
    // "-2" appended, the next "-3".
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0 && n < 1000; ++n)
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return "The saved sound " + path + " is damaged (" + why + ") and could not be set aside (" + reason() +
               "); Orvane starts with its default sound and will not overwrite it.";
    return "The saved sound was damaged (" + why + "). It was set aside as " + aside +
           "; Orvane starts with its default sound.";
}

void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // "x.tmp-4711" yields 4711, while "x.tmp-47a" and a bare "x.tmp-" are passed over. Zero
        // and negative numbers must not reach kill, which would take them as process groups.
        if (pid <= 0 || *end != '\0')
            continue;
        // Signal 0 only probes. Any error but ESRCH, such as EPERM for another user's process,
        // means the owner may be alive, so its file stays. Our own id is taken as left by an
        // earlier process with the same number, so this must not run during a save in this
        // process.
        if (pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

}  // namespace velk::standalone
