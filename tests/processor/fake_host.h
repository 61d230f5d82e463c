/*
 * Feeds scripted automation points and note events to a block processor through the interfaces it
 * would get from a host. A test fills the lists first, then passes the object's address into the
 * block; the reader goes by count and index and gets the entries in the order they were added, not
 * sorted by offset. A chosen index can be made to return kResultFalse, and a queue can run a
 * callback in the middle of a read. The interface calls that would add data refuse, so a block
 * cannot write into its own input.
 */
#pragma once
// Host-side stand-ins for the block's parameter changes and events: plain
// vectors behind the VST 3 interfaces, with a way to make one read fail.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

// The SDK's interfaces have no virtual destructors; these fakes are never
// deleted through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace velk::testing {

// The fakes live on the test's stack: reference counting is a no-op.
#define VELK_FAKE_FUNKNOWN                                                               \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override { \
        *obj = nullptr;                                                                  \
        return Steinberg::kNoInterface;                                                  \
    }                                                                                    \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                         \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

// Points are (sample offset, value) pairs handed out exactly as given. Offsets may be negative,
// unordered or past the block, and values may be NaN.
class FakeQueue : public Steinberg::Vst::IParamValueQueue {
public:
    FakeQueue(Steinberg::Vst::ParamID id, std::vector<std::pair<int, double>> points,
              int failingPoint = -1)
        : id_(id), points_(std::move(points)), failingPoint_(failingPoint) {}

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override {
        return static_cast<Steinberg::int32>(points_.size());
    }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                           Steinberg::Vst::ParamValue& value) override {
        // The hook runs before the index checks, so it fires even for a point that then fails to
        // read. The exchange empties the member before the call, so a second read of the same
        // point does not run it again.
        if (index == hookedPoint && hook) std::exchange(hook, nullptr)();
        // A failed read leaves offset and value untouched. The default failingPoint_ of -1 matches
        // no point, since negative indices are refused anyway.
        if (index < 0 || index >= getPointCount() || index == failingPoint_)
            return Steinberg::kResultFalse;
        offset = points_[static_cast<std::size_t>(index)].first;
        value = points_[static_cast<std::size_t>(index)].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue,
                                           Steinberg::int32&) override {
        return Steinberg::kResultFalse;
    }
    VELK_FAKE_FUNKNOWN

    // Runs `f` once, when the processor first asks for point `index`: what another
    // thread does while the block is between two points.
    void beforeReading(int index, std::function<void()> f) {
        // There is one slot for each queue: a second call replaces a hook that has not run yet.
        hookedPoint = index;
        hook = std::move(f);
    }

private:
    int hookedPoint = -1;
    std::function<void()> hook;
    Steinberg::Vst::ParamID id_;
    std::vector<std::pair<int, double>> points_;
    int failingPoint_;
};

class FakeChanges : public Steinberg::Vst::IParameterChanges {
public:
    // Queues are kept by address: reserve() keeps them put for a test's handful of ids.
    FakeChanges() { queues_.reserve(256); }
    // The reference holds while there are at most 256 queues; one more may move them all and leave
    // it dangling. An id already present gets another queue of its own rather than being merged.
    FakeQueue& add(Steinberg::Vst::ParamID id, std::vector<std::pair<int, double>> points,
                   int failingPoint = -1) {
        return queues_.emplace_back(id, std::move(points), failingPoint);
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override {
        return static_cast<Steinberg::int32>(queues_.size());
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        if (index < 0 || index >= getParameterCount()) return nullptr;
        return &queues_[static_cast<std::size_t>(index)];
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&,
                                                                  Steinberg::int32&) override {
        return nullptr;
    }
    VELK_FAKE_FUNKNOWN

private:
    std::vector<FakeQueue> queues_;
};

class FakeEvents : public Steinberg::Vst::IEventList {
public:
    void noteOn(int offset, int pitch, int noteId = -1, float velocity = 0.8f, int bus = 0) {
        // Value initialisation clears the fields that are not set below.
        Steinberg::Vst::Event e{};
        e.busIndex = bus;
        e.sampleOffset = offset;
        e.type = Steinberg::Vst::Event::kNoteOnEvent;
        e.noteOn.pitch = static_cast<Steinberg::int16>(pitch);
        e.noteOn.noteId = noteId;
        e.noteOn.velocity = velocity;
        events_.push_back(e);
    }
    // The bus stays 0, so a note-off for another bus has to go through add().
    void noteOff(int offset, int pitch, int noteId = -1) {
        Steinberg::Vst::Event e{};
        e.sampleOffset = offset;
        e.type = Steinberg::Vst::Event::kNoteOffEvent;
        e.noteOff.pitch = static_cast<Steinberg::int16>(pitch);
        e.noteOff.noteId = noteId;
        events_.push_back(e);
    }
    void add(const Steinberg::Vst::Event& e) { events_.push_back(e); }
    // The failing event still counts in getEventCount(), so a reader meets the failure only on
    // asking for that index.
    void failAt(int index) { failing_ = index; }

    Steinberg::int32 PLUGIN_API getEventCount() override {
        return static_cast<Steinberg::int32>(events_.size());
    }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index,
                                           Steinberg::Vst::Event& e) override {
        if (index < 0 || index >= getEventCount() || index == failing_)
            return Steinberg::kResultFalse;
        e = events_[static_cast<std::size_t>(index)];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override {
        return Steinberg::kResultFalse;
    }
    VELK_FAKE_FUNKNOWN

private:
    std::vector<Steinberg::Vst::Event> events_;
    int failing_ = -1;
};

#undef VELK_FAKE_FUNKNOWN

}  // namespace velk::testing

#pragma GCC diagnostic pop
