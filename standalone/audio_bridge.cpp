/*
 * Turns raw MIDI, UI edits and the transport into the inputs of a process call, and copies the
 * rendered sound out. For each block the audio thread first passes its messages to midi(), which
 * queues note events and parameter points on the plug-in, then calls render(), which adds the
 * waiting edits, fills the process context and runs the plug-in. Play and tempo requests, and the
 * values shown back, cross threads as relaxed atomics, while the song position is touched by
 * render() alone.
 */
#include "standalone/audio_bridge.h"

#include <algorithm>
#include <cmath>

#include "host/hosted_plugin.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

namespace velk::standalone {

using namespace Steinberg;
using namespace Steinberg::Vst;

MidiMap::MidiMap() {
    for (auto& channel : ids)
        std::fill(std::begin(channel), std::end(channel), -1);
}

// A controller without IMidiMapping gives a map with every slot at -1: notes still play, but MIDI
// controllers change nothing.
MidiMap MidiMap::of(IEditController* controller) {
    MidiMap map;
    FUnknownPtr<IMidiMapping> mapping(controller);
    if (!mapping)
        return map;
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int number = 0; number < kControllers; ++number) {
            ParamID id = 0;
            // Success is judged by the result and not by the id, since 0 can be a real parameter
            // id; other slots keep their -1.
            if (mapping->getMidiControllerAssignment(0, static_cast<int16>(channel),
                                                     static_cast<CtrlNumber>(number), id) == kResultTrue)
                map.set(channel, number, static_cast<std::int32_t>(id));
        }
    }
    return map;
}

std::int32_t MidiMap::param(int channel, int controllerNumber) const noexcept {
    if (channel < 0 || channel >= kChannels || controllerNumber < 0 || controllerNumber >= kControllers)
        return -1;
    return ids[channel][controllerNumber];
}

void MidiMap::set(int channel, int controllerNumber, std::int32_t id) noexcept {
    if (channel >= 0 && channel < kChannels && controllerNumber >= 0 && controllerNumber < kControllers)
        ids[channel][controllerNumber] = id;
}

// of() passes its loop index straight on as the SDK's controller number, so the build must stop if
// the two numberings differ.
static_assert(MidiMap::kAftertouch == kAfterTouch && MidiMap::kPitchBend == Steinberg::Vst::kPitchBend);

// maxBlock is at least 1, because render() steps through a long block by it and a step of 0 would
// never end.
AudioBridge::AudioBridge(testhost::HostedPlugin& hosted, const MidiMap& midiMap, ValueMailbox& edits,
                         ValueMailbox& learned)
    : plugin(hosted), map(midiMap), fromUi(edits), toUi(learned),
      maxBlock(static_cast<std::uint32_t>(std::max<int32>(hosted.setup().maxBlockSize, 1))) {
    context.sampleRate = hosted.setup().sampleRate;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
}

// NaN and infinities are ignored and the previous tempo stays; std::clamp would let a NaN through.
// A request for 500 is stored as 300.
void AudioBridge::setTempo(double bpm) noexcept {
    if (std::isfinite(bpm))
        tempoBpm.store(std::clamp(bpm, kMinTempoBpm, kMaxTempoBpm), std::memory_order_relaxed);
}

double AudioBridge::tempo() const noexcept { return shownTempo.load(std::memory_order_relaxed); }

// Sends one value two ways: to the processor at its frame, and through toUi. The -1 that param()
// gives for an unmapped controller ends here, so midi() need not check.
void AudioBridge::change(std::int32_t id, std::uint32_t frame, double value) noexcept {
    if (id < 0)
        return;
    plugin.inputChanges().addPoint(static_cast<ParamID>(id), static_cast<int32>(frame), value);
    toUi.post(static_cast<std::uint32_t>(id), value);
}

