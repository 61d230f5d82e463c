/*
 * Runs the preset file functions against the real file system: the extension check, saving,
 * loading and listing a folder. A save is judged by its result and message, by the bytes in the
 * target compared with the encoder's output, and by the names left in the folder. Saves write a
 * temporary file in the target's folder and rename it over the target. Its name comes from the
 * process id and presetTempCounter, which the whole process shares, so tests read the counter just
 * before a save to predict names. Two tests fork a child, one to kill it while saving and one to
 * limit its file size.
 */
#include "presets/preset_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class PresetFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velk-files-XXXXXX").string();
        // mkdtemp writes the final name over the six X in place, so it needs a writable buffer.
        // dir is set only once the folder exists.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error_code a failed removal is reported there and not thrown, so cleaning up
        // does not fail a test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    void writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        // Creates or truncates the file. The stream closes on return, so the bytes are written out
        // before a test changes the file's mode or time or reads it.
        std::ofstream out(at(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::uint8_t> readBytes(const std::string& path) const {
        // A file that cannot be opened gives an empty vector, which still differs from an encoded
        // preset, so comparisons fail as they should.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Directory order is unspecified, hence the sort, which is by bytes: upper case comes before
    // lower case. Names starting with a dot are included, so a leftover temporary file shows up
    // here.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// Everything but the name and the cutoff keeps its default, so two presets of one name and
// different cutoffs can be told apart by their bytes.
UserPreset preset(std::string name, double cutoff) {
    UserPreset p;
    p.name = std::move(name);
    p.sound[kCutoff] = cutoff;
    return p;
}

std::vector<std::uint8_t> encoded(const UserPreset& p) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_TRUE(encodePreset(p, bytes, error));
    return bytes;
}

// The extension counts only at the very end, in either case, and something must stand before it in
// the last path component: in "dir/.velkpreset" the folder is not a name.
TEST(PresetExtension, Cases) {
    struct Row { const char* path; bool want; };
    const Row rows[] = {
        {"Bass.velkpreset", true},
        {"/home/u/Presets/Night Bass.velkpreset", true},
        {"LOUD.VELKPRESET", true},
        {"Mixed.VelkPreset", true},
        {"two.dots.velkpreset", true},
        {"..velkpreset", true},               // starts with a dot, but not its only one
        {"\xC3\xA9.velkpreset", true},
        {"Bass.velkpreset.bak", false},
        {".velkpreset", false},               // a name that is only the extension
        {"dir/.velkpreset", false},
        {"Folder.velkpreset/", false},        // names a folder
        {"Bass.velkpres", false},
        {"Bass.velkpresets", false},
        {"Bass velkpreset", false},
        {"Bass", false},
        {"", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(presetExtension(r.path), r.want);
    }
}

TEST_F(PresetFolder, ReadsAWrittenPresetBack) {
    const UserPreset saved = preset("Night Bass", 0.75);
    // The old text shows that a successful save clears the message and does not just leave it
    // alone.
    std::string error = "stale";
    ASSERT_TRUE(writePresetFile(at("Night Bass.velkpreset"), saved, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(readBytes(at("Night Bass.velkpreset")), encoded(saved));
    UserPreset loaded;
    ASSERT_TRUE(readPresetFile(at("Night Bass.velkpreset"), loaded, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(loaded.name, "Night Bass");
    EXPECT_EQ(loaded.sound[kCutoff], 0.75);
    EXPECT_EQ(entries(), std::vector<std::string>{"Night Bass.velkpreset"});  // no temporary left
}

// stat follows symbolic links, so this is the mode of the file a link names. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A new preset gets the mode of any new file (0666 less the umask); one saved over
// keeps its own, whatever the umask.
TEST_F(PresetFolder, SavingKeepsTheModeOfTheFile) {
    struct Row {
        const char* name;
        mode_t umask;
        int existingMode;  // -1: no file yet
        mode_t want;
    };
    // 0666 without the bits of 077 is 0600, and without those of 002 it is 0664. The 0644 preset
    // under umask 077 is the telling row: it would end as 0600 if the replacing file did not take
    // over the old mode.
    const Row rows[] = {
        {"new, umask 022", 022, -1, 0644},
        {"new, umask 077", 077, -1, 0600},
        {"new, umask 002", 002, -1, 0664},
        {"0644 preset, umask 077", 077, 0644, 0644},
        {"0640 preset, umask 022", 022, 0640, 0640},
        {"0600 preset, umask 000", 000, 0600, 0600},
    };
    // The umask belongs to the whole process. It is 022 while the existing files are set up and
    // changes to the row's value only around the save.
    const mode_t previousUmask = ::umask(022);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string target = at(std::string(r.name) + ".velkpreset");
        if (r.existingMode >= 0) {
            writeBytes(std::string(r.name) + ".velkpreset", {1, 2, 3});
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(r.existingMode)), 0);
        }
        ::umask(r.umask);
        std::string error;
        // The result is kept and asserted only after the umask is back at 022, since a failing
        // ASSERT leaves the test at once.
        const bool saved = writePresetFile(target, preset("Mode", 0.5), error);
        ::umask(022);
        ASSERT_TRUE(saved) << error;
        EXPECT_EQ(modeOf(target), r.want);
        EXPECT_EQ(readBytes(target), encoded(preset("Mode", 0.5)));
    }
    ::umask(previousUmask);
    EXPECT_EQ(entries().size(), std::size(rows));  // no temporary left
}

// Saving through a symbolic link replaces the file it names, atomically and in that
// file's folder, and leaves the link a link: relative, absolute, chained or dangling.
TEST_F(PresetFolder, SavingThroughASymbolicLinkReplacesItsTarget) {
    fs::create_directory(dir / "real");
    const std::string real = at("real/Bass.velkpreset");
    std::string error;
    ASSERT_TRUE(writePresetFile(real, preset("Bass", 0.25), error)) << error;
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
    // A relative link is resolved from the folder that holds the link, not from the working
    // directory. Chained goes through this one, so its save has to follow two links.
    fs::create_symlink("real/Bass.velkpreset", dir / "Relative.velkpreset");
    fs::create_symlink(real, dir / "Absolute.velkpreset");
    fs::create_symlink("Relative.velkpreset", dir / "Chained.velkpreset");
    fs::create_symlink("real/New.velkpreset", dir / "Dangling.velkpreset");

    struct Row {
        const char* link;
        const char* lands;
    };
    double cutoff = 0.5;
    for (const Row& r : {Row{"Relative.velkpreset", "real/Bass.velkpreset"},
                         Row{"Absolute.velkpreset", "real/Bass.velkpreset"},
                         Row{"Chained.velkpreset", "real/Bass.velkpreset"},
                         Row{"Dangling.velkpreset", "real/New.velkpreset"}}) {
        SCOPED_TRACE(r.link);
        const fs::path link = dir / r.link;
        const fs::path pointsTo = fs::read_symlink(link);
        // The next temporary name, taken in the target's folder, must be stepped past:
        // the save's temporary file lives there.
        const std::uint32_t next = presetTempCounter.load();
        const std::string taken =
            (fs::path(at(r.lands)).parent_path() / temporaryPresetName(::getpid(), next)).string();
        std::ofstream(taken) << "taken";
        // The cutoffs run 0.5625, 0.625, 0.6875, 0.75, so bytes left by the previous row cannot
        // pass for this row's save.
        cutoff += 0.0625;
        ASSERT_TRUE(writePresetFile(link.string(), preset("Bass", cutoff), error)) << error;
        // One value went to the taken name and one to the name that worked. Had the temporary file
        // been made in the link's own folder, nothing would have collided and the counter would
        // have moved by one.
        EXPECT_EQ(presetTempCounter.load(), next + 2);
        fs::remove(taken);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), pointsTo);
        EXPECT_EQ(readBytes(at(r.lands)), encoded(preset("Bass", cutoff)));
    }
    EXPECT_EQ(modeOf(real), 0644u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Absolute.velkpreset", "Chained.velkpreset",
                                                   "Dangling.velkpreset", "Relative.velkpreset", "real"}));
    std::vector<std::string> inReal;
    for (const auto& e : fs::directory_iterator(dir / "real")) inReal.push_back(e.path().filename().string());
    std::sort(inReal.begin(), inReal.end());
    EXPECT_EQ(inReal, (std::vector<std::string>{"Bass.velkpreset", "New.velkpreset"}));

    // A loop of links names no file: nothing is created.
    fs::create_symlink("LoopB.velkpreset", dir / "LoopA.velkpreset");
    fs::create_symlink("LoopA.velkpreset", dir / "LoopB.velkpreset");
    EXPECT_FALSE(writePresetFile(at("LoopA.velkpreset"), preset("Loop", 0.5), error));
    EXPECT_EQ(error, "Cannot save in this folder. Choose a writable location.");
    // The five entries from before and the two looping links; a temporary file would make eight.
    EXPECT_EQ(entries().size(), 7u);
}

