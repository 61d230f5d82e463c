/*
 * Loads the built plug-in through lilv and drives it as an LV2 host would, on the caller's thread.
 * World finds the plug-in and lends out the URID map; an Instance connects its buffers to the
 * ports and must be gone before its World. render() cuts the time into blocks and, for each, sets
 * ports, forges the input sequence, runs the plug-in, sorts its output events and then does the
 * work it scheduled. Atoms queued by post() go in with the next block, and what comes back besides
 * MIDI gathers in notified, where banksSent() looks for banks.
 */
#include "tests/lv2/hosted/lilv_host.h"

#include "lv2/ports.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velk::lv2test {

std::string builtBundleFolder() { return ORVANE_LV2_BUNDLE_FOLDER; }

// Both structures carry this object's address, so it must stay in place while a plug-in or a forge
// can still call them.
UridMap::UridMap() {
    mapData.handle = this;
    mapData.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmapData.handle = this;
    unmapData.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); };
}

// Ids start at 1, as LV2 reserves 0, and id n belongs to uris[n - 1]: the third new URI gets 3 and
// lies at index 2. Both containers must grow together, or unmap() would return the wrong text.
LV2_URID UridMap::map(const char* uri) {
    auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(uris.size() + 1));
    if (added) uris.push_back(uri);
    return it->second;
}

const char* UridMap::unmap(LV2_URID id) const {
    return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
}

// The search path has to be set before lilv_world_load_all() reads it. The plug-in found belongs
// to the world and is not freed separately.
World::World() : world(lilv_world_new()) {
    LilvNode* path = lilv_new_string(world, (builtBundleFolder() + ":/usr/lib/lv2").c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, "urn:brennick:orvane");
    orvane = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    // The destructor does not run for a constructor that throws, so the world is freed here.
    if (!orvane) {
        lilv_world_free(world);
        throw std::runtime_error("no plug-in urn:brennick:orvane below " + builtBundleFolder());
    }
}

World::~World() { lilv_world_free(world); }

Instance::Instance(World& w, double sampleRate, std::uint32_t block) : world(w), maxBlock(block) {
    mapFeature = {LV2_URID__map, w.urids().mapFeature()};
    unmapFeature = {LV2_URID__unmap, w.urids().unmapFeature()};
    schedule.handle = this;
    schedule.schedule_work = [](LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
        auto& jobs = static_cast<Instance*>(h)->jobs;
        // Each job is queued as its 4-byte length followed by its data, so 12 bytes of work take
        // 16. A job that would outgrow the reserved capacity is refused, so the vector never
        // reallocates while the plug-in is inside a run.
        if (jobs.capacity() - jobs.size() < sizeof size + size) return LV2_WORKER_ERR_NO_SPACE;
        const auto* length = reinterpret_cast<const std::uint8_t*>(&size);
        jobs.insert(jobs.end(), length, length + sizeof size);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        jobs.insert(jobs.end(), bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    };
    jobs.reserve(1 << 16);
    workerFeature = {LV2_WORKER__schedule, &schedule};
    features[0] = &mapFeature;
    features[1] = &unmapFeature;
    features[2] = &workerFeature;
    // LV2 expects the feature list to end with a null pointer. Saving and restoring state pass the
    // same list, so these members must outlive instantiation.
    features[3] = nullptr;
    instance = lilv_plugin_instantiate(w.plugin(), sampleRate, features);
    if (!instance) throw std::runtime_error("the plug-in refused to instantiate");
    const std::uint32_t count = lilv_plugin_get_num_ports(w.plugin());
    values.assign(count, 0.f);
    std::vector<float> defaults(count, 0.f);
    lilv_plugin_get_port_ranges_float(w.plugin(), nullptr, nullptr, defaults.data());
    // lilv reports NaN for a port without a default; such ports stay at 0. The control ports are
    // connected to the elements of values below, so it must keep its size from then on.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!std::isnan(defaults[i])) values[i] = defaults[i];
    outL.assign(block, 0.f);
    outR.assign(block, 0.f);
    inAtoms.assign(8192, 0);
    outAtoms.assign(8192, 0);
    lv2_atom_forge_init(&forge, w.urids().mapFeature());

    LilvNode* controlClass = lilv_new_uri(w.get(), LV2_CORE__ControlPort);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* p = lilv_plugin_get_port_by_index(w.plugin(), i);
        if (lilv_port_is_a(w.plugin(), p, controlClass)) lilv_instance_connect_port(instance, i, &values[i]);
    }
    lilv_node_free(controlClass);
    lilv_instance_connect_port(instance, 0, inAtoms.data());
    lilv_instance_connect_port(instance, 1, outAtoms.data());
    lilv_instance_connect_port(instance, 2, outL.data());
    lilv_instance_connect_port(instance, 3, outR.data());
}

