/*
 * Points HOME and XDG_DATA_HOME at chosen values and checks which preset folder follows from them,
 * then has the folder created on disk. The fixture saves both variables and makes a fresh scratch
 * directory before a test, and afterwards restores the variables and deletes the directory. The
 * path test only asks for the path, while the others call userPresetFolder, which must also create
 * the directory or say why it cannot. The environment belongs to the whole process, so these tests
 * must not share it with threads that read it.
 */
#include "presets/preset_folder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velk {
namespace {

namespace fs = std::filesystem;

// Sets the two variables the folder depends on and puts them back afterwards.
class FolderEnvironment : public testing::Test {
protected:
    void SetUp() override {
        save("HOME", home);
        save("XDG_DATA_HOME", xdg);
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern names the real directory only after the call.
        std::string pattern = (fs::temp_directory_path() / "velk-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        restore("HOME", home);
        restore("XDG_DATA_HOME", xdg);
        // The error_code overload reports a failed cleanup through ec instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A slot left empty means the variable was not set, which lets restore tell unset apart from
    // set to an empty string.
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    static void set(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> home, xdg;
    fs::path root;
};

// Expected fallback when HOME gives no absolute path; empty if the user id has no password entry.
std::string passwordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : "";
}

TEST_F(FolderEnvironment, PathFollowsXdgThenHomeThenPasswordEntry) {
    const std::string r = root.string();
    struct Row { const char* what; std::optional<std::string> xdgValue, homeValue; std::string want; };
    const Row rows[] = {
        {"XDG absolute", r + "/data", r + "/home", r + "/data/Brennick/Orvane/Presets"},
        {"XDG relative is ignored", std::string("rel/data"), r + "/home", r + "/home/.local/share/Brennick/Orvane/Presets"},
        {"XDG empty is ignored", std::string(""), r + "/home", r + "/home/.local/share/Brennick/Orvane/Presets"},
        {"XDG unset", std::nullopt, r + "/home", r + "/home/.local/share/Brennick/Orvane/Presets"},
        {"HOME unset", std::nullopt, std::nullopt, passwordHome() + "/.local/share/Brennick/Orvane/Presets"},
        {"HOME relative", std::nullopt, std::string("relative/home"), passwordHome() + "/.local/share/Brennick/Orvane/Presets"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        set("XDG_DATA_HOME", row.xdgValue ? row.xdgValue->c_str() : nullptr);
        set("HOME", row.homeValue ? row.homeValue->c_str() : nullptr);
        // Starts with old text so that the check below proves a success clears the message.
        std::string folder, error = "stale";
        ASSERT_TRUE(userPresetFolderPath(folder, error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(folder, row.want);
    }
}

TEST_F(FolderEnvironment, CreatesTheFolderWithItsParentsAndAgainWhenDeleted) {
    set("XDG_DATA_HOME", (root / "deep" / "data").c_str());
    const fs::path want = root / "deep" / "data" / "Brennick" / "Orvane" / "Presets";
    // The second round starts after the first has deleted the created folders, so an earlier
    // success must not stand in for creating them again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string folder, error;
        ASSERT_TRUE(userPresetFolder(folder, error)) << error;
        EXPECT_EQ(folder, want.string());
        EXPECT_TRUE(fs::is_directory(want));
        ASSERT_TRUE(userPresetFolder(folder, error)) << error;  // existing is fine
        fs::remove_all(root / "deep" / "data" / "Brennick");
    }
}

TEST_F(FolderEnvironment, AFileInTheWayIsAMessage) {
    set("XDG_DATA_HOME", root.c_str());
    fs::create_directories(root / "Brennick" / "Orvane");
    std::ofstream(root / "Brennick" / "Orvane" / "Presets") << "x";
    // A refusal must leave the caller's folder string as it was.
    std::string folder = "kept", error;
    EXPECT_FALSE(userPresetFolder(folder, error));
    EXPECT_EQ(folder, "kept");
    EXPECT_EQ(error.rfind("Cannot create the presets folder", 0), 0u) << error;
}

// Even root cannot create folders below /proc.
TEST_F(FolderEnvironment, AnUncreatableFolderIsAMessage) {
    set("XDG_DATA_HOME", "/proc/velk-no-such");
    std::string folder = "kept", error;
    EXPECT_FALSE(userPresetFolder(folder, error));
    EXPECT_EQ(folder, "kept");
    EXPECT_EQ(error.rfind("Cannot create the presets folder (", 0), 0u) << error;
}

}  // namespace
}  // namespace velk
