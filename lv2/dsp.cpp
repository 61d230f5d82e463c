/*
 * Drives the engine's block loop from LV2 ports and hands back what it produces. A run gathers
 * changed control ports, MIDI and transport from the control sequence into shared change and event
 * lists, and render passes those lists to the core, empties them and collects the outputs. A new
 * song position splits the run, so one run may render several stretches, each with offsets counted
 * from its own first frame. Work that may lock or allocate goes through the worker, whose encoded
 * bank waits in a fixed buffer for a later run. Notify events are appended between beginNotify,
 * which reads the capacity, and writeNotify, which overwrites it with the size used.
 */
#include "lv2/dsp.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace velk::lv2 {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The first MIDI channel's controllers, mapped as the controller maps them for a
// VST 3 host.
int controllerParam(std::uint8_t controller) noexcept {
    // Controllers outside this table give -1, which midi drops. 120 and 123 share one parameter,
    // so either message ends up in the same queue.
    switch (controller) {
        case 1: return kModWheel;
        case 64: return kSustainPedal;
        case 71: return kResonance;
        case 74: return kCutoff;
        case 120:
        case 123: return kAllNotesOff;
        default: return -1;
    }
}

// A number atom of any of the four kinds time:Position may use.
bool number(const LV2_Atom* atom, const Urids& u, double& out) noexcept {
    if (!atom) return false;
    if (atom->type == u.atomFloat) out = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
    else if (atom->type == u.atomDouble) out = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    else if (atom->type == u.atomInt) out = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
    else if (atom->type == u.atomLong) out = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    else return false;
    // On false, out may already hold an infinity or NaN, so callers use it only after a true
    // result.
    return std::isfinite(out);
}

}  // namespace

// Seeds portSeen with the defaults converted to port scale and rounded to float, the same form a
// host writes, so the exact comparison in takePorts finds an untouched port unchanged.
Dsp::Dsp(double sampleRate, const Urids& urids) : uris(urids), rate(sampleRate) {
    core.engine.prepare(sampleRate);
    for (std::size_t row = 0; row < paramPorts.size(); ++row) {
        const int id = paramPorts[row].id;
        portSeen[row] = static_cast<float>(portValue(id, defaultNormalized(id)));
    }
}

void Dsp::connect(std::uint32_t port, void* data) noexcept {
    switch (port) {
        case kControlPort: control = data; return;
        case kNotifyPort: notify = data; return;
        case kLeftPort: left = static_cast<float*>(data); return;
        case kRightPort: right = static_cast<float*>(data); return;
        default:
            // Parameter ports follow the fixed ones in the order of paramPorts, so the port number
            // less kFirstParamPort is the row that both params and portSeen use. Other numbers are
            // ignored.
            if (port >= kFirstParamPort && port < kPortCount)
                params[port - kFirstParamPort] = static_cast<float*>(data);
    }
}

// Decodes into a local state first, so a bad block leaves the core as it was. The flag is raised
// after the store, with release order, and run takes it with acquire: a run that sees the flag
// also sees the state stored before it. Several restores before one run lead to a single bank
// request.
bool Dsp::restoreSequencer(const std::uint8_t* data, std::size_t size) noexcept {
    SeqState state;
    if (decodeSeqBlock(data, size, state) != SeqBlockRead::ok) return false;
    core.storeSequencer(state);
    restoredBank.store(true, std::memory_order_release);
    return true;
}

void Dsp::activate() noexcept {
    core.syncState();
    core.reset();
}

void Dsp::deactivate() noexcept { core.stopProcessing(); }

void Dsp::takePorts() noexcept {
    for (std::size_t row = 0; row < paramPorts.size(); ++row) {
        if (!params[row] || isOutputParam(paramPorts[row].id)) continue;
        const float v = *params[row];
        // Only a moved port sends a point. A parameter changed meanwhile by a MIDI controller
        // therefore keeps that value until the host moves the port itself. NaN never compares
        // equal, so without its own test it would be sent in each run.
        if (v == portSeen[row] || std::isnan(v)) continue;
        portSeen[row] = v;
        const int id = paramPorts[row].id;
        changes.add(id, 0, normalizedFromPort(id, v));
    }
}

