/*
 * Publishes the units and parameters to a VST 3 host and keeps the controller's copy of the sound,
 * pattern bank, remembered user preset and editor memory. Values from a host or a loaded state
 * enter through setParamNormalized, so one place turns bad numbers into usable ones. Pattern edits
 * go from setPattern into the bank and on to the processor; whole sequencer blocks only come in.
 * setComponentState has to run before setState, because the first clears the remembered preset
 * that the second brings back.
 */
#include "controller/controller.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/source/fstreamer.h"
#include "controller/value_text.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "frame/plugin_ids.h"
#include "frame/processor_state.h"
#include "pattern/pattern_codec.h"

namespace velk {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Byte by byte into a 128-unit buffer, at most 127 characters and a zero.
void widen(const char* text, String128 out) {
    std::size_t n = 0;
    for (; text[n] != 0 && n < 127; ++n)
        out[n] = static_cast<TChar>(static_cast<unsigned char>(text[n]));
    out[n] = 0;
}

// The first byte is the lowest: 43 56 52 4F gives 0x4F525643, whatever the machine's own byte
// order or the pointer's alignment.
Steinberg::uint32 readLE32(const unsigned char* p) {
    return static_cast<Steinberg::uint32>(p[0]) | (static_cast<Steinberg::uint32>(p[1]) << 8) |
           (static_cast<Steinberg::uint32>(p[2]) << 16) | (static_cast<Steinberg::uint32>(p[3]) << 24);
}

std::int32_t flagsFor(int id) {
    if (id == kSeqPosition)
        return ParameterInfo::kIsReadOnly;
    if (id == kBypass)
        return ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    // A range test hides these ids, so they have to stay consecutive: an id inserted between the
    // two ends becomes hidden and loses kCanAutomate.
    if (id >= velk::kPitchBend && id <= kAllNotesOff)
        return ParameterInfo::kIsHidden;
    return ParameterInfo::kCanAutomate;
}

}  // namespace

Controller::Controller() = default;
Controller::~Controller() = default;

FUnknown* Controller::createInstance(void* /*context*/) {
    // Controller reaches FUnknown through more than one base, so the cast through IEditController
    // settles which one is meant.
    return static_cast<IEditController*>(new Controller);
}

tresult PLUGIN_API Controller::queryInterface(const TUID iid, void** obj) {
    // The base class does not answer for IMidiMapping; without this line a host asking for it
    // would find no controller mapping.
    QUERY_INTERFACE(iid, obj, IMidiMapping::iid, IMidiMapping)
    return EditControllerEx1::queryInterface(iid, obj);
}

tresult PLUGIN_API Controller::initialize(FUnknown* context) {
    tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;

    // Nothing may unwind into the host; without memory for the units and parameters
    // the controller goes back to where it was before initialize.
    try {
        registerUnitsAndParameters();
    } catch (...) {
        EditControllerEx1::terminate();
        return kOutOfMemory;
    }
    return kResultOk;
}

void Controller::registerUnitsAndParameters() {
    String128 name;
    widen(unitNames[0], name);
    addUnit(new Unit(name, kRootUnitId, kNoParentUnitId, kNoProgramListId));
    // Unit 0 is the root added above. The others hang below it with the loop index as their id,
    // the number spec.unitId refers to.
    for (int unit = 1; unit < kUnitCount; ++unit) {
        widen(unitNames[static_cast<std::size_t>(unit)], name);
        addUnit(new Unit(name, unit, kRootUnitId, kNoProgramListId));
    }

    // Adding in id order, with the id as tag, makes a parameter's position in the list equal to
    // its id. Each id below kAllParamCount needs a spec, since the pointer is dereferenced here.
    for (int id = 0; id < kAllParamCount; ++id) {
        const ParamSpec& spec = *paramSpec(id);
        String128 title;
        String128 unitText;
        widen(spec.title, title);
        widen(spec.units, unitText);
        parameters.addParameter(title, unitText, spec.stepCount, defaultNormalized(id), flagsFor(id), id,
                                spec.unitId, nullptr);
    }
}

tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
    Sound values;
    std::vector<std::uint8_t> tail;
    if (!readProcessorState(state, values, tail))
        return kResultFalse;
    // The processor refuses a damaged sequencer block, and so does its mirror; a
    // state without one leaves the patterns and the sequencer's settings alone.
    SeqState sequencer;
    // Decoding comes before the first setParamNormalized, so a damaged block is refused with the
    // parameters, bank and history still as they were.
    const SeqBlockRead block = decodeSeqBlock(tail.data(), tail.size(), sequencer);
    if (block == SeqBlockRead::damaged)
        return kResultFalse;
    // The host already holds these values, so no edit gesture goes back to it.
    for (int id = 0; id < kParamCount; ++id)
        setParamNormalized(static_cast<ParamID>(id), values[static_cast<std::size_t>(id)]);
    if (block == SeqBlockRead::ok)
        takeSequencer(sequencer);
    // The preset remembered so far belonged to the previous sound; the saved one, if any, arrives
    // with setState.
    userPreset = UserPreset{};
    // A restored project is another sound altogether: undo does not lead back past it.
    history.clear();
    return kResultOk;
}

// Takes settings and bank from a block that decoded as ok. Nothing is sent and the project is not
// marked changed, since the block describes what the processor already holds; sendPattern here
// would only echo it.
void Controller::takeSequencer(const SeqState& sequencer) {
    for (int i = 0; i < kSeqSettingCount; ++i)
        setParamNormalized(static_cast<ParamID>(kSeqParamFirst + i), sequencer.settings[static_cast<std::size_t>(i)]);
    bank = sequencer.bank;
}

bool Controller::setSequencerBlock(const std::uint8_t* data, std::size_t size) {
    SeqState sequencer;
    // Only ok passes: setComponentState carries on when there is no block at all, but here a
    // missing one is refused like a damaged one.
    if (!data || decodeSeqBlock(data, size, sequencer) != SeqBlockRead::ok)
        return false;
    takeSequencer(sequencer);
    // Undo must not lead back into patterns of another session.
    history.clear();
    return true;
}

// An index outside the bank answers its first pattern: -1 and kBankPatterns both give pattern 0.
// The reference points into the bank, so it shows later edits too.
const Pattern& Controller::pattern(int index) const {
    return bank[static_cast<std::size_t>(index < 0 || index >= kBankPatterns ? 0 : index)];
}

// Records no undo step, so that applyStep can replay a pattern through here without adding to the
// history. A caller that wants the edit undoable records it itself.
bool Controller::setPattern(int index, const Pattern& edited) {
    if (index < 0 || index >= kBankPatterns || !validPattern(edited))
        return false;
    bank[static_cast<std::size_t>(index)] = edited;
    sendPattern(index);
    // Patterns are no parameter: without this the host would not know its project changed.
    setDirty(true);
    return true;
}

void Controller::sendPattern(int index) {
    if (patternSender) {
        patternSender(index, bank[static_cast<std::size_t>(index)]);
        return;
    }
    // owned() takes over the reference that allocateMessage hands out, so each return below
    // releases the message.
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return;
    message->setMessageID(kPatternMessageId);
    IAttributeList* attributes = message->getAttributes();
    if (!attributes)
        return;
    const PatternBytes bytes = encodePattern(bank[static_cast<std::size_t>(index)]);
    attributes->setInt(kPatternIndexAttribute, index);
    attributes->setBinary(kPatternDataAttribute, bytes.data(), static_cast<Steinberg::uint32>(bytes.size()));
    sendMessage(message);
}

void Controller::askHostTempo() {
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return;
    message->setMessageID(kTempoQueryMessageId);
    sendMessage(message);
}

tresult PLUGIN_API Controller::notify(IMessage* message) {
    if (!message)
        return kInvalidArgument;
    if (std::strcmp(message->getMessageID(), kTempoReplyMessageId) != 0)
        return EditControllerEx1::notify(message);
    IAttributeList* attributes = message->getAttributes();
    double bpm = 0;
    // A reply without a tempo says no host has reported one yet; keep what we knew.
    if (attributes && attributes->getFloat(kTempoAttribute, bpm) == kResultOk && std::isfinite(bpm) &&
        bpm > 0.0)
        knownHostTempo = bpm;
    return kResultOk;
}

tresult PLUGIN_API Controller::getState(IBStream* state) { return writeState(state, true); }

