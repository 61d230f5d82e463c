#include "presets/preset_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace velk {

std::atomic<std::uint32_t> presetTempCounter{0};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".velkpreset";
constexpr std::size_t kMaxFileBytes = 65536;
constexpr int kTempAttempts = 64;
constexpr const char* kNotARegularFile = "Only regular files can be loaded as presets.";
// A temporary file that has not been renamed a minute after it was made belongs to a
// save that was killed: no save takes that long.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

void setError(std::string& error, const char* message) noexcept {
    try {
        error = message;
    } catch (...) {
        error.clear();
    }
}

char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool lessIgnoringCase(const std::string& a, const std::string& b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// Names that differ only in letter case still come out in one fixed order.
bool listingOrder(const PresetFile& a, const PresetFile& b) noexcept {
    if (lessIgnoringCase(a.name, b.name)) return true;
    if (lessIgnoringCase(b.name, a.name)) return false;
    if (a.name != b.name) return a.name < b.name;
    return a.path < b.path;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) noexcept {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool syncAndClose(int fd) noexcept {
    int synced;
    do {
        synced = ::fsync(fd);
    } while (synced != 0 && errno == EINTR);
    // close is never retried: on Linux the descriptor is gone even when it reports EINTR.
    const int closed = ::close(fd);
    return synced == 0 && closed == 0;
}

// Makes the rename itself durable; the save has already succeeded, so errors are ignored.
void syncParentFolder(const fs::path& target) noexcept {
    try {
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    } catch (...) {
    }
}

// Where a save of `path` lands: the path itself, or, through every symbolic link
// on the way, the file the links name, so that a link stays a link and the new
// content replaces its target. False for a loop of links.
bool saveTarget(const fs::path& path, fs::path& target) {
    constexpr int kMaxLinks = 40;  // as the kernel allows in one path
    target = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) return true;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) return false;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return false;
}

bool allDigits(std::string_view s) noexcept {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<digits>-<digits>"
bool processAndCounter(std::string_view s) noexcept {
    const std::size_t dash = s.find('-');
    return dash != std::string_view::npos && allDigits(s.substr(0, dash)) && allDigits(s.substr(dash + 1));
}

// A temporary file of a save: ours today, or of earlier versions, which put
// ".tmp-<pid>-<counter>" after the whole target's name.
bool temporaryPresetFile(std::string_view name) noexcept {
    constexpr std::string_view prefix = ".orvane-", suffix = ".tmp", oldTail = ".tmp-";
    if (name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
        name.substr(name.size() - suffix.size()) == suffix)
        return processAndCounter(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    const std::size_t tail = name.rfind(oldTail);
    return tail != std::string_view::npos && presetExtension(name.substr(0, tail)) &&
           processAndCounter(name.substr(tail + oldTail.size()));
}

// Removes a temporary file of ours that a killed save left: a regular file of this
// user's, not a link, older than a minute. Errors are ignored; the listing goes on.
void removeIfStale(const fs::path& entry) noexcept {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    const std::time_t now = std::time(nullptr);
    if (now - st.st_mtime < static_cast<std::time_t>(kStaleTemporaryAge.count())) return;
    ::unlink(entry.c_str());
}

}  // namespace

std::string temporaryPresetName(std::uint32_t processId, std::uint32_t counter) {
    return ".orvane-" + std::to_string(processId) + "-" + std::to_string(counter) + ".tmp";
}

bool presetExtension(std::string_view path) noexcept {
    try {
        const std::string extension = fs::path(path).extension().string();
        if (extension.size() != kExtension.size()) return false;
        for (std::size_t i = 0; i < extension.size(); ++i)
            if (lowerAscii(extension[i]) != kExtension[i]) return false;
        return true;
    } catch (...) {
        return false;
    }
}

bool readPresetFile(const std::string& path, UserPreset& preset, std::string& error) noexcept {
    error.clear();
    try {
        // A FIFO or a device is refused before it is opened: opening a FIFO waits for a
        // writer, forever, and opening a device can act on it.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            setError(error, "Cannot open this preset file.");
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            setError(error, kNotARegularFile);
            return false;
        }
        // Without blocking, and checked again once open, for a file swapped in between.
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            setError(error, "Cannot open this preset file.");
            return false;
        }
        const Descriptor file{fd};
        const bool known = ::fstat(fd, &st) == 0;
        if (known && !S_ISREG(st.st_mode)) {
            setError(error, kNotARegularFile);
            return false;
        }
        if (!known || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
            setError(error, "The preset file is too large or unreadable.");
            return false;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != bytes.size()) {
            setError(error, "Cannot read the complete preset file.");
            return false;
        }
        return decodePreset(bytes, preset, error);
    } catch (...) {
        setError(error, "Cannot read this preset file.");
        return false;
    }
}

