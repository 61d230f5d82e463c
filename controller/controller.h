#pragma once
// The edit controller: publishes the parameters of both tables in 15 units, turns values into
// text and back, maps MIDI controllers onto parameters, mirrors the processor's
// saved state and keeps one remembered user preset in a state stream of its own.
// Every method runs on the host's user-interface thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "controller/edit_history.h"
#include "frame/params.h"
#include "pattern/pattern.h"
#include "pattern/pattern_codec.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "presets/preset_format.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace velk {

// Controller state stream: magic "ORVC", version, payload length, then the
// remembered user preset in the preset file format (no payload: none remembered).
// After the payload, the editor's memory: magic "ORVE", then its width and height in
// points, its last effect tab (0 to 7) and its page (0: that tab, 1: the SEQUENCER
// page), each a 32-bit integer. Readers of version 1 stop after the payload, and the
// builds that read the memory before the page was kept stop after the tab, so older
// builds read the state as before, and open on the last effect tab.
inline constexpr Steinberg::uint32 kControllerStateMagic = 0x4F525643;  // bytes 43 56 52 4F
inline constexpr Steinberg::uint32 kControllerStateVersion = 1;
inline constexpr Steinberg::uint32 kMaxControllerPayload = 65536;  // the largest preset file
inline constexpr Steinberg::uint32 kEditorMemoryMagic = 0x4556524F;  // bytes 4F 52 56 45

// What the editor keeps with the project: its size in points, before the host's
// content scale factor, the effect tab it shows or showed last, and whether the
// SEQUENCER page shows in the tab's place.
struct EditorMemory {
    int width = 1040;
    int height = 780;
    int tab = 4;
    bool sequencer = false;
    bool operator==(const EditorMemory&) const = default;
};

// The SDK's interface classes have no virtual destructor on purpose: objects are
// destroyed through release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Controller : public Steinberg::Vst::EditControllerEx1, public Steinberg::Vst::IMidiMapping {
public:
    Controller();

    // Called by the factory with a context it ignores; the reference passes to the caller.
    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return EditControllerEx1::addRef(); }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return EditControllerEx1::release(); }
    ~Controller() override;

    OBJ_METHODS(Controller, EditControllerEx1)

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID tag,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID tag,
                                                        Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(
        Steinberg::Vst::ParamID tag, Steinberg::Vst::ParamValue valueNormalized) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(
        Steinberg::Vst::ParamID tag, Steinberg::Vst::ParamValue plainValue) SMTG_OVERRIDE;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) SMTG_OVERRIDE;
    // The SDK clamps only below 0 and above 1; a NaN from a host would stay.
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                     Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex,
                                                              Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) SMTG_OVERRIDE;

    // The container and unit list index with at(), which throws across the host
    // boundary for a bad index; these answer kResultFalse instead.
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex,
                                              Steinberg::Vst::UnitInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) SMTG_OVERRIDE;

    // Preset selection and sound bookkeeping (controller/preset_bookkeeping.cpp).
    // applySound sends the 80 sound parameters of a normalized sound to the host as
    // one grouped edit gesture.
    void applySound(const Sound& sound);
    void loadPreset(int index);
    bool loadUserPreset(const UserPreset& preset);
    void rememberUserPreset(const UserPreset& preset);
    Sound soundValues();  // the live normalized values of all 85 ids
    int presetIndex();
    std::string presetTitle();

    const UserPreset& rememberedUserPreset() const { return userPreset; }

    // The sequencer's bank as the processor last saved it, with the edits since.
    const Pattern& pattern(int index) const;
    const Bank& patternBank() const { return bank; }
    // An edit of one pattern: kept here, sent to the processor, and the host's
    // project marked changed. False (nothing done) for a bad index or pattern.
    bool setPattern(int index, const Pattern& pattern);
    // Where an edited pattern goes. Unset, it is an IConnectionPoint message to the
    // processor; a wrapper whose DSP is no message peer installs its own road.
    using PatternSender = std::function<void(int index, const Pattern& pattern)>;
    void setPatternSender(PatternSender sender) { patternSender = std::move(sender); }
    // The sequencer's block as the processor holds it, taken as setComponentState
    // takes the one in a processor state. False, changing nothing, unless whole.
    bool setSequencerBlock(const std::uint8_t* data, std::size_t size);
    // The newest playing step "Seq position" named since the last call (normalized,
    // 0 for none), so that a step shorter than the editor's poll still lights.
    double takeSeqPositionSeen() {
        const double seen = seqPositionSeen;
        seqPositionSeen = 0;
        return seen;
    }

    // The tempo a host last reported to the processor, as the processor last told us;
    // none before one is known. askHostTempo asks again: hosts may answer at once or
    // later, so a caller uses what is known when it needs it.
    std::optional<double> hostTempo() const { return knownHostTempo; }
    void askHostTempo();
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // Undo and redo of the musician's edits in the editor (preset loads included):
    // the step's values go back to the host as one gesture, one group when it holds
    // several parameters. False when there is nothing to undo or redo.
    EditHistory& editHistory() { return history; }
    bool undo();
    bool redo();

    // Read and written by the editor; saved after the remembered preset. A state
    // without it leaves it as it is.
    EditorMemory editorMemory;
    // getState's stream, or without the editor's memory: a preset file carries the
    // sound alone, and opening one must not move the musician's window.
    Steinberg::tresult writeState(Steinberg::IBStream* state, bool withEditorMemory);

    // The editor lives above the controller; the module installs the function that
    // makes its view. Without one, createView answers null.
    using EditorViewMaker = Steinberg::IPlugView* (*)(Controller& controller);
    static inline EditorViewMaker editorViewMaker = nullptr;

protected:
    // The 14 units and 85 parameters; throws only when out of memory.
    void registerUnitsAndParameters();

    void readEditorMemory(Steinberg::IBStream* state);

    // The user preset last loaded or saved; an empty name means none.
    UserPreset userPreset;

    // A new instance's bank is the factory's, as is its processor's.
    Bank bank = factoryBank();
    double seqPositionSeen = 0;
    std::optional<double> knownHostTempo;

    void sendPattern(int index);

private:
    void takeSequencer(const SeqState& sequencer);
    PatternSender patternSender;
    // Sends each change's before (or after) value as one gesture.
    void applyStep(const EditStep& step, bool forward);
    // A preset load as one undo step: the 80 sound values and the remembered preset.
    void recordLoad(const Sound& before, const UserPreset& rememberedBefore);

    EditHistory history;
};
#pragma GCC diagnostic pop

}  // namespace velk
