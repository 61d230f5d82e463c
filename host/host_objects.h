#pragma once
// The host-side objects a plug-in talks to while it runs: the component handler
// that records every edit, and fixed-capacity parameter changes and event lists
// that never allocate once constructed (safe to fill and read around process).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace velk::testhost {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Objects owned by the host by value: reference counting is accepted but never deletes.
#define VELK_TESTHOST_STATIC_REFCOUNT                                   \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }      \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

// One call the plug-in made on its component handler.
struct HandlerCall {
    enum class Kind { beginEdit, performEdit, endEdit, restartComponent, setDirty, requestOpenEditor,
                      startGroupEdit, finishGroupEdit };
    Kind kind;
    Steinberg::Vst::ParamID id = 0;         // beginEdit, performEdit, endEdit
    Steinberg::Vst::ParamValue value = 0;   // performEdit
    Steinberg::int32 flags = 0;             // restartComponent
    bool state = false;                     // setDirty

    bool operator==(const HandlerCall&) const = default;
};

// A host's context menu, as IComponentHandler3 hands it out: it starts with the
// host's own items ("Automation", "MIDI learn") and records what the plug-in adds
// and where it pops it up. The test chooses an item afterwards, as a host whose
// menu answers later would.
class ContextMenu final : public Steinberg::Vst::IContextMenu {
public:
    struct Entry {
        std::string name;  // narrowed to bytes: the titles are ASCII but for "…"
        std::u16string wide;
        Steinberg::int32 tag = 0;
        Steinberg::int32 flags = 0;
        Steinberg::IPtr<Steinberg::Vst::IContextMenuTarget> target;  // null for the host's items
    };
    static constexpr int kHostItems = 2;

    ContextMenu(Steinberg::Vst::ParamID paramId, bool hasParam);
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::int32 PLUGIN_API getItemCount() override { return static_cast<Steinberg::int32>(entries.size()); }
    Steinberg::tresult PLUGIN_API getItem(Steinberg::int32 index, Item& item,
                                          Steinberg::Vst::IContextMenuTarget** target) override;
    Steinberg::tresult PLUGIN_API addItem(const Item& item, Steinberg::Vst::IContextMenuTarget* target) override;
    Steinberg::tresult PLUGIN_API removeItem(const Item& item, Steinberg::Vst::IContextMenuTarget* target) override;
    Steinberg::tresult PLUGIN_API popup(Steinberg::UCoord x, Steinberg::UCoord y) override;

    // Chooses the plug-in's item whose name is `wide` (the first if several); false
    // when none or it is disabled.
    bool choose(const std::u16string& wide);

    Steinberg::Vst::ParamID paramId;
    bool hasParam;
    std::vector<Entry> entries;
    int popups = 0;
    Steinberg::UCoord popupX = -1, popupY = -1;
    // What popup answers: a host may make the menu and still fail to show it.
    Steinberg::tresult popupAnswer = Steinberg::kResultOk;
    // Run inside popup, as a host whose menu runs a loop of its own until it closes
    // (the test may close the editor there, or choose an item).
    std::function<void(ContextMenu&)> duringPopup;

private:
    std::atomic<Steinberg::uint32> refs{1};
};

class ComponentHandler final : public Steinberg::Vst::IComponentHandler,
                         public Steinberg::Vst::IComponentHandler2,
                         public Steinberg::Vst::IComponentHandler3 {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    VELK_TESTHOST_STATIC_REFCOUNT

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API startGroupEdit() override;
    Steinberg::tresult PLUGIN_API finishGroupEdit() override;

    // Answered only while offersContextMenu is set (off by default, as for a host
    // without context menus); each menu made is kept in `menus`.
    Steinberg::Vst::IContextMenu* PLUGIN_API createContextMenu(Steinberg::IPlugView* plugView,
                                                              const Steinberg::Vst::ParamID* paramID) override;
    bool offersContextMenu = false;
    // What each menu's popup answers, and what it runs before it answers.
    Steinberg::tresult menuPopupAnswer = Steinberg::kResultOk;
    std::function<void(ContextMenu&)> menuDuringPopup;
    std::vector<Steinberg::IPtr<ContextMenu>> menus;

    std::vector<HandlerCall> calls;  // in the order they arrived
    void clear() { calls.clear(); }
};

class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    explicit ParamValueQueue(Steinberg::int32 capacity = 1024);
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    VELK_TESTHOST_STATIC_REFCOUNT

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    // Appends in call order (a host sorts by offset; tests may deliberately not).
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    void reset(Steinberg::Vst::ParamID newId) { id = newId; count = 0; }

private:
    struct Point {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Steinberg::Vst::ParamID id = 0;
    Steinberg::int32 count = 0;
    std::vector<Point> points;  // sized once
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    explicit ParameterChanges(Steinberg::int32 queueCapacity = 128, Steinberg::int32 pointCapacity = 1024);
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    VELK_TESTHOST_STATIC_REFCOUNT

    Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    // The queue of an id already present, else a new one; null when full.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    // Always a new queue, even for an id already present (to test hosts that do so).
    Steinberg::Vst::IParamValueQueue* addSeparateQueue(Steinberg::Vst::ParamID id);
    bool addPoint(Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);
    void clear() { count = 0; }

private:
    Steinberg::int32 count = 0;
    std::vector<ParamValueQueue> queues;  // sized once
};

class EventList final : public Steinberg::Vst::IEventList {
public:
    explicit EventList(Steinberg::int32 capacity = 2048);
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    VELK_TESTHOST_STATIC_REFCOUNT

    Steinberg::int32 PLUGIN_API getEventCount() override { return count; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    bool add(const Steinberg::Vst::Event& e);
    void clear() { count = 0; }

private:
    Steinberg::int32 count = 0;
    std::vector<Steinberg::Vst::Event> events;  // sized once
};

#undef VELK_TESTHOST_STATIC_REFCOUNT
#pragma GCC diagnostic pop

// Note events on bus 0, channel 0 unless given; velocity 0..1.
Steinberg::Vst::Event noteOn(Steinberg::int32 sampleOffset, Steinberg::int16 pitch, float velocity = 0.8f,
                             Steinberg::int16 channel = 0);
Steinberg::Vst::Event noteOff(Steinberg::int32 sampleOffset, Steinberg::int16 pitch, float velocity = 0.0f,
                              Steinberg::int16 channel = 0);

}  // namespace velk::testhost
