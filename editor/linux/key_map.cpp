#include "editor/linux/key_map.h"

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
    default: return Key::other;
    }
}

void KeyMap::load(xcb_connection_t* connection) {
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
