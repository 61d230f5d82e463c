#pragma once
// What the standalone program's tests start and stop: a JACK server of their own
// (jackd -S --no-realtime -n NAME -d dummy, stopped by its pid), the orvane program
// with that server and a state folder of its own, and two JACK clients, one that
// sends MIDI at chosen frames and one that records what comes back.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::standalone::test {

// A fresh empty folder below the system's temporary folder, removed on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return dir; }

private:
    std::string dir;
};

class JackServer {
public:
    explicit JackServer(std::string name, int rate = 48000, int period = 256);
    ~JackServer() { stop(); }
    bool start();  // true once clients can join
    void stop();
    const std::string& name() const { return serverName; }

private:
    std::string serverName;
    int rate;
    int period;
    pid_t pid = -1;
};

// One run of build/standalone/orvane; its standard error goes to a file.
class Orvane {
public:
    Orvane(const std::string& server, const std::string& stateHome, std::vector<std::string> args,
           const std::string& display = {});
    ~Orvane();
    bool waitForOutput(const std::string& text, int occurrences = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string output() const;
    void signal(int number) const;
    // Waits for the exit; the status as waitpid reports it, or -1 on timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    pid_t processId() const { return pid; }

private:
    pid_t pid = -1;
    std::string logPath;
};

struct MidiAt {
    std::uint32_t frame;  // from the start of the run
    std::uint8_t bytes[3];
    std::uint8_t size;
};

// The sending client "sender" (port "out", which reports `latency` frames of
// capture latency, as a hardware input would, and port "keys", flagged physical
// as a MIDI bridge flags a keyboard's port) and the recording client "recorder"
// (ports "left", "right").
class TestClients {
public:
    TestClients(const std::string& server, std::uint32_t latency = 0);
    ~TestClients();
    bool ok() const { return sender && recorder; }

    // From the next cycle on: sends `messages` at their frames and records
    // `frames` frames of both channels.
    void run(const std::vector<MidiAt>& messages, std::uint32_t frames);
    bool waitDone(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    const std::vector<float>& left() const { return recordedLeft; }
    const std::vector<float>& right() const { return recordedRight; }

    // The capture latency JACK reports for a port, as its minimum.
    std::uint32_t captureLatency(const std::string& port) const;
    bool connected(const std::string& from, const std::string& to) const;
    jack_client_t* client() const { return sender; }
    // JACK's frame clock at the run's first frame (once run() has begun).
    jack_nframes_t startFrame() const { return base.load(); }
    // Whether both clients ran every cycle of the run.
    bool gapless() const { return !gap.load(); }

private:
    static int sendCycle(jack_nframes_t frames, void* self);
    static int recordCycle(jack_nframes_t frames, void* self);
    static void senderLatency(jack_latency_callback_mode_t mode, void* self);

    jack_client_t* sender = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* inLeft = nullptr;
    jack_port_t* inRight = nullptr;
    std::uint32_t latencyFrames;

    std::vector<MidiAt> schedule;
    std::vector<float> recordedLeft, recordedRight;
    std::atomic<bool> armed{false};
    std::atomic<bool> baseKnown{false};
    std::atomic<jack_nframes_t> base{0};
    std::size_t nextMessage = 0;
    std::atomic<std::uint32_t> recorded{0};
    std::atomic<bool> gap{false};
    jack_nframes_t senderNext = 0, recorderNext = 0;
};

}  // namespace velk::standalone::test
