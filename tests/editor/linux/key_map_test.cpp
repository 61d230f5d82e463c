/*
 * Checks with tables of rows how X11 keysyms become a Key and the UTF-8 text of a keystroke, and
 * what a KeyMap answers after loading null.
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

namespace velk {
namespace {

TEST(KeyMap, TextOfTheSymbolsAValueIsTypedWith) {
    struct Row {
        std::uint32_t keysym;
        const char* text;
    };
    // A keysym from 0x1000000 up carries a Unicode code point in its low bits: 0x10020ac gives
    // U+20AC, the euro sign. 0x100d800 would be U+D800, a surrogate, which has no valid UTF-8, so
    // it gives no text, like the control keys beside it.
    for (Row r : {Row{'a', "a"}, Row{'H', "H"}, Row{' ', " "}, Row{'/', "/"}, Row{0xb5, "\u00b5"},
                  Row{0x10020ac, "\u20ac"}, Row{0xffb7, "7"}, Row{0xffae, "."}, Row{0xffad, "-"}, Row{0xff0d, ""},
                  Row{0xff1b, ""}, Row{0x7f, ""}, Row{0x100d800, ""}}) {
        SCOPED_TRACE(r.keysym);
        EXPECT_EQ(textFromKeysym(r.keysym), r.text);
    }
    EXPECT_EQ(keyFromKeysym(0xff08), Key::backspace);
    EXPECT_EQ(keyFromKeysym(0xffff), Key::del);
    EXPECT_EQ(keyFromKeysym(0xff50), Key::home);
    EXPECT_EQ(keyFromKeysym(0xff57), Key::end);
}

}  // namespace
}  // namespace velk
