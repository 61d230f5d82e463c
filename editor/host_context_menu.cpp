/*
 * Merges the editor's menu into one the host creates and routes the chosen entry back to the
 * editor. The popup function obtains the host's menu, then walks the item tree, giving each
 * selectable entry a tag that is its index in the target's list of choices. When the host reports
 * a tag, the target looks the choice up and hands it to the sink. The list must therefore keep its
 * order once items have been added.
 */
#include "editor/host_context_menu.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"

namespace velk {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// UTF-8 into the host's 128-unit UTF-16 name, cut at 127 units; invalid bytes are
// left out.
void copyName(const std::string& utf8, String128 out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size() && n < 127;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            length = 4;
        } else {
            ++i;
            continue;
        }
        // A sequence cut off by the end of the string fails here, before its missing bytes are
        // read.
        bool valid = i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto cc = static_cast<unsigned char>(utf8[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // After a bad sequence only its lead byte is skipped, so a readable character right behind
        // it is still copied.
        i += valid ? length : 1;
        if (!valid) continue;
        if (cp < 0x10000) {
            out[n++] = static_cast<TChar>(cp);
        } else if (n + 2 <= 127) {
            // Beyond 16 bits a character takes a surrogate pair: U+1F600 leaves 0xF600, giving
            // 0xD83D and 0xDE00. With 126 units used the pair no longer fits, and the name ends
            // there rather than on half a pair.
            cp -= 0x10000;
            out[n++] = static_cast<TChar>(0xD800 + (cp >> 10));
            out[n++] = static_cast<TChar>(0xDC00 + (cp & 0x3FF));
        } else {
            break;
        }
    }
    out[n] = 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MenuTarget final : public FObject, public IContextMenuTarget {
public:
    explicit MenuTarget(std::weak_ptr<MenuChoiceSink> s) : sink(std::move(s)) {}

    tresult PLUGIN_API executeMenuItem(int32 tag) override {
        if (tag < 0 || tag >= static_cast<int32>(choices.size())) return kResultFalse;
        // The lock keeps the function object alive throughout the call, even if its owner lets go
        // of it meanwhile.
        const std::shared_ptr<MenuChoiceSink> live = sink.lock();
        if (!live || !*live) return kResultFalse;
        // A copy: the sink may close the menu, and with it this target's last reference.
        const MenuChoice choice = choices[static_cast<std::size_t>(tag)];
        (*live)(choice);
        return kResultTrue;
    }

    std::vector<MenuChoice> choices;  // by tag

    OBJ_METHODS(MenuTarget, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IContextMenuTarget)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    std::weak_ptr<MenuChoiceSink> sink;
};
#pragma GCC diagnostic pop

// Submenus are flattened depth first between group start and group end markers, and share one run
// of tags: A, Sub {B, C}, D gives A 0, B 1, C 2, D 3.
void addItems(IContextMenu& menu, MenuTarget& target, const Menu& items) {
    for (const MenuItem& m : items) {
        IContextMenuItem item{};
        copyName(m.title, item.name);
        // Separators and group markers keep -1, which executeMenuItem rejects.
        item.tag = -1;
        if (m.separator) {
            item.flags = IContextMenuItem::kIsSeparator;
            menu.addItem(item, &target);
            continue;
        }
        if (!m.submenu.empty()) {
            item.flags = IContextMenuItem::kIsGroupStart;
            menu.addItem(item, &target);
            addItems(menu, target, m.submenu);
            IContextMenuItem end{};
            end.tag = -1;
            end.flags = IContextMenuItem::kIsGroupEnd;
            menu.addItem(end, &target);
            continue;
        }
        // The size before the push is the index of the new choice; disabled items take a tag too,
        // so the two stay in step.
        item.tag = static_cast<int32>(target.choices.size());
        target.choices.push_back({m.action, m.tag, m.path});
        if (m.checked) item.flags |= IContextMenuItem::kIsChecked;
        if (!m.enabled || m.action == MenuAction::none) item.flags |= IContextMenuItem::kIsDisabled;
        menu.addItem(item, &target);
    }
}

}  // namespace

bool popupHostContextMenu(IComponentHandler* handler, IPlugView* view, int paramId, int x, int y,
                          const Menu& items, std::weak_ptr<MenuChoiceSink> sink) {
    if (!handler || !view) return false;
    FUnknownPtr<IComponentHandler3> handler3(handler);
    if (!handler3) return false;
    const ParamID id = static_cast<ParamID>(paramId);
    IContextMenu* menu = handler3->createContextMenu(view, &id);
    if (!menu) return false;
    auto* target = new MenuTarget(std::move(sink));
    // The host's own items come first; a line sets the editor's apart.
    if (menu->getItemCount() > 0) {
        IContextMenuItem separator{};
        separator.tag = -1;
        separator.flags = IContextMenuItem::kIsSeparator;
        menu->addItem(separator, target);
    }
    addItems(*menu, *target, items);
    // A host may make the menu and still be unable to show it: then the editor shows
    // its own rather than nothing.
    const bool shown = menu->popup(static_cast<UCoord>(x), static_cast<UCoord>(y)) == kResultOk;
    // Drops the reference held since construction; from here the target lives only as long as
    // others hold references to it.
    target->release();
    menu->release();
    return shown;
}

}  // namespace velk
