/*
 * Checks the menus built for the panel's choice boxes and for presets, and what picking an item
 * does to the parameters. The choice tests share a table that pairs a panel row with a parameter
 * id and the expected titles; an item's tag then carries id and index from choiceMenu back into
 * selectChoice. The fixture supplies the model, the controller and a recorder of host edit calls,
 * so a pick can be judged by the calls it sends as well as by the value and check mark it leaves.
 */
#include "editor/menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/value_text.h"
#include "presets/factory_presets.h"
#include "tests/editor/editor_fixture.h"

namespace velk {
namespace {

using testing_support::EditorFixture;
using testing_support::EditRecorder;

using MenuTest = EditorFixture;

std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& m : menu) out.push_back(m.title);
    return out;
}

// Gives the index of the checked item, or -1 when there is none. A second mark fails the test
// without stopping it. Submenus are not searched, so callers pass the submenu they mean.
int checkedIndex(const Menu& menu) {
    int found = -1;
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (!menu[i].checked) continue;
        EXPECT_EQ(found, -1) << "two check marks";
        found = static_cast<int>(i);
    }
    return found;
}

// The row is a position in the panel's control table and the id is the parameter behind it. They
// can differ: row 1 holds parameter 9.
struct BoxRow {
    int row;
    int id;
    std::vector<std::string> titles;
};

const std::vector<BoxRow>& boxes() {
    static const std::vector<BoxRow> rows{
        {0, 0, {"SAW UP", "SAW DOWN", "SINE", "SQUARE"}},
        {1, 9, {"OFF", "LEGATO", "ALWAYS"}},
        {19, 19, {"FREE", "1/4", "1/8", "1/8 D", "1/16", "1/16 D", "1/4 D", "1/8 T", "1/2", "3/4 (3 beats)", "1/1"}},
        {20, 34, {"FILTERS OFF", "FILTERS ON"}},
        {33, 42, {"ROOM", "HALL", "PLATE"}},
        {46, 56, {"CLASSIC", "ADSR"}},
        {55, 62, {"M/S SAFE", "HAAS"}},
        {73, 80, {"1/4", "1/8", "1/8 T", "1/16", "1/16 T", "1/32"}},
        {74, 84, {"PULSE", "OFFBEAT", "TRANCE", "BROKEN"}},
    };
    return rows;
}

TEST_F(MenuTest, EveryChoiceBoxListsItsValuesWithTagsInIndexOrder) {
    for (const BoxRow& box : boxes()) {
        SCOPED_TRACE(box.row);
        const Menu menu = choiceMenu(*model, box.row);
        EXPECT_EQ(titles(menu), box.titles);
        for (std::size_t i = 0; i < menu.size(); ++i) {
            EXPECT_EQ(menu[i].action, MenuAction::selectChoice);
            // Two decimal digits are left for the index, so item 5 of parameter 80 has the tag
            // 8005.
            EXPECT_EQ(menu[i].tag, box.id * 100 + static_cast<int>(i));
            EXPECT_TRUE(menu[i].enabled);
            EXPECT_TRUE(menu[i].submenu.empty());
        }
    }
}

TEST_F(MenuTest, TitlesAreTheTextsTheBoxShows) {
    for (const BoxRow& box : boxes()) {
        if (box.id == 19) continue;  // the combined sync list has names of its own
        const Menu menu = choiceMenu(*model, box.row);
        for (std::size_t i = 0; i < menu.size(); ++i)
            EXPECT_EQ(menu[i].title, valueText(box.id, toNormalized(box.id, static_cast<double>(i))));
    }
}

TEST_F(MenuTest, KnobsAndMonoCheckHaveNoMenu) {
    // The last two rows lie just outside the control table, one before its start and one past its
    // end, and must give an empty menu as well.
    for (int row : {2, 6, 12, 58, 78, -1, kControlCount}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(choiceMenu(*model, row).empty());
    }
}

