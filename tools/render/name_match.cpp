/*
 * Turns names typed by a user into indices of a list. Both lookups pass the typed text and the
 * entries through normalizedName and compare for equality, so the first matching entry wins and a
 * partial name finds nothing. Presets can also be given by their position in the list or without
 * their number.
 */
#include "tools/render/name_match.h"

#include <cctype>
#include <charconv>


namespace velk {

std::string normalizedName(std::string_view text) {
    std::string out;
    bool pendingSpace = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            // The space is held back until another visible byte follows, which trims both ends:
            // none is owed while out is empty, and a trailing one is never written.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out += ' ';
            pendingSpace = false;
        }
        out += static_cast<char>(byte < 0x80 ? std::tolower(byte) : byte);
    }
    return out;
}

namespace {

// "07  acid razor" -> "acid razor"; a name without a number prefix is kept.
std::string_view withoutNumber(std::string_view name) {
    std::size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) {
        ++digits;
    }
    // Digits count as a prefix only when a space follows, so "303" and "808kick" stay whole.
    if (digits == 0 || digits >= name.size() || name[digits] != ' ') {
        return name;
    }
    return name.substr(digits + 1);
}

}  // namespace

int findPresetByName(std::string_view text, const std::vector<std::string>& names) {
    const std::string wanted = normalizedName(text);
    int number = 0;
    const char* end = wanted.data() + wanted.size();
    if (auto [ptr, ec] = std::from_chars(wanted.data(), end, number);
        ec == std::errc() && ptr == end && !wanted.empty()) {
        // A plain number that fits an int is never tried as a name: "7" and "07" give index 6, "0"
        // gives -1.
        return number >= 1 && number <= static_cast<int>(names.size()) ? number - 1 : -1;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string full = normalizedName(names[i]);
        if (wanted == full || wanted == withoutNumber(full)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int findByTitle(std::string_view title, const std::vector<std::string>& titles) {
    const std::string wanted = normalizedName(title);
    if (wanted.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < titles.size(); ++i) {
        if (normalizedName(titles[i]) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace velk
