/*
 * Drives a PopupMenu through pointer, wheel and key calls and checks the MenuOutcome they return:
 * whether to redraw, whether the menu closed and which choice was made. A test builds a Menu,
 * opens it at a point and then asks for item rectangles to aim at, so positions come from the
 * menu's own layout and not from fixed pixels. Level 0 is the root menu and level 1 the submenu
 * opened from it. The last test paints into a recording canvas and inspects the recorded calls.
 */
#include "editor/popup_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor_model.h"
#include "editor/palette.h"
#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

// The tag equals the index, so a test can tell from a returned choice which item was hit.
Menu flat(int count) {
    Menu m;
    for (int i = 0; i < count; ++i) {
        MenuItem item;
        item.title = "Item " + std::to_string(i);
        item.action = MenuAction::selectChoice;
        item.tag = i;
        m.push_back(item);
    }
    return m;
}

// The preset menu's shape: two submenus, a separator and three commands.
Menu nested() {
    Menu m;
    MenuItem a;
    a.title = "FACTORY PRESETS";
    a.submenu = flat(24);
    // Changes the action alone; the tags 0 to 23 from flat() remain and number the factory
    // presets.
    for (MenuItem& i : a.submenu) i.action = MenuAction::pickFactory;
    MenuItem b;
    b.title = "USER PRESETS";
    MenuItem placeholder;
    placeholder.title = "No presets yet";
    placeholder.enabled = false;
    b.submenu = {placeholder};
    MenuItem sep;
    sep.separator = true;
    MenuItem save;
    save.title = "Save as\u2026";
    save.action = MenuAction::savePreset;
    // The tests address these by position: 0 and 1 hold submenus, 2 is the separator and 3 is the
    // save command.
    m = {a, b, sep, save};
    return m;
}

Point centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// The far edges are inclusive: a rectangle whose right side equals kCanvasWidth still counts as
// inside.
bool insideCanvas(const Rect& r) {
    return r.x >= 0 && r.y >= 0 && r.x + r.w <= kCanvasWidth && r.y + r.h <= kCanvasHeight;
}

// Clicks item i of level l: move there, press, release.
MenuOutcome click(PopupMenu& menu, int level, int item) {
    // itemRect() gives an empty optional for an item scrolled out of view, so the level must be
    // open and the item visible before this dereference.
    const Point p = centre(*menu.itemRect(level, item));
    menu.pointerMoved(p);
    menu.pointerPressed(p);
    return menu.pointerReleased(p);
}

TEST(PopupMenu, OpensAtThePointerAndStaysInsideTheCanvas) {
    struct Row {
        Point at;
        // A negative value can serve as a marker because a menu kept inside the canvas has no
        // negative origin.
        double wantX, wantY;  // -1: the canvas edge minus the menu's size
    };
    // The rows cover a point with room, one too near the right edge, one too near the bottom, both
    // at once, and one beyond the top left, where {-20, -5} is pulled to {0, 0}.
    for (Row r : {Row{{100, 200}, 100, 200}, Row{{1035, 200}, -1, 200}, Row{{100, 770}, 100, -1},
                  Row{{1039, 779}, -1, -1}, Row{{-20, -5}, 0, 0}}) {
        SCOPED_TRACE(r.at.x);
        PopupMenu menu;
        menu.open(flat(5), r.at);
        const Rect f = menu.levelFrame(0);
        EXPECT_TRUE(insideCanvas(f));
        // For the row at x 1035 the marker selects kCanvasWidth - f.w, so the menu ends flush with
        // the right edge instead of starting at the pointer.
        EXPECT_DOUBLE_EQ(f.x, r.wantX < 0 ? kCanvasWidth - f.w : r.wantX);
        EXPECT_DOUBLE_EQ(f.y, r.wantY < 0 ? kCanvasHeight - f.h : r.wantY);
        EXPECT_DOUBLE_EQ(f.h, 5 * PopupMenu::kItemHeight + 2 * PopupMenu::kPadding);
    }
}

TEST(PopupMenu, TallerThanTheCanvasScrollsWithTheWheelAndKeys) {
    PopupMenu menu;
    // Sixty items do not fit, so the menu gives up its opening y of 300 and takes the whole canvas
    // height.
    menu.open(flat(60), {300, 300});
    const Rect f = menu.levelFrame(0);
    EXPECT_DOUBLE_EQ(f.y, 0);
    EXPECT_DOUBLE_EQ(f.h, kCanvasHeight);
    EXPECT_FALSE(menu.itemRect(0, 59).has_value()) << "the last item starts below the canvas";
    // A positive step scrolls towards the top. With nothing left to scroll there, the outcome asks
    // for no redraw.
    EXPECT_FALSE(menu.wheel(centre(f), +1).redraw) << "already at the top";
    // The number of steps need not match the distance exactly, because the check below requires
    // the scroll to stop with the last item and its padding at the canvas edge.
    for (int i = 0; i < 40; ++i) menu.wheel(centre(f), -1);
    const auto last = menu.itemRect(0, 59);
    ASSERT_TRUE(last.has_value());
    EXPECT_DOUBLE_EQ(last->y + last->h + PopupMenu::kPadding, kCanvasHeight) << "scrolled exactly to the end";
    EXPECT_FALSE(menu.itemRect(0, 0).has_value());
    // Arrow keys wrap to the first item and bring it back into view.
    menu.key(Key::down);
    EXPECT_EQ(menu.hoveredItem(0), 0);
    ASSERT_TRUE(menu.itemRect(0, 0).has_value());
    // Enter chooses the highlighted item, so tag 0 confirms that the highlight and the choice
    // agree after scrolling.
    const MenuOutcome out = menu.key(Key::enter);
    ASSERT_TRUE(out.choice.has_value());
    EXPECT_EQ(out.choice->tag, 0);
}

