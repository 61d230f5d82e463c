#pragma once
// The keys the editor's overlays (menus, the alert) answer, independent of any
// window system; the view maps its key codes onto these.

namespace velk {

enum class Key { other, escape, enter, up, down, left, right };

}  // namespace velk
