// orvane-render as a user runs it: a separate process on the built bundle, judged by
// its exit code, its messages and the files it leaves.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "presets/factory_presets.h"
#include "presets/preset_files.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

const std::string kFixture = ORVANE_TOOLS_FIXTURES "/acid_two_bars.mid";
// The fixture lasts 4 beats at 120 BPM and 4.5 beats at 428571 us per quarter.
constexpr double kFixtureSeconds = 2.0 + 4.5 * 0.428571;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A Standard MIDI File of format 0 at 96 ticks per beat, holding one track of `events`.
std::vector<std::uint8_t> midiFile(const std::vector<std::uint8_t>& events) {
    const auto size = static_cast<std::uint32_t>(events.size());
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                                   static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                   static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    for (std::uint8_t byte : events) file.push_back(byte);
    return file;
}

// One note, C2 velocity 100, from tick 0 to 12 at 96 ticks per beat, 500000 us per beat.
std::vector<std::uint8_t> oneNoteSong() {
    return midiFile({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0x90, 36, 100, 12, 0x80, 36, 0, 0, 0xFF, 0x2F, 0});
}

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long peakKiB = 0;  // the process's peak resident memory
};

struct Sandbox {
    fs::path root;
    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "orvane-render-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        fs::create_directory(root / "out");
        fs::create_directory(root / "in");
    }
    ~Sandbox() { fs::remove_all(root); }
    fs::path out(const char* name) const { return root / "out" / name; }
    fs::path in(const char* name) const { return root / "in" / name; }
    std::size_t outputEntries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root / "out"), {}));
    }

    pid_t spawn(const std::vector<std::string>& args) const {
        std::fflush(nullptr);  // else the child's freopen writes the parent's buffered output again
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::FILE* out = std::freopen((root / "stdout").c_str(), "w", stdout);
            std::FILE* err = std::freopen((root / "stderr").c_str(), "w", stderr);
            if (out == nullptr || err == nullptr) {
                ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(ORVANE_RENDER_EXE)};
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(ORVANE_RENDER_EXE, argv.data());
            ::_exit(127);
        }
        return pid;
    }
    RunResult finish(pid_t pid) const {
        RunResult run;
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        run.peakKiB = usage.ru_maxrss;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readAll(root / "stdout");
        run.err = readAll(root / "stderr");
        return run;
    }
    RunResult run(const std::vector<std::string>& args) const { return finish(spawn(args)); }
};

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<double> samples;  // interleaved
    double peak() const {
        double p = 0.0;
        for (double s : samples) p = std::fmax(p, std::fabs(s));
        return p;
    }
    double rms() const {
        double sum = 0.0;
        for (double s : samples) sum += s * s;
        return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    }
};

