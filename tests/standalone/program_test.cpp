// orvane --no-gui against a JACK server of the test's own: notes from a sending
// client sound at their frames, the recording equals the renderer's output for the
// same notes and block size, controllers move their parameters, the state file
// survives restarts, damage and kill -9, and the server may go and come back.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "standalone/state_file.h"
#include "tests/standalone/jack_fixture.h"

#ifndef ORVANE_RENDER
#error "ORVANE_RENDER names the built renderer"
#endif

namespace velk::standalone::test {
namespace {

using std::chrono::milliseconds;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr std::uint32_t kSenderLatency = 64;
// The program's connections to the test's clients, and nothing else.
const std::vector<std::string> kWired = {"--midi", "sender:out", "--audio", "recorder:left", "--audio",
                                         "recorder:right"};

std::string serverName(const char* test) { return "orvane-test-" + std::to_string(::getpid()) + "-" + test; }

std::string statePathIn(const TempFolder& home) { return home.path() + "/Brennick/Orvane/standalone.state"; }

// The processor's normalized value of `id` in the saved state (the raw stream:
// magic, version, count, doubles).
double savedValue(const std::string& path, int id) {
    SavedStates states;
    std::string error;
    if (readStateFile(path, states, error) != LoadResult::loaded)
        return -1;
    const std::size_t at = 12 + 8 * static_cast<std::size_t>(id);
    if (states.processor.size() < at + 8)
        return -1;
    double value = 0;
    std::memcpy(&value, states.processor.data() + at, 8);
    return value;
}

MidiAt message(std::uint32_t frame, std::uint8_t status, std::uint8_t a, std::uint8_t b) {
    return {frame, {status, a, b}, 3};
}

// Notes inside periods and on a period's first frame, overlapping ones, and a
// velocity-0 note-on as the note-off of the last.
std::vector<MidiAt> melody() {
    return {message(1003, 0x90, 45, 100), message(6000, 0x80, 45, 0),  message(7680, 0x90, 48, 127),
            message(13000, 0x90, 52, 60), message(16000, 0x80, 48, 0), message(20000, 0x80, 52, 0),
            message(24050, 0x90, 40, 90), message(36000, 0x90, 40, 0)};
}

// The same notes as a format-0 Standard MIDI File whose ticks are frames (24000 a
// quarter note at 120 BPM and 48 kHz), `lead` frames later.
void writeMidiFile(const std::string& path, const std::vector<MidiAt>& notes, std::uint32_t lead) {
    std::vector<std::uint8_t> track;
    std::uint32_t lastTick = 0;
    auto varLen = [&](std::uint32_t v) {
        std::uint8_t bytes[5];
        int n = 0;
        bytes[n++] = v & 0x7F;
        while (v >>= 7) bytes[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        while (n--) track.push_back(bytes[n]);
    };
    for (const MidiAt& m : notes) {
        const std::uint32_t tick = m.frame + lead;
        varLen(tick - lastTick);
        lastTick = tick;
        track.insert(track.end(), m.bytes, m.bytes + m.size);
    }
    varLen(0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::ofstream out(path, std::ios::binary);
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.put(static_cast<char>(v >> s));
    };
    out.write("MThd", 4);
    be32(6);
    out.put(0), out.put(0), out.put(0), out.put(1), out.put(static_cast<char>(24000 >> 8)), out.put(static_cast<char>(24000 & 0xFF));
    out.write("MTrk", 4);
    be32(static_cast<std::uint32_t>(track.size()));
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

bool readWav(const std::string& path, std::vector<float>& left, std::vector<float>& right) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || info.channels != 2)
        return false;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        left.push_back(frames[i]);
        right.push_back(frames[i + 1]);
    }
    return true;
}

// The first frame that is not silent, or -1 (silence from the module is exact 0).
long onset(const std::vector<float>& samples, std::size_t from = 0) {
    for (std::size_t i = from; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<long>(i);
    return -1;
}

class StandaloneJack : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<JackServer>(serverName(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                                              kRate, kPeriod);
        if (!server->start())
            GTEST_SKIP() << "jackd (Debian's jackd2) cannot be started here";
    }

    std::unique_ptr<Orvane> startOrvane(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--no-gui"};
        args.insert(args.end(), kWired.begin(), kWired.end());
        args.insert(args.end(), extra.begin(), extra.end());
        auto program = std::make_unique<Orvane>(server->name(), home.path(), args);
        EXPECT_TRUE(program->waitForOutput("JACK: connected")) << program->output();
        return program;
    }

    // Waits until the program's ports are wired to the clients.
    bool wired(const TestClients& clients) {
        for (int i = 0; i < 500; ++i) {
            if (clients.connected("sender:out", "orvane:midi_in") && clients.connected("orvane:left", "recorder:left") &&
                clients.connected("orvane:right", "recorder:right"))
                return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    TempFolder home;
    std::unique_ptr<JackServer> server;
};

TEST_F(StandaloneJack, NotesSoundAtTheirFramesAndEqualTheRenderer) {
    // A cycle missed on a busy machine (an xrun) shifts the program's past against
    // the renderer's, or leaves a gap in what the clients sent and heard: such a
    // run says nothing, and is made again.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        TestClients clients(server->name(), kSenderLatency);
        ASSERT_TRUE(clients.ok());
        auto program = startOrvane({"--verbose"});
        ASSERT_TRUE(wired(clients));
        ASSERT_TRUE(program->waitForOutput("the first cycle began at frame "));
        const std::string said = program->output();
        const auto firstCycle = static_cast<jack_nframes_t>(
            std::stoul(said.substr(said.find("the first cycle began at frame ") + 31)));

        // The module adds no latency of its own: what JACK reports at the outputs
        // is the sender's, passed through.
        std::this_thread::sleep_for(milliseconds(100));
        const std::uint32_t reported = clients.captureLatency("orvane:left");
        EXPECT_EQ(reported, kSenderLatency);
        const std::uint32_t added = reported - clients.captureLatency("sender:out");

        const std::vector<MidiAt> notes = melody();
        const std::uint32_t frames = 48000;
        clients.run(notes, frames);
        ASSERT_TRUE(clients.waitDone());
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(), 0);
        const std::string told = program->output();
        const auto at = told.find(" frames rendered; the last cycle ended at frame ");
        ASSERT_NE(at, std::string::npos) << told;
        const auto rendered = std::stoull(told.substr(told.rfind(' ', at - 1) + 1));
        const auto lastEnd = static_cast<jack_nframes_t>(std::stoul(told.substr(at + 48)));
        if (!clients.gapless() || rendered != static_cast<jack_nframes_t>(lastEnd - firstCycle)) {
            std::printf("attempt %d missed a cycle; again\n", attempt);
            continue;
        }

        EXPECT_EQ(onset(clients.left()), static_cast<long>(notes[0].frame + added));
        EXPECT_EQ(onset(clients.right()), static_cast<long>(notes[0].frame + added));

        // The renderer starts where the program's processing started: the
        // engine's effects run on through silence, so the same notes need the
        // same past.
        const std::uint32_t lead = clients.startFrame() + added - firstCycle;
        const std::string midiPath = home.path() + "/melody.mid", wavPath = home.path() + "/melody.wav";
        writeMidiFile(midiPath, notes, lead);
        const std::string render = std::string(ORVANE_RENDER) + " --midi " + midiPath + " --tempo 120 --block " +
                                   std::to_string(kPeriod) + " --format float --tail 1 -o " + wavPath +
                                   " > /dev/null";
        ASSERT_EQ(std::system(render.c_str()), 0);
        std::vector<float> left, right;
        ASSERT_TRUE(readWav(wavPath, left, right));
        ASSERT_GE(left.size(), lead + frames - added);
        std::size_t differ = 0, firstDiffer = 0;
        for (std::size_t i = 0; i + added < frames; ++i) {
            if (clients.left()[i + added] != left[lead + i] || clients.right()[i + added] != right[lead + i]) {
                if (differ++ == 0)
                    firstDiffer = i;
            }
        }
        EXPECT_EQ(differ, 0u) << "first at frame " << firstDiffer << "\n" << program->output();
        return;
    }
    FAIL() << "every attempt missed a cycle";
}

TEST_F(StandaloneJack, ControllersMoveTheirParametersAndAreSaved) {
    TestClients clients(server->name());
    ASSERT_TRUE(clients.ok());
    auto program = startOrvane();
    ASSERT_TRUE(wired(clients));
    // CC 74 is Cutoff (id 3), CC 71 Resonance (id 4), pitch bend id 26; CC 74 on
    // the second channel is not mapped and must change nothing.
    clients.run({message(100, 0xB0, 74, 0), message(200, 0xB0, 71, 127), message(300, 0xE0, 0x7F, 0x7F),
                 message(400, 0xB1, 71, 0)},
                4096);
    ASSERT_TRUE(clients.waitDone());
    program->signal(SIGINT);
    ASSERT_EQ(program->wait(), 0) << program->output();
    EXPECT_DOUBLE_EQ(savedValue(statePathIn(home), 3), 0.0);
    EXPECT_DOUBLE_EQ(savedValue(statePathIn(home), 4), 1.0);
    EXPECT_DOUBLE_EQ(savedValue(statePathIn(home), 26), 1.0);
}

TEST_F(StandaloneJack, TheNextStartLoadsTheSavedSound) {
    TestClients clients(server->name());
    ASSERT_TRUE(clients.ok());
    {
        auto program = startOrvane();
        ASSERT_TRUE(wired(clients));
        clients.run({message(100, 0xB0, 74, 20)}, 2048);
        ASSERT_TRUE(clients.waitDone());
        program->signal(SIGTERM);
        ASSERT_EQ(program->wait(), 0);
    }
    std::vector<std::uint8_t> first;
    {
        std::ifstream in(statePathIn(home), std::ios::binary);
        first.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_DOUBLE_EQ(savedValue(statePathIn(home), 3), 20 / 127.0);
    // A second run that changes nothing saves the sound it loaded, byte for byte.
    auto second = startOrvane();
    second->signal(SIGTERM);
    ASSERT_EQ(second->wait(), 0);
    std::ifstream in(statePathIn(home), std::ios::binary);
    const std::vector<std::uint8_t> again(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(again, first);
}

TEST_F(StandaloneJack, ADamagedStateFileIsSetAsideWithAMessage) {
    // A file that is no state file, and a whole one whose sound the module refuses
    // (a processor state of another magic), with a Cutoff the default sound lacks.
    SavedStates refused;
    refused.processor.assign(692, 0);
    const std::string whole(reinterpret_cast<const char*>(encodeStates(refused).data()), encodeStates(refused).size());
    struct Row {
        const char* what;
        std::string bytes;
        const char* why;
    };
    const Row rows[] = {{"garbage", "this is not a state file at all", "it is not an Orvane state file"},
                        {"refused", whole, "the plug-in refused the sound in it"}};
    const std::string folder = home.path() + "/Brennick/Orvane";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(statePathIn(home), std::ios::binary) << row.bytes;
        auto program = startOrvane();
        const std::string said = program->output();
        EXPECT_NE(said.find("The saved sound was damaged (" + std::string(row.why) + ")"), std::string::npos) << said;
        program->signal(SIGTERM);
        ASSERT_EQ(program->wait(), 0);

        std::string aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("standalone.state.damaged-", 0) == 0)
                aside = entry.path().string();
        ASSERT_FALSE(aside.empty());
        std::ifstream kept(aside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), row.bytes);
        EXPECT_NE(said.find(aside), std::string::npos);
        // The program went on with the default sound and saved it anew.
        EXPECT_GE(savedValue(statePathIn(home), 3), 0.0);
    }
}