bool writePresetFile(const std::string& path, const UserPreset& preset, std::string& error) noexcept {
    error.clear();
    std::vector<std::uint8_t> bytes;
    try {
        if (!encodePreset(preset, bytes, error)) return false;
    } catch (...) {
        setError(error, "Cannot save this preset file.");
        return false;
    }

    std::string tempPath;
    bool tempCreated = false;
    try {
        if (!fs::path(path).has_filename()) {
            setError(error, "Choose a preset filename.");
            return false;
        }
        fs::path target;
        if (!saveTarget(path, target)) {
            setError(error, "Cannot save in this folder. Choose a writable location.");
            return false;
        }
        // The file keeps what it was: a preset saved over keeps its mode, a new one
        // gets the mode the user's umask gives new files. While it is written the
        // temporary file is private either way.
        struct stat existing {};
        const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        const mode_t createMode = replacing ? 0600 : 0666;
        // In the target's folder, so that the rename stays on one file system; short,
        // whatever the length of the target's name.
        const fs::path tempFolder = target.parent_path();
        int fd = -1;
        for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
            tempPath = (tempFolder / temporaryPresetName(static_cast<std::uint32_t>(::getpid()),
                                                          presetTempCounter.fetch_add(1)))
                           .string();
            do {
                fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EEXIST) {
                setError(error, "Cannot save in this folder. Choose a writable location.");
                return false;
            }
        }
        if (fd < 0) {
            setError(error, "Cannot create a temporary preset file.");
            return false;
        }
        tempCreated = true;

        const bool written = writeAll(fd, bytes);
        const bool moded = !replacing || ::fchmod(fd, existing.st_mode & 07777) == 0;
        const bool closed = syncAndClose(fd);
        if (written && moded && closed && ::rename(tempPath.c_str(), target.c_str()) == 0) {
            syncParentFolder(target);
            return true;
        }
        ::unlink(tempPath.c_str());
        setError(error, "Cannot finish saving. The previous preset was preserved.");
        return false;
    } catch (...) {
        // Only a file this call created is removed: a name found taken belongs to someone else.
        if (tempCreated) ::unlink(tempPath.c_str());
        setError(error, "Cannot save this preset file.");
        return false;
    }
}

std::vector<PresetFile> listPresetFiles(const std::string& folder, std::string& error) noexcept {
    error.clear();
    std::vector<PresetFile> files;
    try {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            setError(error, "Cannot open the user preset folder.");
            return files;
        }
        for (const fs::directory_iterator end; it != end;) {
            if (temporaryPresetFile(it->path().filename().native())) removeIfStale(it->path());
            std::error_code typeError;
            // is_regular_file follows symbolic links; an entry whose type is unknown is skipped.
            if (it->is_regular_file(typeError) && !typeError) {
                const fs::path& entry = it->path();
                if (presetExtension(entry.native())) files.push_back({entry.string(), entry.stem().string()});
            }
            it.increment(ec);
            if (ec) {
                setError(error, "Cannot read the complete user preset folder.");
                break;
            }
        }
        std::sort(files.begin(), files.end(), listingOrder);
        return files;
    } catch (...) {
        setError(error, "Cannot read the user preset folder.");
        return files;
    }
}

}  // namespace velk