void AudioBridge::midi(std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) noexcept {
    if (!bytes || size < 2 || (bytes[0] & 0x80) == 0 || bytes[0] >= 0xF0)
        return;  // system messages carry nothing the instrument plays
    // 0x93 splits into kind 0x90 and channel 3, counted from 0. Masking the data bytes to 7 bits
    // keeps a controller number below the aftertouch and pitch bend slots at 128 and 129.
    const int kind = bytes[0] & 0xF0;
    const int channel = bytes[0] & 0x0F;
    const int data1 = bytes[1] & 0x7F;
    const int data2 = size >= 3 ? bytes[2] & 0x7F : 0;
    const auto offset = static_cast<int32>(frame);
    switch (kind) {
    case 0x90:
        if (size < 3)
            return;
        // A note-on of velocity 0 is how running status says note-off.
        plugin.inputEvents().add(data2 > 0 ? testhost::noteOn(offset, static_cast<int16>(data1),
                                                              static_cast<float>(data2 / 127.0),
                                                              static_cast<int16>(channel))
                                           : testhost::noteOff(offset, static_cast<int16>(data1), 0.0f,
                                                               static_cast<int16>(channel)));
        break;
    case 0x80:
        if (size < 3)
            return;
        plugin.inputEvents().add(testhost::noteOff(offset, static_cast<int16>(data1),
                                                   static_cast<float>(data2 / 127.0), static_cast<int16>(channel)));
        break;
    case 0xB0:
        if (size >= 3)
            change(map.param(channel, data1), frame, data2 / 127.0);
        break;
    case 0xD0:
        change(map.param(channel, MidiMap::kAftertouch), frame, data1 / 127.0);
        break;
    // The low seven bits come first: data bytes 0x00 0x40 give 64 << 7 = 8192, and 8192 / 16383
    // lies just above the middle, 0.5; 0x7F 0x7F gives exactly 1.0.
    case 0xE0:
        if (size >= 3)
            change(map.param(channel, MidiMap::kPitchBend), frame, ((data2 << 7) | data1) / 16383.0);
        break;
    default:
        break;
    }
}

bool AudioBridge::render(std::uint32_t frames, float* left, float* right, const ExternalTransport* external) noexcept {
    // Edits carry no time of their own, so they all land on frame 0 of this block, before anything
    // is processed.
    fromUi.drain([&](std::uint32_t id, double value) { plugin.inputChanges().addPoint(id, 0, value); });

    const double sampleRate = plugin.setup().sampleRate;
    bool play = false;
    double bpm = tempoBpm.load(std::memory_order_relaxed);
    if (external) {
        play = external->rolling;
        if (external->tempoValid && std::isfinite(external->tempoBpm) && external->tempoBpm > 0)
            bpm = external->tempoBpm;
        if (external->beatsValid)
            beats = external->beats;
    } else {
        play = playRequested.load(std::memory_order_relaxed);
        // Only the step from stopped to playing rewinds. After STOP the position stays where it
        // was until the next PLAY.
        if (play && !wasPlaying) {
            beats = 0.0;  // PLAY starts the song from its first beat
            songFrames = 0;
        }
    }
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                    ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;
    if (play)
        context.state |= ProcessContext::kPlaying;
    context.tempo = bpm;
    context.sampleRate = sampleRate;
    context.projectTimeMusic = beats;
    // Start of the current bar in quarter notes, four to a bar: at beats = 9.5, floor(2.375) * 4 =
    // 8.
    context.barPositionMusic = std::floor(beats / 4.0) * 4.0;
    context.projectTimeSamples = songFrames;
    // Unlike songFrames, this count also runs on while the transport is stopped.
    context.continousTimeSamples = static_cast<int64>(rendered.load(std::memory_order_relaxed));
    wasPlaying = play;
    shownPlaying.store(play, std::memory_order_relaxed);
    shownTempo.store(bpm, std::memory_order_relaxed);

    bool ok = true;
    if (frames <= maxBlock) {
        ok = renderChunk(0, frames, left, right);
    } else {
        // A block larger than the processor was set up for goes in pieces; what the
        // messages of later pieces would need, they get at the first piece's end.
        for (std::uint32_t start = 0; start < frames && ok; start += maxBlock)
            ok = renderChunk(start, std::min(maxBlock, frames - start), left, right);
    }
    if (play) {
        // Moved on after rendering, so the context carried the position of the block's first
        // frame. 480 frames at 120 bpm and 48000 Hz add 480 * 120 / 60 / 48000 = 0.02 beats.
        beats += frames * bpm / 60.0 / sampleRate;
        songFrames += frames;
    }
    rendered.fetch_add(frames, std::memory_order_relaxed);
    return ok;
}

// The plug-in's output begins at index 0 for each piece, and `start` shifts it to its place in the
// caller's buffers. A failed piece is written as silence.
bool AudioBridge::renderChunk(std::uint32_t start, std::uint32_t frames, float* left, float* right) noexcept {
    const bool ok = plugin.processBlock(static_cast<int32>(frames), &context) == kResultOk;
    const testhost::StereoBuffer& out = plugin.lastBlock();
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (left)
            left[start + i] = ok ? static_cast<float>(out.left[i]) : 0.0f;
        if (right)
            right[start + i] = ok ? static_cast<float>(out.right[i]) : 0.0f;
    }
    return ok;
}

}  // namespace velk::standalone