// Writes a 12-byte header, the preset payload and, if wanted, 20 bytes of editor memory: after a
// 200-byte payload the memory starts at byte 212. Field order, widths and little-endian bytes have
// to match setState and readEditorMemory.
tresult Controller::writeState(IBStream* state, bool withEditorMemory) {
    if (!state)
        return kInvalidArgument;
    std::vector<std::uint8_t> payload;
    // Encoding runs before the first write, so a preset that cannot be encoded leaves the stream
    // untouched. An empty name gives length 0, which setState reads as no preset.
    if (!userPreset.name.empty()) {
        std::string error;
        if (!encodePreset(userPreset, payload, error))
            return kResultFalse;
    }
    IBStreamer streamer(state, kLittleEndian);
    const auto length = static_cast<Steinberg::uint32>(payload.size());
    if (!streamer.writeInt32u(kControllerStateMagic) || !streamer.writeInt32u(kControllerStateVersion) ||
        !streamer.writeInt32u(length))
        return kResultFalse;
    if (length > 0 && streamer.writeRaw(payload.data(), static_cast<TSize>(length)) != static_cast<TSize>(length))
        return kResultFalse;
    if (withEditorMemory && (!streamer.writeInt32u(kEditorMemoryMagic) || !streamer.writeInt32(editorMemory.width) ||
        !streamer.writeInt32(editorMemory.height) || !streamer.writeInt32(editorMemory.tab) ||
        !streamer.writeInt32(editorMemory.sequencer ? 1 : 0)))
        return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API Controller::setState(IBStream* state) {
    if (!state)
        return kInvalidArgument;
    unsigned char header[12];
    int32 got = 0;
    state->read(header, sizeof header, &got);
    // An empty stream is a valid state that remembers no preset, while 1 to 11 bytes are a cut
    // header and refused below. The editor's memory stays as it is in both cases.
    if (got == 0) {
        userPreset = UserPreset{};
        return kResultOk;
    }
    if (got != static_cast<int32>(sizeof header))
        return kResultFalse;
    // The limit is checked before the vector is sized: a damaged length could otherwise ask for
    // almost 4 GB, and would not fit the int32 that read takes.
    const Steinberg::uint32 length = readLE32(header + 8);
    if (readLE32(header) != kControllerStateMagic || readLE32(header + 4) != kControllerStateVersion ||
        length > kMaxControllerPayload)
        return kResultFalse;

    // Decoding goes into a candidate, so a failure leaves the remembered preset alone. With length
    // 0 the candidate keeps its empty name and replaces, that is forgets, the old preset.
    UserPreset candidate;
    if (length > 0) {
        try {
            std::vector<std::uint8_t> payload(length);
            int32 read = 0;
            state->read(payload.data(), static_cast<int32>(length), &read);
            if (read != static_cast<int32>(length))
                return kResultFalse;
            std::string error;
            if (!decodePreset(payload, candidate, error))
                return kResultFalse;
        } catch (const std::bad_alloc&) {
            return kResultFalse;
        }
    }
    userPreset = std::move(candidate);
    readEditorMemory(state);
    return kResultOk;
}

void Controller::readEditorMemory(IBStream* state) {
    // Absent in older projects and in .vstpreset files: then nothing changes, and a
    // damaged one is passed over the same way, the preset being what matters.
    unsigned char bytes[16];
    int32 got = 0;
    if (state->read(bytes, sizeof bytes, &got) != kResultOk || got != static_cast<int32>(sizeof bytes) ||
        readLE32(bytes) != kEditorMemoryMagic)
        return;
    // The values become signed before the range test, so FF FF FF FF turns into -1 and is refused.
    // One field out of range drops the whole memory, never a part of it.
    const auto width = static_cast<std::int32_t>(readLE32(bytes + 4));
    const auto height = static_cast<std::int32_t>(readLE32(bytes + 8));
    const auto tab = static_cast<std::int32_t>(readLE32(bytes + 12));
    constexpr std::int32_t kLargestSide = 32767;  // what an X window can be
    constexpr std::int32_t kLastTab = 7;  // eight effect tabs
    if (width < 1 || width > kLargestSide || height < 1 || height > kLargestSide || tab < 0 || tab > kLastTab)
        return;
    // The page came later: a memory without it, or with a page this build does not
    // know, shows the tab.
    unsigned char page[4];
    got = 0;
    const bool sequencer = state->read(page, sizeof page, &got) == kResultOk &&
                           got == static_cast<int32>(sizeof page) && readLE32(page) == 1;
    editorMemory = {width, height, tab, sequencer};
}

tresult PLUGIN_API Controller::setParamNormalized(ParamID tag, ParamValue value) {
    // Only positions above 0 are kept. If 0.5 is followed by 0 before the editor looks, the
    // parameter reads 0 but seqPositionSeen still holds 0.5, until takeSeqPositionSeen fetches and
    // clears it.
    if (tag == kSeqPosition && safeNormalized(value) > 0) seqPositionSeen = safeNormalized(value);
    return EditControllerEx1::setParamNormalized(tag, safeNormalized(value));
}

tresult PLUGIN_API Controller::getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                                     String128 string) {
    if (!paramSpec(static_cast<int>(tag)) || !string)
        return kResultFalse;
    try {
        // The string from valueText lives to the end of this statement, so its c_str() holds while
        // widen copies at most 127 characters.
        widen(valueText(static_cast<int>(tag), valueNormalized).c_str(), string);
    } catch (const std::bad_alloc&) {
        return kResultFalse;
    }
    return kResultOk;
}

