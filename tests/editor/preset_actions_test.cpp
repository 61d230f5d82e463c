/*
 * Drives PresetActions through the editor's preset arrows, preset menu, file dialogs and folder
 * button, with real preset files in a temporary data folder. A test calls an action and, where a
 * dialog is involved, plays the platform's part by passing the answer to dialogFinished, because
 * FakeServices records a request and never answers it. Outcomes are read from the controller's
 * title and sound, the files on disk, the recorded requests and the alert's text. Alert is also
 * tested alone, and the MIDI dialogs use the same dialogFinished route.
 */
#include "editor/preset_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor/painter.h"
#include "pattern/pattern_midi.h"
#include "presets/factory_presets.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/preset_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

using testing_support::FakeServices;

class PresetActionsTest : public testing_support::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        dataHome = home.root;
        folder = home.presetFolder();
        // The test's own services and alert go in, so a test can set the fake's flags before a
        // call and read afterwards what was asked for and shown.
        presetActions = std::make_unique<PresetActions>(*model, services, alert);
    }
    void TearDown() override {
        // Goes before the base TearDown, the reverse of SetUp, because PresetActions was built on
        // the fixture's model.
        presetActions.reset();
        EditorFixture::TearDown();
    }

    // A preset file in the user folder, with a sound a little away from every factory one.
    std::string writeUser(const std::string& name, double cutoff = 0.123) {
        // The temporary root has no preset folder of its own, so the first call makes the nested
        // levels; later calls find them and change nothing.
        fs::create_directories(folder);
        UserPreset p;
        p.name = name;
        p.sound = presets()[0].sound;
        // The one value that differs from factory preset 0. Different cutoffs give two files
        // different sounds, so a test can tell which one was loaded.
        p.sound[3] = cutoff;
        std::string error;
        const std::string path = folder + "/" + name + ".velkpreset";
        // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, which a
        // function returning a string cannot do.
        EXPECT_TRUE(writePresetFile(path, p, error)) << error;
        return path;
    }
    std::string title() { return controller->presetTitle(); }
    const char* factoryName(int i) { return presets()[static_cast<std::size_t>(i)].name; }

    FakeServices services;
    Alert alert;
    std::unique_ptr<PresetActions> presetActions;  // the model exists only after SetUp
    PresetActions& actions() { return *presetActions; }
    // Built together with the fixture object, so $XDG_DATA_HOME already points at the temporary
    // folder when SetUp runs.
    testing_support::TempDataHome home;
    std::string dataHome, folder;
};

TEST_F(PresetActionsTest, ProposedFileNames) {
    // A factory sound by its name alone, without the menu's number.
    EXPECT_EQ(proposedPresetFileName(*controller), "Liquid Circuit.velkpreset");
    controller->loadPreset(1);
    EXPECT_EQ(proposedPresetFileName(*controller), "Warehouse Teeth.velkpreset");
    controller->loadPreset(5);
    EXPECT_EQ(proposedPresetFileName(*controller), "Init - Dry.velkpreset");
    set(3, 0.01);
    // The edited sound matches no factory preset and no user preset has been remembered, so the
    // general name is proposed.
    EXPECT_EQ(proposedPresetFileName(*controller), "My Acid Preset.velkpreset");
    UserPreset p;
    // Slash and colon each become a hyphen, so a preset's name cannot turn into a path with
    // folders in it.
    p.name = "a/b:c";
    controller->rememberUserPreset(p);
    EXPECT_EQ(proposedPresetFileName(*controller), "a-b-c.velkpreset");
    // A user preset's name is the musician's, numbered or not.
    p.name = "07  Mine";
    controller->rememberUserPreset(p);
    EXPECT_EQ(proposedPresetFileName(*controller), "07  Mine.velkpreset");
}

TEST_F(PresetActionsTest, ArrowsWrapAroundTheFactoryPresets) {
    // 23 is the last factory preset and no user presets exist here, so a step forward lands on 0
    // and a step back from there returns to 23.
    controller->loadPreset(23);
    actions().stepPreset(+1);
    EXPECT_EQ(title(), factoryName(0));
    actions().stepPreset(-1);
    EXPECT_EQ(title(), factoryName(23));
    actions().stepPreset(-1);
    EXPECT_EQ(title(), factoryName(22));
    EXPECT_FALSE(alert.isOpen());
}

