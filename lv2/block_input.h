#pragma once
// What one LV2 run hands the engine's block loop, and what it gets back, in the
// VST 3 shapes that loop reads and writes: parameter points per id and note
// events, with sample offsets. Sized once
// at construction; filling and reading never allocate. Owned by value, so
// reference counting is accepted and never deletes.

#include <array>
#include <cstddef>

#include "frame/params.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace velk::lv2 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#define VELK_LV2_OWNED_BY_VALUE                                                              \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override { \
        *obj = nullptr;                                                                      \
        return Steinberg::kNoInterface;                                                      \
    }                                                                                        \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                             \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

// The points of one id in one block, in the order they came.
class PointQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    static constexpr Steinberg::int32 kCapacity = 512;
    VELK_LV2_OWNED_BY_VALUE

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override {
        if (index < 0 || index >= count) return Steinberg::kInvalidArgument;
        sampleOffset = points[static_cast<std::size_t>(index)].offset;
        value = points[static_cast<std::size_t>(index)].value;
        return Steinberg::kResultOk;
    }
    // A full queue keeps its last point's place for the newest value: the latest
    // controller position wins over the ones in between.
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override {
        if (count == kCapacity) --count;
        points[static_cast<std::size_t>(count)] = {sampleOffset, value};
        index = count++;
        return Steinberg::kResultOk;
    }

    Steinberg::Vst::ParamID id = 0;
    Steinberg::int32 count = 0;

private:
    struct Point {
        Steinberg::int32 offset;
        double value;
    };
    std::array<Point, kCapacity> points{};
};

// One queue per id of both tables at most, in the order the ids first changed in the block.
class BlockChanges final : public Steinberg::Vst::IParameterChanges {
public:
    VELK_LV2_OWNED_BY_VALUE

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
        return index >= 0 && index < used ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override {
        for (Steinberg::int32 q = 0; q < used; ++q)
            if (queues[static_cast<std::size_t>(q)].id == id) {
                index = q;
                return &queues[static_cast<std::size_t>(q)];
            }
        if (used == kAllParamCount) return nullptr;
        PointQueue& queue = queues[static_cast<std::size_t>(used)];
        queue.id = id;
        queue.count = 0;
        index = used++;
        return &queue;
    }

    void add(int id, Steinberg::int32 offset, double normalized) {
        Steinberg::int32 index = 0;
        if (auto* queue = addParameterData(static_cast<Steinberg::Vst::ParamID>(id), index))
            queue->addPoint(offset, normalized, index);
    }
    void clear() { used = 0; }

private:
    std::array<PointQueue, kAllParamCount> queues{};
    Steinberg::int32 used = 0;
};

class BlockEvents final : public Steinberg::Vst::IEventList {
public:
    static constexpr Steinberg::int32 kCapacity = 2048;
    VELK_LV2_OWNED_BY_VALUE

    Steinberg::int32 PLUGIN_API getEventCount() override { return count; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override {
        if (index < 0 || index >= count) return Steinberg::kInvalidArgument;
        e = events[static_cast<std::size_t>(index)];
        return Steinberg::kResultOk;
    }
    // A full list drops the event; a block of more than 2048 notes is no music.
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override {
        if (count == kCapacity) return Steinberg::kResultFalse;
        events[static_cast<std::size_t>(count++)] = e;
        return Steinberg::kResultOk;
    }
    void clear() { count = 0; }

private:
    std::array<Steinberg::Vst::Event, kCapacity> events{};
    Steinberg::int32 count = 0;
};

#undef VELK_LV2_OWNED_BY_VALUE
#pragma GCC diagnostic pop

}  // namespace velk::lv2
