/*
 * Plays the host's part in controller tests. The overridden edit, restart and group methods pass a
 * short name, plus an id and value where they have them, to one private function that appends an
 * entry and reports success. Tests then compare the public list with the sequence they expect, or
 * clear it to watch a later action alone.
 */
#pragma once
// A component handler that records every call the controller makes on its host.

#include <string>
#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace velk {

using namespace Steinberg;
using namespace Steinberg::Vst;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Records every call the controller makes on its host, in order.
class RecordingHandler : public IComponentHandler, public IComponentHandler2 {
public:
    struct Call {
        std::string what;
        ParamID id = 0;
        double value = 0.0;
        // Values compare exactly, without a tolerance. Calls without an id or value keep the zero
        // defaults, so an expected entry can be written with its name alone.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;

    tresult PLUGIN_API beginEdit(ParamID id) override { return record("begin", id); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { return record("perform", id, v); }
    tresult PLUGIN_API endEdit(ParamID id) override { return record("end", id); }
    tresult PLUGIN_API restartComponent(int32) override { return record("restart"); }
    tresult PLUGIN_API setDirty(TBool state) override { return record(state ? "dirty" : "clean"); }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return record("open editor"); }
    tresult PLUGIN_API startGroupEdit() override { return record("start group"); }
    tresult PLUGIN_API finishGroupEdit() override { return record("finish group"); }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        // FUnknown is a base of both interfaces, so the cast has to name one of them;
        // IComponentHandler is the one used.
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
        QUERY_INTERFACE(iid, obj, IComponentHandler2::iid, IComponentHandler2)
        *obj = nullptr;
        return kNoInterface;
    }
    // The constant count means that release does not delete the object, whose lifetime belongs to
    // the test.
    uint32 PLUGIN_API addRef() override { return 1; }  // lives on the test's stack
    uint32 PLUGIN_API release() override { return 1; }

private:
    tresult record(const char* what, ParamID id = 0, double value = 0.0) {
        calls.push_back({what, id, value});
        return kResultOk;
    }
};
#pragma GCC diagnostic pop

}  // namespace velk