TEST_F(PresetActionsTest, ArrowsContinueIntoTheUserPresetsInListingOrder) {
    // B is written first and expected second: the listing ignores case, where plain byte order
    // would put the capital B before the small a.
    writeUser("B", 0.2);
    writeUser("a", 0.1);
    controller->loadPreset(23);
    // Three steps from the last factory preset give a, B and then factory preset 0, so the two
    // lists form one ring. Stepping back from 0 therefore enters the user presets at their end.
    for (const char* want : {"a", "B", factoryName(0)}) {
        actions().stepPreset(+1);
        EXPECT_EQ(title(), want);
    }
    actions().stepPreset(-1);
    EXPECT_EQ(title(), "B");
    // An edited user preset still steps from its own place.
    set(5, 0.9);
    // The star marks an edited sound. The place in the list comes from the remembered preset, so
    // the step back from B still finds a.
    EXPECT_EQ(title(), "B *");
    actions().stepPreset(-1);
    EXPECT_EQ(title(), "a");
}

TEST_F(PresetActionsTest, ArrowsFallBackToTheFirstFactoryPreset) {
    struct Case {
        const char* what;
        int direction;
    };
    // Both directions end at preset 0, since a custom sound has no place in the list from which
    // next or previous could be counted.
    for (Case c : {Case{"custom sound, next", +1}, Case{"custom sound, previous", -1}}) {
        SCOPED_TRACE(c.what);
        controller->loadPreset(10);
        set(3, 0.0123);
        // Guards the premise: if the edited sound still counted as preset 10, the step would go to
        // a neighbour and the fallback would not be tried.
        ASSERT_EQ(title(), "CUSTOM / MODIFIED");
        actions().stepPreset(c.direction);
        EXPECT_EQ(title(), factoryName(0));
    }
    // The remembered preset's file was renamed, then the folder emptied.
    const std::string path = writeUser("Night Bass");
    writeUser("Other");
    ASSERT_TRUE(actions().loadURL(path));
    // Other and Renamed are still in the folder, so there are user presets to step to, but Night
    // Bass is no longer a place to step from.
    fs::rename(path, folder + "/Renamed.velkpreset");
    actions().stepPreset(+1);
    EXPECT_EQ(title(), factoryName(0));
    // Makes Renamed the current place, so that removing the folder takes away a place that was
    // valid a moment before.
    ASSERT_TRUE(actions().loadURL(folder + "/Renamed.velkpreset"));
    fs::remove_all(folder);
    actions().stepPreset(-1);
    EXPECT_EQ(title(), factoryName(0));
    EXPECT_TRUE(fs::is_directory(folder)) << "the folder comes back on next use";
}

TEST_F(PresetActionsTest, ALoadedFileFromElsewhereStepsFromTheFolderFileOfItsName) {
    writeUser("A", 0.1);
    writeUser("B", 0.2);
    const std::string elsewhere = dataHome + "/A.velkpreset";
    // The copy holds B's sound under A's file name, so the checks below show which of the two
    // decides: title, tick and step all follow the name.
    fs::copy_file(folder + "/B.velkpreset", elsewhere);
    ASSERT_TRUE(actions().loadURL(elsewhere));
    EXPECT_EQ(title(), "A") << "named after its file";
    const Menu menu = actions().showPresetMenu();
    // menu[1] is the user presets' entry, and its submenu keeps the listing order, so row 0 is A.
    ASSERT_TRUE(menu[1].submenu[0].checked);
    // From A the next preset is B. Had the sound decided, the step would have started at B, the
    // last one, and gone round to factory preset 0.
    actions().stepPreset(+1);
    EXPECT_EQ(title(), "B");
}

TEST_F(PresetActionsTest, MenuChoicesLoadFactoryAndUserPresets) {
    const std::string path = writeUser("Night Bass");
    Menu menu = actions().showPresetMenu();
    ASSERT_EQ(menu[1].submenu.size(), 1u);
    EXPECT_EQ(menu[1].submenu[0].path, path);
    // A user preset is picked by its path and its number is left at 0; a factory preset is picked
    // by number with an empty path.
    actions().perform({MenuAction::pickUser, 0, path});
    EXPECT_EQ(title(), "Night Bass");
    EXPECT_EQ(controller->rememberedUserPreset().name, "Night Bass");
    actions().perform({MenuAction::pickFactory, 7, {}});
    EXPECT_EQ(title(), factoryName(7));
    // An empty name is how "no user preset remembered" reads. Picking a factory preset must clear
    // it, or the arrows would go on stepping from Night Bass.
    EXPECT_TRUE(controller->rememberedUserPreset().name.empty());
    actions().perform({MenuAction::selectChoice, 3, {}});
    EXPECT_DOUBLE_EQ(value(0), 1);
}

