#pragma once
// The processor state stream: magic "ORVN", version 1, count, then `count` doubles
// (normalized values in id order), little-endian. Shared by the processor and the
// controller, so both read a project the same way.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/params.h"
#include "pluginterfaces/base/ibstream.h"

namespace velk {

inline constexpr Steinberg::uint32 kProcessorStateMagic = 0x4F52564E;  // bytes 4E 56 52 4F
inline constexpr Steinberg::uint32 kProcessorStateVersion = 1;

// kInvalidArgument for a null stream, kResultFalse when a write fails, else kResultOk.
Steinberg::tresult writeProcessorState(Steinberg::IBStream* stream, const Sound& values);

// Reads into `values` only on success; performance ids 26..29 come back at their defaults.
bool readProcessorState(Steinberg::IBStream* stream, Sound& values);

// More than any block of ours that may follow the values.
inline constexpr std::size_t kMaxStateTail = 4096;
// As above, and the bytes after the values (up to kMaxStateTail of them) into
// `tail`, for whoever knows what follows; false when out of memory as well.
bool readProcessorState(Steinberg::IBStream* stream, Sound& values, std::vector<std::uint8_t>& tail);

}  // namespace velk
