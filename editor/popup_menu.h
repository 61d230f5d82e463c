#pragma once
// A pop-up menu drawn by the editor itself, on top of the panel, in logical canvas
// points. It opens at the pointer, stays inside the 1040 x 780 canvas (shifted, and
// scrolled by the wheel or the arrow keys when taller than it), highlights the item
// under the pointer, opens submenus on hover, and reports a choice as the result of
// an input call: nothing waits for the user. A press outside, or Escape, closes it
// without a choice. User-interface thread only.

#include <optional>
#include <string>
#include <vector>

#include "editor/canvas.h"
#include "editor/keys.h"
#include "editor/menus.h"

namespace velk {

struct MenuChoice {
    MenuAction action = MenuAction::none;
    int tag = 0;
    std::string path;
};

struct MenuOutcome {
    bool redraw = false;
    bool closed = false;               // the menu is gone (chosen or dismissed)
    std::optional<MenuChoice> choice;  // set only with closed
};

class PopupMenu {
public:
    static constexpr double kItemHeight = 22;
    static constexpr double kSeparatorHeight = 9;
    static constexpr double kPadding = 4;  // above the first and below the last item

    bool isOpen() const { return !levels.empty(); }
    // Opens `menu` with its top left corner at `at` (then moved inside the canvas).
    // An empty menu does not open.
    void open(Menu menu, Point at);
    void close();

    MenuOutcome pointerMoved(Point p);
    MenuOutcome pointerPressed(Point p);
    MenuOutcome pointerReleased(Point p);
    MenuOutcome wheel(Point p, double deltaY);  // positive scrolls toward the top
    MenuOutcome key(Key k);

    void paint(Canvas& canvas) const;

    // Geometry, for the painter and for tests: the frame of each open level (the
    // root first) and the rectangle of item i of level l as it is shown now.
    int levelCount() const { return static_cast<int>(levels.size()); }
    Rect levelFrame(int level) const;
    std::optional<Rect> itemRect(int level, int item) const;
    int hoveredItem(int level) const;
    const Menu& levelItems(int level) const;

private:
    struct Level {
        const Menu* items = nullptr;
        Rect frame;
        double contentHeight = 0;
        double scroll = 0;  // points of content hidden above the frame
        int hover = -1;
    };
    struct Hit {
        int level = -1;
        int item = -1;
    };

    void openLevel(const Menu& items, Point at, double alternateRight);
    Hit hit(Point p) const;
    double itemTop(const Level& l, int item) const;  // in content coordinates
    void hoverItem(int level, int item);
    void keepVisible(Level& l, int item);
    MenuOutcome activate(int level, int item);

    Menu root;
    std::vector<Level> levels;
    int focusLevel = 0;  // the level the arrow keys move in
    Point pressOrigin;
    bool armed = false;  // the release of the opening press chooses nothing
};

}  // namespace velk