TEST_F(MenuTest, CheckMarkFollowsTheCurrentValue) {
    set(0, toNormalized(0, 2));  // SINE
    EXPECT_EQ(checkedIndex(choiceMenu(*model, 0)), 2);
    set(80, toNormalized(80, 5));
    EXPECT_EQ(checkedIndex(choiceMenu(*model, 73)), 5);
    // Automation can leave a stepped value between steps: the mark is on the step
    // the box shows.
    set(9, 0.74);
    // Three items span two steps: 0.74 x 2 = 1.48 rounds to LEGATO, while 0.76 x 2 = 1.52 below
    // rounds to ALWAYS.
    EXPECT_EQ(checkedIndex(choiceMenu(*model, 1)), 1);
    set(9, 0.76);
    EXPECT_EQ(checkedIndex(choiceMenu(*model, 1)), 2);
}

TEST_F(MenuTest, SyncCheckFollowsLongSyncWhateverDelaySyncHolds) {
    set(19, 3.0 / 7);
    set(31, 1);
    // The combined list holds delay sync's values 0 to 7 and then long sync's 1 to 3, so long sync
    // at its last value is item 7 + 3 = 10. Once long sync is off, the untouched delay sync shows
    // again as item 3.
    EXPECT_EQ(checkedIndex(choiceMenu(*model, 19)), 10);
    set(31, 0);
    EXPECT_EQ(checkedIndex(choiceMenu(*model, 19)), 3);
}

TEST_F(MenuTest, SelectChoiceSendsOneCompleteGesture) {
    struct Row {
        // The tag is id x 100 + index: 902 is parameter 9, index 2 of 2, hence the value 1, and
        // 8401 is parameter 84, index 1 of 3, hence a third.
        int tag;
        std::vector<std::string> calls;
    };
    const std::string third = EditRecorder::number(1.0 / 3);
    const std::vector<Row> rows{
        {3, {"begin 0", "perform 0 1", "end 0"}},
        {902, {"begin 9", "perform 9 1", "end 9"}},
        {8005, {"begin 80", "perform 80 1", "end 80"}},
        {8401, {"begin 84", "perform 84 " + third, "end 84"}},
        // "1/8 T": delay sync 7 of 7, in one group; long sync is off already.
        {1907, {"start group", "begin 19", "perform 19 1", "end 19", "finish group"}},
        // "1/2": long sync 1 of 3; delay sync keeps its value.
        {1908, {"start group", "begin 31", "perform 31 " + third, "end 31", "finish group"}},
        // An index past the end is clamped to the last value, which WAVE holds now.
        {99, {}},
        {1, {"begin 0", "perform 0 " + third, "end 0"}},
        // Not a parameter: nothing.
        {8500, {}},
        {123456, {}},
    };
    // The rows share one model and only the record is cleared between them, so their order
    // matters: tag 99 is silent because tag 3 has already moved WAVE to its last value.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        recorder.calls.clear();
        selectChoice(*model, r.tag);
        EXPECT_EQ(recorder.calls, r.calls);
    }
}

TEST_F(MenuTest, EveryItemOfEveryBoxSetsItsValueAndIsCheckedAfterwards) {
    for (const BoxRow& box : boxes()) {
        for (const MenuItem& item : choiceMenu(*model, box.row)) {
            SCOPED_TRACE(item.tag);
            selectChoice(*model, item.tag);
            const int index = item.tag % 100;
            // An index in the sync box may belong to long sync instead of parameter 19, so there
            // the check mark alone is compared.
            if (box.id != 19) {
                EXPECT_DOUBLE_EQ(value(box.id), toNormalized(box.id, index));
            }
            EXPECT_EQ(checkedIndex(choiceMenu(*model, box.row)), index);
        }
    }
}

