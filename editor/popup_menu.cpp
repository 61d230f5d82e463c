/*
 * Lays out, hit-tests, steps through and paints a stack of nested menu levels, the root first and
 * each submenu pushed after its parent. A level holds only a pointer into the item tree that open
 * takes over, so that tree must stay unchanged while levels exist. Pointer and key input meet in
 * hoverItem, which moves the highlight and opens or cuts deeper levels, and in activate, which
 * yields the choice and closes the menu. They also share focusLevel, so the arrow keys carry on in
 * the level the pointer last hovered.
 */
#include "editor/popup_menu.h"

#include <algorithm>
#include <cmath>

#include "editor/editor_model.h"
#include "editor/palette.h"

namespace velk {
namespace {

constexpr double kMinWidth = 140;
constexpr double kMaxWidth = 400;
constexpr double kCharWidth = 7;     // a generous average at 12 points, so titles rarely need the ellipsis
constexpr double kTextLeft = 24;     // room for the check mark
constexpr double kArrowRoom = 22;    // room for a submenu's arrow
constexpr double kOverlap = 2;       // a submenu covers its parent's edge, so the pointer never crosses a gap
constexpr double kArmDistance = 3;   // pointer travel that turns the opening press into a drag
constexpr double kWheelItems = 3;    // items scrolled per wheel notch
constexpr double kFontSize = 12;

// Counts characters for the width estimate by skipping UTF-8 continuation bytes (10xxxxxx), so a
// two-byte "é" counts as one.
std::size_t codePoints(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

double itemHeight(const MenuItem& m) { return m.separator ? PopupMenu::kSeparatorHeight : PopupMenu::kItemHeight; }

bool selectable(const MenuItem& m) { return !m.separator && m.enabled; }

bool contains(const Rect& r, Point p) { return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h; }

}  // namespace

void PopupMenu::open(Menu menu, Point at) {
    close();
    if (menu.empty()) return;
    // The tree must be in its final place before openLevel stores a pointer to it.
    root = std::move(menu);
    // Passing the same x twice turns off the flip to the left, so the root is only shifted to fit.
    openLevel(root, at, at.x);
    pressOrigin = at;
    armed = false;
}

void PopupMenu::close() {
    levels.clear();
    root.clear();
    focusLevel = 0;
}

// Measures the items and pushes one level. `alternateRight` is where the right edge goes if the
// level has to flip to the left. The push may reallocate `levels`, so a caller must not use a
// Level reference taken before the call.
void PopupMenu::openLevel(const Menu& items, Point at, double alternateRight) {
    Level l;
    l.items = &items;
    std::size_t longest = 0;
    bool anySubmenu = false;
    for (const MenuItem& m : items) {
        longest = std::max(longest, codePoints(m.title));
        anySubmenu = anySubmenu || !m.submenu.empty();
        l.contentHeight += itemHeight(m);
    }
    l.contentHeight += 2 * kPadding;
    // A longest title of 20 characters gives 24 + 12 + 140 = 176, or 198 when some item has a
    // submenu.
    const double width = std::clamp(kTextLeft + 12 + kCharWidth * static_cast<double>(longest) +
                                        (anySubmenu ? kArrowRoom : 0),
                                    kMinWidth, kMaxWidth);
    const double height = std::min(l.contentHeight, kCanvasHeight);
    double x = at.x;
    // A submenu that does not fit to the right of its parent opens to its left.
    if (x + width > kCanvasWidth && alternateRight != at.x) x = alternateRight - width;
    x = std::clamp(x, 0.0, kCanvasWidth - width);
    const double y = std::clamp(at.y, 0.0, kCanvasHeight - height);
    l.frame = {x, y, width, height};
    levels.push_back(l);
}

double PopupMenu::itemTop(const Level& l, int item) const {
    double top = kPadding;
    for (int i = 0; i < item; ++i) top += itemHeight((*l.items)[static_cast<std::size_t>(i)]);
    return top;
}

Rect PopupMenu::levelFrame(int level) const { return levels.at(static_cast<std::size_t>(level)).frame; }

const Menu& PopupMenu::levelItems(int level) const { return *levels.at(static_cast<std::size_t>(level)).items; }

int PopupMenu::hoveredItem(int level) const { return levels.at(static_cast<std::size_t>(level)).hover; }

// The rectangle is not clipped: an item partly scrolled out reaches beyond the frame. That is why
// hit tests the frame first and paint sets a clip.
std::optional<Rect> PopupMenu::itemRect(int level, int item) const {
    if (level < 0 || level >= levelCount()) return std::nullopt;
    const Level& l = levels[static_cast<std::size_t>(level)];
    if (item < 0 || item >= static_cast<int>(l.items->size())) return std::nullopt;
    const double top = l.frame.y + itemTop(l, item) - l.scroll;
    const Rect r{l.frame.x, top, l.frame.w, itemHeight((*l.items)[static_cast<std::size_t>(item)])};
    // Scrolled out of the frame: not shown, not hit.
    if (r.y + r.h <= l.frame.y || r.y >= l.frame.y + l.frame.h) return std::nullopt;
    return r;
}

// Searches from the innermost level outward, because a submenu covers its parent's edge. A valid
// level with item -1 means the padding. Separators and disabled items are returned too; activate
// turns them away.
PopupMenu::Hit PopupMenu::hit(Point p) const {
    for (int level = levelCount() - 1; level >= 0; --level) {
        const Level& l = levels[static_cast<std::size_t>(level)];
        if (!contains(l.frame, p)) continue;
        for (int i = 0; i < static_cast<int>(l.items->size()); ++i) {
            const auto r = itemRect(level, i);
            if (r && contains(*r, p)) return {level, i};
        }
        return {level, -1};
    }
    return {};
}

// `item` must be valid or -1. Moving to another item cuts the deeper levels, while coming back to
// the item that owns the open submenu leaves it as it is.
void PopupMenu::hoverItem(int level, int item) {
    Level& l = levels[static_cast<std::size_t>(level)];
    if (levelCount() > level + 1 && l.hover != item) levels.resize(static_cast<std::size_t>(level) + 1);
    focusLevel = level;
    levels[static_cast<std::size_t>(level)].hover = item;
    if (item < 0 || levelCount() > level + 1) return;
    const MenuItem& m = (*levels[static_cast<std::size_t>(level)].items)[static_cast<std::size_t>(item)];
    if (m.submenu.empty() || !m.enabled) return;
    // Copied, since the push in openLevel may move the levels. `m` stays valid through it, as it
    // lives in the root tree.
    const Rect frame = levels[static_cast<std::size_t>(level)].frame;
    const Rect r = itemRect(level, item).value_or(frame);
    // Raising the submenu by its padding lines up its first item with the parent item, unless the
    // canvas edge shifts it.
    openLevel(m.submenu, {frame.x + frame.w - kOverlap, r.y - kPadding}, frame.x + kOverlap);
}

// Scrolls just far enough to show the item and its padding. In a frame of 780 points, an item from
// 796 to 818 needs a scroll of 818 + 4 - 780 = 42.
void PopupMenu::keepVisible(Level& l, int item) {
    const double top = itemTop(l, item);
    const double bottom = top + itemHeight((*l.items)[static_cast<std::size_t>(item)]);
    if (top - kPadding < l.scroll) l.scroll = std::max(0.0, top - kPadding);
    if (bottom + kPadding > l.scroll + l.frame.h) l.scroll = bottom + kPadding - l.frame.h;
}

MenuOutcome PopupMenu::pointerMoved(Point p) {
    MenuOutcome out;
    if (!isOpen()) return out;
    if (std::hypot(p.x - pressOrigin.x, p.y - pressOrigin.y) > kArmDistance) armed = true;
    const Hit h = hit(p);
    if (h.level < 0) {
        // Leaving the menus clears the highlight of the innermost one only, so an open
        // submenu stays open while the pointer travels to it.
        Level& last = levels.back();
        if (last.hover >= 0 && static_cast<int>(levels.size()) - 1 == focusLevel) {
            last.hover = -1;
            out.redraw = true;
        }
        return out;
    }
    if (h.item < 0) return out;
    const int before = levelCount();
    const int hoverBefore = levels[static_cast<std::size_t>(h.level)].hover;
    hoverItem(h.level, h.item);
    // Moving between two items that both have submenus leaves the level count the same, hence the
    // second test.
    out.redraw = before != levelCount() || hoverBefore != h.item;
    return out;
}

MenuOutcome PopupMenu::pointerPressed(Point p) {
    MenuOutcome out;
    if (!isOpen()) return out;
    const Hit h = hit(p);
    if (h.level < 0) {
        close();
        out.redraw = out.closed = true;
        return out;
    }
    pressOrigin = p;
    // The release of a press made inside the menu may choose even if the pointer does not move.
    armed = true;
    if (h.item >= 0) {
        hoverItem(h.level, h.item);
        out.redraw = true;
    }
    return out;
}

// The release of the click that opened the menu is not armed and leaves it open for a second
// click. Letting go over padding or outside gives item -1 and leaves it open as well.
MenuOutcome PopupMenu::pointerReleased(Point p) {
    if (!isOpen() || !armed) return {};
    const Hit h = hit(p);
    if (h.item < 0) return {};
    return activate(h.level, h.item);
}

MenuOutcome PopupMenu::activate(int level, int item) {
    MenuOutcome out;
    const MenuItem& m = (*levels[static_cast<std::size_t>(level)].items)[static_cast<std::size_t>(item)];
    if (!selectable(m)) return out;
    if (!m.submenu.empty()) {
        hoverItem(level, item);
        out.redraw = true;
        return out;
    }
    if (m.action == MenuAction::none) return out;
    // Copied out before close, which clears the tree that `m` refers to.
    out.choice = MenuChoice{m.action, m.tag, m.path};
    close();
    out.redraw = out.closed = true;
    return out;
}

MenuOutcome PopupMenu::wheel(Point p, double deltaY) {
    MenuOutcome out;
    if (!isOpen() || deltaY == 0) return out;
    int level = hit(p).level;
    if (level < 0) level = levelCount() - 1;
    Level& l = levels[static_cast<std::size_t>(level)];
    const double maxScroll = std::max(0.0, l.contentHeight - l.frame.h);
    // One notch moves 3 * 22 = 66 points. Forty plain items make 888 points in a frame of 780, so
    // downward notches stop at 66 and then at 108. A list that fits has a maximum of 0 and stays
    // put.
    const double scroll = std::clamp(l.scroll - deltaY * kWheelItems * kItemHeight, 0.0, maxScroll);
    if (scroll == l.scroll) return out;
    l.scroll = scroll;
    // Deeper levels were placed beside an item that has now moved.
    levels.resize(static_cast<std::size_t>(level) + 1);
    if (focusLevel > level) focusLevel = level;
    out.redraw = true;
    return out;
}

MenuOutcome PopupMenu::key(Key k) {
    MenuOutcome out;
    if (!isOpen()) return out;
    focusLevel = std::clamp(focusLevel, 0, levelCount() - 1);
    Level& l = levels[static_cast<std::size_t>(focusLevel)];
    const int count = static_cast<int>(l.items->size());
    switch (k) {
    case Key::escape:
        close();
        out.redraw = out.closed = true;
        return out;
    case Key::up:
    case Key::down: {
        const int step = k == Key::down ? 1 : -1;
        int i = l.hover;
        for (int tries = 0; tries < count; ++tries) {
            // With 5 items, down from 4 gives (4 + 1 + 5) % 5 = 0 and up from 0 gives 4. Without a
            // highlight, down starts at the first item and up at the last. The limit on tries ends
            // the search when nothing is selectable.
            i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
            if (selectable((*l.items)[static_cast<std::size_t>(i)])) break;
        }
        if (i < 0 || !selectable((*l.items)[static_cast<std::size_t>(i)])) return out;
        // Scrolling comes first, because hoverItem places a submenu beside the item's position on
        // screen.
        keepVisible(l, i);
        hoverItem(focusLevel, i);
        out.redraw = true;
        return out;
    }
    case Key::right: {
        if (l.hover < 0) return out;
        const int level = focusLevel;
        activate(level, l.hover);
        if (levelCount() > level + 1) {
            focusLevel = level + 1;
            return key(Key::down);
        }
        return out;
    }
    case Key::left:
        if (focusLevel == 0) return out;
        // Drops the focused level and those deeper. The parent keeps its highlight, so Right can
        // open the same submenu again.
        levels.resize(static_cast<std::size_t>(focusLevel));
        --focusLevel;
        out.redraw = true;
        return out;
    case Key::enter:
        if (l.hover < 0) return out;
        if (!(*l.items)[static_cast<std::size_t>(l.hover)].submenu.empty()) return key(Key::right);
        return activate(focusLevel, l.hover);
    default:
        return out;
    }
    return out;
}

void PopupMenu::paint(Canvas& canvas) const {
    const Palette& pal = kPalette;
    for (int level = 0; level < levelCount(); ++level) {
        const Level& l = levels[static_cast<std::size_t>(level)];
        const Rect f = l.frame;
        canvas.fillRect({f.x - 1, f.y - 1, f.w + 2, f.h + 2}, pal.line);
        canvas.fillRect(f, pal.panel);
        canvas.pushClip(f);
        for (int i = 0; i < static_cast<int>(l.items->size()); ++i) {
            const auto shown = itemRect(level, i);
            if (!shown) continue;
            const Rect r = *shown;
            const MenuItem& m = (*l.items)[static_cast<std::size_t>(i)];
            if (m.separator) {
                canvas.fillRect({r.x + 8, r.y + std::floor(r.h / 2), r.w - 16, 1}, pal.line);
                continue;
            }
            if (i == l.hover && m.enabled) canvas.fillRect(r, kSelectedFill);
            if (m.checked) {
                canvas.strokePolyline({pal.green, 2, 0},
                                      {{r.x + 8, r.y + 11}, {r.x + 11.5, r.y + 15}, {r.x + 17, r.y + 7}});
            }
            const double right = m.submenu.empty() ? 8 : kArrowRoom;
            canvas.drawText(m.title, false, false, {r.x + kTextLeft, r.y, r.w - kTextLeft - right, r.h}, kFontSize,
                            m.enabled ? pal.text : pal.dimText);
            if (!m.submenu.empty()) {
                canvas.fillPolygon(pal.dimText,
                                   {{r.x + r.w - 14, r.y + 7}, {r.x + r.w - 8, r.y + 11}, {r.x + r.w - 14, r.y + 15}});
            }
        }
        if (l.contentHeight > f.h) {
            // A thumb on the right edge tells that the list scrolls.
            const double thumb = std::max(20.0, f.h * f.h / l.contentHeight);
            const double travel = f.h - thumb;
            const double top = f.y + travel * l.scroll / (l.contentHeight - f.h);
            canvas.fillRect({f.x + f.w - 4, top, 3, thumb}, pal.dimText);
        }
        canvas.popClip();
    }
}

}  // namespace velk