// Translates one message for the next render call; offset counts from that call's first frame, not
// from the start of the run. Notes keep their channel, controllers and pitch bend become parameter
// points, and other kinds are ignored.
void Dsp::midi(const std::uint8_t* bytes, std::uint32_t size, std::int32_t offset) noexcept {
    if (size < 2) return;
    const std::uint8_t kind = bytes[0] & 0xF0;
    const auto channel = static_cast<int16>(bytes[0] & 0x0F);
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    if ((kind == 0x90 || kind == 0x80) && size >= 3) {
        const std::uint8_t velocity = bytes[2] & 0x7F;
        // A note-on of velocity 0 is a note-off, as every MIDI sender means it.
        if (kind == 0x90 && velocity > 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = {channel, static_cast<int16>(bytes[1] & 0x7F), 0.f, velocity / 127.f, 0, -1};
        } else {
            e.type = Event::kNoteOffEvent;
            // The initialisers are positional, and noteOff orders its fields differently from
            // noteOn: velocity comes right after pitch and tuning last. The -1 is the note id VST
            // 3 uses for none.
            e.noteOff = {channel, static_cast<int16>(bytes[1] & 0x7F), velocity / 127.f, -1, 0.f};
        }
        events.addEvent(e);
        return;
    }
    // Parameters have no channel of their own, so controllers and bend are taken from the first
    // channel alone, while notes of the other channels have already passed above.
    if (channel != 0) return;
    if (kind == 0xB0 && size >= 3) {
        const int id = controllerParam(bytes[1] & 0x7F);
        if (id >= 0) changes.add(id, offset, (bytes[2] & 0x7F) / 127.0);
    } else if (kind == 0xE0 && size >= 3) {
        // Bend is 14 bits, the low seven first: data bytes 0x7F 0x7F give 16383 and so 1.0, while
        // 0 0 gives 0.0.
        const int bend = (bytes[1] & 0x7F) | ((bytes[2] & 0x7F) << 7);
        changes.add(kPitchBend, offset, bend / 16383.0);
    }
}

void Dsp::position(const void* atom) noexcept {
    const auto* object = static_cast<const LV2_Atom_Object*>(atom);
    const LV2_Atom *bar = nullptr, *barBeat = nullptr, *beat = nullptr, *beatUnit = nullptr,
                   *beatsPerBar = nullptr, *bpm = nullptr, *speed = nullptr;
    lv2_atom_object_get(object, uris.timeBar, &bar, uris.timeBarBeat, &barBeat, uris.timeBeat, &beat,
                        uris.timeBeatUnit, &beatUnit, uris.timeBeatsPerBar, &beatsPerBar,
                        uris.timeBeatsPerMinute, &bpm, uris.timeSpeed, &speed, 0);
    // Fields the object lacks keep their earlier values, so a message carrying just a speed leaves
    // tempo and song position alone.
    transport.known = true;
    double v = 0;
    if (number(bpm, uris, v) && v > 0) transport.tempo = v;
    if (number(speed, uris, v)) transport.speed = v;
    double unit = 4;
    if (number(beatUnit, uris, v) && v > 0) unit = v;
    double bars = 0, inBar = 0, perBar = 0;
    if (number(bar, uris, bars) && number(barBeat, uris, inBar) && number(beatsPerBar, uris, perBar)) {
        // Host beats are counted in the beat unit, the engine's in quarters. In 6/8, bar 2 with
        // barBeat 1.5 is (2 * 6 + 1.5) * 4 / 8 = 6.75 quarters. Without a complete bar position
        // the plain beat count is scaled the same way.
        transport.quarters = (bars * perBar + inBar) * 4.0 / unit;
        transport.positionKnown = true;
    } else if (number(beat, uris, v)) {
        transport.quarters = v * 4.0 / unit;
        transport.positionKnown = true;
    }
}

