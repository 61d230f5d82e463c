#pragma once
// The ALSA sequencer as a MIDI source, for systems whose JACK shows no hardware
// MIDI: a client "Orvane" with one input port, subscribed to every hardware port.
// Read on the main thread; each message goes to the JACK client stamped with the
// frame clock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _snd_seq;
struct snd_midi_event;

namespace velk::standalone {

class AlsaMidiInput {
public:
    AlsaMidiInput() = default;
    ~AlsaMidiInput() { close(); }
    AlsaMidiInput(const AlsaMidiInput&) = delete;
    AlsaMidiInput& operator=(const AlsaMidiInput&) = delete;

    // The sequencer device exists on this machine.
    static bool available();
    bool open(std::string& error);
    // Subscribes to every hardware MIDI port; returns how many.
    int connectHardware();
    void close();
    bool isOpen() const { return seq != nullptr; }

    std::vector<int> descriptors() const;
    // Reads what is waiting and hands each channel message's bytes to `take`.
    void read(const std::function<void(const std::uint8_t*, std::size_t)>& take);

private:
    _snd_seq* seq = nullptr;
    snd_midi_event* decoder = nullptr;
    int port = -1;
};

}  // namespace velk::standalone