TEST_F(PresetActionsTest, SaveWritesTheFileAndRemembersIt) {
    set(3, 0.31);
    // true asks for a save dialog, false for a load dialog. The call starts the dialog and
    // returns; the file is written when dialogFinished brings the chosen path.
    actions().fileDialog(true);
    ASSERT_EQ(services.dialogs.size(), 1u);
    const FileDialogRequest& r = services.dialogs[0];
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.title, "Save Orvane preset \u2014 choose a name");
    EXPECT_EQ(r.folder, folder);
    EXPECT_EQ(r.proposedName, "My Acid Preset.velkpreset");
    EXPECT_TRUE(actions().dialogOpen());

    // With the first dialog still open, a second save and a load are both refused before they
    // reach the services, so the list of requests stays at one.
    actions().fileDialog(true);
    actions().fileDialog(false);
    EXPECT_EQ(services.dialogs.size(), 1u) << "one dialog at a time";
    EXPECT_EQ(helpLine(*model), kDialogAlreadyOpen) << "and the click says so";

    const std::string path = folder + "/Night Bass.velkpreset";
    actions().dialogFinished({DialogStatus::chosen, path, {}});
    EXPECT_FALSE(actions().dialogOpen());
    // The refusal's help text must not outlive the dialog it speaks of.
    EXPECT_NE(helpLine(*model), kDialogAlreadyOpen);
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_EQ(title(), "Night Bass");
    // Reads the file back from disk, so the check covers what was written and not just what the
    // controller remembers.
    UserPreset back;
    std::string error;
    ASSERT_TRUE(readPresetFile(path, back, error)) << error;
    EXPECT_EQ(back.name, "Night Bass");
    EXPECT_TRUE(sameSound(back.sound, controller->soundValues()));
    // The saved file has become the current user preset: its menu row is ticked and the next save
    // proposes its name in place of the general one.
    EXPECT_TRUE(actions().showPresetMenu()[1].submenu[0].checked);
    EXPECT_EQ(proposedPresetFileName(*controller), "Night Bass.velkpreset");
}

