#pragma once
// The keys the editor's overlays (menus, the alert, the value field) answer,
// independent of any window system; the view maps its key codes onto these.

#include <string>

namespace velk {

enum class Key { other, escape, enter, up, down, left, right, backspace, del, home, end };

// One key press: the key, the text it types (UTF-8, empty for none) and the
// modifiers held.
struct KeyPress {
    Key key = Key::other;
    std::string text;
    bool ctrl = false;
    bool shift = false;
};

// Ctrl+Z undoes, Ctrl+Shift+Z redoes.
inline bool isUndoKey(const KeyPress& k) { return k.ctrl && !k.shift && (k.text == "z" || k.text == "Z"); }
inline bool isRedoKey(const KeyPress& k) { return k.ctrl && k.shift && (k.text == "z" || k.text == "Z"); }

}  // namespace velk