// A child saves one preset over and over, alternating two sounds, and is killed with
// SIGKILL at random moments: the file always holds one of the two sounds whole, at
// most the killed save's temporary file is left, and the listing never shows it.
TEST_F(PresetFolder, ASaveKilledAtAnyMomentLeavesOneOfTheTwoSounds) {
    const std::string target = at("Killed.velkpreset");
    const UserPreset sounds[2] = {preset("Killed", 0.25), preset("Killed", 0.75)};
    const std::vector<std::uint8_t> bytes[2] = {encoded(sounds[0]), encoded(sounds[1])};
    std::string error;
    ASSERT_TRUE(writePresetFile(target, sounds[0], error)) << error;

    // The seed changes from run to run and is printed with a failure. It repeats the delays, but
    // not how the system schedules the child.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    int leftovers = 0;
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot return into the test framework and
            // remove the folder the parent still uses; only the signal ends it.
            for (unsigned i = 1;; ++i) {
                std::string message;
                writePresetFile(target, sounds[i % 2], message);
            }
        }
        ::usleep(static_cast<useconds_t>(rng() % 4000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Once the child has been waited for it can no longer rename anything, so the file and the
        // folder hold still for the checks below.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::vector<std::uint8_t> now = readBytes(target);
        ASSERT_TRUE(now == bytes[0] || now == bytes[1]) << "round " << round << ": " << now.size() << " bytes";
        // The child saved under its own process id, so another name in the folder is not the trace
        // of this round's save.
        const std::string killedTemp = ".orvane-" + std::to_string(child) + "-";
        for (const std::string& name : entries()) {
            if (name == "Killed.velkpreset") continue;
            ++leftovers;
            EXPECT_EQ(name.rfind(killedTemp, 0), 0u) << name;
        }
        ASSERT_LE(entries().size(), 2u) << "round " << round;
        // The leftover is far younger than a minute, so the listing must hide it without removing
        // it.
        const std::vector<PresetFile> listed = listPresetFiles(dir.string(), error);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].name, "Killed");
        // Cleared by hand, so that the limit of two entries holds for the next round too.
        for (const std::string& name : entries())
            if (name != "Killed.velkpreset") fs::remove(dir / name);
    }
    // Recorded and not checked, since chance decides how many kills land between creating the
    // temporary file and the rename.
    RecordProperty("leftover_temporary_files", leftovers);
}

