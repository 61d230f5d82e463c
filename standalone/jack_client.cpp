/*
 * Runs the program as a JACK client with two audio outputs and a MIDI input, whose process
 * callback feeds an AudioBridge. The order is open(), activate() with the bridge, then connect();
 * close() undoes them, and open() begins with it, so the same object can connect again. JACK's
 * callbacks report to the other threads through atomics, and a shutdown also writes to an eventfd.
 * MIDI that does not come through the JACK port waits in the `external` queue with frame stamps
 * until process() takes it.
 */
#include "standalone/jack_client.h"

#include <jack/midiport.h>
#include <jack/transport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "standalone/audio_bridge.h"

namespace velk::standalone {

namespace {

// JACK returns null when no port matches, which gives an empty list here. The names are copied
// first, because jack_free releases them together with the array.
std::vector<std::string> portsOf(jack_client_t* client, const char* type, unsigned long flags) {
    std::vector<std::string> out;
    if (const char** names = jack_get_ports(client, nullptr, type, flags)) {
        for (const char** n = names; *n; ++n) out.emplace_back(*n);
        jack_free(names);
    }
    return out;
}

// The status is a set of bits and several can be set at once, so the order of the tests decides
// which reason is told.
std::string statusText(jack_status_t status) {
    if (status & JackServerFailed)
        return "no JACK server is running";
    if (status & JackNameNotUnique)
        return "the client name is taken";
    if (status & JackVersionError)
        return "the JACK server speaks another protocol version";
    return "the JACK server refused the client";
}

}  // namespace

std::int64_t sequencerOffset(jack_nframes_t stamped, jack_nframes_t cycleStart, jack_nframes_t frames) noexcept {
    // Subtracting unsigned and then reading the result as signed survives the wrap of JACK's
    // 32-bit frame counter: stamped 4294967290 with cycleStart 10 gives -16, and in a cycle of 256
    // frames the offset is 240. A message more than a cycle old is played at 0.
    const auto since = static_cast<std::int32_t>(stamped - cycleStart);  // negative: before this cycle
    return std::max<std::int64_t>(static_cast<std::int64_t>(since) + frames, 0);
}

bool JackClient::open(const std::string& clientName, bool exactName, std::string& error) {
    close();
    // Made once and kept, since close() leaves it open. Non-blocking, so that clearWake() returns
    // at once when nothing was written.
    if (wake < 0)
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    serverLost.store(false, std::memory_order_release);
    jack_status_t status{};
    // Without JackUseExactName the server may change a name that is taken, so name() asks the
    // client for the one it really got.
    const int exact = exactName ? JackUseExactName : 0;
    client = jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | exact), &status);
    if (!client) {
        error = statusText(status);
        return false;
    }
    left = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midiIn = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!left || !right || !midiIn) {
        error = "the JACK server refused the ports";
        close();
        return false;
    }
    // The callbacks are set while the client is inactive, as JACK requires; they get `this`, so
    // the object must stay in place until close().
    jack_on_info_shutdown(client, &JackClient::onShutdown, this);
    jack_set_process_callback(client, &JackClient::onProcess, this);
    jack_set_xrun_callback(client, &JackClient::onXrun, this);
    jack_set_buffer_size_callback(client, &JackClient::onBufferSize, this);
    jack_set_latency_callback(client, &JackClient::onLatency, this);
    buffer.store(jack_get_buffer_size(client), std::memory_order_relaxed);
    return true;
}

bool JackClient::activate(AudioBridge& target, bool followJackTransport, std::uint32_t pluginLatency,
                          std::string& error) {
    if (!client) {
        error = "not connected to JACK";
        return false;
    }
    // Everything the callbacks read is set before jack_activate(), because they may run on JACK's
    // threads before that call returns. Clearing `cycled` makes firstCycle() wait for a cycle of
    // this activation.
    bridge = &target;
    followTransport = followJackTransport;
    latency = pluginLatency;
    xrunCount.store(0, std::memory_order_relaxed);
    cycled.store(false, std::memory_order_relaxed);
    if (jack_activate(client) != 0) {
        error = "the JACK server refused to start the client";
        return false;
    }
    active = true;
    return true;
}

