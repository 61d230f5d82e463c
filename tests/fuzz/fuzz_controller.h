#pragma once
// The controller the controller-facing fuzz targets drive.

#include "controller/controller.h"
#include "tests/fuzz/fuzz_support.h"

namespace velk::fuzz {

// One initialized controller for the whole run, as a host keeps one per instance.
inline velk::Controller& controller() {
    static velk::Controller* c = [] {
        auto* made = new velk::Controller();
        check(made->initialize(nullptr) == Steinberg::kResultOk);
        return made;
    }();
    return *c;
}

}  // namespace velk::fuzz
