/*
 * Saves and restores the processor's values as a little-endian stream: magic, version, count, then
 * that many doubles. Reading fills a local Sound and assigns the caller's only at the end, so a
 * refused stream leaves it untouched. The overload with a tail runs the plain one first, then
 * collects the bytes that follow the values.
 */
#include "frame/processor_state.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "base/source/fstreamer.h"

namespace velk {

using namespace Steinberg;

tresult writeProcessorState(IBStream* stream, const Sound& values) {
    if (!stream) return kInvalidArgument;
    IBStreamer streamer(stream, kLittleEndian);
    if (!streamer.writeInt32u(kProcessorStateMagic) ||
        !streamer.writeInt32u(kProcessorStateVersion) ||
        !streamer.writeInt32u(static_cast<uint32>(values.size())))
        return kResultFalse;
    for (double v : values)
        if (!streamer.writeDouble(v)) return kResultFalse;
    return kResultOk;
}

bool readProcessorState(IBStream* stream, Sound& values) {
    if (!stream) return false;
    IBStreamer streamer(stream, kLittleEndian);
    uint32 magic = 0;
    uint32 version = 0;
    uint32 count = 0;
    if (!streamer.readInt32u(magic) || !streamer.readInt32u(version) ||
        !streamer.readInt32u(count))
        return false;
    // A larger count is refused here, before the loop could index past the array; a smaller one is
    // accepted.
    if (magic != kProcessorStateMagic || version != kProcessorStateVersion ||
        count > static_cast<uint32>(kParamCount))
        return false;

    // Ids the stream doesn't reach keep their defaults: with a count of 57, MORPH (57) and up do.
    Sound read = defaultNormalizedSound();
    for (uint32 j = 0; j < count; ++j) {
        double v = 0.0;
        // Non-finite values reject the stream; finite ones out of range are clamped below.
        if (!streamer.readDouble(v) || !std::isfinite(v)) return false;
        read[j] = safeNormalized(v);
    }
    // A loaded project never starts bent, modulated or with the pedal down.
    for (int id : {kPitchBend, kModWheel, kSustainPedal, kAllNotesOff})
        read[static_cast<std::size_t>(id)] = defaultNormalized(id);
    values = read;
    return true;
}

bool readProcessorState(IBStream* stream, Sound& values, std::vector<std::uint8_t>& tail) {
    Sound read{};
    if (!readProcessorState(stream, read)) return false;
    try {
        std::vector<std::uint8_t> bytes(kMaxStateTail);
        std::size_t have = 0;
        // One read may deliver fewer bytes than asked, so it repeats until the buffer is full or
        // nothing more comes. An empty tail is no failure.
        while (have < bytes.size()) {
            int32 got = 0;
            if (stream->read(bytes.data() + have, static_cast<int32>(bytes.size() - have), &got) != kResultOk ||
                got <= 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        tail = std::move(bytes);
    } catch (...) {
        return false;
    }
    values = read;
    return true;
}

}  // namespace velk
