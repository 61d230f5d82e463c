#pragma once
// X11 key codes to the keys the editor's overlays answer. The keyboard mapping is
// read once, when the view's window is made; after that a key press is a table
// lookup. User-interface thread only.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "editor/keys.h"

namespace velk {

// Escape, Return / keypad Enter, the four arrows, Backspace, Delete, Home and End
// (keypad ones too); else other.
Key keyFromKeysym(std::uint32_t keysym);
// The UTF-8 text a keysym types: Latin-1 and Unicode keysyms and the keypad's
// digits and signs; empty for every other.
std::string textFromKeysym(std::uint32_t keysym);

class KeyMap {
public:
    // Asks the server for the mapping of every key code (one round trip).
    void load(xcb_connection_t* connection);
    Key key(xcb_keycode_t code) const;
    // A press with the modifier state of its event: the key, and the text of the
    // symbol that Shift (or NumLock, on the keypad) selects.
    KeyPress press(xcb_keycode_t code, std::uint16_t state) const;

private:
    xcb_keycode_t first = 0;
    std::uint8_t perCode = 0;
    std::vector<xcb_keysym_t> syms;
};

}  // namespace velk