tresult PLUGIN_API Controller::getParamValueByString(ParamID tag, TChar* string,
                                                     ParamValue& valueNormalized) {
    if (!paramSpec(static_cast<int>(tag)) || !string)
        return kResultFalse;
    // One UTF-16 unit is one byte, up to the zero or 127 characters. A unit that
    // does not fit a byte is refused: cut to its low byte, "\u0131" would read as "1".
    char text[128];
    std::size_t n = 0;
    for (; string[n] != 0 && n < 127; ++n) {
        if (string[n] > 0xFF) return kResultFalse;
        text[n] = static_cast<char>(static_cast<unsigned char>(string[n]));
    }
    // The text has no closing zero; n carries its length. Parsing into a local leaves the caller's
    // valueNormalized untouched when the text is refused.
    double value = 0.0;
    if (!parseValueText(static_cast<int>(tag), std::string_view(text, n), value))
        return kResultFalse;
    valueNormalized = value;
    return kResultOk;
}

ParamValue PLUGIN_API Controller::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) {
    if (!paramSpec(static_cast<int>(tag)))
        return valueNormalized;
    return toPlain(static_cast<int>(tag), valueNormalized);
}

ParamValue PLUGIN_API Controller::plainParamToNormalized(ParamID tag, ParamValue plainValue) {
    if (!paramSpec(static_cast<int>(tag)))
        return plainValue;
    return toNormalized(static_cast<int>(tag), plainValue);
}

IPlugView* PLUGIN_API Controller::createView(FIDString name) {
    if (!name || std::strcmp(name, "editor") != 0 || !editorViewMaker)
        return nullptr;
    return editorViewMaker(*this);
}

// Only the first channel of the first bus is mapped, and id is written only together with
// kResultTrue. Controller 74 on bus 0, channel 0 gives kCutoff; on channel 1 it is refused.
tresult PLUGIN_API Controller::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                           CtrlNumber midiControllerNumber, ParamID& id) {
    if (busIndex != 0 || channel != 0)
        return kResultFalse;
    switch (midiControllerNumber) {
        case kCtrlModWheel: id = kModWheel; return kResultTrue;
        case kCtrlSustainOnOff: id = kSustainPedal; return kResultTrue;
        case 71: id = kResonance; return kResultTrue;  // sound controller 2, "timbre"
        case 74: id = kCutoff; return kResultTrue;     // sound controller 5, "brightness"
        case kCtrlAllSoundsOff: id = kAllNotesOff; return kResultTrue;
        case kCtrlAllNotesOff: id = kAllNotesOff; return kResultTrue;
        // Two constants share this name: Steinberg's is the controller number asked for, velk's
        // the parameter id given back.
        case Steinberg::Vst::kPitchBend: id = velk::kPitchBend; return kResultTrue;
        default: return kResultFalse;
    }
}

// The index is a position in the list, not a tag: with n parameters, 0 to n - 1 pass.
tresult PLUGIN_API Controller::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount())
        return kResultFalse;
    return EditControllerEx1::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API Controller::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= static_cast<int32>(units.size()))
        return kResultFalse;
    return EditControllerEx1::getUnitInfo(unitIndex, info);
}

tresult PLUGIN_API Controller::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    if (listIndex < 0 || listIndex >= static_cast<int32>(programLists.size()))
        return kResultFalse;
    return EditControllerEx1::getProgramListInfo(listIndex, info);
}

}  // namespace velk
