// The LV2 entry of Orvane.so: the one descriptor, whose calls go to lv2::Dsp.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "lv2/dsp.h"

namespace {

using velk::lv2::Dsp;

// The host owns the returned Dsp through an opaque handle until cleanup deletes it. A null return
// means no instance, and it comes when a required feature is absent, the rate is out of range or
// construction throws.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    // The list ends at a null entry. A null list is taken too: the loop does nothing and the check
    // below refuses the instance.
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
    }
    // NaN compares false against both bounds, so without the finite test it would pass as a valid
    // rate.
    if (!map || !schedule || !std::isfinite(rate) || rate < Dsp::kMinSampleRate || rate > Dsp::kMaxSampleRate)
        return nullptr;
    // The host's map call need not be real-time safe, so the ids are looked up here once and
    // handed to the Dsp by constructor, not looked up while audio runs.
    auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    velk::lv2::Urids u;
    u.atomBlank = id(LV2_ATOM__Blank);
    u.atomObject = id(LV2_ATOM__Object);
    u.atomFloat = id(LV2_ATOM__Float);
    u.atomDouble = id(LV2_ATOM__Double);
    u.atomInt = id(LV2_ATOM__Int);
    u.atomLong = id(LV2_ATOM__Long);
    u.atomSequence = id(LV2_ATOM__Sequence);
    u.midiEvent = id(LV2_MIDI__MidiEvent);
    u.timePosition = id(LV2_TIME__Position);
    u.timeBar = id(LV2_TIME__bar);
    u.timeBarBeat = id(LV2_TIME__barBeat);
    u.timeBeat = id(LV2_TIME__beat);
    u.timeBeatUnit = id(LV2_TIME__beatUnit);
    u.timeBeatsPerBar = id(LV2_TIME__beatsPerBar);
    u.timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
    u.timeSpeed = id(LV2_TIME__speed);
    u.atomChunk = id(LV2_ATOM__Chunk);
    // The UI maps these same constants from ports.h, which is what makes both sides agree on the
    // message types and keys.
    u.sequencerKey = id(velk::lv2::kSequencerStateKey);
    u.patternMessage = id(velk::lv2::kPatternMessageUri);
    u.bankRequest = id(velk::lv2::kBankRequestUri);
    u.bankMessage = id(velk::lv2::kBankMessageUri);
    u.patternIndex = id(velk::lv2::kPatternIndexKey);
    u.patternData = id(velk::lv2::kPatternDataKey);
    // Nothing may unwind into the host: without memory there is no instance.
    try {
        auto* dsp = new Dsp(rate, u);
        // The schedule is set before the host has the handle, so no run call can come ahead of it.
        dsp->setWorker(schedule);
        return dsp;
    } catch (...) {
        return nullptr;
    }
}

// The handle is the Dsp pointer that instantiate returned, so this cast back to Dsp holds here and
// in the calls below.
void connectPort(LV2_Handle h, uint32_t port, void* data) { static_cast<Dsp*>(h)->connect(port, data); }
void activate(LV2_Handle h) { static_cast<Dsp*>(h)->activate(); }
void run(LV2_Handle h, uint32_t frames) { static_cast<Dsp*>(h)->run(frames); }
void deactivate(LV2_Handle h) { static_cast<Dsp*>(h)->deactivate(); }
void cleanup(LV2_Handle h) { delete static_cast<Dsp*>(h); }
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
    auto* dsp = static_cast<Dsp*>(h);
    try {
        // The block is a local that must outlive the store call, because data() points into it.
        const std::vector<std::uint8_t> block = dsp->sequencerBlock();
        // The flags promise the host that the bytes are plain data, readable on another machine,
        // so the block's format must hold no pointers and no native byte order. The status of
        // store goes back to the host unchanged.
        return store(handle, dsp->urids().sequencerKey, block.data(), block.size(), dsp->urids().atomChunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

// A state without the block (saved before there was a sequencer) keeps the patterns.
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
    auto* dsp = static_cast<Dsp*>(h);
    std::size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, dsp->urids().sequencerKey, &size, &type, &flags);
    if (!value) return LV2_STATE_SUCCESS;
    // The type is checked before any byte is read, since the key alone doesn't prove that the
    // value is a chunk.
    if (type != dsp->urids().atomChunk) return LV2_STATE_ERR_BAD_TYPE;
    return dsp->restoreSequencer(static_cast<const std::uint8_t*>(value), size) ? LV2_STATE_SUCCESS
                                                                                 : LV2_STATE_ERR_UNKNOWN;
}

// Filled by position: save comes first, then restore.
const LV2_State_Interface stateInterface = {save, restore};

// The host calls this outside the audio thread for work the Dsp scheduled; what goes through
// respond comes back to workResponse in the audio context.
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    return static_cast<Dsp*>(h)->work(respond, handle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
    return static_cast<Dsp*>(h)->workResponse(size, data);
}

// The null is the optional end_run callback, which this plug-in does without.
const LV2_Worker_Interface workerInterface = {work, workResponse, nullptr};

// Null tells the host that an interface is not offered. The two offered here must match the
// lv2:extensionData line that pluginTtl writes.
const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &workerInterface;
    return nullptr;
}

const LV2_Descriptor descriptor = {velk::lv2::kPluginUri, instantiate, connectPort, activate, run,
                                   deactivate, cleanup, extensionData};

}  // namespace

// Hosts count the index up from 0 until they get null, so index 1 ends the list.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