TEST_F(PresetFolder, ReadErrorsBySizeAndContent) {
    std::vector<std::uint8_t> damaged = encoded(preset("A", 0.5));
    // One flipped bit keeps the size right, so the checksum has to catch it. The file cut by one
    // byte further down gets a different message.
    damaged[25] ^= 0x10;
    writeBytes("empty.velkpreset", {});
    // One byte more than 64 KiB.
    writeBytes("big.velkpreset", std::vector<std::uint8_t>(65537, 0));
    writeBytes("damaged.velkpreset", damaged);
    std::vector<std::uint8_t> shortened = encoded(preset("A", 0.5));
    shortened.pop_back();
    writeBytes("short.velkpreset", shortened);
    struct Row { std::string file; std::vector<std::string> messages; };
    const Row rows[] = {
        {"missing.velkpreset", {"Cannot open this preset file."}},
        {"empty.velkpreset", {"This is not an Orvane .velkpreset file."}},
        {"big.velkpreset", {"The preset file is too large or unreadable."}},
        {"damaged.velkpreset", {"The preset is damaged (checksum mismatch)."}},
        {"short.velkpreset", {"The preset is incomplete or invalid."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        // Filled beforehand to show that a failed read leaves the caller's preset as it was.
        UserPreset out = preset("kept", 0.125);
        std::string error;
        EXPECT_FALSE(readPresetFile(at(r.file), out, error));
        EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), error), r.messages.end()) << error;
        EXPECT_EQ(out.name, "kept");
        EXPECT_EQ(out.sound[kCutoff], 0.125);
    }
}

