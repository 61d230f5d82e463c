#pragma once
// A small LV2 host on lilv for the tests: it finds the built bundle as a Linux host
// does (LV2_PATH), instantiates the plug-in, feeds its control port MIDI and
// time:Position in blocks, and saves and restores state and presets through lilv.
// Not thread-safe: one thread drives one host.

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::lv2test {

// The folder that holds the built Orvane.lv2, for LV2_PATH.
std::string builtBundleFolder();

// URIs to URIDs, for the plug-in and for lilv.
class UridMap {
public:
    UridMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id) const;
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
};

// The lilv world with LV2_PATH set to the built bundle and the system's LV2 vocabularies.
class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    LilvWorld* get() const { return world; }
    const LilvPlugin* plugin() const { return orvane; }
    UridMap& urids() { return map; }

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* orvane = nullptr;
    UridMap map;
};

// A MIDI message at a frame of the whole render.
struct TimedMidi {
    std::int64_t frame;
    std::vector<std::uint8_t> bytes;
};

// The transport a time:Position at a frame of the render reports.
struct TimedPosition {
    std::int64_t frame;
    double bar = 0, barBeat = 0, beatsPerBar = 4, beatsPerMinute = 120, speed = 1;
    int beatUnit = 4;
};

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<TimedMidi> midiOut;  // what the notify port carried, at frames of the render
};

class Instance {
public:
    Instance(World& world, double sampleRate, std::uint32_t maxBlock);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Every control port at its lv2:default, as a host starts.
    void activate();
    void deactivate();

    // Control port values by symbol, as a host's generic UI sets them.
    void setPort(const std::string& symbol, float value);
    float port(const std::string& symbol) const;
    std::uint32_t portIndex(const std::string& symbol) const;

    // Renders in blocks of at most maxBlock, each message and position in the block
    // that holds its frame; a port change given for frame f is set before the run of
    // the block that starts there.
    struct PortAt {
        std::int64_t frame;
        std::string symbol;
        float value;
    };
    Stereo render(std::uint32_t frames, const std::vector<TimedMidi>& midi = {},
                  const std::vector<TimedPosition>& positions = {}, const std::vector<PortAt>& ports = {});

    // An atom (header and body) for the control port, at frame 0 of the next block,
    // as a UI's write_function with atom:eventTransfer hands it over.
    void post(const LV2_Atom* atom);
    // The atoms other than MIDI the notify port carried, each header and body.
    std::vector<std::vector<std::uint8_t>> notified;
    // The UI's messages, forged as it forges them: a pattern's bytes for a bank
    // index (any bytes, so that damage can be sent), and the request for the bank.
    void postPattern(int index, const std::uint8_t* bytes, std::uint32_t size);
    void postBankRequest();
    // The sequencer blocks of the bank messages in `notified`, in order.
    std::vector<std::vector<std::uint8_t>> banksSent() const;
    // Called before each block of a render with its first frame.
    std::function<void(std::int64_t)> beforeBlock;

    LilvState* saveState();
    void restoreState(const LilvState* state);

    // Runs the plug-in for one block; a test may wrap it (the real-time gate does).
    std::function<void(LilvInstance*, std::uint32_t)> runBlock = lilv_instance_run;

    LilvInstance* get() const { return instance; }
    std::vector<float>& controls() { return values; }

private:
    World& world;
    LilvInstance* instance = nullptr;
    std::uint32_t maxBlock;
    bool active = false;
    std::vector<float> values;  // one per port; the control ports' values
    std::vector<float> outL, outR;
    std::vector<std::uint64_t> inAtoms, outAtoms;  // 8-byte aligned
    LV2_Atom_Forge forge{};
    LV2_Feature mapFeature{}, unmapFeature{}, workerFeature{};
    const LV2_Feature* features[4]{};
    // The worker, run as lilv hosts may: each job after the run that scheduled it,
    // its answers before the next run.
    // Jobs wait as their size and bytes in room reserved once, so that scheduling
    // from run allocates nothing, as a host's ring buffer would.
    LV2_Worker_Schedule schedule{};
    std::vector<std::uint8_t> jobs;
    std::vector<std::vector<std::uint8_t>> answers, posted;
    void runWorker();
};

}  // namespace velk::lv2test