std::vector<std::string> JackClient::connect(const Connections& connections, int& hardwareMidi) {
    std::vector<std::string> failures;
    hardwareMidi = 0;
    if (!client)
        return failures;
    const std::string me = name();
    const std::string leftName = me + ":left", rightName = me + ":right", midiName = me + ":midi_in";
    auto link = [&](const std::string& from, const std::string& to) {
        const int r = jack_connect(client, from.c_str(), to.c_str());
        // EEXIST means the connection is already there, which counts as success. Any other failure
        // is noted and the remaining ports are still tried.
        if (r != 0 && r != EEXIST) {
            failures.push_back("cannot connect " + from + " to " + to);
            return false;
        }
        return true;
    };
    // Ports named by the caller win over the automatic choice. Playback hardware appears in JACK
    // as physical input ports. With a single port both channels go to it; beyond two, the rest are
    // not used.
    std::vector<std::string> audio = connections.audioPorts;
    if (audio.empty() && connections.automatic)
        audio = portsOf(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!audio.empty()) {
        link(leftName, audio[0]);
        link(rightName, audio[audio.size() > 1 ? 1 : 0]);
    }
    if (!connections.midiPorts.empty()) {
        for (const std::string& port : connections.midiPorts) link(port, midiName);
    } else if (connections.automatic) {
        // Only connections made here are counted, so hardwareMidi stays 0 when the caller named
        // the MIDI ports.
        for (const std::string& port : portsOf(client, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput))
            hardwareMidi += link(port, midiName) ? 1 : 0;
    }
    return failures;
}

void JackClient::close() {
    if (client) {
        // After a shutdown the server is gone; closing still frees the client.
        if (active && !lost())
            jack_deactivate(client);
        jack_client_close(client);
    }
    client = nullptr;
    left = right = midiIn = nullptr;
    bridge = nullptr;
    active = false;
    // Emptied only after the client is closed, when process() can no longer be popping from the
    // same queue. The stamps left in it belong to the connection that just ended.
    StampedMidi dropped;
    while (external.pop(dropped)) {
    }
}

// Finds a dead server by trying to open a second, short-lived client. Only JackServerFailed counts
// as gone; with any other refusal the loss is not declared. Once the loss is known, no further
// probe is made.
bool JackClient::checkServerGone() {
    if (!client || lost())
        return lost();
    jack_status_t status{};
    if (jack_client_t* probe = jack_client_open("orvane-probe", JackNoStartServer, &status)) {
        jack_client_close(probe);
        return false;
    }
    if (!(status & JackServerFailed))
        return false;
    serverLost.store(true, std::memory_order_release);
    return true;
}

void JackClient::clearWake() {
    std::uint64_t value = 0;
    if (wake >= 0)
        [[maybe_unused]] auto n = ::read(wake, &value, sizeof value);
}

std::uint32_t JackClient::sampleRate() const { return client ? jack_get_sample_rate(client) : 0; }
float JackClient::dspLoad() const { return client && !lost() ? jack_cpu_load(client) : 0.0f; }
std::string JackClient::name() const { return client ? jack_get_client_name(client) : std::string(); }
// Once the server is lost this answers 0 without calling JACK, as dspLoad() does.
jack_nframes_t JackClient::frameTime() const { return client && !lost() ? jack_frame_time(client) : 0; }

// The acquire load pairs with the release store in process(): whoever sees `cycled` true also sees
// the firstFrame written before it.
bool JackClient::firstCycle(jack_nframes_t& frame) const {
    if (!client || !cycled.load(std::memory_order_acquire))
        return false;
    frame = firstFrame.load(std::memory_order_relaxed);
    return true;
}

int JackClient::onProcess(jack_nframes_t frames, void* self) { return static_cast<JackClient*>(self)->process(frames); }

