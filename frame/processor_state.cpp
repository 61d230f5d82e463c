/*
 * Saves and restores the normalized sound values of a project. The writer emits a header of three
 * 32-bit words and then the values; the reader checks the header, fills a default sound with what
 * it finds and hands that copy over at the end.
 */
#include "frame/processor_state.h"

#include <cmath>
#include <cstddef>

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
    // A smaller count is accepted: with count 3, ids 0 to 2 come from the stream and the others
    // keep their defaults.
    if (magic != kProcessorStateMagic || version != kProcessorStateVersion ||
        count > static_cast<uint32>(kParamCount))
        return false;

    Sound read = defaultNormalizedSound();
    for (uint32 j = 0; j < count; ++j) {
        double v = 0.0;
        // A NaN or an infinity rejects the whole stream, before any clean-up of the value is
        // tried.
        if (!streamer.readDouble(v) || !std::isfinite(v)) return false;
        read[j] = safeNormalized(v);
    }
    // A loaded project never starts bent, modulated or with the pedal down.
    for (int id : {kPitchBend, kModWheel, kSustainPedal, kAllNotesOff})
        read[static_cast<std::size_t>(id)] = defaultNormalized(id);
    values = read;
    return true;
}

}  // namespace velk
