/*
 * Runs a real controller against a recording host. Tests change the sound through preset loads,
 * plain parameter sets and undo, then compare the title, the bank label, the parameter values and
 * the calls the host received. Plain sets play the part of automation: they alter values and the
 * title but leave no undo step. Loads and undo reach the host as one edit group, so tests that
 * look at a later action clear the recorded calls first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/preset_labels.h"
#include "frame/processor_state.h"
#include "public.sdk/source/common/memorystream.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "presets/factory_presets.h"
#include "recording_handler.h"

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;


// Gives each test its own initialized controller, already connected to the handler. A failed
// assertion in SetUp skips the test body, but TearDown still runs.
class Bookkeeping : public testing::Test {
protected:
    void SetUp() override {
        controller = new Controller;
        ASSERT_EQ(controller->initialize(nullptr), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    }
    // terminate comes before release, because release gives up the fixture's reference and the
    // controller may be gone afterwards.
    void TearDown() override {
        controller->terminate();
        controller->release();
    }

    // The label is worked out from the current sound and the remembered user preset together, so
    // it changes when either of them does.
    std::string label() { return bankLabel(controller->soundValues(), controller->rememberedUserPreset()); }
    double value(int id) { return controller->getParamNormalized(static_cast<ParamID>(id)); }
    void set(int id, double v) { controller->setParamNormalized(static_cast<ParamID>(id), v); }
    // Takes in the performance ids and bypass as well as the sound, so comparing two snapshots
    // also catches a stray change outside the preset.
    std::vector<double> allValues() {
        std::vector<double> v;
        for (int id = 0; id < kParamCount; ++id) v.push_back(value(id));
        return v;
    }

    // The one gesture a preset load sends: a group of begin/perform/end over the 80
    // sound ids in ascending order, then the project is marked changed.
    static std::vector<RecordingHandler::Call> gestureFor(const Sound& sound) {
        std::vector<RecordingHandler::Call> calls{{"start group"}};
        for (int id = 0; id < kParamCount; ++id) {
            // The ids from kPitchBend to kBypass are one unbroken block that presets leave alone,
            // so a gesture must not mention them.
            if (id >= kPitchBend && id <= kBypass) continue;
            const auto tag = static_cast<ParamID>(id);
            calls.push_back({"begin", tag});
            calls.push_back({"perform", tag, sound[id]});
            calls.push_back({"end", tag});
        }
        calls.push_back({"finish group"});
        calls.push_back({"dirty"});
        return calls;
    }

    // A valid user preset: factory preset 3 with cutoff and morph moved. Tests rely on its cutoff
    // of 0.3, and the refusal test spoils one field of it at a time.
    static UserPreset nightBass() {
        UserPreset p;
        p.name = "Night Bass";
        p.sound = presets()[3].sound;
        p.sound[kCutoff] = 0.3;
        p.sound[kMorph] = 0.4;
        return p;
    }

    // The controller is given this object's address. As a fixture member it outlives TearDown,
    // where the controller is terminated and released.
    RecordingHandler handler;
    Controller* controller = nullptr;
};

TEST_F(Bookkeeping, NewInstanceIsTheFirstFactoryPreset) {
    EXPECT_EQ(controller->presetTitle(), "01  Liquid Circuit");
    EXPECT_EQ(label(), "FACTORY PRESET");
    EXPECT_EQ(controller->presetIndex(), 0);
    EXPECT_TRUE(controller->rememberedUserPreset().name.empty());
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(Bookkeeping, AnyNudgedSoundParameterIsCustomUntilTurnedBack) {
    controller->loadPreset(6);
    for (int id = 0; id < kParamCount; ++id) {
        if (!isSoundParam(id)) continue;
        SCOPED_TRACE(soundParams[id].title);
        // The nudge of 0.00002 goes toward the middle, so it stays within 0..1 even from an end:
        // 1.0 becomes 0.99998. Setting the saved double again restores the value exactly, and the
        // title returns with it.
        const double exact = value(id);
        set(id, exact < 0.5 ? exact + 0.00002 : exact - 0.00002);
        EXPECT_EQ(controller->presetTitle(), "CUSTOM / MODIFIED");
        EXPECT_EQ(label(), "FACTORY PRESET");
        EXPECT_EQ(controller->presetIndex(), -1);
        set(id, exact);
        EXPECT_EQ(controller->presetTitle(), "07  Acid Razor");
    }
}

TEST_F(Bookkeeping, PerformanceIdsAndBypassNeverChangeTheTitle) {
    // Both passes use the same controller: the first runs with the factory preset of a new
    // instance, the second after the user preset is loaded on top.
    for (bool withUserPreset : {false, true}) {
        SCOPED_TRACE(withUserPreset);
        if (withUserPreset) {
            ASSERT_TRUE(controller->loadUserPreset(nightBass()));
        }
        const std::string title = controller->presetTitle();
        const std::string bank = label();
        for (int id = kPitchBend; id <= kBypass; ++id) {
            SCOPED_TRACE(soundParams[id].title);
            // The value is thrown to the far end, a move of at least 0.5, so a title that depended
            // on this id would change.
            const double before = value(id);
            set(id, before < 0.5 ? 1.0 : 0.0);
            EXPECT_EQ(controller->presetTitle(), title);
            EXPECT_EQ(label(), bank);
            // The parameter itself has moved, yet the sound still reports the default for this id.
            // That is what keeps these ids out of the title comparison.
            EXPECT_EQ(controller->soundValues()[id], defaultNormalized(id));
            set(id, before);
        }
    }
}

TEST_F(Bookkeeping, LoadPresetSendsOneGroupedGesture) {
    controller->loadPreset(6);
    // The comparison covers order, ids and exact values, and also shows that nothing was sent to
    // the host before the load.
    EXPECT_EQ(handler.calls, gestureFor(presets()[6].sound));
    EXPECT_EQ(controller->presetTitle(), "07  Acid Razor");
    for (int id = 0; id < kParamCount; ++id) {
        if (isSoundParam(id)) {
            EXPECT_EQ(value(id), presets()[6].sound[id]) << id;
        }
    }
}

TEST_F(Bookkeeping, EveryPresetSetsAllSoundParameters) {
    set(kBypass, 1.0);
    set(kModWheel, 0.7);
    controller->loadPreset(14);
    EXPECT_EQ(toPlain(kAmpMode, value(kAmpMode)), 1.0);  // ADSR
    EXPECT_EQ(toPlain(kAmpSustain, value(kAmpSustain)), 100.0);
    // Preset 0 has to write its own amp mode. If a load skipped parameters, the ADSR mode from
    // preset 14 would leak into this sound.
    controller->loadPreset(0);
    EXPECT_EQ(toPlain(kAmpMode, value(kAmpMode)), 0.0);  // back to CLASSIC
    EXPECT_EQ(controller->presetTitle(), "01  Liquid Circuit");
    EXPECT_EQ(value(kBypass), 1.0);  // never part of a preset
    EXPECT_EQ(value(kModWheel), 0.7);
}

TEST_F(Bookkeeping, OutOfRangeIndexChangesNothing) {
    ASSERT_TRUE(controller->loadUserPreset(nightBass()));
    set(kCutoff, 0.9);
    // Drops the gesture of the user preset load, so an empty list in the loop means that the
    // refused index sent nothing.
    handler.calls.clear();
    const std::vector<double> before = allValues();
    for (int index : {-1, 24, 25, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(index);
        controller->loadPreset(index);
        EXPECT_TRUE(handler.calls.empty());
        EXPECT_EQ(allValues(), before);
        EXPECT_EQ(controller->rememberedUserPreset().name, "Night Bass");
        // The star comes from the cutoff of 0.9 set above, where the preset holds 0.3. A refused
        // index must not clear it.
        EXPECT_EQ(controller->presetTitle(), "Night Bass *");
    }
}

TEST_F(Bookkeeping, UserPresetTitleAndLabelFollowTheSound) {
    const UserPreset night = nightBass();
    ASSERT_TRUE(controller->loadUserPreset(night));
    EXPECT_EQ(handler.calls, gestureFor(night.sound));
    EXPECT_EQ(controller->rememberedUserPreset().name, "Night Bass");
    EXPECT_EQ(controller->presetTitle(), "Night Bass");
    EXPECT_EQ(label(), "USER PRESET");
    set(kCutoff, 0.31);
    // The name stays while the sound differs from the remembered preset; only the star is added,
    // and it goes when cutoff is exactly 0.3 again.
    EXPECT_EQ(controller->presetTitle(), "Night Bass *");
    EXPECT_EQ(label(), "USER PRESET *");
    set(kCutoff, 0.3);
    EXPECT_EQ(controller->presetTitle(), "Night Bass");
    EXPECT_EQ(label(), "USER PRESET");

    // A factory preset load forgets the user preset.
    controller->loadPreset(5);
    EXPECT_TRUE(controller->rememberedUserPreset().name.empty());
    EXPECT_EQ(controller->presetTitle(), "06  Init / Dry");
    EXPECT_EQ(label(), "FACTORY PRESET");
}

TEST_F(Bookkeeping, InvalidUserPresetIsRefusedWithNothingChanged) {
    controller->loadPreset(2);
    set(kCutoff, 0.77);
    // The controller now holds preset 2 with a moved cutoff, a state whose title is neither a
    // factory name nor a user name, so a partial load would show.
    handler.calls.clear();
    const std::vector<double> before = allValues();
    struct Row { const char* what; std::string name; int id; double value; };
    const Row rows[] = {
        {"empty name", "", kCutoff, 0.5},
        {"control character", "Night\nBass", kCutoff, 0.5},
        {"only spaces", "   ", kCutoff, 0.5},
        {"NaN", "Night Bass", kResonance, std::numeric_limits<double>::quiet_NaN()},
        {"above 1", "Night Bass", kGatorPattern, 1.5},
        {"negative", "Night Bass", kWaveform, -0.25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from the valid preset again, so the name or the one value it replaces is
        // the sole reason for the refusal.
        UserPreset bad = nightBass();
        bad.name = r.name;
        bad.sound[r.id] = r.value;
        EXPECT_FALSE(controller->loadUserPreset(bad));
        EXPECT_TRUE(handler.calls.empty());
        EXPECT_EQ(allValues(), before);
        EXPECT_TRUE(controller->rememberedUserPreset().name.empty());
        EXPECT_EQ(controller->presetTitle(), "CUSTOM / MODIFIED");
    }
}

TEST_F(Bookkeeping, RememberUserPresetTouchesNoParameter) {
    set(kCutoff, 0.123);
    const std::vector<double> before = allValues();
    UserPreset saved;
    saved.name = "Saved Now";
    saved.sound = controller->soundValues();
    controller->rememberUserPreset(saved);
    // The parameters already hold this sound, so no edit gesture is due. The project is still
    // marked changed, because the remembered preset is new.
    EXPECT_EQ(handler.calls, (std::vector<RecordingHandler::Call>{{"dirty"}}));
    EXPECT_EQ(allValues(), before);
    EXPECT_EQ(controller->presetTitle(), "Saved Now");
    EXPECT_EQ(label(), "USER PRESET");
    EXPECT_EQ(controller->rememberedUserPreset().sound, saved.sound);
}

TEST_F(Bookkeeping, SoundValuesHoldDefaultsForPerformanceIdsAndBypass) {
    controller->loadPreset(9);
    set(kPitchBend, 1.0), set(kSustainPedal, 1.0), set(kBypass, 1.0);
    // Pitch bend, sustain pedal and bypass were just set to 1.0, so a plain copy of the parameters
    // would fail the check below.
    const Sound s = controller->soundValues();
    for (int id = 0; id < kParamCount; ++id)
        EXPECT_EQ(s[id], isSoundParam(id) ? presets()[9].sound[id] : defaultNormalized(id)) << id;
}

TEST_F(Bookkeeping, WorksWithoutAComponentHandler) {
    controller->setComponentHandler(nullptr);
    controller->loadPreset(7);
    EXPECT_EQ(controller->presetTitle(), "08  Concrete Riot");
    EXPECT_TRUE(controller->loadUserPreset(nightBass()));
    EXPECT_EQ(value(kCutoff), 0.3);
    // The fixture's handler was detached before the loads, so its list stays empty while the
    // values and titles still change.
    EXPECT_TRUE(handler.calls.empty());
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

TEST_F(Bookkeeping, UndoOfAPresetLoadBringsBackTheSoundAndTheUserPresetAsOneGroup) {
    ASSERT_TRUE(controller->loadUserPreset(nightBass()));
    set(kCutoff, 0.35);  // automation: never undone, and what undo goes back to
    const std::vector<double> before = allValues();
    controller->loadPreset(7);
    const std::vector<double> after = allValues();
    // Without a real difference between the two snapshots, the undo and redo checks below would
    // pass even if nothing moved.
    ASSERT_NE(after, before);
    ASSERT_EQ(controller->presetTitle(), presets()[7].name);

    handler.calls.clear();
    ASSERT_TRUE(controller->undo());
    // Undo goes back to the cutoff of 0.35 that automation had set, not to the preset's own 0.3,
    // which is why the title below carries the star.
    EXPECT_EQ(allValues(), before);
    EXPECT_EQ(controller->rememberedUserPreset().name, "Night Bass");
    EXPECT_EQ(controller->presetTitle(), "Night Bass *");
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_EQ(handler.calls.front().what, "start group");
    EXPECT_EQ(std::count(handler.calls.begin(), handler.calls.end(), RecordingHandler::Call{"start group"}), 1);
    EXPECT_EQ(std::count(handler.calls.begin(), handler.calls.end(), RecordingHandler::Call{"finish group"}), 1);

    ASSERT_TRUE(controller->redo());
    EXPECT_EQ(allValues(), after);
    EXPECT_EQ(controller->rememberedUserPreset().name, "");
    ASSERT_TRUE(controller->undo());
    ASSERT_TRUE(controller->undo());  // the user preset's own load
    EXPECT_EQ(controller->rememberedUserPreset().name, "");
    EXPECT_NEAR(value(kCutoff), presets()[0].sound[kCutoff], 1e-12);
    // The history held two steps, one for each load. A third undo finds nothing, which shows that
    // the automation move left no step of its own.
    EXPECT_FALSE(controller->undo());
}

TEST_F(Bookkeeping, LoadingTheSoundThatIsThereIsNoUndoStep) {
    controller->loadPreset(0);  // the new instance's sound already
    // Each parameter would end where it began, and a step that changes nothing is not kept.
    EXPECT_FALSE(controller->editHistory().canUndo());
}

TEST_F(Bookkeeping, ARestoredProjectForgetsTheUndoSteps) {
    controller->loadPreset(4);
    ASSERT_TRUE(controller->editHistory().canUndo());
    // A refused state leaves the history alone; a good one clears it.
    MemoryStream empty;
    EXPECT_NE(controller->setComponentState(&empty), kResultOk);
    EXPECT_TRUE(controller->editHistory().canUndo());
    MemoryStream stream;
    ASSERT_EQ(writeProcessorState(&stream, presets()[9].sound), kResultOk);
    // Writing leaves the stream position at the end, so it must be rewound before the controller
    // can read the state.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller->setComponentState(&stream), kResultOk);
    EXPECT_FALSE(controller->editHistory().canUndo());
}

}  // namespace
}  // namespace velk
