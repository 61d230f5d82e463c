#pragma once
// The processor state stream: magic "ORVN", version 1, count, then `count` doubles
// (normalized values in id order), little-endian. Shared by the processor and the
// controller, so both read a project the same way.

#include "frame/params.h"
#include "pluginterfaces/base/ibstream.h"

namespace velk {

inline constexpr Steinberg::uint32 kProcessorStateMagic = 0x4F52564E;  // bytes 4E 56 52 4F
inline constexpr Steinberg::uint32 kProcessorStateVersion = 1;

// kInvalidArgument for a null stream, kResultFalse when a write fails, else kResultOk.
Steinberg::tresult writeProcessorState(Steinberg::IBStream* stream, const Sound& values);

// Reads into `values` only on success; performance ids 26..29 come back at their defaults.
bool readProcessorState(Steinberg::IBStream* stream, Sound& values);

}  // namespace velk