void Dsp::render(std::uint32_t from, std::uint32_t to) noexcept {
    ProcessContext context{};
    if (transport.known) {
        context.state = ProcessContext::kTempoValid;
        if (transport.speed > 0) context.state |= ProcessContext::kPlaying;
        if (transport.positionKnown) context.state |= ProcessContext::kProjectTimeMusicValid;
        context.tempo = transport.tempo;
        context.projectTimeMusic = transport.quarters;
        context.sampleRate = rate;
    }
    // The core writes from sample 0 of what it is given, so the pointers are moved to the
    // stretch's first frame. An unconnected port stays null, with no offset added to it.
    Sample32* channels[2] = {left ? left + from : nullptr, right ? right + from : nullptr};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = static_cast<int32>(to - from);
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.outputParameterChanges = &outChanges;
    data.outputEvents = &outEvents;
    data.processContext = transport.known ? &context : nullptr;
    core.process(data);
    // The inputs are emptied after each call, or the next stretch of the same run would receive
    // them again.
    changes.clear();
    events.clear();
    takeOutputs(from);
    // Advanced after processing, since the context must carry the position of the stretch's first
    // sample. At 48000 Hz, 120 beats per minute and speed 1, 480 samples add 480 * 120 / 60 /
    // 48000 = 0.02 quarters.
    if (transport.positionKnown)
        transport.quarters += transport.speed * data.numSamples * transport.tempo / 60.0 / rate;
}

// The sequence is read through copies of its headers: some hosts hand over
// buffers aligned to 4 bytes, not to the 8 the atom headers declare, and an event
// that claims more bytes than the sequence holds ends it.
void Dsp::run(std::uint32_t frames) noexcept {
    beginNotify();
    // The bank first: the notify port's events go in frame order, the notes after it.
    addBank();
    // The answer cannot make this run's addBank, which has already been called, so the bank goes
    // out in the next run at the earliest.
    if (restoredBank.exchange(false, std::memory_order_acquire)) scheduleBank();
    takePorts();
    std::uint32_t start = 0;  // the first frame not yet rendered
    if (const auto* base = static_cast<const std::uint8_t*>(control)) {
        LV2_Atom head;
        std::memcpy(&head, base, sizeof head);
        const std::uint8_t* end = base + sizeof head + head.size;
        const std::uint8_t* at = base + sizeof(LV2_Atom_Sequence);
        while (head.size >= sizeof(LV2_Atom_Sequence_Body) && at + sizeof(LV2_Atom_Event) <= end) {
            LV2_Atom_Event ev;
            std::memcpy(&ev, at, sizeof ev);
            const std::uint8_t* body = at + sizeof ev;
            if (ev.body.size > static_cast<std::size_t>(end - body)) break;
            // Keeps events inside what is still to be rendered. With start 10 and 64 frames, a
            // stamp of 5 becomes 10 and a stamp of 80 becomes 63, so frame - start is never
            // negative.
            std::int64_t when = ev.time.frames;
            if (when < start) when = start;
            if (when >= frames) when = frames ? frames - 1 : 0;
            const auto frame = static_cast<std::uint32_t>(when);
            if (ev.body.type == uris.midiEvent) {
                midi(body, ev.body.size, static_cast<std::int32_t>(frame - start));
            } else if ((ev.body.type == uris.atomObject || ev.body.type == uris.atomBlank) &&
                       sizeof(LV2_Atom) + ev.body.size <= sizeof objectCopy) {
                std::memcpy(objectCopy.data(), at + offsetof(LV2_Atom_Event, body),
                            sizeof(LV2_Atom) + ev.body.size);
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(objectCopy.data());
                if (ev.body.size >= sizeof(LV2_Atom_Object_Body) && object->body.otype == uris.timePosition) {
                    // The block loop takes one transport per call: the frames before
                    // the new position are rendered with the old one.
                    if (frame > start) {
                        render(start, frame);
                        start = frame;
                    }
                    position(object);
                } else if (ev.body.size >= sizeof(LV2_Atom_Object_Body)) {
                    uiMessage(object);
                }
            }
            // Events start on 8-byte steps, so the padding is skipped too. It can carry the
            // pointer past the end after the last event, which the loop condition catches.
            at = body + lv2_atom_pad_size(ev.body.size);
        }
    }
    // A run of zero frames still renders once, with no samples, so changed ports and events reach
    // the core. Otherwise start stays below frames and this covers the rest of the run.
    if (start < frames || frames == 0) render(start, frames);
    writeNotify();
}

