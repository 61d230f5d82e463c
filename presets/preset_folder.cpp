/*
 * Finds the preset folder from the environment, or failing that the password database, and creates
 * it on request. userPresetFolder takes its path from userPresetFolderPath and only then touches
 * the disk. Both write `folder` as their last step, so a false return leaves it as it was. Nothing
 * is kept between calls, so each call reads the environment afresh.
 */
#include "presets/preset_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;

void setError(std::string& error, const std::string& message) noexcept {
    try {
        error = message;
    } catch (...) {
        error.clear();
    }
}

// An unset variable (null) and an empty one both fail here, as does a relative path.
bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// $HOME when it is an absolute path, else the password database's entry.
bool homeFolder(std::string& home) {
    if (const char* env = std::getenv("HOME"); isAbsolute(env)) {
        home = env;
        return true;
    }
    // sysconf gives -1 when the system names no size for the record.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is a return of 0 with `found` null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        !isAbsolute(found->pw_dir))
        return false;
    // pw_dir points into `buffer`, so the text is copied out before that goes.
    home = found->pw_dir;
    return true;
}

}  // namespace

bool userPresetFolderPath(std::string& folder, std::string& error) noexcept {
    error.clear();
    try {
        fs::path dataHome;
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); isAbsolute(xdg)) {
            dataHome = xdg;
        } else {
            std::string home;
            if (!homeFolder(home)) {
                setError(error, "Cannot locate your home folder.");
                return false;
            }
            dataHome = fs::path(home) / ".local" / "share";
        }
        // kPresetFolderRelative must not start with a slash: operator/ would then drop dataHome.
        folder = (dataHome / kPresetFolderRelative).string();
        return true;
    } catch (...) {
        setError(error, "Cannot locate your home folder.");
        return false;
    }
}

bool userPresetFolder(std::string& folder, std::string& error) noexcept {
    std::string path;
    if (!userPresetFolderPath(path, error)) return false;
    try {
        std::error_code ec;
        fs::create_directories(path, ec);
        // create_directories reports no error for an existing folder, but does for an
        // existing file of that name, which is no use either.
        if (!ec && !fs::is_directory(path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            const std::string reason = ec.message();
            setError(error, reason.empty() ? std::string("Cannot create the presets folder.")
                                           : "Cannot create the presets folder (" + reason + ").");
            return false;
        }
        folder.swap(path);
        return true;
    } catch (...) {
        setError(error, "Cannot create the presets folder.");
        return false;
    }
}

}  // namespace velk
