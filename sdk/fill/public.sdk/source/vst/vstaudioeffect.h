#pragma once
// The audio-processor side of a VST 3 component, for SDK copies that ship the
// Component but not this class: bus helpers, the stored process setup and the
// process-context requirements a host asks for between initialize and setActive.

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstcomponent.h"

namespace Steinberg {
namespace Vst {

// Collects IProcessContextRequirements flags; each call adds one and chains.
class ProcessContextRequirements {
public:
    using Self = ProcessContextRequirements;

    Self& needSystemTime() { return add(IProcessContextRequirements::kNeedSystemTime); }
    Self& needContinousTimeSamples() {
        return add(IProcessContextRequirements::kNeedContinousTimeSamples);
    }
    Self& needProjectTimeMusic() { return add(IProcessContextRequirements::kNeedProjectTimeMusic); }
    Self& needBarPositionMusic() { return add(IProcessContextRequirements::kNeedBarPositionMusic); }
    Self& needCycleMusic() { return add(IProcessContextRequirements::kNeedCycleMusic); }
    Self& needSamplesToNextClock() {
        return add(IProcessContextRequirements::kNeedSamplesToNextClock);
    }
    Self& needTempo() { return add(IProcessContextRequirements::kNeedTempo); }
    Self& needTimeSignature() { return add(IProcessContextRequirements::kNeedTimeSignature); }
    Self& needChord() { return add(IProcessContextRequirements::kNeedChord); }
    Self& needFrameRate() { return add(IProcessContextRequirements::kNeedFrameRate); }
    Self& needTransportState() { return add(IProcessContextRequirements::kNeedTransportState); }

    uint32 flags() const { return flags_; }

private:
    Self& add(uint32 flag) {
        flags_ |= flag;
        return *this;
    }
    uint32 flags_ = 0;
};

// Default audio effect: accepts any arrangement that matches its buses one to one,
// processes 32-bit samples, has no latency and no tail. Subclasses add their buses
// in initialize and override what they do differently.
class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements {
public:
    AudioEffect();

    // The returned bus stays owned by the effect's bus list.
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);

    // nullptr for an index outside the list.
    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);
    EventBus* getEventInput(int32 index);
    EventBus* getEventOutput(int32 index);

    //--- IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                         SpeakerArrangement& arr) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API setProcessing(TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;
    uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;

    //--- IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;

    OBJ_METHODS(AudioEffect, Component)
    DEFINE_INTERFACES
        DEF_INTERFACE(IAudioProcessor)
        DEF_INTERFACE(IProcessContextRequirements)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    ProcessSetup processSetup;  // the last setup accepted by setupProcessing
    ProcessContextRequirements processContextRequirements;
};

}  // namespace Vst
}  // namespace Steinberg
