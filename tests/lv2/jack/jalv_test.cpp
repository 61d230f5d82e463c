// The built bundle in a real LV2 host: jalv on a JACK server of the test's own
// (dummy backend, no real-time), fed MIDI notes by a JACK client of the test,
// which listens to what jalv's audio outputs play.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process, stopped by its pid (SIGTERM, then SIGKILL) when the object goes.
// Its input is a pipe held open until then: jalv's console quits at the end of its input.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
        // The test's environment, each variable of extraEnv replaced.
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& x : extraEnv) replaced = replaced || x.rfind(key, 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        stdinWriter = input[1];
    }
    ~Child() { stop(); }
    bool started() const { return pid > 0; }
    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (stdinWriter >= 0) close(stdinWriter);
        stdinWriter = -1;
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int stdinWriter = -1;
};

// The test's own JACK client: a MIDI output playing a note every half second and
// a stereo input remembering its loudest sample.
struct Listener {
    jack_client_t* client = nullptr;
    jack_port_t* notes = nullptr;
    jack_port_t* in[2] = {};
    std::atomic<float> peak{0};
    std::uint64_t frames = 0;

    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Listener*>(arg);
        void* midi = jack_port_get_buffer(self->notes, n);
        jack_midi_clear_buffer(midi);
        const jack_nframes_t rate = jack_get_sample_rate(self->client);
        for (jack_nframes_t i = 0; i < n; ++i) {
            const std::uint64_t t = self->frames + i;
            if (t % (rate / 2) == 0) {
                const jack_midi_data_t on[3] = {0x90, 45, 110};
                jack_midi_event_write(midi, i, on, 3);
            } else if (t % (rate / 2) == rate / 4) {
                const jack_midi_data_t off[3] = {0x80, 45, 0};
                jack_midi_event_write(midi, i, off, 3);
            }
        }
        self->frames += n;
        float loudest = self->peak.load();
        for (jack_port_t* port : self->in) {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, n));
            for (jack_nframes_t i = 0; i < n; ++i) loudest = std::max(loudest, std::fabs(samples[i]));
        }
        self->peak.store(loudest);
        return 0;
    }
};

bool installed(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(Jalv, PlaysMidiNotesOnAJackServerOfItsOwn) {
    for (const char* program : {"jackd", "jalv"})
        if (!installed(program)) {
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << program << " missing";
            GTEST_SKIP() << "needs " << program;
        }
    const std::string server = "orvane-lv2-test-" + std::to_string(getpid());
    // JACK keeps a few servers per machine; while other tests' servers come and go
    // ours may be refused at first, so a server that quits is started again.
    std::unique_ptr<Child> jackd;
    Listener listener;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!listener.client && std::chrono::steady_clock::now() < deadline) {
        if (!jackd || !jackd->running()) {
            if (jackd) std::this_thread::sleep_for(500ms);
            jackd = std::make_unique<Child>(std::vector<std::string>{"jackd", "-S", "--no-realtime", "-n", server,
                                                                     "-d", "dummy", "-r", "48000", "-p", "256"},
                                            std::vector<std::string>{});
            ASSERT_TRUE(jackd->started());
        }
        jack_status_t status{};
        listener.client = jack_client_open("orvane_listener",
                                           static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                           &status, server.c_str());
        if (!listener.client) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(listener.client, nullptr) << "the JACK server " << server << " did not come up";
    listener.notes = jack_port_register(listener.client, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    listener.in[0] = jack_port_register(listener.client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    listener.in[1] = jack_port_register(listener.client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(listener.client, Listener::process, &listener);
    ASSERT_EQ(jack_activate(listener.client), 0);

    std::vector<std::string> jalvEnv{"JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1",
                                     std::string("LV2_PATH=") + ORVANE_LV2_BUNDLE_FOLDER + ":/usr/lib/lv2"};
#ifdef ORVANE_JALV_PRELOAD
    // The instrumented plug-in's runtimes, in a host that is not; its leaks are not ours.
    jalvEnv.push_back(std::string("LD_PRELOAD=") + ORVANE_JALV_PRELOAD);
    jalvEnv.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    Child jalv({"jalv", "-x", "-n", "orvane", "urn:brennick:orvane"}, jalvEnv);
    ASSERT_TRUE(jalv.started());
    const char* links[3][2] = {{"orvane_listener:notes", "orvane:control"},
                               {"orvane:out_left", "orvane_listener:in_left"},
                               {"orvane:out_right", "orvane_listener:in_right"}};
    int linked = 0;
    while (linked < 3 && std::chrono::steady_clock::now() < deadline + 10s && jalv.running()) {
        if (jack_connect(listener.client, links[linked][0], links[linked][1]) == 0)
            ++linked;
        else
            std::this_thread::sleep_for(50ms);
    }
    const bool connected = linked == 3;
    ASSERT_TRUE(connected) << "jalv's ports never appeared";
    const auto listenUntil = std::chrono::steady_clock::now() + 10s;
    while (listener.peak.load() < 0.01f && std::chrono::steady_clock::now() < listenUntil)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(listener.peak.load(), 0.01f);
    EXPECT_TRUE(jalv.running());

    jack_deactivate(listener.client);
    jack_client_close(listener.client);
    jalv.stop();
    jackd->stop();
}

}  // namespace