TEST_F(MenuTest, ChoosingTheCheckedItemSendsNothing) {
    // A begin and an end alone already start a touch pass in some hosts.
    set(42, toNormalized(42, 1));
    const Menu menu = choiceMenu(*model, 33);
    ASSERT_TRUE(menu[1].checked);
    recorder.calls.clear();
    selectChoice(*model, menu[1].tag);
    EXPECT_TRUE(recorder.calls.empty());
    // A pick that changes nothing must not leave an undo step either.
    EXPECT_FALSE(controller->editHistory().canUndo());
}

// The preset menu.

TEST_F(MenuTest, PresetMenuWithoutUserFilesShowsThePlaceholder) {
    const Menu menu = presetMenu(*controller, {});
    ASSERT_EQ(titles(menu), (std::vector<std::string>{"FACTORY PRESETS", "USER PRESETS", "", "Save as\u2026",
                                                      "Load file\u2026", "Open user preset folder"}));
    EXPECT_TRUE(menu[2].separator);
    EXPECT_EQ(menu[3].action, MenuAction::savePreset);
    EXPECT_EQ(menu[4].action, MenuAction::loadPreset);
    EXPECT_EQ(menu[5].action, MenuAction::openPresetFolder);

    const Menu& factory = menu[0].submenu;
    ASSERT_EQ(factory.size(), 24u);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(factory[static_cast<std::size_t>(i)].title, presets()[static_cast<std::size_t>(i)].name);
        EXPECT_EQ(factory[static_cast<std::size_t>(i)].action, MenuAction::pickFactory);
        EXPECT_EQ(factory[static_cast<std::size_t>(i)].tag, i);
    }
    EXPECT_EQ(checkedIndex(factory), 0);  // a new instance plays "01  Liquid Circuit"

    const Menu& user = menu[1].submenu;
    // The placeholder takes the place of the file list. It is disabled and has no action, so it
    // cannot be taken for a preset.
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].title, "No presets yet \u2014 use SAVE AS\u2026");
    EXPECT_FALSE(user[0].enabled);
    EXPECT_EQ(user[0].action, MenuAction::none);
}

TEST_F(MenuTest, PresetMenuChecksTheRememberedUserFileByExactName) {
    UserPreset p;
    p.name = "Bass";
    p.sound = presets()[3].sound;  // equal to a factory preset, yet a user preset is remembered
    controller->rememberUserPreset(p);
    // The names differ by case or by a suffix. A comparison that ignored case would mark "bass"
    // too, and one by prefix would mark "Bass 2".
    const std::vector<PresetFile> files{{"/x/bass.velkpreset", "bass"}, {"/x/Bass.velkpreset", "Bass"},
                                        {"/x/Bass 2.velkpreset", "Bass 2"}};
    const Menu menu = presetMenu(*controller, files);
    EXPECT_EQ(checkedIndex(menu[0].submenu), -1);
    const Menu& user = menu[1].submenu;
    ASSERT_EQ(titles(user), (std::vector<std::string>{"bass", "Bass", "Bass 2"}));
    EXPECT_EQ(checkedIndex(user), 1);
    for (std::size_t i = 0; i < user.size(); ++i) {
        EXPECT_EQ(user[i].action, MenuAction::pickUser);
        // User items are told apart by their path; the tag is 0 for each of them.
        EXPECT_EQ(user[i].tag, 0);
        EXPECT_EQ(user[i].path, files[i].path);
    }
}

TEST_F(MenuTest, PresetMenuChecksNoFactoryItemForACustomSound) {
    set(3, value(3) + 0.01);
    // A shift of 0.01 in one parameter is enough to take the mark off the factory list. Loading a
    // factory preset brings it back.
    EXPECT_EQ(checkedIndex(presetMenu(*controller, {})[0].submenu), -1);
    controller->loadPreset(6);
    EXPECT_EQ(checkedIndex(presetMenu(*controller, {})[0].submenu), 6);
}

}  // namespace
}  // namespace velk
