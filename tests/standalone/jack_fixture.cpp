/*
 * Forks jackd and the program under test, and drives two JACK clients against them.
 * JackServer::start() has to succeed before the clients can join, and TestClients needs ok()
 * before anything else is called on it. run() hands a schedule and zeroed buffers to the JACK
 * callbacks through atomics: sendCycle() fixes the run's first frame in base, recordCycle() stores
 * samples by their distance from it, and waitDone() polls until the buffers are full. Both process
 * classes set their pid to -1 once the child is reaped.
 */
#include "tests/standalone/jack_fixture.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef ORVANE_STANDALONE
#error "ORVANE_STANDALONE names the built program"
#endif

namespace velk::standalone::test {

using Clock = std::chrono::steady_clock;

TempFolder::TempFolder() {
    // mkdtemp writes the real name over the X's, so it needs a string it can change. If it fails,
    // dir stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-standalone-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        dir = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

namespace {

// JackNoStartServer keeps a failed join from launching a server, and JackUseExactName makes a
// taken name an error instead of a renamed client, whose ports the tests would not find.
jack_client_t* joinOnce(const char* name) {
    jack_status_t status{};
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
}

// A busy machine's server can refuse a client for a moment after it first answered.
jack_client_t* join(const char* name) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    jack_client_t* client = joinOnce(name);
    while (!client && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client = joinOnce(name);
    }
    return client;
}

void quiet(const char*) {}

}  // namespace

JackServer::JackServer(std::string name, int sampleRate, int frames)
    : serverName(std::move(name)), rate(sampleRate), period(frames) {}

// Forks jackd and probes until a client can join. It gives up when the fork fails, when jackd ends
// early or after 15 seconds; a jackd that cannot be executed exits with 127 and is caught by the
// waitpid below.
bool JackServer::start() {
    ::setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    const std::string rateText = std::to_string(rate), periodText = std::to_string(period);
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test takes its server along
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("jackd", "jackd", "-S", "--no-realtime", "-n", serverName.c_str(), "-d", "dummy", "-r",
                 rateText.c_str(), "-p", periodText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        if (jack_client_t* probe = joinOnce("probe")) {
            jack_client_close(probe);
            return true;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The child is reaped, so its number may go to another process; -1 keeps stop() from
            // signalling that one.
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid is kept here, so stop() still ends a server that runs but does not answer.
    return false;
}

void JackServer::stop() {
    // kill() with 0 or -1 would reach our whole process group or every process we may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

Orvane::Orvane(const std::string& server, const std::string& stateHome, std::vector<std::string> args,
               const std::string& display) {
    logPath = stateHome + "/orvane-" + std::to_string(std::rand()) + ".log";
    std::vector<std::string> argv = {ORVANE_STANDALONE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        if (display.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", display.c_str(), 1);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
}

// SIGKILL gives the program no chance to save. A test that wants a clean quit calls signal() and
// wait() first; a successful wait() leaves pid at -1, and nothing is killed here.
Orvane::~Orvane() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string Orvane::output() const {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Orvane::waitForOutput(const std::string& text, int occurrences, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::string out = output();
        int found = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
        if (found >= occurrences)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Orvane::signal(int number) const {
    if (pid > 0)
        ::kill(pid, number);
}

// The status is raw: 0 for a clean exit, 256 for exit code 1, 9 for death by SIGKILL. Once it has
// been collected, a further call returns -1 at once.
int Orvane::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pid > 0 && Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TestClients::TestClients(const std::string& server, std::uint32_t latency) : latencyFrames(latency) {
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    sender = join("sender");
    recorder = join("recorder");
    if (!sender || !recorder)
        return;
    out = jack_port_register(sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_port_register(sender, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal,
                       0);
    inLeft = jack_port_register(recorder, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inRight = jack_port_register(recorder, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // The callbacks are set before activation, since JACK does not accept them on an active
    // client.
    jack_set_process_callback(sender, &TestClients::sendCycle, this);
    jack_set_latency_callback(sender, &TestClients::senderLatency, this);
    jack_set_process_callback(recorder, &TestClients::recordCycle, this);
    jack_activate(sender);
    jack_activate(recorder);
}

TestClients::~TestClients() {
    for (jack_client_t* c : {sender, recorder}) {
        if (c) {
            jack_deactivate(c);
            jack_client_close(c);
        }
    }
}

void TestClients::run(const std::vector<MidiAt>& messages, std::uint32_t frames) {
    // armed goes down first and up last, so a cycle that begins after the final store finds the
    // new schedule, zeroed buffers and no base yet.
    armed.store(false);
    baseKnown.store(false);
    schedule = messages;
    nextMessage = 0;
    recordedLeft.assign(frames, 0.0f);
    recordedRight.assign(frames, 0.0f);
    recorded.store(0);
    gap.store(false);
    armed.store(true);
}

bool TestClients::waitDone(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (armed.load() && baseKnown.load() && recorded.load() >= recordedLeft.size())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int TestClients::sendCycle(jack_nframes_t frames, void* self) {
    auto* me = static_cast<TestClients*>(self);
    void* buffer = jack_port_get_buffer(me->out, frames);
    // An output MIDI buffer must be cleared in every cycle, also while no run is on, or old events
    // could be sent again.
    jack_midi_clear_buffer(buffer);
    if (!me->armed.load())
        return 0;
    const jack_nframes_t cycleStart = jack_last_frame_time(me->sender);
    if (!me->baseKnown.load()) {
        me->base.store(cycleStart + frames);  // the run starts with the next cycle
        me->baseKnown.store(true);
        return 0;
    }
    const jack_nframes_t base = me->base.load();
    // A cycle must start at base or where the previous one ended. If cycles of 256 frames start at
    // 1256 and then at 1768, senderNext is 1512 and the run has a gap. Once the recording is full,
    // gaps no longer matter.
    if (cycleStart != base && cycleStart != me->senderNext && me->recorded.load() < me->recordedLeft.size())
        me->gap.store(true);
    me->senderNext = cycleStart + frames;
    while (me->nextMessage < me->schedule.size()) {
        const MidiAt& m = me->schedule[me->nextMessage];
        // With base 1256 and 256 frames, a message for frame 300 gives 300 in the cycle at 1256,
        // too far ahead, and 44 in the one at 1512. The loop stops at the first message still to
        // come, so the schedule must be in ascending order; a late message goes out at 0.
        const auto at = static_cast<std::int64_t>(base) + m.frame - cycleStart;
        if (at >= frames)
            break;
        jack_midi_event_write(buffer, static_cast<jack_nframes_t>(std::max<std::int64_t>(at, 0)), m.bytes, m.size);
        ++me->nextMessage;
    }
    return 0;
}

int TestClients::recordCycle(jack_nframes_t frames, void* self) {
    auto* me = static_cast<TestClients*>(self);
    if (!me->armed.load() || !me->baseKnown.load())
        return 0;
    const auto* l = static_cast<const float*>(jack_port_get_buffer(me->inLeft, frames));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(me->inRight, frames));
    const jack_nframes_t cycleStart = jack_last_frame_time(me->recorder);
    const jack_nframes_t base = me->base.load();
    // Signed, because base is set one cycle ahead: in that same cycle the difference is -frames,
    // which unsigned would look like a huge distance past it.
    const auto sinceBase = static_cast<std::int32_t>(cycleStart - base);
    if (sinceBase > 0 && me->recorded.load() < me->recordedLeft.size() && cycleStart != me->recorderNext)
        me->gap.store(true);
    me->recorderNext = cycleStart + frames;
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const auto at = static_cast<std::int64_t>(cycleStart) + i - base;
        if (at < 0 || at >= static_cast<std::int64_t>(me->recordedLeft.size()))
            continue;
        me->recordedLeft[static_cast<std::size_t>(at)] = l[i];
        me->recordedRight[static_cast<std::size_t>(at)] = r[i];
        // Stored after the samples, so a thread that sees this count can read the frame it stands
        // for.
        me->recorded.store(static_cast<std::uint32_t>(at + 1));
    }
    return 0;
}

void TestClients::senderLatency(jack_latency_callback_mode_t mode, void* self) {
    auto* me = static_cast<TestClients*>(self);
    // JACK asks for both directions; only the capture one concerns data that flows out of this
    // port.
    if (mode != JackCaptureLatency)
        return;
    jack_latency_range_t range{me->latencyFrames, me->latencyFrames};
    jack_port_set_latency_range(me->out, JackCaptureLatency, &range);
}

std::uint32_t TestClients::captureLatency(const std::string& port) const {
    jack_port_t* p = jack_port_by_name(sender, port.c_str());
    // An unknown port gives the largest value, which stands apart from a real latency.
    if (!p)
        return ~0u;
    jack_latency_range_t range{};
    jack_port_get_latency_range(p, JackCaptureLatency, &range);
    return range.min;
}

bool TestClients::connected(const std::string& from, const std::string& to) const {
    jack_port_t* p = jack_port_by_name(sender, from.c_str());
    return p && jack_port_connected_to(p, to.c_str());
}

}  // namespace velk::standalone::test
