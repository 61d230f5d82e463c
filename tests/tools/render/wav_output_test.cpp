/*
 * Checks a stereo audio file writer against a real directory, using libsndfile as an independent
 * reader. Tests that write a file open a target, pass interleaved frames, commit, then read the
 * result back to compare format, samples or raw bytes. The others stop before the commit, or make
 * opening fail, and look at what is left on disk. Each test works in its own temporary directory,
 * so counting entries there reveals a stray temporary file. That directory is declared before the
 * writer and therefore outlives it.
 */
#include "tools/render/wav_output.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velk {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters inside this buffer, so it must be a writable string of
        // our own rather than a literal.
        std::string tmpl = (fs::temp_directory_path() / "orvane-wav-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::size_t entries() const {
        // Counts direct children only; the default-constructed iterator is the end marker. An
        // unfinished temporary file counts just like a finished one.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {}));
    }
};

TEST(WavOutput, WritesStereoAtTheRateAndFormatAndRenamesAtTheEnd) {
    TempDir dir;
    const std::string target = (dir.path / "out.wav").string();
    struct Row { SampleFormat format; int sfFormat; double tolerance; };
    // Each PCM tolerance is about one step of the format, which leaves room for rounding.
    for (Row r : {Row{SampleFormat::pcm16, SF_FORMAT_PCM_16, 1.0 / 32767},
                  Row{SampleFormat::pcm24, SF_FORMAT_PCM_24, 1.0 / 8388607},
                  Row{SampleFormat::float32, SF_FORMAT_FLOAT, 1e-7}}) {
        SCOPED_TRACE(sampleFormatName(r.format));
        // The rows share one target. Without this, the file from the previous row would fail the
        // check below that nothing exists before the commit. Removing a file that is not there is
        // no error, so the first row passes too.
        fs::remove(target);
        WavOutput out;
        std::string error;
        ASSERT_TRUE(out.open(target, 44100, r.format, 3, error)) << error;
        EXPECT_FALSE(fs::exists(target));  // only the temporary file exists while writing
        // The temporary file has to sit beside the target because a rename cannot cross file
        // systems.
        EXPECT_EQ(fs::path(out.temporaryPath()).parent_path(), dir.path);
        const std::array<double, 6> frames{0.25, -0.5, 1.5, -1.5, 0.0, 0.125};
        // The count is in frames, not values: six doubles make three left/right pairs.
        ASSERT_TRUE(out.write(frames.data(), 3, error)) << error;
        ASSERT_TRUE(out.commit(error)) << error;
        EXPECT_EQ(dir.entries(), 1u);

        SF_INFO info{};
        SNDFILE* in = sf_open(target.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.frames, 3);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | r.sfFormat);
        std::array<double, 6> back{};
        EXPECT_EQ(sf_readf_double(in, back.data(), 3), 3);
        sf_close(in);
        EXPECT_NEAR(back[0], 0.25, r.tolerance);
        EXPECT_NEAR(back[1], -0.5, r.tolerance);
        if (r.format == SampleFormat::float32) {
            EXPECT_DOUBLE_EQ(back[2], 1.5);  // float keeps overs
        } else {
            // The highest 16-bit value, 32767, reads back as 32767/32768, just under 1.0 and still
            // inside the tolerance.
            EXPECT_NEAR(back[2], 1.0, r.tolerance);  // PCM clips instead of wrapping
            EXPECT_NEAR(back[3], -1.0, r.tolerance);
        }
    }
}