TEST_F(StandaloneJack, KillDuringSavingLosesAtMostTheLastHalfSecond) {
    TestClients clients(server->name());
    ASSERT_TRUE(clients.ok());
    auto program = startOrvane();
    ASSERT_TRUE(wired(clients));
    clients.run({message(100, 0xB0, 74, 30)}, 1024);
    ASSERT_TRUE(clients.waitDone());
    // Half a second after the change the file has it, without a quit.
    for (int i = 0; i < 200 && savedValue(statePathIn(home), 3) != 30 / 127.0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_DOUBLE_EQ(savedValue(statePathIn(home), 3), 30 / 127.0);

    // Many quick changes, then kill -9 within the half second after the last.
    std::vector<MidiAt> burst;
    for (std::uint32_t i = 0; i < 40; ++i) burst.push_back(message(100 + i * 600, 0xB0, 74, static_cast<std::uint8_t>(40 + i)));
    clients.run(burst, 24600);
    ASSERT_TRUE(clients.waitDone());
    std::this_thread::sleep_for(milliseconds(300));
    program->signal(SIGKILL);
    program->wait();

    // Whatever the file holds is whole: the value from before the burst, or one
    // the program saved during it (each change restarts the half second).
    const double kept = savedValue(statePathIn(home), 3);
    EXPECT_TRUE(kept == 30 / 127.0 || (kept >= 40 / 127.0 && kept <= 79 / 127.0)) << kept;
    auto next = startOrvane();
    EXPECT_EQ(next->output().find("damaged"), std::string::npos) << next->output();
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(), 0);
}

