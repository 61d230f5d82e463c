/*
 * Checks that X11 keysyms turn into the right Key values and that a KeyMap loaded with no mapping
 * still answers.
 */
#include "editor/linux/key_map.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(KeyMap, KeysymsOfTheOverlayKeys) {
    struct Row {
        std::uint32_t keysym;
        Key key;
    };
    // Keypad Enter (0xff8d) and keypad Up (0xff97) must equal their main keys; letters and Tab
    // fall to other.
    for (Row r : {Row{0xff1b, Key::escape}, Row{0xff0d, Key::enter}, Row{0xff8d, Key::enter}, Row{0xff52, Key::up},
                  Row{0xff97, Key::up}, Row{0xff54, Key::down}, Row{0xff51, Key::left}, Row{0xff53, Key::right},
                  Row{0x0061, Key::other}, Row{0xff09, Key::other}, Row{0, Key::other}}) {
        SCOPED_TRACE(r.keysym);
        EXPECT_EQ(keyFromKeysym(r.keysym), r.key);
    }
}

TEST(KeyMap, WithoutAMappingEveryCodeIsOther) {
    KeyMap map;
    map.load(nullptr);
    EXPECT_EQ(map.key(9), Key::other);
}

}  // namespace
}  // namespace velk