void Dsp::uiMessage(const void* atom) noexcept {
    const auto* object = static_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype == uris.bankRequest) {
        scheduleBank();
        return;
    }
    if (object->body.otype != uris.patternMessage || !schedule) return;
    const LV2_Atom *index = nullptr, *data = nullptr;
    lv2_atom_object_get(object, uris.patternIndex, &index, uris.patternData, &data, 0);
    // Types and sizes are checked before the bodies are read, as the copy below takes exactly
    // kPatternBytes. The range of the index is left to work.
    if (!index || index->type != uris.atomInt || index->size != sizeof(std::int32_t) || !data ||
        data->type != uris.atomChunk || data->size != kPatternBytes)
        return;
    WorkItem item{};
    item.job = Job::pattern;
    item.index = reinterpret_cast<const LV2_Atom_Int*>(index)->body;
    std::memcpy(item.bytes.data(), LV2_ATOM_BODY_CONST(data), kPatternBytes);
    schedule->schedule_work(schedule->handle, sizeof item, &item);
}

void Dsp::scheduleBank() noexcept {
    if (!schedule) return;
    WorkItem item{};
    item.job = Job::bank;
    schedule->schedule_work(schedule->handle, sizeof item, &item);
}

// The worker's side: the mailbox's writer may lock here, and the block may be
// encoded with allocation. Jobs run in the order run scheduled them, so a bank
// asked for after an edit holds it.
LV2_Worker_Status Dsp::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                            std::uint32_t size, const void* data) noexcept {
    if (size != sizeof(WorkItem) || !data) return LV2_WORKER_ERR_UNKNOWN;
    WorkItem item;
    std::memcpy(&item, data, sizeof item);
    if (item.job == Job::pattern) {
        // Index and bytes are both checked before the store, so a refused job leaves the stored
        // patterns unchanged.
        Pattern pattern;
        if (item.index < 0 || item.index >= kBankPatterns ||
            !decodePattern(item.bytes.data(), item.bytes.size(), pattern))
            return LV2_WORKER_ERR_UNKNOWN;
        core.patterns.storePattern(item.index, pattern);
        return LV2_WORKER_SUCCESS;
    }
    if (item.job != Job::bank) return LV2_WORKER_ERR_UNKNOWN;
    // Encoding allocates and may throw; an exception leaving this noexcept function would end the
    // process.
    try {
        const std::vector<std::uint8_t> block = sequencerBlock();
        if (!respond) return LV2_WORKER_ERR_UNKNOWN;
        return respond(handle, static_cast<std::uint32_t>(block.size()), block.data());
    } catch (...) {
        return LV2_WORKER_ERR_NO_SPACE;
    }
}

LV2_Worker_Status Dsp::workResponse(std::uint32_t size, const void* data) noexcept {
    // The size must match exactly because the copy fills the whole of bankOut. An answer that
    // arrives while an earlier one still waits replaces it, so the newest bank is sent.
    if (size != bankOut.size() || !data) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(bankOut.data(), data, bankOut.size());
    bankPending = true;
    return LV2_WORKER_SUCCESS;
}

// An atom:Object of the bank type holding the block as an atom:Chunk; kept for
// the next run when the host's buffer has no room for it.
void Dsp::addBank() noexcept {
    if (!bankPending || !notify) return;
    struct Head {
        LV2_Atom_Event event;
        LV2_Atom_Object_Body object;
        LV2_Atom_Property_Body property;
    };
    const std::uint32_t need =
        static_cast<std::uint32_t>(sizeof(Head) + lv2_atom_pad_size(static_cast<std::uint32_t>(bankOut.size())));
    if (sizeof(LV2_Atom_Sequence_Body) + notifyUsed + need > notifyCapacity) return;
    Head head{};
    head.event.time.frames = 0;
    head.event.body.type = uris.atomObject;
    // The event's size leaves out its own 16-byte header and the padding: with a Head of 40 bytes
    // it is 24 plus the block. The padding counts only in need, which moves the write position.
    head.event.body.size = static_cast<std::uint32_t>(sizeof(Head) - sizeof(LV2_Atom_Event) + bankOut.size());
    head.object.id = 0;
    head.object.otype = uris.bankMessage;
    head.property.key = uris.sequencerKey;
    head.property.context = 0;
    head.property.value.type = uris.atomChunk;
    head.property.value.size = static_cast<std::uint32_t>(bankOut.size());
    auto* at = static_cast<std::uint8_t*>(notify) + sizeof(LV2_Atom_Sequence) + notifyUsed;
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + sizeof head, bankOut.data(), bankOut.size());
    std::memset(at + sizeof head + bankOut.size(), 0, need - sizeof head - bankOut.size());
    notifyUsed += need;
    bankPending = false;
}

