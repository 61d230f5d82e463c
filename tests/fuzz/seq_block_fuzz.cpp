// Fuzzes the reader of the sequencer's block in the processor state (read by the
// processor and the controller from a host project). Anything but a whole,
// valid block leaves the state untouched; an accepted block holds valid patterns
// and settings in 0..1, and reads back the same once written.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern/pattern_codec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
using velk::fuzz::check;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy sized exactly to the input, so a read past its end is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    velk::SeqState state;
    state.settings.fill(-7.0);
    const velk::SeqState before = state;
    const velk::SeqBlockRead read = velk::decodeSeqBlock(bytes.data(), bytes.size(), state);
    if (read != velk::SeqBlockRead::ok) {
        check(state.settings == before.settings && state.bank == before.bank);
        return 0;
    }
    for (double v : state.settings) check(v >= 0.0 && v <= 1.0);
    for (const velk::Pattern& p : state.bank) check(velk::validPattern(p));

    const std::vector<std::uint8_t> written = velk::encodeSeqBlock(state);
    velk::SeqState again;
    check(velk::decodeSeqBlock(written.data(), written.size(), again) == velk::SeqBlockRead::ok);
    check(again.settings == state.settings && again.bank == state.bank);
    return 0;
}
