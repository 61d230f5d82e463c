// The state file's format on its own: round trip, and every kind of damage refused.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "standalone/state_file.h"

namespace velk::standalone {
namespace {

// The two parts differ in length and content, so a mix-up of processor and controller shows in the
// round trip.
SavedStates sample() { return {{1, 2, 3, 4, 5}, {9, 8, 7}}; }

TEST(StateFile, RoundTrips) {
    SavedStates back;
    std::string error;
    ASSERT_TRUE(decodeStates(encodeStates(sample()), back, error)) << error;
    EXPECT_EQ(back.processor, sample().processor);
    EXPECT_EQ(back.controller, sample().controller);
}

TEST(StateFile, RefusesEveryDamage) {
    const std::vector<std::uint8_t> good = encodeStates(sample());
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Row> rows;
    rows.push_back({"empty", {}});
    rows.push_back({"cut in the header", {good.begin(), good.begin() + 10}});
    // One byte short here and one byte over below: the size has to match exactly.
    rows.push_back({"cut in the states", {good.begin(), good.end() - 1}});
    auto extra = good;
    extra.push_back(0);
    rows.push_back({"extra byte", extra});
    auto flipped = good;
    // One bit changes and the size stays the same, so the input's length gives nothing away.
    flipped[21] ^= 0x10;
    rows.push_back({"flipped bit", flipped});
    auto magic = good;
    magic[0] = 'X';
    rows.push_back({"magic", magic});
    auto version = good;
    version[4] = 2;
    rows.push_back({"version", version});
    auto huge = good;
    huge[11] = 0x7f;
    rows.push_back({"huge length", huge});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Filled beforehand, so a decoder that stored bytes before it had checked them all would
        // overwrite the 42.
        SavedStates back{{42}, {42}};
        std::string error;
        EXPECT_FALSE(decodeStates(row.bytes, back, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(back.processor, std::vector<std::uint8_t>{42});
    }
}

TEST(StateFile, WritesThroughATemporaryAndLeavesNoneBehind) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // The folders a/b do not exist yet, so the first write has to create them.
    const std::string path = (dir / "a/b/standalone.state").string();
    std::string error;
    ASSERT_TRUE(writeStateFile(path, sample(), error)) << error;
    // The second write replaces an existing file with shorter states, one processor byte instead
    // of five and an empty controller. Anything left of the first would show when read back.
    ASSERT_TRUE(writeStateFile(path, {{7}, {}}, error)) << error;
    SavedStates back;
    EXPECT_EQ(readStateFile(path, back, error), LoadResult::loaded);
    EXPECT_EQ(back.processor, std::vector<std::uint8_t>{7});
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "a/b")) ++files;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(readStateFile((dir / "missing").string(), back, error), LoadResult::missing);
    std::filesystem::remove_all(dir);
}

TEST(StateFile, FollowsXdgStateHome) {
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied because setenv below may invalidate the pointer from getenv. After that, old serves
    // only to tell an unset variable from an empty one.
    const std::string kept = old ? old : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "/somewhere", 1);
    // EXPECT and not ASSERT: a failure must not return before both variables are put back for the
    // tests that follow.
    EXPECT_EQ(defaultStatePath(), "/somewhere/Brennick/Orvane/standalone.state");
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the basedir rules say
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(defaultStatePath(), "/home/u/.local/state/Brennick/Orvane/standalone.state");
    ::setenv("HOME", home.c_str(), 1);
    if (old)
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace velk::standalone