void Dsp::takeOutputs(std::uint32_t from) noexcept {
    Event e{};
    for (int32 i = 0; i < outEvents.getEventCount(); ++i) {
        if (outEvents.getEvent(i, e) != kResultOk) continue;
        const auto frame = from + static_cast<std::uint32_t>(e.sampleOffset > 0 ? e.sampleOffset : 0);
        if (e.type == Event::kNoteOnEvent) {
            const auto velocity = static_cast<std::uint8_t>(std::lround(std::clamp(e.noteOn.velocity, 0.f, 1.f) * 127));
            const std::uint8_t bytes[3] = {0x90, static_cast<std::uint8_t>(e.noteOn.pitch & 0x7F),
                                           static_cast<std::uint8_t>(velocity ? velocity : 1)};
            addMidi(frame, bytes, 3);
        } else if (e.type == Event::kNoteOffEvent) {
            const std::uint8_t bytes[3] = {0x80, static_cast<std::uint8_t>(e.noteOff.pitch & 0x7F), 0};
            addMidi(frame, bytes, 3);
        }
    }
    outEvents.clear();
    for (int32 q = 0; q < outChanges.getParameterCount(); ++q) {
        IParamValueQueue* queue = outChanges.getParameterData(q);
        const int port = queue ? portOfParam(static_cast<int>(queue->getParameterId())) : -1;
        int32 offset = 0;
        double value = 0;
        // A port holds one value, so the last point of the queue is the one written, and a later
        // stretch of the same run overwrites it. A null queue has port -1 and stops at the first
        // test.
        if (port < 0 || queue->getPointCount() <= 0 ||
            queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk)
            continue;
        if (float* out = params[static_cast<std::size_t>(port) - kFirstParamPort])
            *out = static_cast<float>(portValue(paramPorts[static_cast<std::size_t>(port) - kFirstParamPort].id, value));
    }
    outChanges.clear();
}

void Dsp::beginNotify() noexcept {
    notifyCapacity = 0;
    notifyUsed = 0;
    if (!notify) return;
    LV2_Atom head;
    std::memcpy(&head, notify, sizeof head);
    // The capacity counts the 8-byte sequence body but not the atom header before it, as the size
    // checks in addBank and addMidi do. Left at 0, it makes both refuse their events and
    // writeNotify leave the buffer alone.
    if (head.size >= sizeof(LV2_Atom_Sequence_Body)) notifyCapacity = head.size;
}

// Events that do not fit the host's buffer are dropped; the sequence stays whole.
void Dsp::addMidi(std::uint32_t frame, const std::uint8_t* bytes, std::uint32_t size) noexcept {
    // A 3-byte message takes 16 bytes of event header and 8 of padded body, 24 in all.
    const std::uint32_t need = static_cast<std::uint32_t>(sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size));
    if (sizeof(LV2_Atom_Sequence_Body) + notifyUsed + need > notifyCapacity) return;
    auto* at = static_cast<std::uint8_t*>(notify) + sizeof(LV2_Atom_Sequence) + notifyUsed;
    LV2_Atom_Event ev{};
    ev.time.frames = frame;
    ev.body.size = size;
    ev.body.type = uris.midiEvent;
    std::memcpy(at, &ev, sizeof ev);
    std::memcpy(at + sizeof ev, bytes, size);
    notifyUsed += need;
}

void Dsp::writeNotify() noexcept {
    if (!notify || notifyCapacity == 0) return;
    LV2_Atom_Sequence sequence;
    sequence.atom.type = uris.atomSequence;
    // With no events the size is 8, the body header alone, which is a valid empty sequence. Unit 0
    // means the stamps are frames.
    sequence.atom.size = static_cast<std::uint32_t>(sizeof(LV2_Atom_Sequence_Body)) + notifyUsed;
    sequence.body.unit = 0;
    sequence.body.pad = 0;
    std::memcpy(notify, &sequence, sizeof sequence);
}

}  // namespace velk::lv2