// A render announced as too long for a WAV header becomes RF64 from the start
// (announcing is enough: the header is chosen before the first sample).
TEST(WavOutput, ChoosesRf64WhenTheDataWouldOutgrowWav) {
    TempDir dir;
    const std::string target = (dir.path / "long.wav").string();
    struct Row { SampleFormat format; std::uint64_t frames; int container; };
    // float stereo: 8 bytes per frame; pcm16 stereo: 4.
    for (Row r : {Row{SampleFormat::float32, kMaxWavDataBytes / 8, SF_FORMAT_WAV},
                  Row{SampleFormat::float32, kMaxWavDataBytes / 8 + 1, SF_FORMAT_RF64},
                  Row{SampleFormat::pcm16, kMaxWavDataBytes / 8 + 1, SF_FORMAT_WAV}}) {
        SCOPED_TRACE(r.frames);
        WavOutput out;
        std::string error;
        ASSERT_TRUE(out.open(target, 48000, r.format, r.frames, error)) << error;
        const std::array<double, 2> frame{0.5, -0.5};
        ASSERT_TRUE(out.write(frame.data(), 1, error));
        ASSERT_TRUE(out.commit(error));
        SF_INFO info{};
        SNDFILE* in = sf_open(target.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        // The mask drops the sample encoding and keeps the container type, the only part this test
        // compares.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, r.container);
        // The header must end up with the frames really written, not the huge number announced to
        // open.
        EXPECT_EQ(info.frames, 1);
        sf_close(in);
    }
}

TEST(WavOutput, SameSamplesGiveSameBytes) {
    TempDir dir;
    auto render = [&](const char* name) {
        const std::string target = (dir.path / name).string();
        WavOutput out;
        std::string error;
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda returns
        // a string.
        EXPECT_TRUE(out.open(target, 48000, SampleFormat::float32, 2, error));
        const std::array<double, 4> frames{0.1, 0.2, -0.3, 0.4};
        EXPECT_TRUE(out.write(frames.data(), 2, error));
        EXPECT_TRUE(out.commit(error));
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string a = render("a.wav");
    EXPECT_EQ(a, render("b.wav"));
    // Two quick renders can fall within the same second and match even with a time stamp inside,
    // so the chunk is looked for by name as well.
    EXPECT_EQ(a.find("PEAK"), std::string::npos);  // that chunk holds a time stamp
}

TEST(WavOutput, DiscardAndFailuresLeaveNothing) {
    TempDir dir;
    std::string error;
    {
        WavOutput out;
        ASSERT_TRUE(out.open((dir.path / "x.wav").string(), 48000, SampleFormat::pcm24, 0, error));
        EXPECT_EQ(dir.entries(), 1u);
    }  // destroyed without commit
    EXPECT_EQ(dir.entries(), 0u);

    fs::create_directory(dir.path / "folder.wav");
    struct Row { std::string path; const char* inMessage; };
    // Three ways to fail: the parent directory is missing, the target is itself a directory, and
    // the path is empty. The message must tell them apart.
    for (const Row& r : {Row{(dir.path / "missing" / "x.wav").string(), "No such file"},
                         Row{(dir.path / "folder.wav").string(), "folder"}, Row{"", "empty"}}) {
        SCOPED_TRACE(r.path);
        WavOutput out;
        EXPECT_FALSE(out.open(r.path, 48000, SampleFormat::pcm24, 0, error));
        EXPECT_NE(error.find(r.inMessage), std::string::npos) << error;
    }
    EXPECT_EQ(dir.entries(), 1u);  // only folder.wav

    if (::geteuid() != 0) {  // root writes anywhere
        fs::create_directory(dir.path / "locked");
        // Read and execute without write lets the directory be entered but no file be created in
        // it.
        fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        WavOutput out;
        EXPECT_FALSE(out.open((dir.path / "locked" / "x.wav").string(), 48000, SampleFormat::pcm24,
                              0, error));
        // Write permission comes back so that the clean-up could delete anything left inside.
        fs::permissions(dir.path / "locked", fs::perms::owner_all);
    }
}

TEST(WavOutput, ReplacesAnExistingFileOnlyOnCommit) {
    TempDir dir;
    const std::string target = (dir.path / "keep.wav").string();
    // The unnamed stream closes at the end of this statement, so the old content is on disk before
    // the writer opens.
    std::ofstream(target) << "old";
    std::string error;
    {
        WavOutput out;
        ASSERT_TRUE(out.open(target, 48000, SampleFormat::pcm16, 0, error));
        // The destructor still runs after this, so the old file has to survive both.
        out.discard();
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

}  // namespace
}  // namespace velk