Instance::~Instance() {
    deactivate();
    lilv_instance_free(instance);
}

// The flag makes repeated calls harmless, since LV2 allows no second activate() without a
// deactivate() between; the destructor relies on this too.
void Instance::activate() {
    if (!active) lilv_instance_activate(instance);
    active = true;
}

void Instance::deactivate() {
    if (active) lilv_instance_deactivate(instance);
    active = false;
}

std::uint32_t Instance::portIndex(const std::string& symbol) const {
    LilvNode* s = lilv_new_string(world.get(), symbol.c_str());
    const LilvPort* p = lilv_plugin_get_port_by_symbol(world.plugin(), s);
    lilv_node_free(s);
    if (!p) throw std::runtime_error("no port " + symbol);
    return lilv_port_get_index(world.plugin(), p);
}

void Instance::setPort(const std::string& symbol, float value) { values[portIndex(symbol)] = value; }
float Instance::port(const std::string& symbol) const { return values[portIndex(symbol)]; }

// Event frames count from the start of this call and are rewritten relative to their block: with
// blocks of 256, frame 300 falls into the second block as frame 44. The midi and positions lists
// must be sorted by frame, because the merge only moves forward through them. The last block may
// be shorter, such as 232 frames of 1000.
Stereo Instance::render(std::uint32_t frames, const std::vector<TimedMidi>& midi,
                        const std::vector<TimedPosition>& positions, const std::vector<PortAt>& ports) {
    UridMap& u = world.urids();
    const LV2_URID midiEvent = u.map(LV2_MIDI__MidiEvent);
    const LV2_URID position = u.map(LV2_TIME__Position);
    Stereo out;
    out.left.reserve(frames);
    out.right.reserve(frames);
    for (std::uint32_t start = 0; start < frames;) {
        const std::uint32_t n = std::min(maxBlock, frames - start);
        const std::int64_t end = start + n;
        // A control port holds one value for a whole block, so a change due at frame 300 already
        // applies from frame 256 when blocks are 256 long. If several fall into one block, the
        // last in the list wins.
        for (const PortAt& p : ports)
            if (p.frame >= start && p.frame < end) setPort(p.symbol, p.value);
        // Called before the sequence is forged, so atoms posted from here still go out with this
        // block.
        if (beforeBlock) beforeBlock(start);

        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(inAtoms.data()),
                                  inAtoms.size() * sizeof(std::uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        // Positions and messages merged in frame order, a position first at a tie.
        std::size_t m = 0, q = 0;
        auto inBlock = [&](std::int64_t f) { return f >= start && f < end; };
        while (true) {
            while (m < midi.size() && midi[m].frame < start) ++m;
            while (q < positions.size() && positions[q].frame < start) ++q;
            const bool haveM = m < midi.size() && inBlock(midi[m].frame);
            const bool haveQ = q < positions.size() && inBlock(positions[q].frame);
            if (!haveM && !haveQ) break;
            if (haveQ && (!haveM || positions[q].frame <= midi[m].frame)) {
                const TimedPosition& p = positions[q++];
                lv2_atom_forge_frame_time(&forge, p.frame - start);
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_object(&forge, &object, 0, position);
                lv2_atom_forge_key(&forge, u.map(LV2_TIME__bar));
                lv2_atom_forge_long(&forge, static_cast<std::int64_t>(p.bar));
                lv2_atom_forge_key(&forge, u.map(LV2_TIME__barBeat));
                lv2_atom_forge_float(&forge, static_cast<float>(p.barBeat));
                lv2_atom_forge_key(&forge, u.map(LV2_TIME__beatsPerBar));
                lv2_atom_forge_float(&forge, static_cast<float>(p.beatsPerBar));
                lv2_atom_forge_key(&forge, u.map(LV2_TIME__beatUnit));
                lv2_atom_forge_int(&forge, p.beatUnit);
                lv2_atom_forge_key(&forge, u.map(LV2_TIME__beatsPerMinute));
                lv2_atom_forge_float(&forge, static_cast<float>(p.beatsPerMinute));
                lv2_atom_forge_key(&forge, u.map(LV2_TIME__speed));
                lv2_atom_forge_float(&forge, static_cast<float>(p.speed));
                lv2_atom_forge_pop(&forge, &object);
            } else {
                const TimedMidi& e = midi[m++];
                lv2_atom_forge_frame_time(&forge, e.frame - start);
                lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(e.bytes.size()), midiEvent);
                lv2_atom_forge_write(&forge, e.bytes.data(), static_cast<std::uint32_t>(e.bytes.size()));
            }
        }
        for (const auto& atom : posted) {
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_write(&forge, atom.data(), static_cast<std::uint32_t>(atom.size()));
        }
        posted.clear();
        lv2_atom_forge_pop(&forge, &sequence);
        auto* notify = reinterpret_cast<LV2_Atom*>(outAtoms.data());
        notify->type = 0;
        // Tells the plug-in how much room it has, 8192 * 8 - 8 = 65528 bytes. It must be renewed
        // for every block, as the field holds the length of the last output afterwards.
        notify->size = static_cast<std::uint32_t>(outAtoms.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
        runBlock(instance, n);
        const auto* sent = reinterpret_cast<const LV2_Atom_Sequence*>(outAtoms.data());
        LV2_ATOM_SEQUENCE_FOREACH(sent, ev) {
            if (ev->body.type != midiEvent) {
                const auto* atom = reinterpret_cast<const std::uint8_t*>(&ev->body);
                // Kept whole, header and body, but without its time; MIDI instead gets a frame
                // counted from the start of the call.
                notified.emplace_back(atom, atom + sizeof(LV2_Atom) + ev->body.size);
                continue;
            }
            const auto* bytes = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
            out.midiOut.push_back({start + ev->time.frames, {bytes, bytes + ev->body.size}});
        }
        // Work scheduled in this block is done and answered before the next one, so results don't
        // depend on thread timing.
        runWorker();
        out.left.insert(out.left.end(), outL.begin(), outL.begin() + n);
        out.right.insert(out.right.end(), outR.begin(), outR.begin() + n);
        start += n;
    }
    return out;
}

// Copies the atom, so the caller's may go away at once. Its size field leaves out the header,
// which is added here.
void Instance::post(const LV2_Atom* atom) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(atom);
    posted.emplace_back(bytes, bytes + sizeof(LV2_Atom) + atom->size);
}

