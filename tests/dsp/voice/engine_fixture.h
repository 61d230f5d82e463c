#pragma once
// Shared by the voice tests: an engine whose parameters are set in plain units.

#include <cstddef>

#include "dsp/voice/synth_engine.h"
#include "frame/params.h"

namespace velk::test {

inline void setPlain(SynthEngine& e, ParamId id, double plainValue) {
    e.targets[static_cast<std::size_t>(id)] = toNormalized(id, plainValue);
}

// Effects that colour the voice are switched off, so the voice is heard alone.
inline void neutralEffects(SynthEngine& e) {
    for (ParamId id : {kCrusherMix, kDistMix, kDelayMix, kReverbMix, kPhaserMix, kFlangerMix,
                       kCompMix, kGatorDepth, kSpatialDepth}) {
        setPlain(e, id, 0.0);
    }
    setPlain(e, kSpatialPosition, 0.0);
    setPlain(e, kSpatialWidth, 100.0);
    setPlain(e, kOutput, 0.0);
}

inline void render(SynthEngine& e, int samples) {
    for (int i = 0; i < samples; ++i) e.renderSample();
}

}  // namespace velk::test