TEST_F(PresetActionsTest, SaveCompletionFailures) {
    struct Case {
        DialogResult result;
        std::string message;  // empty: nothing shown
    };
    fs::create_directories(folder);
    // The rows run in turn on the same PresetActions, so each also shows that the one before it
    // left no dialog open. In "Night.Bass" the part after the dot counts as a wrong extension, so
    // the name is refused instead of being completed. A folder that does not exist is reported and
    // not created.
    const std::vector<Case> cases{
        {{DialogStatus::cancelled, {}, {}}, ""},
        {{DialogStatus::chosen, folder + "/Night Bass.wav", {}}, "Please use the .velkpreset extension."},
        {{DialogStatus::chosen, folder + "/Night.Bass", {}}, "Please use the .velkpreset extension."},
        {{DialogStatus::chosen, folder + "/missing/x.velkpreset", {}},
         "Cannot save in this folder. Choose a writable location."},
        {{DialogStatus::failed, {}, "The file dialog failed."}, "The file dialog failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        actions().fileDialog(true);
        actions().dialogFinished(c.result);
        EXPECT_FALSE(actions().dialogOpen());
        EXPECT_EQ(alert.message(), c.message);
        // Dismisses the message. Alert queues its messages, so without this the next row would
        // still read the old one. After the cancelled row there is nothing to dismiss.
        alert.key(Key::enter);
        EXPECT_TRUE(controller->rememberedUserPreset().name.empty());
    }
    // No failing row may leave a file behind, not even a partial one.
    EXPECT_TRUE(fs::is_empty(folder));
}

// Zenity and kdialog hand back the name as typed; a bare name gets the extension,
// but never replaces an existing preset that the dialog did not ask about.
TEST_F(PresetActionsTest, ABareNameIsSavedWithTheExtensionButReplacesNothing) {
    set(3, 0.31);
    actions().fileDialog(true);
    actions().dialogFinished({DialogStatus::chosen, folder + "/Night Bass", {}});
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    EXPECT_EQ(title(), "Night Bass");
    const std::string path = folder + "/Night Bass.velkpreset";
    UserPreset back;
    std::string error;
    ASSERT_TRUE(readPresetFile(path, back, error)) << error;
    EXPECT_TRUE(sameSound(back.sound, controller->soundValues()));

    set(3, 0.62);
    actions().fileDialog(true);
    actions().dialogFinished({DialogStatus::chosen, folder + "/Night Bass", {}});
    EXPECT_EQ(alert.message(), "A preset named \"Night Bass\" already exists. Choose its file to replace it.");
    // The controller now holds 0.62 while the file must still hold the 0.31 of the first save, so
    // the two values show whether it was replaced.
    ASSERT_TRUE(readPresetFile(path, back, error)) << error;
    EXPECT_DOUBLE_EQ(back.sound[3], 0.31) << "the saved preset is kept";
}

TEST_F(PresetActionsTest, LoadingADamagedFileKeepsTheSound) {
    const std::string path = writeUser("Broken");
    {
        // Opening for both reading and writing keeps the contents; writing alone would empty the
        // file. One byte at offset 30 is overwritten, the length stays the same, and the end of
        // the block closes the file before it is loaded.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(30);
        f.put('\x55');
    }
    // Not the factory preset from which the file's sound was made, so even a partly applied load
    // would show in the comparison.
    controller->loadPreset(4);
    const Sound before = controller->soundValues();
    actions().fileDialog(false);
    ASSERT_EQ(services.dialogs.size(), 1u);
    EXPECT_FALSE(services.dialogs[0].save);
    EXPECT_EQ(services.dialogs[0].title, "Load Orvane preset");
    actions().dialogFinished({DialogStatus::chosen, path, {}});
    EXPECT_TRUE(alert.isOpen());
    EXPECT_EQ(alert.message(), "The preset is damaged (checksum mismatch).");
    EXPECT_TRUE(sameSound(before, controller->soundValues()));
    EXPECT_EQ(title(), factoryName(4));
}

TEST_F(PresetActionsTest, AFileNameThatIsNoPresetNameKeepsTheSound) {
    const std::string source = writeUser("Fine");
    const std::string bad = folder + "/ .velkpreset";  // a stem of one space
    // Renaming leaves valid contents in place, so the file's name is the one thing left to refuse.
    fs::rename(source, bad);
    const Sound before = controller->soundValues();
    EXPECT_FALSE(actions().loadURL(bad));
    EXPECT_EQ(alert.message(), "Invalid preset. The current sound was kept.");
    EXPECT_TRUE(sameSound(before, controller->soundValues()));
}

TEST_F(PresetActionsTest, FolderProblemsReachTheAlertAndStopTheAction) {
    // A file where the data folder should be: the preset folder cannot be made.
    fs::remove_all(dataHome);
    // A plain file in the folder's place makes creating folders fail for any user; taking away
    // permissions would not stop root.
    std::ofstream(dataHome) << "x";
    actions().fileDialog(true);
    // The folder is made before the dialog is asked for, so a failure ends the action with no
    // request recorded.
    EXPECT_TRUE(services.dialogs.empty());
    EXPECT_NE(alert.message().find("Cannot create the presets folder"), std::string::npos) << alert.message();
    actions().openPresetFolder();
    EXPECT_TRUE(services.folders.empty());
    // The message on show is counted too: one from fileDialog, one from openPresetFolder.
    EXPECT_EQ(alert.pending(), 2u) << "every message waits its turn";
    fs::remove(dataHome);
    fs::create_directories(dataHome);
}

TEST_F(PresetActionsTest, OpenFolderAndMissingDialogPrograms) {
    actions().openPresetFolder();
    ASSERT_EQ(services.folders.size(), 1u);
    EXPECT_EQ(services.folders[0], folder);
    // Nothing was saved in this test, so it is the action that makes the folder before asking for
    // it to be opened.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(alert.isOpen());

    // The fake still records the folder but reports failure, which the action has to turn into a
    // message.
    services.folderOpens = false;
    actions().openPresetFolder();
    EXPECT_EQ(alert.message(), "Cannot open the preset folder " + folder + ".");
    alert.key(Key::escape);

    // The fake refuses to start and fills in the error text, which reaches the alert word for
    // word.
    services.dialogsWork = false;
    actions().fileDialog(false);
    EXPECT_EQ(alert.message(), "No file dialog is available.");
    EXPECT_FALSE(actions().dialogOpen()) << "a dialog that never started does not block the next";
}

TEST_F(PresetActionsTest, CancelClosesTheDialogAndIgnoresALateAnswer) {
    actions().fileDialog(true);
    actions().cancelDialog();
    EXPECT_EQ(services.cancels, 1);
    // An answer may arrive after the cancel. With no dialog open it is dropped, so the chosen path
    // is not written.
    actions().dialogFinished({DialogStatus::chosen, folder + "/Late.velkpreset", {}});
    EXPECT_FALSE(fs::exists(folder + "/Late.velkpreset"));
    actions().cancelDialog();
    EXPECT_EQ(services.cancels, 1) << "nothing open, nothing to cancel";
}

TEST(AlertTest, ShowsMessagesInTurnAndDismissesOnOk) {
    Alert alert;
    EXPECT_FALSE(alert.isOpen());
    alert.show("first");
    alert.show("second");
    EXPECT_EQ(alert.message(), "first");
    const Rect ok = alert.okButton();
    // A press outside the button is not taken and the message stays. A press one point inside it
    // dismisses "first" and brings up "second".
    EXPECT_FALSE(alert.pointerPressed({ok.x - 5, ok.y})) << "beside the button";
    EXPECT_TRUE(alert.pointerPressed({ok.x + 1, ok.y + 1}));
    EXPECT_EQ(alert.message(), "second");
    // A key with no meaning for the alert returns false and leaves the message, so Enter still has
    // "second" to dismiss.
    EXPECT_FALSE(alert.key(Key::up));
    EXPECT_TRUE(alert.key(Key::enter));
    EXPECT_FALSE(alert.isOpen());
}

TEST(AlertTest, WrapsLongMessagesAtSpaces) {
    const std::string message = "Cannot create the presets folder (Permission denied). Choose another "
                                "location or check the permissions of your data folder.";
    const std::vector<std::string> lines = Alert::wrap(message);
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 58u);
        // Joining the lines with single spaces must rebuild the message, so each break stands for
        // exactly one space and no word is cut or lost.
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, message);
    // 42 characters fit within the limit of 58, so the message stays on one line.
    EXPECT_EQ(Alert::wrap("The preset is damaged (checksum mismatch)."),
              std::vector<std::string>{"The preset is damaged (checksum mismatch)."});
}

