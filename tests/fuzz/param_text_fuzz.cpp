// Fuzzes the controller's text entry: the first byte picks the parameter id (ids
// of neither parameter table included), the rest is UTF-16LE text as a host passes it, cut to the
// 127 characters of a VST 3 string and terminated.
//
// Checked beyond "no crash, no undefined behaviour": a refusal leaves the value
// alone; an accepted text gives a normalized value in 0..1, whose own display
// text is accepted again, and the round of display and entry comes to rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_controller.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using velk::fuzz::check;
using velk::fuzz::controller;

bool sameText(const String128 a, const String128 b) {
    for (int i = 0; i < 128; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ParamID id = data[0];
    String128 text{};
    std::size_t n = 0;
    for (std::size_t i = 1; i + 1 < size && n < 127; i += 2)
        text[n++] = static_cast<TChar>(data[i] | data[i + 1] << 8);
    text[n] = 0;

    ParamValue value = -3.0;
    const tresult r = controller().getParamValueByString(id, text, value);
    if (r != kResultOk) {
        check(value == -3.0);
        return 0;
    }
    check(id < static_cast<ParamID>(velk::kAllParamCount) && value >= 0.0 && value <= 1.0);  // both tables

    // The display text of an accepted value is accepted again, and one more round
    // settles: text and value no longer move. (One round may still move: 0.5 Hz of a
    // reverb cut shows "0 Hz", which reads back as 0, shown "OFF".)
    String128 shown{};
    check(controller().getParamStringByValue(id, value, shown) == kResultOk);
    ParamValue reparsed = -3.0;
    check(controller().getParamValueByString(id, shown, reparsed) == kResultOk);
    String128 settled{};
    check(controller().getParamStringByValue(id, reparsed, settled) == kResultOk);
    ParamValue again = -3.0;
    check(controller().getParamValueByString(id, settled, again) == kResultOk);
    String128 settledAgain{};
    check(controller().getParamStringByValue(id, again, settledAgain) == kResultOk);
    check(sameText(settled, settledAgain) && again == reparsed);
    return 0;
}