TEST_F(StandaloneJack, ConnectsToThePlaybackPortsUnlessToldOtherwise) {
    TestClients clients(server->name());
    ASSERT_TRUE(clients.ok());
    struct Row {
        std::vector<std::string> args;
        bool toSystem;
        bool toRecorder;
    };
    const Row rows[] = {
        {{"--no-gui"}, true, false},
        {{"--no-gui", "--audio", "recorder:left"}, false, true},  // one port takes both outputs
        {{"--no-gui", "--no-connect"}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        Orvane program(server->name(), home.path(), row.args);
        ASSERT_TRUE(program.waitForOutput("JACK: connected")) << program.output();
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(clients.connected("orvane:left", "system:playback_1"), row.toSystem);
        EXPECT_EQ(clients.connected("orvane:right", "system:playback_2"), row.toSystem);
        EXPECT_EQ(clients.connected("orvane:left", "recorder:left"), row.toRecorder);
        EXPECT_EQ(clients.connected("orvane:right", "recorder:left"), row.toRecorder);
        // Every hardware MIDI port, and nothing else.
        EXPECT_EQ(clients.connected("sender:keys", "orvane:midi_in"), row.toSystem || row.toRecorder);
        EXPECT_FALSE(clients.connected("sender:out", "orvane:midi_in"));
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
}

TEST_F(StandaloneJack, WithoutAServerItSaysSoAndQuitsCleanly) {
    server->stop();
    std::vector<std::string> args = {"--no-gui"};
    args.insert(args.end(), kWired.begin(), kWired.end());
    Orvane program(server->name(), home.path(), args);
    EXPECT_TRUE(program.waitForOutput("JACK: no JACK server is running; trying again every second.")) << program.output();
    std::this_thread::sleep_for(milliseconds(1500));  // a retry or two
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_GE(savedValue(statePathIn(home), 3), 0.0);
}

TEST_F(StandaloneJack, RecoversWhenTheServerComesBack) {
    auto program = startOrvane();
    server->stop();
    EXPECT_TRUE(program->waitForOutput("the server went away")) << program->output();
    // Still running, neither crashed nor hung.
    int status = 0;
    EXPECT_EQ(::waitpid(program->processId(), &status, WNOHANG), 0);
    // It comes back at another rate: the processor is set up anew for it.
    server = std::make_unique<JackServer>(server->name(), 44100, 128);
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(program->waitForOutput("JACK: connected as orvane at 44100 Hz, 128 frames")) << program->output();

    TestClients clients(server->name());
    ASSERT_TRUE(clients.ok());
    // A program that came back wires itself anew only on its own connect, so the
    // clients that start later are wired here, as a patchbay would.
    jack_connect(clients.client(), "sender:out", "orvane:midi_in");
    jack_connect(clients.client(), "orvane:left", "recorder:left");
    jack_connect(clients.client(), "orvane:right", "recorder:right");
    clients.run({message(500, 0x90, 45, 100)}, 8192);
    ASSERT_TRUE(clients.waitDone());
    EXPECT_EQ(onset(clients.left()), 500);

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
}

}  // namespace
}  // namespace velk::standalone::test
