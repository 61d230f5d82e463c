#include "presets/preset_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velk {

std::atomic<std::uint32_t> presetTempCounter{0};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".velkpreset";
constexpr std::size_t kMaxFileBytes = 65536;
constexpr int kTempAttempts = 64;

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

}  // namespace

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
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in.is_open()) {
            setError(error, "Cannot open this preset file.");
            return false;
        }
        const std::streamoff size = in.tellg();
        if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
            setError(error, "The preset file is too large or unreadable.");
            return false;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        in.seekg(0, std::ios::beg);
        if (!bytes.empty()) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        if (!in || in.gcount() != static_cast<std::streamsize>(size)) {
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
        const std::string prefix = target.string() + ".tmp-" + std::to_string(::getpid()) + "-";
        int fd = -1;
        for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
            tempPath = prefix + std::to_string(presetTempCounter.fetch_add(1));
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
