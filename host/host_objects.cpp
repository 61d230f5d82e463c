/*
 * Plays the host's part toward a VST 3 plug-in. The component handler and the context menu log
 * what the plug-in asks for, so a test can inspect it afterwards, while the parameter queues and
 * event lists carry data into and out of a process call. Each list is a vector sized at
 * construction plus a count: filling writes a slot and raises the count, and clearing resets only
 * the count. The handler and lists are owned by value and ignore reference counting; the context
 * menu is truly counted, since host and plug-in may let go of it in either order.
 */
#include "host/host_objects.h"

#include <cstring>

namespace velk::testhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID queried, void** obj) {
    // Three base interfaces each contain an FUnknown, so a query for FUnknown has to name one of
    // them; using the same one each time keeps the object's identity stable.
    QUERY_INTERFACE(queried, obj, FUnknown::iid, IComponentHandler)
    QUERY_INTERFACE(queried, obj, IComponentHandler::iid, IComponentHandler)
    QUERY_INTERFACE(queried, obj, IComponentHandler2::iid, IComponentHandler2)
    if (offersContextMenu)
        QUERY_INTERFACE(queried, obj, IComponentHandler3::iid, IComponentHandler3)
    *obj = nullptr;
    return kNoInterface;
}

// Answers null when menus are switched off or no view is given. A null paramID still yields a
// menu, with hasParam false to tell it from a menu for parameter 0.
IContextMenu* PLUGIN_API ComponentHandler::createContextMenu(IPlugView* plugView, const ParamID* paramID) {
    if (!offersContextMenu || !plugView)
        return nullptr;
    // The menu is born with one reference, which owned takes over without adding another. The copy
    // in `menus` and the addRef below raise the count to three, and it falls to two when this
    // local goes.
    IPtr<ContextMenu> menu = owned(new ContextMenu(paramID ? *paramID : 0, paramID != nullptr));
    menu->popupAnswer = menuPopupAnswer;
    menu->duringPopup = menuDuringPopup;
    menus.push_back(menu);
    menu->addRef();  // the plug-in's reference
    return menu.get();
}

// The host's items get tags 0 and 1 from their position. Their target stays null, which is how
// choose and removeItem tell them from the plug-in's items, even where tags coincide.
ContextMenu::ContextMenu(ParamID id, bool withParam) : paramId(id), hasParam(withParam) {
    for (const char* name : {"Automation", "MIDI learn"}) {
        Entry e;
        e.name = name;
        e.wide.assign(name, name + std::char_traits<char>::length(name));
        e.tag = static_cast<int32>(entries.size());
        entries.push_back(std::move(e));
    }
}

tresult PLUGIN_API ContextMenu::queryInterface(const TUID queried, void** obj) {
    QUERY_INTERFACE(queried, obj, FUnknown::iid, IContextMenu)
    QUERY_INTERFACE(queried, obj, IContextMenu::iid, IContextMenu)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API ContextMenu::release() {
    // The result of the atomic decrement is kept in a local, because `refs` is gone once the
    // object has deleted itself.
    const uint32 left = --refs;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API ContextMenu::getItem(int32 index, Item& item, IContextMenuTarget** target) {
    if (index < 0 || index >= getItemCount())
        return kResultFalse;
    const Entry& e = entries[static_cast<std::size_t>(index)];
    item = {};
    std::size_t n = 0;
    // At most 127 characters are copied, which leaves the last of the 128 slots for the terminator
    // written below.
    for (; n < e.wide.size() && n < 127; ++n) item.name[n] = static_cast<TChar>(e.wide[n]);
    item.name[n] = 0;
    item.tag = e.tag;
    item.flags = e.flags;
    // The target is optional for the caller. One handed out carries its own reference, which the
    // caller must release; a host item yields null.
    if (target) {
        *target = e.target.get();
        if (*target)
            (*target)->addRef();
    }
    return kResultOk;
}

tresult PLUGIN_API ContextMenu::addItem(const Item& item, IContextMenuTarget* target) {
    Entry e;
    // A name filling all 128 slots without a terminator ends the loop as well. Each UTF-16 unit
    // from 0x80 up becomes one '?' in `name`, while `wide` keeps the exact text that choose
    // compares.
    for (std::size_t n = 0; n < 128 && item.name[n] != 0; ++n) {
        e.wide.push_back(static_cast<char16_t>(item.name[n]));
        e.name.push_back(item.name[n] < 0x80 ? static_cast<char>(item.name[n]) : '?');
    }
    e.tag = item.tag;
    e.flags = item.flags;
    e.target = target;  // referenced until the menu goes
    entries.push_back(std::move(e));
    return kResultOk;
}

tresult PLUGIN_API ContextMenu::removeItem(const Item& item, IContextMenuTarget* target) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Tag and target must both match; name and flags are ignored. Only the first match goes,
        // so an item added twice has to be removed twice.
        if (it->tag == item.tag && it->target.get() == target) {
            entries.erase(it);
            return kResultOk;
        }
    }
    return kResultFalse;
}

tresult PLUGIN_API ContextMenu::popup(UCoord x, UCoord y) {
    ++popups;
    popupX = x;
    popupY = y;
    // The plug-in may let go of this menu meanwhile; it answers all the same.
    const IPtr<ContextMenu> self(this);
    if (duringPopup)
        duringPopup(*this);
    // Read after the callback, so duringPopup can still change the answer. This member access is
    // also why `self` must hold the menu until here.
    return popupAnswer;
}