Audio readWav(const fs::path& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

TEST(OrvaneRender, RendersTheMidiFixtureToTheExpectedLengthAndNotSilent) {
    Sandbox box;
    const fs::path wav = box.out("fixture.wav");
    const RunResult run = box.run({"--midi", kFixture, "-o", wav.string(), "--tail", "0.5", "--format",
                             "float", "--rate", "44100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(box.outputEntries(), 1u);  // no temporary file left beside it
    const Audio audio = readWav(wav);
    EXPECT_EQ(audio.rate, 44100);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(audio.samples.size() / 2,
              static_cast<std::size_t>(std::llround(kFixtureSeconds * 44100) + std::llround(0.5 * 44100)));
    EXPECT_GT(audio.peak(), 0.01);  // above -40 dBFS
    EXPECT_LT(audio.peak(), 1.0);
    EXPECT_NE(run.out.find("peak"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("RMS"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("real time"), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;  // no progress bar off a terminal
}

// Same input, same bytes: again, with blocks of random sizes (the processor applies
// every note and parameter change at its own sample), and with 64-bit processing
// (the engine computes in double either way; the file stores 32-bit floats).
TEST(OrvaneRender, SameInputGivesIdenticalFileBytesWhateverTheBlocks) {
    Sandbox box;
    const std::vector<std::string> common{"--midi", kFixture, "--tail", "0.25", "--format", "float",
                                          "--preset", "Acid Razor", "--tempo", "133"};
    std::vector<std::string> names;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--block", "512"}, std::vector<std::string>{"--block", "512"},
          std::vector<std::string>{"--block", "random:7"}, std::vector<std::string>{"--block", "1"},
          std::vector<std::string>{"--precision", "64", "--block", "random:3"}}) {
        names.push_back("take" + std::to_string(names.size()) + ".wav");
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", box.out(names.back().c_str()).string()});
        const RunResult run = box.run(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const std::string first = readAll(box.out(names[0].c_str()));
    ASSERT_GT(first.size(), 1000u);
    for (std::size_t i = 1; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(readAll(box.out(names[i].c_str())) == first);
    }
}

TEST(OrvaneRender, SoundOptionsReachThePlugin) {
    Sandbox box;
    auto render = [&](const char* name, std::vector<std::string> extra) {
        std::vector<std::string> args{"--midi", kFixture, "--tail", "0", "--format", "float", "-o",
                                      box.out(name).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = box.run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readWav(box.out(name));
    };
    const Audio plain = render("plain.wav", {});
    // "Output" at -24 and -48 dB: the soft clipper 0.95 tanh(x / 0.95) is linear to
    // within 0.01 dB at these levels, so the second is 24 dB quieter (the title's case
    // and the value's format do not matter).
    const Audio loud = render("loud.wav", {"--set", "Output=-24 dB"});
    const Audio quiet = render("quiet.wav", {"--set", "output=-48.0 dB"});
    EXPECT_NEAR(20.0 * std::log10(loud.rms() / quiet.rms()), 24.0, 0.1);
    // Preset 1 is the initial sound itself.
    EXPECT_EQ(render("first.wav", {"--preset", "1"}).samples, plain.samples);
    EXPECT_NE(render("razor.wav", {"--preset", "07  acid razor"}).samples, plain.samples);
    // The fixture's notes are all on channel 1.
    EXPECT_EQ(render("channel1.wav", {"--channel", "1"}).samples, plain.samples);
    EXPECT_EQ(render("channel2.wav", {"--channel", "2"}).peak(), 0.0);
}

// A .velkpreset file holding factory preset 12's sound renders exactly as --preset 12.
TEST(OrvaneRender, PresetFileSoundsLikeTheFactoryPresetItHolds) {
    Sandbox box;
    UserPreset preset;
    preset.name = "Saved Rust";
    preset.sound = presets()[11].sound;
    std::string error;
    ASSERT_TRUE(writePresetFile(box.in("rust.velkpreset").string(), preset, error)) << error;
    auto render = [&](const char* name, const char* option, const std::string& value) {
        const RunResult run = box.run({"--midi", kFixture, "--tail", "0.5", "--format", "float",
                                       option, value, "-o", box.out(name).string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readAll(box.out(name));
    };
    const std::string fromFile = render("file.wav", "--preset-file", box.in("rust.velkpreset").string());
    EXPECT_GT(fromFile.size(), 1000u);
    EXPECT_TRUE(fromFile == render("factory.wav", "--preset", "12"));
    EXPECT_TRUE(fromFile == render("named.wav", "--preset", "rusted circuit"));
}

TEST(OrvaneRender, DemoPlaysSeveralBarsAt130Bpm) {
    Sandbox box;
    const fs::path wav = box.out("demo.wav");
    const RunResult run = box.run({"--demo", "-o", wav.string(), "--tail", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio audio = readWav(wav);
    EXPECT_EQ(audio.rate, 48000);
    EXPECT_EQ(audio.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const double seconds = static_cast<double>(audio.samples.size() / 2) / 48000.0;
    EXPECT_NEAR(seconds, 32 * 60.0 / 130.0 + 1.0, 1e-4);  // 8 bars of 4 beats, then the tail
    EXPECT_GT(audio.peak(), 0.05);
}

// The demo's first section is preset 1; the later ones switch to other presets, so a
// demo held on preset 1 matches it up to the first switch and not after.
TEST(OrvaneRender, DemoSwitchesPresetsBetweenSections) {
    Sandbox box;
    auto render = [&](const char* name, std::vector<std::string> extra) {
        std::vector<std::string> args{"--demo", "--rate", "8000", "--format", "float", "--tail", "0",
                                      "-o", box.out(name).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = box.run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readWav(box.out(name)).samples;
    };
    const std::vector<double> cycling = render("cycling.wav", {});
    const std::vector<double> held = render("held.wav", {"--preset", "1"});
    ASSERT_EQ(cycling.size(), held.size());
    const auto sectionFrames = static_cast<std::size_t>(std::llround(8 * 60.0 / 130.0 * 8000));
    ASSERT_GT(cycling.size(), 4 * sectionFrames);
    EXPECT_TRUE(std::equal(cycling.begin(), cycling.begin() + 2 * sectionFrames, held.begin()));
    EXPECT_FALSE(std::equal(cycling.begin() + 2 * sectionFrames, cycling.end(),
                            held.begin() + 2 * sectionFrames));
}

// Snapshots of renders, kept apart from the tests of behaviour: the reader decides
// only which notes come when, so a change to it (or to the renderer's timing) that
// moves a render is a fault. The fixtures are our own output, every stride-th stereo
// frame of the float WAV as little-endian floats, not golden numbers of the sound.
// They are compared within 1e-6 (-120 dB), as the engine's own snapshot is: the
// samples move in their last bits with the compiler, libm and the engine's copy of
// its sample loop, and each of those runs against the same fixtures. Re-record them
// only for a change meant to alter the sound:
//   test_tools_orvane_render --gtest_also_run_disabled_tests --gtest_filter='*RecordSnapshots*'
// reader_features.mid holds what a reader can get wrong without failing: three tracks,
// then an unknown chunk and a fourth track beyond the declared count, running status,
// note-ons of velocity 0, controllers, program change, pressure, pitch bend, a sysex,
// time signatures, tempo changes in several tracks, two of them at one pulse (the
// later track's wins).
constexpr double kSnapshotTolerance = 1e-6;

struct SnapshotRow {
    const char* fixture;  // under fixtures/renders
    std::vector<std::string> args;
    std::size_t stride;  // prime, so every position within a block and a control period is seen
};

std::vector<SnapshotRow> snapshotRows(const Sandbox& box) {
    writeFile(box.in("one.mid"), oneNoteSong());
    const std::string corpus = ORVANE_TOOLS_FIXTURES "/../../fuzz/corpus/midi_file/";
    const std::string features = ORVANE_TOOLS_FIXTURES "/reader_features.mid";
    return {
        {"acid_two_bars.f32", {"--midi", kFixture}, 53},
        {"acid_two_bars_razor.f32",
         {"--midi", kFixture, "--preset", "Acid Razor", "--block", "random:5", "--rate", "44100"}, 53},
        {"reader_features.f32", {"--midi", features}, 101},
        {"reader_features_channel10.f32", {"--midi", features, "--channel", "10"}, 101},
        {"one_note_delay.f32", {"--midi", box.in("one.mid").string(), "--set", "Delay dry/wet=100 %"}, 13},
        {"seed_format0.f32", {"--midi", corpus + "seed-format0"}, 29},
        // format 0's notes, in two tracks
        {"seed_format0.f32", {"--midi", corpus + "seed-format1"}, 29},
        {"demo.f32", {"--demo"}, 197},
    };
}

std::string snapshotPath(const char* fixture) {
    return std::string(ORVANE_TOOLS_FIXTURES "/renders/") + fixture;
}

// Every stride-th stereo frame of one render, as the float file holds it.
std::vector<float> snapshotFrames(const Sandbox& box, const SnapshotRow& row) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--format", "float", "--tail", "0.5", "-o", box.out("take.wav").string()});
    const RunResult run = box.run(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Audio audio = readWav(box.out("take.wav"));
    std::vector<float> kept;
    for (std::size_t frame = 0; 2 * frame + 1 < audio.samples.size(); frame += row.stride) {
        kept.push_back(static_cast<float>(audio.samples[2 * frame]));
        kept.push_back(static_cast<float>(audio.samples[2 * frame + 1]));
    }
    return kept;
}

TEST(OrvaneRenderSnapshot, MidiFixturesAndDemoStayWithinTolerance) {
    Sandbox box;
    for (const SnapshotRow& row : snapshotRows(box)) {
        SCOPED_TRACE(row.fixture + (" " + row.args.back()));
        std::ifstream in(snapshotPath(row.fixture), std::ios::binary);
        ASSERT_TRUE(in) << snapshotPath(row.fixture);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<float> want(bytes.size() / sizeof(float));
        std::memcpy(want.data(), bytes.data(), want.size() * sizeof(float));
        const std::vector<float> got = snapshotFrames(box, row);
        ASSERT_EQ(got.size(), want.size());
        double worst = 0.0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double d = std::fabs(static_cast<double>(got[i]) - static_cast<double>(want[i]));
            if (!(d <= worst)) {
                worst = d;
                worstAt = i;
            }
        }
        std::printf("%s: %zu stereo frames, max deviation %.3g\n", row.fixture, got.size() / 2, worst);
        EXPECT_LE(worst, kSnapshotTolerance) << "at kept value " << worstAt;
    }
}

TEST(OrvaneRenderSnapshot, DISABLED_RecordSnapshots) {
    Sandbox box;
    fs::create_directories(snapshotPath(""));
    for (const SnapshotRow& row : snapshotRows(box)) {
        const std::vector<float> got = snapshotFrames(box, row);
        std::ofstream out(snapshotPath(row.fixture), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(got.data()),
                  static_cast<std::streamsize>(got.size() * sizeof(float)));
        ASSERT_TRUE(out) << snapshotPath(row.fixture);
    }
}

// The host tempo reaches the synced delay: with the delay fully wet and synced to
// 1/4, the output starts one beat after the note, 60 / BPM seconds, whether the tempo
// comes from the file's tempo map (120) or from --tempo.
TEST(OrvaneRender, TempoReachesTheSyncedDelay) {
    Sandbox box;
    writeFile(box.in("one.mid"), oneNoteSong());
    auto onsetSeconds = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"--midi", box.in("one.mid").string(), "--format", "float",
                                      "--tail", "1", "-o", box.out("echo.wav").string(),
                                      "--set", "Delay dry/wet=100 %", "--set", "Delay sync=1/4",
                                      "--set", "Delay feedback=0 %", "--set", "Reverb dry/wet=0 %"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = box.run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const Audio audio = readWav(box.out("echo.wav"));
        const double threshold = audio.peak() * 0.01;
        for (std::size_t i = 0; i < audio.samples.size(); ++i) {
            if (std::fabs(audio.samples[i]) > threshold) {
                return static_cast<double>(i / 2) / audio.rate;
            }
        }
        return -1.0;
    };
    EXPECT_NEAR(onsetSeconds({}), 0.5, 0.005);
    EXPECT_NEAR(onsetSeconds({"--tempo", "240"}), 0.25, 0.005);
    EXPECT_NEAR(onsetSeconds({"--tempo", "80"}), 0.75, 0.005);
}

// A tempo change reaches the plug-in at its own sample, whatever the blocks: the
// renderer splits the block that contains it. The change falls at sample 15250, a
// multiple of neither 441 nor 512, while the synced delay still repeats the first
// note, so a tempo applied from the start of its block moves the echoes.
TEST(OrvaneRender, TempoChangeInsideABlockGivesTheSameFileWhateverTheBlocks) {
    Sandbox box;
    // 96 ticks per beat: 120 BPM; C2 from tick 0 to 12; 100 BPM from tick 61
    // (61 / 96 beats at 0.5 s = 0.31770833 s = 15250 samples at 48 kHz); G2 from
    // tick 120 to 132.
    writeFile(box.in("tempo.mid"), midiFile({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,
                                             0, 0x90, 36, 100, 12, 0x80, 36, 0,
                                             49, 0xFF, 0x51, 3, 0x09, 0x27, 0xC0,
                                             59, 0x90, 43, 100, 12, 0x80, 43, 0,
                                             0, 0xFF, 0x2F, 0}));
    std::vector<std::string> names;
    for (const char* block : {"1", "512", "441", "random:5", "random:11"}) {
        SCOPED_TRACE(block);
        names.push_back(std::string("block-") + block + ".wav");
        const RunResult run = box.run({"--midi", box.in("tempo.mid").string(), "--format", "float",
                                       "--tail", "1.5", "--block", block,
                                       "--set", "Delay dry/wet=50 %", "--set", "Delay sync=1/8",
                                       "--set", "Delay feedback=60 %", "--set", "Reverb dry/wet=0 %",
                                       "-o", box.out(names.back().c_str()).string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const std::string first = readAll(box.out(names[0].c_str()));
    ASSERT_GT(first.size(), 48000u * 2 * 4);
    for (std::size_t i = 1; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(readAll(box.out(names[i].c_str())) == first);
    }
}

// The sequencer plays its pattern; its MIDI out, fed back in as notes with the
// sequencer off, renders the same file. At 120 BPM the file's tempo is exact; at
// 130 BPM (no whole number of microseconds a quarter) the same --tempo is given.
TEST(OrvaneRender, TheSequencersMidiOutPlaysBackAsItWasHeard) {
    Sandbox box;
    struct Row { std::vector<std::string> line; std::vector<std::string> back; };
    const std::string mid = box.out("line.mid").string();
    const Row rows[] = {
        {{"--sequencer", "16", "--bars", "2", "--tempo", "120", "--swing", "66", "--preset", "7", "--block",
          "random:5"},
         {"--preset", "7"}},
        {{"--sequencer", "9", "--bars", "1", "--rate", "44100", "--precision", "64", "--set", "Seq step=1/8"},
         {"--rate", "44100", "--precision", "64", "--tempo", "130"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> line = r.line;
        for (const char* a : {"--midi-out", "", "-o", ""}) line.push_back(a);
        line[line.size() - 3] = mid;
        line[line.size() - 1] = box.out("line.wav").string();
        std::vector<std::string> back = {"--midi", mid, "-o", box.out("back.wav").string()};
        back.insert(back.end(), r.back.begin(), r.back.end());
        SCOPED_TRACE(line[1]);
        const RunResult played = box.run(line);
        ASSERT_EQ(played.exitCode, 0) << played.err;
        EXPECT_NE(played.out.find("sequencer  pattern"), std::string::npos) << played.out;
        const RunResult again = box.run(back);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_GT(readWav(box.out("line.wav")).rms(), 1e-3);  // it played something
        EXPECT_TRUE(readAll(box.out("line.wav")) == readAll(box.out("back.wav")));
    }
}

TEST(OrvaneRender, HelpGoesToStdout) {
    Sandbox box;
    const RunResult run = box.run({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage: orvane-render"), std::string::npos);
    EXPECT_TRUE(run.err.empty());
}

TEST(OrvaneRender, BadInputFailsWithOneMessageAndLeavesNoFile) {
    Sandbox box;
    std::ofstream(box.in("garbage.mid"), std::ios::binary) << "MThd garbage, not a MIDI file";
    std::ofstream(box.in("garbage.velkpreset"), std::ios::binary) << "not a preset";
    fs::create_directory(box.out("folder.wav"));
    const std::string out = box.out("x.wav").string();
    struct Row {
        std::vector<std::string> args;
        const char* inMessage;
    };
    fs::copy_file(kFixture, box.out("song.mid"));
    const std::string song = box.out("song.mid").string();
    std::vector<Row> rows{
        {{"--midi", song, "-o", song}, "would replace an input"},
        {{"--demo", "-o", out, "--bogus"}, "--bogus"},
        {{"--demo", "-o", out, "--preset", "Nonexistent"}, "Nonexistent"},
        {{"--demo", "-o", out, "--preset", "25"}, "\"25\""},
        {{"--demo", "-o", out, "--set", "Cutof=1 kHz"}, "Cutof"},
        {{"--demo", "-o", out, "--set", "Cutoff=abc"}, "abc"},
        {{"--demo", "-o", out, "--set", "Cutoff"}, "Title=value"},
        {{"--midi", box.in("missing.mid").string(), "-o", out}, "missing.mid"},
        {{"--midi", box.in("garbage.mid").string(), "-o", out}, "garbage.mid"},
        {{"--midi", box.in("").string(), "-o", out}, "folder"},
        {{"--demo", "-o", out, "--preset-file", box.in("garbage.velkpreset").string()}, "garbage.velkpreset"},
        {{"--demo", "-o", out, "--preset-file", box.in("missing.velkpreset").string()}, "missing.velkpreset"},
        {{"--demo", "-o", box.out("none/x.wav").string()}, "none/x.wav"},
        {{"--demo", "-o", box.out("folder.wav").string()}, "folder"},
        {{"--demo", "-o", out, "--rate", "7999"}, "7999"},
        {{"--demo", "-o", out, "--rate", "400000"}, "400000"},
        {{"-o", out}, "--demo"},
        {{"--sequencer", "2", "-o", out, "--midi-out", out}, "--midi-out"},
        {{"--sequencer", "2", "-o", out, "--set", "Seq mode=LOUD"}, "LOUD"},
        {{"--demo", "-o", out, "--plugin", box.in("Nothing.vst3").string()}, "Nothing.vst3"},
    };
    // Files on which the renderer once died on a failed assertion, leaving a core dump.
    for (const auto& crash : fs::directory_iterator(ORVANE_TOOLS_FIXTURES "/midi_crashes"))
        rows.push_back({{"--midi", crash.path().string(), "-o", out}, "has a damaged tempo event"});
    for (const Row& row : rows) {
        std::string joined;
        for (const std::string& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult run = box.run(row.args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_LE(run.exitCode, 2);  // a failure or a bad command line, never a signal
        EXPECT_NE(run.err.find(row.inMessage), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("orvane-render: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;  // one line
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(box.outputEntries(), 2u);  // folder.wav and song.mid: no output, no temporary
        EXPECT_EQ(readAll(song), readAll(kFixture));
    }
}

// 60 MiB of running-status notes, one pulse apart: about ten million notes, within
// the reader's file cap. Reading them all once took 2.1 GB before the render was
// refused; the event cap refuses the file while reading, at a small multiple of
// the file's own size.
TEST(OrvaneRender, AFileOfTenMillionNotesIsRefusedInLittleMemory) {
    Sandbox box;
    // Written piece by piece: a forked child's peak memory counts what it inherits
    // before it runs the renderer, so the test itself stays small.
    constexpr std::uint32_t kTrackBytes = (60u << 20) - 22;  // less the two chunk headers
    constexpr std::uint32_t kPairs = (kTrackBytes - 8) / 6;  // after the first note, before the end
    static_assert(kPairs * 6 + 8 == kTrackBytes);
    const std::vector<std::uint8_t> head = midiFile({});
    std::ofstream file(box.in("dense.mid"), std::ios::binary);
    file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size() - 4));
    for (int shift : {24, 16, 8, 0}) file.put(static_cast<char>(kTrackBytes >> shift));
    file.write("\x00\x90\x28\x64", 4);
    // Note-off and note-on in running status, one pulse apart.
    std::string pairs;
    for (int i = 0; i < 1 << 14; ++i) pairs.append("\x01\x28\x00\x01\x28\x64", 6);
    for (std::uint32_t done = 0; done < kPairs; done += 1 << 14)
        file.write(pairs.data(), 6 * std::min<std::streamsize>(1 << 14, kPairs - done));
    file.write("\x00\xFF\x2F\x00", 4);
    file.close();
    ASSERT_EQ(fs::file_size(box.in("dense.mid")), 60u << 20);
    const RunResult run = box.run({"--midi", box.in("dense.mid").string(), "-o", box.out("x.wav").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("more than 1000000 note and tempo events"), std::string::npos) << run.err;
    EXPECT_EQ(box.outputEntries(), 0u);
    // A generous bound, not a goal: the 60 MiB of the file itself plus the capped events.
    EXPECT_LT(run.peakKiB, 200 * 1000) << "peak resident memory in KiB";
    std::printf("peak resident memory %ld KiB\n", run.peakKiB);
}

TEST(OrvaneRender, AFailedRenderKeepsTheFileItWouldHaveReplaced) {
    Sandbox box;
    const fs::path wav = box.out("keep.wav");
    std::ofstream(wav) << "old take";
    const RunResult run = box.run({"--demo", "-o", wav.string(), "--set", "Cutoff=abc"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(readAll(wav), "old take");
    EXPECT_EQ(box.outputEntries(), 1u);
}

TEST(OrvaneRender, InterruptedRenderLeavesNoFile) {
    Sandbox box;
    // Ten minutes of tail: far longer than the moment before the signal.
    const pid_t pid = box.spawn({"--demo", "-o", box.out("long.wav").string(), "--tail", "600"});
    // The temporary file appears once the output is open; interrupt a moment later.
    for (int i = 0; i < 500 && box.outputEntries() == 0; ++i) {
        ::usleep(10 * 1000);
    }
    ::usleep(200 * 1000);
    ::kill(pid, SIGINT);
    const RunResult run = box.finish(pid);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.err.find("Interrupted"), std::string::npos) << run.err;
    EXPECT_EQ(box.outputEntries(), 0u);
}

}  // namespace
}  // namespace velk
