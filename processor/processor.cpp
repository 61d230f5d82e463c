#include "processor/processor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/plugin_ids.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "frame/processor_state.h"
#include "pattern/pattern_codec.h"

namespace velk {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr double kTailSeconds = 600.0;  // reverb and delay tails: report ten minutes
}  // namespace

Processor::Processor() {
    setControllerClass(controllerID);
    // The cycle too: the sequencer lands a host's loop on its sample inside a block.
    processContextRequirements.needProjectTimeMusic().needTempo().needTransportState().needCycleMusic();
}

Processor::~Processor() = default;

FUnknown* Processor::createInstance(void* /*context*/) {
    return static_cast<IAudioProcessor*>(new Processor());
}

tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk) return result;
    // Nothing may unwind into the host; without memory for the buses the processor
    // goes back to where it was before initialize.
    try {
        addEventInput(STR16("MIDI In"), 1, kMain, BusInfo::kDefaultActive);
        addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
        // The sequencer's notes, for a host to record.
        addEventOutput(STR16("MIDI Out"), 1, kMain, BusInfo::kDefaultActive);
    } catch (...) {
        AudioEffect::terminate();
        return kOutOfMemory;
    }
    // A bus is inactive until its host activates it (the flag asks it to).
    core.setMidiOutActive(false);
    return kResultOk;
}

tresult PLUGIN_API Processor::setActive(TBool state) {
    if (state) {
        core.syncState();
        core.reset();
    }
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API Processor::setState(IBStream* stream) {
    Sound values{};
    std::vector<std::uint8_t> tail;
    if (!readProcessorState(stream, values, tail)) return kResultFalse;
    // A state without the sequencer's block (an older project, a preset) leaves
    // the patterns and the sequencer's settings as they are.
    SeqState sequencer;
    const SeqBlockRead block = decodeSeqBlock(tail.data(), tail.size(), sequencer);
    if (block == SeqBlockRead::damaged) return kResultFalse;
    core.storeState(values);
    if (block == SeqBlockRead::ok) core.storeSequencer(sequencer);
    return kResultOk;
}

tresult PLUGIN_API Processor::getState(IBStream* stream) {
    const tresult result = writeProcessorState(stream, core.savedSound());
    if (result != kResultOk) return result;
    try {
        const std::vector<std::uint8_t> block = encodeSeqBlock(core.sequencerState());
        int32 written = 0;
        if (stream->write(const_cast<std::uint8_t*>(block.data()), static_cast<int32>(block.size()),
                          &written) != kResultOk ||
            written != static_cast<int32>(block.size()))
            return kResultFalse;
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    const tresult result = AudioEffect::activateBus(type, dir, index, state);
    // velk has a kOutput of its own (the output group): name the SDK's.
    if (result == kResultTrue && type == Vst::kEvent && dir == Vst::kOutput && index == 0)
        core.setMidiOutActive(state != 0);
    return result;
}

void Processor::answerTempo() {
    IPtr<IMessage> reply = owned(allocateMessage());
    if (!reply) return;
    reply->setMessageID(kTempoReplyMessageId);
    const double bpm = core.hostTempo();
    IAttributeList* attributes = reply->getAttributes();
    if (bpm > 0.0 && attributes) attributes->setFloat(kTempoAttribute, bpm);
    sendMessage(reply);
}

tresult PLUGIN_API Processor::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    if (std::strcmp(message->getMessageID(), kTempoQueryMessageId) == 0) {
        answerTempo();
        return kResultOk;
    }
    if (std::strcmp(message->getMessageID(), kPatternMessageId) != 0) return AudioEffect::notify(message);
    IAttributeList* attributes = message->getAttributes();
    int64 index = -1;
    const void* data = nullptr;
    uint32 size = 0;
    Pattern pattern;
    if (!attributes || attributes->getInt(kPatternIndexAttribute, index) != kResultOk || index < 0 ||
        index >= kBankPatterns || attributes->getBinary(kPatternDataAttribute, data, size) != kResultOk ||
        !decodePattern(static_cast<const std::uint8_t*>(data), size, pattern))
        return kResultFalse;
    core.patterns.storePattern(static_cast<int>(index), pattern);
    return kResultOk;
}

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* /*inputs*/, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts) {
    if (numIns == 0 && numOuts == 1 && outputs && outputs[0] == SpeakerArr::kStereo)
        return kResultTrue;
    return kResultFalse;
}

tresult PLUGIN_API Processor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue
                                                                              : kResultFalse;
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup) {
    const double rate = setup.sampleRate;
    if (!std::isfinite(rate) || rate < kMinSampleRate || rate > kMaxSampleRate)
        return kInvalidArgument;
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    core.syncState();
    const double previousRate = core.engine.sampleRate;
    try {
        core.engine.prepare(rate);
    } catch (...) {
        // Out of memory for the new rate's buffers: nothing may unwind into the host.
        // Every buffer sized so far keeps its storage and the others were not touched,
        // so preparing for the previous rate again needs no memory and leaves a
        // consistent engine.
        try {
            core.engine.prepare(previousRate);
        } catch (...) {
        }
        return kOutOfMemory;
    }
    return AudioEffect::setupProcessing(setup);
}

tresult PLUGIN_API Processor::setProcessing(TBool state) {
    if (!state) core.stopProcessing();
    return AudioEffect::setProcessing(state);
}

tresult PLUGIN_API Processor::process(ProcessData& data) {
    core.process(data);
    return kResultOk;
}

uint32 PLUGIN_API Processor::getTailSamples() {
    // At most 384000 * 600, well inside 32 bits.
    return static_cast<uint32>(core.engine.sampleRate * kTailSeconds);
}

}  // namespace velk
