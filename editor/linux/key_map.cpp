/*
 * Turns X key codes into editor keys and typed text in two stages: the code picks a row of the
 * keyboard table that load copied from the server, and a keysym from that row is then classified
 * by its number. Until load has succeeded the table is empty, and lookups give Key::other and no
 * text. press weighs the modifiers to pick one symbol of the row and falls back on key, which
 * ignores them.
 */
#include "editor/linux/key_map.h"

#include <glib.h>

#include <cstdlib>

namespace velk {

Key keyFromKeysym(std::uint32_t keysym) {
    switch (keysym) {
    case 0xff1b: return Key::escape;   // Escape
    case 0xff0d:                       // Return
    case 0xff8d: return Key::enter;    // KP_Enter
    case 0xff52:                       // Up
    case 0xff97: return Key::up;       // KP_Up
    case 0xff54:                       // Down
    case 0xff99: return Key::down;     // KP_Down
    case 0xff51:                       // Left
    case 0xff96: return Key::left;     // KP_Left
    case 0xff53:                       // Right
    case 0xff98: return Key::right;    // KP_Right
    case 0xff08: return Key::backspace;
    case 0xffff:                       // Delete
    case 0xff9f: return Key::del;      // KP_Delete
    case 0xff50:                       // Home
    case 0xff95: return Key::home;     // KP_Home
    case 0xff57:                       // End
    case 0xff9c: return Key::end;      // KP_End
    default: return Key::other;
    }
}

// Latin-1 keysyms equal their code points, and Unicode ones carry theirs above 0x01000000, so
// 0x010020ac gives U+20AC. Control codes, 0x7f to 0x9f included, yield no text.
std::string textFromKeysym(std::uint32_t keysym) {
    std::uint32_t cp = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        cp = keysym;
    else if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
        cp = keysym - 0x01000000;
    else if (keysym >= 0xffb0 && keysym <= 0xffb9)
        cp = '0' + (keysym - 0xffb0);  // KP_0..KP_9
    else if (keysym == 0xff80)
        cp = ' ';
    else if (keysym >= 0xffaa && keysym <= 0xffaf)
        cp = "*+,-./"[keysym - 0xffaa];
    else
        return {};
    // The Unicode keysym range also covers surrogates such as 0xd800, which have no valid UTF-8
    // form.
    if (!g_unichar_validate(cp))
        return {};
    char utf8[6];
    return std::string(utf8, static_cast<std::size_t>(g_unichar_to_utf8(cp, utf8)));
}

void KeyMap::load(xcb_connection_t* connection) {
    // Emptied first, so that a failed reload leaves no mapping rather than a stale one.
    syms.clear();
    perCode = 0;
    if (connection == nullptr) return;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto cookie = xcb_get_keyboard_mapping(connection, first, static_cast<std::uint8_t>(count));
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(connection, cookie, nullptr);
    if (reply == nullptr) return;
    const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
    syms.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply));
    perCode = reply->keysyms_per_keycode;
    std::free(reply);
}

KeyPress KeyMap::press(xcb_keycode_t code, std::uint16_t state) const {
    KeyPress k;
    k.ctrl = (state & XCB_MOD_MASK_CONTROL) != 0;
    k.shift = (state & XCB_MOD_MASK_SHIFT) != 0;
    if (perCode == 0 || code < first)
        return k;
    // The table holds perCode symbols for each code in turn: with first 8 and perCode 7, code 38
    // starts at (38 - 8) * 7 = 210.
    const std::size_t index = static_cast<std::size_t>(code - first) * perCode;
    // A column past the row's end reads as 0, no symbol, instead of the next key's first symbol.
    auto sym = [&](std::size_t column) -> xcb_keysym_t {
        return column < perCode && index + column < syms.size() ? syms[index + column] : 0;
    };
    const xcb_keysym_t plain = sym(0);
    xcb_keysym_t shifted = sym(1);
    // A code with one symbol: Shift gives its capital, as the core protocol says.
    if (shifted == 0 && plain >= 'a' && plain <= 'z')
        shifted = plain - 'a' + 'A';
    if (shifted == 0)
        shifted = plain;
    // Judged by the shifted symbol, where the keypad has its digits. Shift inverts NumLock: on a
    // key with KP_Home and KP_7, NumLock alone types 7, while NumLock with Shift gives Key::home.
    const bool keypad = shifted >= 0xff80 && shifted <= 0xffbd;
    // NumLock is Mod2 on every common layout.
    const bool second = keypad ? ((state & XCB_MOD_MASK_2) != 0) != k.shift : k.shift;
    const xcb_keysym_t chosen = second ? shifted : plain;
    k.key = keyFromKeysym(chosen);
    if (k.key == Key::other)
        k.text = textFromKeysym(chosen);
    // The chosen symbol may mean nothing here while another in the same row names a key.
    if (k.key == Key::other && k.text.empty())
        k.key = key(code);
    return k;
}

Key KeyMap::key(xcb_keycode_t code) const {
    if (perCode == 0 || code < first) return Key::other;
    const std::size_t index = static_cast<std::size_t>(code - first) * perCode;
    // The unshifted symbol of the code decides: none of the keys wanted here changes
    // with Shift, and keypad arrows are also their own symbols with NumLock off.
    for (std::size_t i = index; i < index + perCode && i < syms.size(); ++i) {
        const Key k = keyFromKeysym(syms[i]);
        if (k != Key::other) return k;
    }
    return Key::other;
}

}  // namespace velk
