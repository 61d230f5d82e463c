#pragma once
// For tests of the preset operations: the platform's part faked (it records what the
// logic asks and answers as told, so dialogs and folders need no desktop), and a
// temporary data folder standing in for the musician's.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/preset_actions.h"

namespace velk::testing_support {

struct FakeServices final : PresetServices {
    std::vector<FileDialogRequest> dialogs;
    std::vector<std::string> folders;
    int cancels = 0;
    bool dialogsWork = true;
    bool folderOpens = true;

    bool startFileDialog(const FileDialogRequest& request, std::string& error) override {
        if (!dialogsWork) {
            error = "No file dialog is available.";
            return false;
        }
        dialogs.push_back(request);
        return true;
    }
    void cancelFileDialog() override { ++cancels; }
    bool openFolder(const std::string& folder, std::string&) override {
        folders.push_back(folder);
        return folderOpens;
    }
};

// Points $XDG_DATA_HOME at a new temporary folder for its lifetime.
class TempDataHome {
public:
    TempDataHome() {
        char pattern[] = "/tmp/orvane-presets-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) root = pattern;
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
    ~TempDataHome() {
        if (previous)
            ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
    }
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    std::string root;
    std::string presetFolder() const { return root + "/Brennick/Orvane/Presets"; }

private:
    std::optional<std::string> previous;
};

}  // namespace velk::testing_support