void Instance::postPattern(int index, const std::uint8_t* bytes, std::uint32_t size) {
    UridMap& u = world.urids();
    // The object's headers, keys and index take 56 bytes, and the 128 spare bytes also cover the
    // padding of the data: 100 bytes need 56 + 104 = 160, and 16 + 12 = 28 words give 224.
    std::vector<std::uint64_t> buffer(16 + size / 8);
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, u.mapFeature());
    lv2_atom_forge_set_buffer(&f, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size() * 8);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&f, &frame, 0, u.map(lv2::kPatternMessageUri));
    lv2_atom_forge_key(&f, u.map(lv2::kPatternIndexKey));
    lv2_atom_forge_int(&f, index);
    lv2_atom_forge_key(&f, u.map(lv2::kPatternDataKey));
    lv2_atom_forge_atom(&f, size, u.map(LV2_ATOM__Chunk));
    lv2_atom_forge_write(&f, bytes, size);
    lv2_atom_forge_pop(&f, &frame);
    post(reinterpret_cast<const LV2_Atom*>(buffer.data()));
}

void Instance::postBankRequest() {
    LV2_Atom_Object request{};
    request.atom.type = world.urids().map(LV2_ATOM__Object);
    request.atom.size = sizeof(LV2_Atom_Object_Body);
    request.body.otype = world.urids().map(lv2::kBankRequestUri);
    post(&request.atom);
}