TEST(PopupMenu, HoverHighlightsAndAClickChooses) {
    PopupMenu menu;
    menu.open(flat(4), {200, 200});
    const Point p = centre(*menu.itemRect(0, 2));
    // The first move changes the highlight from none to item 2 and needs a redraw; repeating the
    // same point does not.
    EXPECT_TRUE(menu.pointerMoved(p).redraw);
    EXPECT_EQ(menu.hoveredItem(0), 2);
    EXPECT_FALSE(menu.pointerMoved(p).redraw) << "no change, no redraw";
    menu.pointerPressed(p);
    // The choice arrives with the release, and the same outcome reports that the menu closed.
    const MenuOutcome out = menu.pointerReleased(p);
    EXPECT_TRUE(out.closed);
    ASSERT_TRUE(out.choice.has_value());
    EXPECT_EQ(out.choice->action, MenuAction::selectChoice);
    EXPECT_EQ(out.choice->tag, 2);
    EXPECT_FALSE(menu.isOpen());
}

TEST(PopupMenu, TheReleaseOfTheOpeningPressChoosesNothing) {
    PopupMenu menu;
    const Point at{200, 200};
    menu.open(flat(4), at);
    // The pointer sits on the first item when the press that opened the menu ends.
    const MenuOutcome out = menu.pointerReleased({at.x + 1, at.y + 5});
    EXPECT_FALSE(out.closed);
    EXPECT_TRUE(menu.isOpen());
    // Press, drag onto an item and release there: a choice.
    menu.pointerMoved(centre(*menu.itemRect(0, 3)));
    // Neither release in this test follows a pointerPressed() call. What turns this one into a
    // choice is the pointerMoved() before it, which stands for a drag that began with the opening
    // press.
    const MenuOutcome dragged = menu.pointerReleased(centre(*menu.itemRect(0, 3)));
    ASSERT_TRUE(dragged.choice.has_value());
    EXPECT_EQ(dragged.choice->tag, 3);
}

TEST(PopupMenu, PressOutsideAndEscapeCloseWithoutAChoice) {
    PopupMenu menu;
    menu.open(flat(4), {200, 200});
    // The point lies left of and above a menu opened at {200, 200}. The press alone closes it,
    // without waiting for a release.
    MenuOutcome out = menu.pointerPressed({10, 10});
    EXPECT_TRUE(out.closed);
    EXPECT_FALSE(out.choice.has_value());
    EXPECT_FALSE(menu.isOpen());

    // A closed menu can be opened again. Here an item is highlighted when Escape arrives, which
    // shows that the highlight is not taken as a choice.
    menu.open(flat(4), {200, 200});
    menu.pointerMoved(centre(*menu.itemRect(0, 1)));
    out = menu.key(Key::escape);
    EXPECT_TRUE(out.closed);
    EXPECT_FALSE(out.choice.has_value());
    EXPECT_FALSE(menu.isOpen());
}

TEST(PopupMenu, SubmenusOpenOnHoverBesideTheirItemWhereThereIsRoom) {
    struct Row {
        double x;
        bool right;
    };
    // At x 100 the submenu fits on the right of the root menu; at x 1000 it has to go to the left
    // to stay on the canvas.
    for (Row r : {Row{100, true}, Row{1000, false}}) {
        SCOPED_TRACE(r.x);
        PopupMenu menu;
        menu.open(nested(), {r.x, 100});
        menu.pointerMoved(centre(*menu.itemRect(0, 0)));
        ASSERT_EQ(menu.levelCount(), 2);
        const Rect root = menu.levelFrame(0);
        const Rect sub = menu.levelFrame(1);
        if (r.right) {
            // Comparing with the middle of the root menu leaves room for the submenu to overlap
            // its parent a little.
            EXPECT_GT(sub.x, root.x + root.w / 2);
        } else {
            EXPECT_LT(sub.x, root.x);
        }
        EXPECT_TRUE(insideCanvas(sub));
        EXPECT_EQ(menu.levelItems(1).size(), 24u);
    }
}

