#pragma once
// A real controller, initialized as a host would, with a component handler that
// records every edit call: the ground the editor's model and painter tests stand on.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "controller/controller.h"
#include "editor/editor_model.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace velk::testing_support {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EditRecorder : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler2 {
public:
    // "begin 56", "perform 56 1", "end 56", "start group", "finish group"
    std::vector<std::string> calls;
    int dirtyCalls = 0;  // setDirty(true), apart from the calls

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override {
        return note("begin " + std::to_string(id));
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override {
        return note("perform " + std::to_string(id) + " " + number(v));
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override {
        return note("end " + std::to_string(id));
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool dirty) override {
        dirtyCalls += dirty ? 1 : 0;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return note("start group"); }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return note("finish group"); }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, Steinberg::Vst::IComponentHandler)
        QUERY_INTERFACE(iid, obj, Steinberg::Vst::IComponentHandler::iid, Steinberg::Vst::IComponentHandler)
        QUERY_INTERFACE(iid, obj, Steinberg::Vst::IComponentHandler2::iid, Steinberg::Vst::IComponentHandler2)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // lives in the fixture
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Shortest text that reads back as the same double: 7/13 prints as 0.538462 is
    // not enough to tell a rounding fault, so tests compare against number(7.0 / 13).
    static std::string number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

private:
    Steinberg::tresult note(std::string what) {
        calls.push_back(std::move(what));
        return Steinberg::kResultOk;
    }
};
#pragma GCC diagnostic pop

class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        controller = new Controller;
        ASSERT_EQ(controller->initialize(nullptr), Steinberg::kResultOk);
        ASSERT_EQ(controller->setComponentHandler(&recorder), Steinberg::kResultOk);
        model = new EditorModel(*controller);
    }
    void TearDown() override {
        delete model;
        controller->terminate();
        controller->release();
    }

    // Sets a value as host automation would: no gesture, nothing recorded.
    void set(int id, double normalized) {
        controller->setParamNormalized(static_cast<Steinberg::Vst::ParamID>(id), normalized);
    }
    void setAll(const std::vector<std::pair<int, double>>& values) {
        for (auto [id, v] : values) set(id, v);
    }
    double value(int id) { return controller->getParamNormalized(static_cast<Steinberg::Vst::ParamID>(id)); }

    EditRecorder recorder;
    Controller* controller = nullptr;
    EditorModel* model = nullptr;
};

}  // namespace velk::testing_support
