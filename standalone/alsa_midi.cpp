/*
 * Receives MIDI through one ALSA sequencer port and passes it on as raw bytes. open() creates the
 * client, its port and the decoder; connectHardware() then subscribes that port to the hardware
 * sources, and read() decodes whatever is queued once one of descriptors() turns readable. seq
 * doubles as the open flag: connectHardware(), descriptors() and read() return at once while it is
 * null.
 */
#include "standalone/alsa_midi.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

namespace velk::standalone {

bool AlsaMidiInput::available() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

bool AlsaMidiInput::open(std::string& error) {
    close();
    // Non-blocking mode lets read() drain the queue: with nothing left, the input call fails at
    // once instead of waiting.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        seq = nullptr;
        error = "the ALSA sequencer cannot be opened";
        return false;
    }
    snd_seq_set_client_name(seq, "Orvane");
    port = snd_seq_create_simple_port(seq, "MIDI In", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 || snd_midi_event_new(16, &decoder) < 0) {
        error = "the ALSA sequencer refused a port";
        close();
        return false;
    }
    snd_midi_event_no_status(decoder, 1);  // every message whole, never running status
    return true;
}

int AlsaMidiInput::connectHardware() {
    if (!seq)
        return 0;
    int connected = 0;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* info;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&info);
    const int me = snd_seq_client_id(seq);
    // -1 places the query before the first client, and the same value restarts the port walk for
    // each client. Ports that appear after this call stay unsubscribed until it runs again.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == me)
            continue;
        snd_seq_port_info_set_client(info, id);
        snd_seq_port_info_set_port(info, -1);
        while (snd_seq_query_next_port(seq, info) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(info);
            const unsigned type = snd_seq_port_info_get_type(info);
            const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((caps & readable) != readable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) ||
                !(type & SND_SEQ_PORT_TYPE_HARDWARE))
                continue;
            if (snd_seq_connect_from(seq, port, id, snd_seq_port_info_get_port(info)) >= 0)
                ++connected;
        }
    }
    return connected;
}

void AlsaMidiInput::close() {
    if (decoder)
        snd_midi_event_free(decoder);
    decoder = nullptr;
    if (seq)
        snd_seq_close(seq);
    seq = nullptr;
    port = -1;
}

std::vector<int> AlsaMidiInput::descriptors() const {
    std::vector<int> fds;
    if (!seq)
        return fds;
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    // A negative error count becomes zero here; cast to size_t as it is, it would ask for a huge
    // vector.
    std::vector<pollfd> polls(static_cast<std::size_t>(std::max(count, 0)));
    const int n = snd_seq_poll_descriptors(seq, polls.data(), static_cast<unsigned>(polls.size()), POLLIN);
    for (int i = 0; i < n; ++i) fds.push_back(polls[static_cast<std::size_t>(i)].fd);
    return fds;
}

void AlsaMidiInput::read(const std::function<void(const std::uint8_t*, std::size_t)>& take) {
    if (!seq)
        return;
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(seq, &event) >= 0 && event) {
        unsigned char bytes[16];
        const long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
        // Only channel messages pass: 0x90 0x3C 0x64 is handed on, while a clock byte (0xF8) or
        // system exclusive data is dropped. The test needs a status byte in bytes[0], which is why
        // open() turns running status off.
        if (n > 0 && n <= 3 && bytes[0] >= 0x80 && bytes[0] < 0xF0)
            take(bytes, static_cast<std::size_t>(n));
        event = nullptr;
    }
}

}  // namespace velk::standalone