int JackClient::process(jack_nframes_t frames) {
    auto* outLeft = static_cast<float*>(jack_port_get_buffer(left, frames));
    auto* outRight = static_cast<float*>(jack_port_get_buffer(right, frames));
    // JACK does not clear output buffers, so silence has to be written when there is no bridge to
    // render.
    if (!bridge) {
        std::fill_n(outLeft, frames, 0.0f);
        std::fill_n(outRight, frames, 0.0f);
        return 0;
    }
    if (!cycled.load(std::memory_order_relaxed)) {
        firstFrame.store(jack_last_frame_time(client), std::memory_order_relaxed);
        cycled.store(true, std::memory_order_release);
    }
    void* midi = jack_port_get_buffer(midiIn, frames);
    const jack_nframes_t count = jack_midi_get_event_count(midi);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) == 0)
            bridge->midi(event.time, event.buffer, event.size);
    }
    // Messages from the sequencer arrived during the previous cycle: played one
    // cycle late at their own distance apart, as JACK's own bridges do.
    const jack_nframes_t cycleStart = jack_last_frame_time(client);
    StampedMidi message;
    // Peeks before popping, so a message for a later cycle stays queued. With cycleStart 1000 and
    // 256 frames, stamp 900 plays now at 156; stamp 1010 gives 266 and waits, then plays at 10 in
    // the cycle starting at 1256.
    while (external.peek(message)) {
        const std::int64_t offset = sequencerOffset(message.frame, cycleStart, frames);
        if (offset >= frames)
            break;
        external.pop(message);
        bridge->midi(static_cast<std::uint32_t>(offset), message.bytes, message.size);
    }
    ExternalTransport transport;
    if (followTransport) {
        jack_position_t position;
        const jack_transport_state_t state = jack_transport_query(client, &position);
        transport.rolling = state == JackTransportRolling;
        if (position.valid & JackPositionBBT) {
            transport.tempoValid = true;
            transport.tempoBpm = position.beats_per_minute;
            const double beatsPerBar = position.beats_per_bar > 0 ? position.beats_per_bar : 4.0;
            const double ticks = position.ticks_per_beat > 0 ? position.tick / position.ticks_per_beat : 0.0;
            const double beatType = position.beat_type > 0 ? position.beat_type : 4.0;
            transport.beatsValid = true;
            // Bars and beats count from 1, and 4 / beatType turns beats into quarter notes: in
            // 6/8, bar 2, beat 4, tick 0 is (6 + 3) * 4 / 8 = 4.5.
            transport.beats = ((position.bar - 1) * beatsPerBar + (position.beat - 1) + ticks) * 4.0 / beatType;
        } else if (position.frame_rate > 0) {
            // With no bar and beat given, the position follows from the frame and the tempo of the
            // last block: frame 96000 at 48000 Hz and 120 bpm is 4 beats.
            transport.beatsValid = true;
            transport.beats = position.frame / static_cast<double>(position.frame_rate) * bridge->tempo() / 60.0;
        }
    }
    bridge->render(frames, outLeft, outRight, followTransport ? &transport : nullptr);
    lastEnd.store(cycleStart + frames, std::memory_order_relaxed);
    cycleCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackClient::onShutdown(jack_status_t, const char*, void* self) {
    auto* me = static_cast<JackClient*>(self);
    // The flag is set before the eventfd is written, so a thread woken by it already finds the
    // server lost.
    me->serverLost.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (me->wake >= 0)
        [[maybe_unused]] auto n = ::write(me->wake, &one, sizeof one);
}

int JackClient::onXrun(void* self) {
    static_cast<JackClient*>(self)->xrunCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int JackClient::onBufferSize(jack_nframes_t frames, void* self) {
    static_cast<JackClient*>(self)->buffer.store(frames, std::memory_order_relaxed);
    return 0;
}

void JackClient::onLatency(jack_latency_callback_mode_t mode, void* self) {
    auto* me = static_cast<JackClient*>(self);
    jack_latency_range_t range;
    if (mode == JackCaptureLatency) {
        // What reaches the outputs left the MIDI sources this long ago.
        jack_port_get_latency_range(me->midiIn, JackCaptureLatency, &range);
        range.min += me->latency;
        range.max += me->latency;
        jack_port_set_latency_range(me->left, JackCaptureLatency, &range);
        jack_port_set_latency_range(me->right, JackCaptureLatency, &range);
    } else {
        // The two outputs may lead to different latencies, so the MIDI input reports the range
        // that covers both. With left 256..512, right 128..512 and a plug-in latency of 64, it
        // becomes 192..576.
        jack_latency_range_t other;
        jack_port_get_latency_range(me->left, JackPlaybackLatency, &range);
        jack_port_get_latency_range(me->right, JackPlaybackLatency, &other);
        range.min = std::min(range.min, other.min) + me->latency;
        range.max = std::max(range.max, other.max) + me->latency;
        jack_port_set_latency_range(me->midiIn, JackPlaybackLatency, &range);
    }
}

}  // namespace velk::standalone