TEST_F(PresetFolder, SavesOverAnExistingPresetInOneStep) {
    const std::string target = at("Bass.velkpreset");
    std::string error;
    ASSERT_TRUE(writePresetFile(target, preset("Bass", 0.25), error));
    struct stat before{};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_TRUE(writePresetFile(target, preset("Bass", 0.5), error)) << error;
    struct stat after{};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The new file is complete before the rename, while the old one still exists, so the two
    // cannot have the same inode number.
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place, not rewritten
    EXPECT_EQ(readBytes(target), encoded(preset("Bass", 0.5)));
    EXPECT_EQ(entries(), std::vector<std::string>{"Bass.velkpreset"});
}

TEST_F(PresetFolder, EncodingAndNameErrorsTouchNothing) {
    struct Row { std::string path; UserPreset p; const char* message; };
    // Each row has one thing wrong, so the message tells which check refused it. A path ending in
    // a slash has no filename, just like the empty path.
    const Row rows[] = {
        {at("Bad.velkpreset"), preset("", 0.5),
         "Use a non-empty name (up to 512 UTF-8 bytes), without control characters."},
        {at("Bad.velkpreset"), preset("Bad", 1.5), "Invalid sound setting. The preset was not saved."},
        {dir.string() + "/", preset("Folder", 0.5), "Choose a preset filename."},
        {"", preset("Empty", 0.5), "Choose a preset filename."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::string error;
        EXPECT_FALSE(writePresetFile(r.path, r.p, error));
        EXPECT_EQ(error, r.message);
    }
    EXPECT_TRUE(entries().empty());
}

// The write hits the file size limit (EFBIG) for real: the old preset stays, the
// temporary file goes.
TEST_F(PresetFolder, FailedWriteKeepsTheOldPreset) {
    const std::string target = at("Keep.velkpreset");
    std::string error;
    ASSERT_TRUE(writePresetFile(target, preset("Keep", 0.25), error));
    const std::vector<std::uint8_t> old = readBytes(target);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past byte 100 fails with EFBIG instead of killing the
        // child. The limit holds for this process alone and does not affect the pipe.
        const rlimit limit{100, 100};  // below the 988 bytes of this preset
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message;
        const bool ok = writePresetFile(target, preset("Keep", 0.75), message);
        // An EXPECT failing in the child would not reach the parent's results, so the outcome
        // travels as text through the pipe. _exit then skips the test framework and the fixture's
        // cleanup, which would delete the folder under the parent.
        message = (ok ? "ok:" : "failed:") + message;
        (void)!::write(pipeFds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[256];
    // The read ends only when no write end is open, which is why the parent closes its own copy
    // first; otherwise it would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(report, "failed:Cannot finish saving. The previous preset was preserved.");
    EXPECT_EQ(readBytes(target), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"Keep.velkpreset"});
}

// Even root cannot create files below /proc; a missing folder fails the same way.
TEST_F(PresetFolder, UnwritableFolderFailsAtTheFirstAttempt) {
    for (const std::string& path : {std::string("/proc/Orvane.velkpreset"), at("missing/Orvane.velkpreset")}) {
        SCOPED_TRACE(path);
        // Each attempt uses up one counter value. Only a name already taken is worth another try;
        // a folder that refuses the file would refuse the next name as well.
        const std::uint32_t before = presetTempCounter.load();
        std::string error;
        EXPECT_FALSE(writePresetFile(path, preset("Orvane", 0.5), error));
        EXPECT_EQ(error, "Cannot save in this folder. Choose a writable location.");
        EXPECT_EQ(presetTempCounter.load(), before + 1);  // one attempt, no retries
    }
}

// Occupying the next temporary names proves their pattern: the save must step past
// exactly those, and leaves them alone.
TEST_F(PresetFolder, TemporaryNamesCarryProcessIdAndCounter) {
    EXPECT_EQ(temporaryPresetName(4242, 0), ".orvane-4242-0.tmp");
    // 8 bytes for ".orvane-", two numbers of 10 digits, the dash between them and 4 for ".tmp": 8
    // + 10 + 1 + 10 + 4 = 33.
    EXPECT_EQ(temporaryPresetName(4294967295u, 4294967295u).size(), 33u) << "short, whatever the target";
    const std::string target = at("T.velkpreset");
    const auto temp = [&](std::uint32_t counter) { return temporaryPresetName(::getpid(), counter); };
    const std::uint32_t first = presetTempCounter.load();
    for (std::uint32_t k = 0; k < 3; ++k) writeBytes(temp(first + k), {7});
    std::string error;
    ASSERT_TRUE(writePresetFile(target, preset("T", 0.5), error)) << error;
    // Three names stepped past and the fourth used. That one was renamed to the target, so the
    // folder holds the three occupied files and the preset.
    EXPECT_EQ(presetTempCounter.load(), first + 4);
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(readBytes(at(temp(first + k))), std::vector<std::uint8_t>{7});
    EXPECT_EQ(entries().size(), 4u);

    // With all 64 next names taken, the save gives up and touches none of them.
    const std::uint32_t next = presetTempCounter.load();
    // The occupied names must start at the counter's present value: a gap among them would let the
    // save succeed.
    for (std::uint32_t k = 0; k < 64; ++k) writeBytes(temp(next + k), {8});
    EXPECT_FALSE(writePresetFile(target, preset("T", 0.25), error));
    EXPECT_EQ(error, "Cannot create a temporary preset file.");
    EXPECT_EQ(presetTempCounter.load(), next + 64);
    EXPECT_EQ(readBytes(target), encoded(preset("T", 0.5)));
    EXPECT_EQ(entries().size(), 4u + 64u);
    EXPECT_EQ(readBytes(at(temp(next + 63))), std::vector<std::uint8_t>{8});
}

// A file name may take all 255 bytes the file system allows; the temporary file's
// name must not add to it.
TEST_F(PresetFolder, NamesUpToTheFileSystemLimitSave) {
    for (std::size_t bytes : {250u, 255u}) {
        SCOPED_TRACE(bytes);
        // ".velkpreset" is 11 bytes, so the names are 239 and 244 bytes long and the file names
        // exactly 250 and 255.
        const std::string name(bytes - 11, 'n');
        const std::string target = at(name + ".velkpreset");
        std::string error;
        ASSERT_TRUE(writePresetFile(target, preset(name, 0.5), error)) << error;
        UserPreset back;
        ASSERT_TRUE(readPresetFile(target, back, error)) << error;
        EXPECT_EQ(back.name, name);
        fs::remove(target);
    }
    EXPECT_TRUE(entries().empty());
}

// A FIFO chosen in the load dialog would wait for a writer for good, and opening a
// device can act on it: both are refused at once, before they are opened.
TEST_F(PresetFolder, ReadRefusesWhatIsNotARegularFile) {
    ASSERT_EQ(::mkfifo(at("pipe.velkpreset").c_str(), 0600), 0);
    // The link is there to show that the type of what it names decides, not that of the link.
    fs::create_symlink(at("pipe.velkpreset"), dir / "link.velkpreset");
    fs::create_symlink("/dev/zero", dir / "device.velkpreset");
    fs::create_directory(dir / "folder.velkpreset");
    for (const char* name : {"pipe.velkpreset", "link.velkpreset", "device.velkpreset", "folder.velkpreset"}) {
        SCOPED_TRACE(name);
        UserPreset out = preset("kept", 0.125);
        std::string error;
        // Opening the pipe for reading would block with no writer, and /dev/zero never ends, so a
        // missing check would most likely show as a test that hangs.
        EXPECT_FALSE(readPresetFile(at(name), out, error));
        EXPECT_EQ(error, "Only regular files can be loaded as presets.");
        EXPECT_EQ(out.name, "kept");
    }
}

// A save killed between creating its temporary file and the rename leaves the file
// behind; the next listing removes such files once they are a minute old, and only
// files of that pattern that are plainly ours.
TEST_F(PresetFolder, ListingRemovesStaleTemporaryFilesOfOurs) {
    const auto age = [&](const std::string& name, int seconds) {
        // UTIME_OMIT leaves the access time alone; only the modification time moves back. Without
        // AT_SYMLINK_NOFOLLOW, ageing the link below would age the preset it points to.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    writeBytes("Bass.velkpreset", encoded(preset("Bass", 0.5)));
    struct Row {
        const char* name;
        int ageSeconds;
        bool stays;
    };
    // 120 seconds is past the minute and 5 is not. The rows that stay despite their age each miss
    // one part of the pattern: a numeric process id, a counter, the preset extension before
    // ".tmp-", or the end of the name right after the counter.
    const Row rows[] = {
        {".orvane-4242-7.tmp", 120, false},
        {"Bass.velkpreset.tmp-4242-8", 120, false},  // the pattern of earlier versions
        {".orvane-4242-9.tmp", 5, true},             // a save may be running
        {".orvane-x-1.tmp", 120, true},
        {".orvane-4242-.tmp", 120, true},
        {"notes.tmp-4242-1", 120, true},
        {"Bass.velkpreset.tmp-4242-8.bak", 120, true},
    };
    for (const Row& r : rows) {
        writeBytes(r.name, {1});
        age(r.name, r.ageSeconds);
    }
    // Its name and its age both fit, so only its being a link keeps it.
    fs::create_symlink(at("Bass.velkpreset"), dir / ".orvane-4242-10.tmp");  // not a file we make
    age(".orvane-4242-10.tmp", 120);

    std::string error;
    const std::vector<PresetFile> listed = listPresetFiles(dir.string(), error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Bass");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // symlink_status looks at the entry itself and does not follow links. The removal is a
        // side effect of the listing call above.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / r.name)), r.stays);
    }
    EXPECT_TRUE(fs::is_symlink(dir / ".orvane-4242-10.tmp"));
}

// Saves racing for one target never share a temporary file: every one succeeds, the
// last rename wins whole, and nothing is left behind.
TEST_F(PresetFolder, ConcurrentSavesToOneTarget) {
    const std::string target = at("Race.velkpreset");
    std::vector<std::thread> threads;
    // One slot per thread, so the threads count without a lock; the counts are read only after the
    // joins.
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // threads share one process id, so the counter alone keeps their temporary names apart.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::string error;
                if (!writePresetFile(target, preset("Race", static_cast<double>(t) / 8.0), error)) ++failures[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    UserPreset loaded;
    std::string error;
    // Which thread renames last is open, so the cutoff is not checked. Loading verifies the
    // checksum, which would refuse a mix of two saves.
    ASSERT_TRUE(readPresetFile(target, loaded, error)) << error;
    EXPECT_EQ(loaded.name, "Race");
    EXPECT_EQ(entries(), std::vector<std::string>{"Race.velkpreset"});
}

TEST_F(PresetFolder, ListsPresetFilesInCaseInsensitiveOrder) {
    for (const char* name : {"Zed.velkpreset", "alpha line.velkpreset", "Bass.velkpreset", "Bass 2.velkpreset",
                             "UPPER.VelkPreset", "readme.txt", ".velkpreset", "Bass.velkpreset.bak"})
        writeBytes(name, {1});
    // A folder does not count as a preset whatever its name. Of the three links below, only the
    // one that leads to a regular file is listed.
    fs::create_directory(dir / "Folder.velkpreset");
    fs::create_symlink(dir / "Bass.velkpreset", dir / "link.velkpreset");
    fs::create_symlink(dir / "nowhere", dir / "dangling.velkpreset");
    fs::create_directory_symlink(dir / "Folder.velkpreset", dir / "dirlink.velkpreset");

    std::string error = "stale";
    const std::vector<PresetFile> files = listPresetFiles(dir.string(), error);
    EXPECT_EQ(error, "");
    std::vector<std::string> names;
    for (const PresetFile& f : files) names.push_back(f.name);
    // The order is that of the names without the extension. With it, "Bass 2" would come first,
    // because a space sorts before a dot. The files hold a single byte, so the listing does not
    // depend on their being loadable.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha line", "Bass", "Bass 2", "link", "UPPER", "Zed"}));
    for (const PresetFile& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(fs::path(f.path).parent_path(), dir);
        EXPECT_EQ(fs::path(f.path).stem().string(), f.name);  // the link under its own name
    }
}

TEST_F(PresetFolder, CaseOnlyDifferencesStillSortTheSameWayEveryTime) {
    for (const char* name : {"bass.velkpreset", "Bass.velkpreset", "BASS.velkpreset", "b.velkpreset", "Ba.velkpreset"})
        writeBytes(name, {1});
    std::string error;
    std::vector<std::string> names;
    for (const PresetFile& f : listPresetFiles(dir.string(), error)) names.push_back(f.name);
    // Names equal but for case fall back to byte order, upper case first; without that their order
    // could follow the directory's. "b" leads as the shorter beginning of the others.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "Ba", "BASS", "Bass", "bass"}));
}

TEST_F(PresetFolder, ListingErrors) {
    writeBytes("plain.velkpreset", {1});
    // A missing folder, a regular file and an empty path give the same error; the empty path does
    // not mean the working directory.
    for (const std::string& folder : {at("missing"), at("plain.velkpreset"), std::string()}) {
        SCOPED_TRACE(folder);
        std::string error;
        EXPECT_TRUE(listPresetFiles(folder, error).empty());
        EXPECT_EQ(error, "Cannot open the user preset folder.");
    }
}

}  // namespace
}  // namespace velk
