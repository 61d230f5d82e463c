// Fuzzes the controller's two stream entries with any bytes: setState (its own
// state: magic, version, length, a user preset as payload) and setComponentState
// (the processor's state). As with the preset decoder, each input is also tried
// with its announced length and the payload's CRC-32 made consistent, so the
// checks behind them are reached.
//
// Checked beyond "no crash, no undefined behaviour": an accepted controller state
// is written back by getState, and what getState writes is accepted again and
// written the same way.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "public.sdk/source/common/memorystream.h"
#include "tests/fuzz/fuzz_controller.h"

namespace {

using namespace Steinberg;

using velk::fuzz::check;
using velk::fuzz::controller;

std::vector<std::uint8_t> savedState() {
    MemoryStream out;
    check(controller().getState(&out) == kResultOk);
    const auto* p = reinterpret_cast<const std::uint8_t*>(out.getData());
    return {p, p + out.getSize()};
}

void feed(std::vector<std::uint8_t> bytes) {
    MemoryStream in(bytes.empty() ? nullptr : bytes.data(), static_cast<TSize>(bytes.size()));
    if (controller().setState(&in) == kResultOk) {
        const std::vector<std::uint8_t> first = savedState();
        std::vector<std::uint8_t> copy = first;
        MemoryStream again(copy.data(), static_cast<TSize>(copy.size()));
        check(controller().setState(&again) == kResultOk);
        check(savedState() == first);
    }
    MemoryStream component(bytes.empty() ? nullptr : bytes.data(), static_cast<TSize>(bytes.size()));
    (void)controller().setComponentState(&component);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    feed(bytes);
    if (size >= 12 + 4 && size <= 12 + 65536) {
        const auto payload = static_cast<std::uint32_t>(size - 12);
        for (int i = 0; i < 4; ++i) bytes[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payload >> (8 * i));
        const uLong crc = crc32(0L, bytes.data() + 12, static_cast<uInt>(payload - 4));
        for (int i = 0; i < 4; ++i) bytes[size - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        feed(bytes);
    }
    return 0;
}
