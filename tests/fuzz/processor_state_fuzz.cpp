// Fuzzes the processor state reader (the host project's processor state, read by
// both the processor and the controller) over an SDK memory stream. A refusal
// leaves the values untouched; an accepted state holds 85 finite values in 0..1
// with the performance controls back at their defaults, and reads back the same
// once written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frame/params.h"
#include "frame/processor_state.h"
#include "public.sdk/source/common/memorystream.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
using velk::fuzz::check;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy sized exactly to the input, so a read past its end is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    Steinberg::MemoryStream stream(bytes.empty() ? nullptr : bytes.data(),
                                   static_cast<Steinberg::TSize>(bytes.size()));
    velk::Sound values;
    values.fill(-7.0);
    if (!velk::readProcessorState(&stream, values)) {
        for (double v : values) check(v == -7.0);
        return 0;
    }
    for (double v : values) check(v >= 0.0 && v <= 1.0);
    for (int id : {velk::kPitchBend, velk::kModWheel, velk::kSustainPedal, velk::kAllNotesOff})
        check(values[static_cast<std::size_t>(id)] == velk::defaultNormalized(id));

    // What was accepted is written back and read again unchanged.
    Steinberg::MemoryStream written;
    check(velk::writeProcessorState(&written, values) == Steinberg::kResultOk);
    written.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    velk::Sound again{};
    check(velk::readProcessorState(&written, again) && again == values);
    return 0;
}