TEST(PopupMenu, SubmenuItemsChooseAndAnotherItemReplacesTheSubmenu) {
    PopupMenu menu;
    menu.open(nested(), {100, 100});
    menu.pointerMoved(centre(*menu.itemRect(0, 0)));
    // Crossing to the submenu keeps it open.
    const MenuOutcome chosen = click(menu, 1, 6);
    ASSERT_TRUE(chosen.choice.has_value());
    EXPECT_EQ(chosen.choice->action, MenuAction::pickFactory);
    EXPECT_EQ(chosen.choice->tag, 6);

    menu.open(nested(), {100, 100});
    menu.pointerMoved(centre(*menu.itemRect(0, 0)));
    menu.pointerMoved(centre(*menu.itemRect(0, 1)));
    ASSERT_EQ(menu.levelCount(), 2);
    // The level count is 2 before and after the move, so the size tells the submenus apart: 24
    // factory items against one placeholder.
    EXPECT_EQ(menu.levelItems(1).size(), 1u);
    menu.pointerMoved(centre(*menu.itemRect(0, 3)));
    EXPECT_EQ(menu.levelCount(), 1) << "a plain item closes the submenu";
}

TEST(PopupMenu, DisabledItemsSeparatorsAndSubmenuHoldersChooseNothing) {
    PopupMenu menu;
    menu.open(nested(), {100, 100});
    EXPECT_FALSE(click(menu, 0, 2).closed) << "separator";
    EXPECT_FALSE(click(menu, 0, 0).closed) << "submenu holder";
    // The click on item 0 left the factory submenu open. Hovering item 1 swaps in the user
    // submenu, so that level 1 item 0 is the disabled placeholder.
    menu.pointerMoved(centre(*menu.itemRect(0, 1)));
    EXPECT_FALSE(click(menu, 1, 0).closed) << "disabled placeholder";
    EXPECT_TRUE(menu.isOpen());
    // The same menu still accepts a real command after three clicks that chose nothing.
    const MenuOutcome save = click(menu, 0, 3);
    ASSERT_TRUE(save.choice.has_value());
    EXPECT_EQ(save.choice->action, MenuAction::savePreset);
}

TEST(PopupMenu, KeysWalkIntoASubmenuAndBack) {
    PopupMenu menu;
    menu.open(nested(), {100, 100});
    // With nothing highlighted yet, the first Down lands on item 0.
    menu.key(Key::down);
    EXPECT_EQ(menu.hoveredItem(0), 0);
    menu.key(Key::right);
    ASSERT_EQ(menu.levelCount(), 2);
    // Right moves the highlight into the submenu as well as having it open.
    EXPECT_EQ(menu.hoveredItem(1), 0);
    menu.key(Key::down);
    // Left closes the submenu from whichever item is highlighted there, and the root highlight is
    // still on item 0 for the next step.
    menu.key(Key::left);
    EXPECT_EQ(menu.levelCount(), 1);
    menu.key(Key::up);  // wraps past the separator... to the last item
    EXPECT_EQ(menu.hoveredItem(0), 3);
    menu.key(Key::up);  // skips the separator
    // From 3 the next item up is the separator at 2, so the highlight goes on to 1.
    EXPECT_EQ(menu.hoveredItem(0), 1);
}

TEST(PopupMenu, PaintsTheShownItemsWithTheirCheckMarks) {
    Menu items = flat(3);
    items[1].checked = true;
    PopupMenu menu;
    menu.open(items, {10, 10});
    // The hovered item differs from the checked one, so the highlight and the check mark can be
    // verified separately.
    menu.pointerMoved(centre(*menu.itemRect(0, 2)));
    testing_support::RecordingCanvas canvas;
    menu.paint(canvas);
    std::vector<std::string> texts;
    for (const auto& c : canvas.calls)
        if (c.op == "drawText") texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Item 0", "Item 1", "Item 2"}));
    const auto checks = canvas.linesStarting("strokePolyline");
    ASSERT_EQ(checks.size(), 1u) << "one check mark";
    const Rect checked = *menu.itemRect(0, 1);
    // The first recorded call is a fill, so the texts and the check mark come on top of it.
    EXPECT_EQ(canvas.calls[0].op, "fillRect");
    EXPECT_TRUE(canvas.has("fillRect " + testing_support::rectText(*menu.itemRect(0, 2)) + " " +
                           testing_support::colourText(kSelectedFill)))
        << "the hovered item is highlighted";
    EXPECT_GE(canvas.textCall("Item 1")->rect.y, checked.y);
    EXPECT_EQ(canvas.depth, 0) << "balanced clips";

    // A fresh canvas keeps the calls of the first paint out of this count.
    testing_support::RecordingCanvas tall;
    menu.open(flat(60), {10, 10});
    menu.paint(tall);
    EXPECT_LT(tall.linesStarting("drawText").size(), 60u) << "items scrolled out are not drawn";
}

}  // namespace
}  // namespace velk
