#pragma once
// The two class ids of the module. Hosts store them in their projects to find the
// plug-in again, so they never change between releases.

#include "pluginterfaces/base/funknown.h"

namespace velk {

// The audio processor component ("Orvane").
inline const Steinberg::FUID processorID(0xFCA58D18, 0xE9A74DBF, 0x8073942E, 0xB2742D9F);
// The edit controller ("Orvane Controller"), named by the processor as its controller.
inline const Steinberg::FUID controllerID(0x0759263E, 0x564E4156, 0x8ADE3E01, 0xED695E8C);

}  // namespace velk

namespace velk {

// The controller's message to the processor that carries one edited pattern: its
// bank index (an integer) and its bytes (pattern/pattern_codec.h).
inline constexpr const char* kPatternMessageId = "Pattern";
inline constexpr const char* kPatternIndexAttribute = "index";
inline constexpr const char* kPatternDataAttribute = "pattern";

// The controller never sees the host's ProcessContext, so it asks the processor for
// the tempo a host last reported; the reply carries it as a float attribute, or no
// attribute at all before any host has reported one.
inline constexpr const char* kTempoQueryMessageId = "TempoQuery";
inline constexpr const char* kTempoReplyMessageId = "Tempo";
inline constexpr const char* kTempoAttribute = "bpm";

}  // namespace velk