// The SEQUENCER page's MIDI files go through the same dialogs, with their own filter.
TEST_F(PresetActionsTest, MidiFilesOfTheSelectedPatternOutAndIn) {
    // selected counts from 0 and the names from 1, so 3 proposes "Pattern 4.mid".
    model->seqPage.selected = 3;
    actions().midiDialog(true);
    ASSERT_EQ(services.dialogs.size(), 1u);
    EXPECT_TRUE(services.dialogs[0].save);
    EXPECT_EQ(services.dialogs[0].title, kMidiExportTitle);
    EXPECT_EQ(services.dialogs[0].proposedName, "Pattern 4.mid");
    EXPECT_EQ(services.dialogs[0].filterPattern, "*.mid");
    const std::string bare = home.root + "/line";  // a bare name gets the extension
    actions().dialogFinished({DialogStatus::chosen, bare, {}});
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    ASSERT_TRUE(fs::exists(bare + ".mid"));
    // No .part file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(bare + ".mid.part"));

    // Another slot is selected before loading, so the import has to land in pattern 9 while
    // pattern 3 stays as the original to compare with.
    model->seqPage.selected = 9;
    actions().midiDialog(false);
    ASSERT_EQ(services.dialogs.size(), 2u);
    EXPECT_FALSE(services.dialogs[1].save);
    actions().dialogFinished({DialogStatus::chosen, bare + ".mid", {}});
    EXPECT_FALSE(alert.isOpen()) << alert.message();
    // The same line (the keys under rests and the steps past the length are the file's to leave).
    EXPECT_EQ(patternToMidiFile(controller->pattern(9), 130, 0.25), patternToMidiFile(controller->pattern(3), 130, 0.25));

    // A damaged file: the reader's message, and the pattern as it was.
    {
        std::ofstream damaged(home.root + "/damaged.mid", std::ios::binary);
        damaged << "MThd\0\0\0\6\0\0\0\1";
    }
    // Taken after the good import, so the failed one has a filled pattern to leave alone.
    const Pattern before = controller->pattern(9);
    actions().midiDialog(false);
    actions().dialogFinished({DialogStatus::chosen, home.root + "/damaged.mid", {}});
    ASSERT_TRUE(alert.isOpen());
    EXPECT_EQ(alert.message(), "The MIDI file ends inside its header (it is truncated).");
    EXPECT_EQ(controller->pattern(9), before);
}

}  // namespace
}  // namespace velk
