#pragma once
// The instrument's VST 3 audio component. The host calls process() on its audio
// thread; setState/getState may come from any other thread at any time, and
// setupProcessing/setActive from a non-audio thread while processing is off.

#include "dsp/synth_engine.h"
#include "processor/processor_core.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

namespace velk {

class Processor : public Steinberg::Vst::AudioEffect {
public:
    Processor();
    ~Processor() override;

    // The factory's create function; the context is ignored. The new processor
    // carries one reference, which passes to the caller.
    static Steinberg::FUnknown* createInstance(void* context);

    //--- IComponent / IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) override;

    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type,
                                              Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                              Steinberg::TBool state) override;

    //--- IConnectionPoint: the controller's pattern edits and tempo questions
    // (any thread but the audio thread)
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    //--- IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // Takes a restored state that no block has taken, then copies the received
    // values into the engine's targets (releasing all notes). Not on the audio
    // thread: it waits for a setState that is storing its values.
    void syncState() noexcept { core.syncState(); }
    // Applies one normalized value at once, as a host change would; ids above 84 are ignored.
    void parameter(Steinberg::Vst::ParamID id, double normalized) noexcept {
        core.parameter(id, normalized);
    }

    OBJ_METHODS(Processor, AudioEffect)

private:
    // Sends the controller the tempo a host last reported (none before one has).
    void answerTempo();

    // The engine, the received values and the state hand-over; see processor_core.h.
    ProcessorCore<SynthEngine> core;
};

}  // namespace velk
