#pragma once
// The program's JACK client: two audio outputs and a MIDI input, the process
// callback that hands each cycle to the AudioBridge, the latency it adds (the
// module's own), and what the window shows of the server. The process callback is
// the audio thread: it touches only the bridge, the ports and lock-free counters.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "standalone/value_mailbox.h"

namespace velk::standalone {

class AudioBridge;

// A MIDI message from outside JACK (the ALSA sequencer), stamped with JACK's frame
// clock when it arrived.
struct StampedMidi {
    jack_nframes_t frame = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[3] = {};
};

// Where in the cycle that starts at `cycleStart` a sequencer message stamped
// `stamped` plays: one cycle after it arrived, keeping the distances between
// messages; 0 for one that waited longer; `frames` or more for one that belongs
// to a later cycle. The frame clock wraps around.
std::int64_t sequencerOffset(jack_nframes_t stamped, jack_nframes_t cycleStart, jack_nframes_t frames) noexcept;

struct Connections {
    bool automatic = true;               // --no-connect turns it off
    std::vector<std::string> midiPorts;  // --midi: instead of the hardware MIDI ports
    std::vector<std::string> audioPorts; // --audio: left, then right
};

class JackClient {
public:
    JackClient() = default;
    ~JackClient() { close(); }
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Joins a running server (never starts one) and registers the ports. False with
    // one message when there is no server or it refuses.
    // With `exactName` false, JACK may pick a free variant of the name.
    bool open(const std::string& clientName, bool exactName, std::string& error);
    // Starts the process callback on `bridge` (which must outlive close()).
    bool activate(AudioBridge& bridge, bool followJackTransport, std::uint32_t pluginLatency, std::string& error);
    // Connects as asked; returns the messages of what failed, and counts the
    // hardware MIDI ports it connected in hardwareMidi.
    std::vector<std::string> connect(const Connections& connections, int& hardwareMidi);
    void close();

    bool isOpen() const { return client != nullptr; }
    // Set by JACK's thread when the server goes away; wakeFd() becomes readable.
    bool lost() const { return serverLost.load(std::memory_order_acquire); }
    // Process cycles run since activation.
    std::uint64_t cycles() const { return cycleCount.load(std::memory_order_relaxed); }
    // For a client whose cycles stopped without word from JACK: asks the server
    // for a moment's client of its own, and marks this client lost when there is
    // no server to answer. True when it was gone.
    bool checkServerGone();
    int wakeFd() const { return wake; }
    void clearWake();

    std::uint32_t sampleRate() const;
    std::uint32_t bufferSize() const { return buffer.load(std::memory_order_relaxed); }
    float dspLoad() const;
    std::uint32_t xruns() const { return xrunCount.load(std::memory_order_relaxed); }
    std::string name() const;
    jack_nframes_t frameTime() const;
    // JACK's frame clock at the first cycle since activation, once there was one.
    bool firstCycle(jack_nframes_t& frame) const;
    // ...and at the end of the latest cycle.
    jack_nframes_t lastCycleEnd() const { return lastEnd.load(std::memory_order_relaxed); }

    // From the main thread to the process callback (the ALSA sequencer's notes).
    bool pushMidi(const StampedMidi& message) { return external.push(message); }

private:
    static int onProcess(jack_nframes_t frames, void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    static int onXrun(void* self);
    static int onBufferSize(jack_nframes_t frames, void* self);
    static void onLatency(jack_latency_callback_mode_t mode, void* self);
    int process(jack_nframes_t frames);

    jack_client_t* client = nullptr;
    jack_port_t* left = nullptr;
    jack_port_t* right = nullptr;
    jack_port_t* midiIn = nullptr;
    AudioBridge* bridge = nullptr;
    bool followTransport = false;
    bool active = false;
    std::uint32_t latency = 0;
    int wake = -1;
    std::atomic<bool> serverLost{false};
    std::atomic<std::uint32_t> xrunCount{0};
    std::atomic<std::uint32_t> buffer{0};
    std::atomic<bool> cycled{false};
    std::atomic<jack_nframes_t> firstFrame{0};
    std::atomic<jack_nframes_t> lastEnd{0};
    std::atomic<std::uint64_t> cycleCount{0};
    SpscRing<StampedMidi, 1024> external;
};

}  // namespace velk::standalone
