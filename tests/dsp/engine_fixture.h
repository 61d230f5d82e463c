#pragma once
// Shared by the voice tests: an engine whose parameters are set in plain units.

#include <cstddef>
#include <limits>

#include "dsp/synth_engine.h"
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

// The engine sanitises every input, so a NaN inside it can only come from a
// fault; these plant one to show the recovery, and read the output stage that
// a reset sets.
struct EngineFaults {
    static void poisonLadder(SynthEngine& e) { e.voice.ladderState[2] = std::numeric_limits<double>::quiet_NaN(); }
    static void poisonChain(SynthEngine& e) { e.effects.distDc.y1 = std::numeric_limits<double>::quiet_NaN(); }
    static const OutputStage& outputStage(const SynthEngine& e) { return e.effects.output; }
    // The two roads of a settled voice, in the copy the engine renders with:
    // runs of one sample, and a run split in two passes.
    static double settledVoiceSample(SynthEngine& e) {
        double out = 0.0;
        settledVoiceRun(e, &out, 1);
        return out;
    }
    static void settledVoiceRun(SynthEngine& e, double* out, int n) {
        if (e.mathCopy() == SynthEngine::MathCopy::wide) {
            e.settledVoiceRunWide(out, n);
        } else {
            e.settledVoiceRunBaseline(out, n);
        }
    }
};

}  // namespace velk::test