bool ContextMenu::choose(const std::u16string& wide) {
    for (const Entry& e : entries) {
        // Host items are skipped even when the name matches, so a plug-in item called "MIDI learn"
        // is found behind the host's own.
        if (e.wide != wide || !e.target)
            continue;
        // A disabled match ends the search; a later enabled item of the same name is not tried.
        if (e.flags & IContextMenuItem::kIsDisabled)
            return false;
        return e.target->executeMenuItem(e.tag) == kResultTrue;
    }
    return false;
}

// The edit calls are logged without checking that begin, perform and end pair up, so a test can
// judge the order from `calls` itself.
tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
    calls.push_back({HandlerCall::Kind::beginEdit, id});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    calls.push_back({HandlerCall::Kind::performEdit, id, valueNormalized});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
    calls.push_back({HandlerCall::Kind::endEdit, id});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
    // Flags are set by name, because in HandlerCall they come after id and value, which this call
    // does not use.
    HandlerCall call{HandlerCall::Kind::restartComponent};
    call.flags = flags;
    calls.push_back(call);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::setDirty(TBool state) {
    HandlerCall call{HandlerCall::Kind::setDirty};
    call.state = state != 0;
    calls.push_back(call);
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::requestOpenEditor(FIDString /*name*/) {
    calls.push_back({HandlerCall::Kind::requestOpenEditor});
    // The request is logged but declined, since no editor is opened here.
    return kResultFalse;
}

tresult PLUGIN_API ComponentHandler::startGroupEdit() {
    calls.push_back({HandlerCall::Kind::startGroupEdit});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::finishGroupEdit() {
    calls.push_back({HandlerCall::Kind::finishGroupEdit});
    return kResultOk;
}

// All points exist from the start, and `count` marks how many are in use.
ParamValueQueue::ParamValueQueue(int32 capacity) : points(static_cast<std::size_t>(capacity)) {}

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID queried, void** obj) {
    QUERY_INTERFACE(queried, obj, FUnknown::iid, IParamValueQueue)
    QUERY_INTERFACE(queried, obj, IParamValueQueue::iid, IParamValueQueue)
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count)
        return kResultFalse;
    sampleOffset = points[static_cast<std::size_t>(index)].offset;
    value = points[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // A full queue refuses the point and leaves `index` alone. With a capacity of 1024, the last
    // accepted point gets index 1023.
    if (count >= static_cast<int32>(points.size()))
        return kResultFalse;
    points[static_cast<std::size_t>(count)] = {sampleOffset, value};
    index = count++;
    return kResultOk;
}

// Every queue is a copy with its own points, so the defaults allocate 128 * 1024 = 131072 points
// up front.
ParameterChanges::ParameterChanges(int32 queueCapacity, int32 pointCapacity)
    : queues(static_cast<std::size_t>(queueCapacity), ParamValueQueue(pointCapacity)) {}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID queried, void** obj) {
    QUERY_INTERFACE(queried, obj, FUnknown::iid, IParameterChanges)
    QUERY_INTERFACE(queried, obj, IParameterChanges::iid, IParameterChanges)
    *obj = nullptr;
    return kNoInterface;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= count)
        return nullptr;
    return &queues[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < count; ++i) {
        // The first queue of the id wins, which matters once addSeparateQueue has made a second
        // one for it.
        if (queues[static_cast<std::size_t>(i)].getParameterId() == id) {
            index = i;
            return &queues[static_cast<std::size_t>(i)];
        }
    }
    IParamValueQueue* queue = addSeparateQueue(id);
    if (queue)
        index = count - 1;
    return queue;
}

IParamValueQueue* ParameterChanges::addSeparateQueue(ParamID id) {
    if (count >= static_cast<int32>(queues.size()))
        return nullptr;
    // The vector never grows, so returned queue pointers stay valid, but after a clear the same
    // queue is handed out again for another id.
    ParamValueQueue& queue = queues[static_cast<std::size_t>(count++)];
    // Clearing the list leaves each queue's points in place, so a reused queue must be emptied
    // here or it would replay an earlier block's values.
    queue.reset(id);
    return &queue;
}

bool ParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    // `index` first receives the queue's position, then the point's; neither is passed on. False
    // means that either the queues or the points ran out.
    return queue && queue->addPoint(sampleOffset, value, index) == kResultOk;
}

EventList::EventList(int32 capacity) : events(static_cast<std::size_t>(capacity)) {}

tresult PLUGIN_API EventList::queryInterface(const TUID queried, void** obj) {
    QUERY_INTERFACE(queried, obj, FUnknown::iid, IEventList)
    QUERY_INTERFACE(queried, obj, IEventList::iid, IEventList)
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= count)
        return kResultFalse;
    e = events[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) { return add(e) ? kResultOk : kResultFalse; }

bool EventList::add(const Event& e) {
    if (count >= static_cast<int32>(events.size()))
        return false;
    // This is a shallow copy: memory that a data or text event points to must live until the event
    // has been read.
    events[static_cast<std::size_t>(count++)] = e;
    return true;
}

Event noteOn(int32 sampleOffset, int16 pitch, float velocity, int16 channel) {
    // Value initialization zeroes the fields not set below, such as the musical position, the
    // flags and the tuning.
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = Event::kNoteOnEvent;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    // -1 is the SDK's mark for a note without an id, so the plug-in has to match note-offs by
    // channel and pitch.
    e.noteOn.noteId = -1;
    return e;
}

Event noteOff(int32 sampleOffset, int16 pitch, float velocity, int16 channel) {
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = Event::kNoteOffEvent;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = -1;
    return e;
}

}  // namespace velk::testhost