std::vector<std::vector<std::uint8_t>> Instance::banksSent() const {
    UridMap& u = world.urids();
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const auto& bytes : notified) {
        // The stored bytes carry no alignment promise, so they are copied into 64-bit words before
        // being read as an atom; rounding up turns 20 bytes into 3 words.
        std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
        std::memcpy(aligned.data(), bytes.data(), bytes.size());
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(aligned.data());
        if (object->atom.type != u.map(LV2_ATOM__Object) || object->body.otype != u.map(lv2::kBankMessageUri))
            continue;
        const LV2_Atom* block = nullptr;
        lv2_atom_object_get(object, u.map(lv2::kSequencerStateKey), &block, 0);
        if (!block || block->type != u.map(LV2_ATOM__Chunk)) {
            // A bank message without a proper chunk counts as an empty entry, so a test can tell
            // it from no message at all.
            blocks.emplace_back();
            continue;
        }
        const auto* body = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(block));
        blocks.emplace_back(body, body + block->size);
    }
    return blocks;
}

void Instance::runWorker() {
    const auto* worker =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    if (!worker) {
        jobs.clear();
        return;
    }
    LV2_Handle handle = lilv_instance_get_handle(instance);
    auto respond = [](LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        static_cast<Instance*>(h)->answers.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    };
    // A copy, not a move, so that jobs keeps its reserved capacity; without it schedule_work would
    // refuse everything. Work scheduled from inside a job waits for the next call.
    const std::vector<std::uint8_t> todo = jobs;
    jobs.clear();
    // Steps from one length to the next: jobs of 12 and 3 bytes have theirs at 0 and 16, and the
    // walk ends at 23.
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= todo.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, todo.data() + at, sizeof size);
        at += sizeof size;
        worker->work(handle, respond, this, size, todo.data() + at);
        at += size;
    }
    // Answers are delivered only after all the jobs have run, in the order they were given.
    const auto done = std::move(answers);
    answers.clear();
    for (const auto& answer : done)
        worker->work_response(handle, static_cast<std::uint32_t>(answer.size()), answer.data());
    if (worker->end_run) worker->end_run(handle);
}

namespace {

const void* getPortValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) {
    auto* self = static_cast<Instance*>(user);
    *size = sizeof(float);
    *type = 0;  // filled by the caller below
    return &self->controls()[self->portIndex(symbol)];
}

struct SetContext {
    Instance* instance;
    UridMap* urids;
};

// Both type and size must match before the bytes are read: an Int of 4 bytes holding 5 becomes
// 5.f, while any other pairing throws rather than setting a wrong value.
void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size, std::uint32_t type) {
    auto* c = static_cast<SetContext*>(user);
    UridMap& u = *c->urids;
    float v = 0;
    if (type == u.map(LV2_ATOM__Float) && size == sizeof(float)) v = *static_cast<const float*>(value);
    else if (type == u.map(LV2_ATOM__Double) && size == sizeof(double)) v = static_cast<float>(*static_cast<const double*>(value));
    else if (type == u.map(LV2_ATOM__Int) && size == sizeof(std::int32_t)) v = static_cast<float>(*static_cast<const std::int32_t*>(value));
    else if (type == u.map(LV2_ATOM__Long) && size == sizeof(std::int64_t)) v = static_cast<float>(*static_cast<const std::int64_t*>(value));
    else throw std::runtime_error(std::string("a port value of an unknown type for ") + symbol);
    c->instance->setPort(symbol, v);
}

}  // namespace

// The caller owns the returned state and frees it with lilv_state_free(). The lambda adds the id
// of the float type, which getPortValue() has no map to look up.
LilvState* Instance::saveState() {
    struct Get {
        Instance* self;
        LV2_URID floatType;
    } get{this, world.urids().map(LV2_ATOM__Float)};
    auto fn = [](const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) -> const void* {
        auto* g = static_cast<Get*>(user);
        const void* v = getPortValue(symbol, g->self, size, type);
        *type = g->floatType;
        return v;
    };
    return lilv_state_new_from_instance(world.plugin(), instance, world.urids().mapFeature(), nullptr, nullptr,
                                        nullptr, nullptr, fn, &get, 0, features);
}

// Port values arrive through setPortValue() and land in the connected buffers, where the plug-in
// reads them at its next run.
void Instance::restoreState(const LilvState* state) {
    SetContext c{this, &world.urids()};
    lilv_state_restore(state, instance, setPortValue, &c, 0, features);
}

}  // namespace velk::lv2test
