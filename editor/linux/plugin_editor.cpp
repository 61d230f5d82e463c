#include "editor/linux/plugin_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "controller/controller.h"
#include "editor/linux/x11_view.h"

namespace velk {

using namespace Steinberg;

namespace {

constexpr double kSmallest = 0.5, kLargest = 3;

ViewRect editorRect(double scale) {
    return {0, 0, static_cast<int32>(std::lround(kEditorWidth * scale)),
            static_cast<int32>(std::lround(kEditorHeight * scale))};
}

// The modifier bits of IPlugView::onKeyDown (the SDK's KeyModifier, whose header
// the SDK copy we build against leaves out).
constexpr int16 kShiftModifier = 1 << 0;
constexpr int16 kCommandModifier = 1 << 2;  // Ctrl outside macOS
constexpr int16 kControlModifier = 1 << 3;

bool isX11(FIDString type) { return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0; }

}  // namespace

PluginEditor::PluginEditor(Controller& owner) : EditorView(&owner, nullptr), controller(&owner) {
    rect = keptRect();
}

ViewRect PluginEditor::keptRect() const {
    const EditorMemory& kept = controller->editorMemory;
    // A host may have shrunk the window to a sliver, and a project may hold any size
    // up to what X allows: the window opens within what checkSizeConstraint offers,
    // each side on its own, so that a shape the host chose stays.
    const double width = std::clamp<double>(kept.width, kEditorWidth * kSmallest, kEditorWidth * kLargest);
    const double height = std::clamp<double>(kept.height, kEditorHeight * kSmallest, kEditorHeight * kLargest);
    return {0, 0, static_cast<int32>(std::lround(width * static_cast<double>(scale))),
            static_cast<int32>(std::lround(height * static_cast<double>(scale)))};
}

PluginEditor::~PluginEditor() { closeView(); }

tresult PLUGIN_API PluginEditor::isPlatformTypeSupported(FIDString type) {
    return isX11(type) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PluginEditor::attached(void* parent, FIDString type) {
    if (!parent || !isX11(type) || view)
        return kResultFalse;
    FUnknownPtr<Linux::IRunLoop> runLoop(plugFrame);
    if (!runLoop)
        return kResultFalse;
    // For "X11EmbedWindowID" the pointer is the parent's window id itself.
    const auto parentWindow = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parent));
    try {
        view = X11View::create(*controller, parentWindow, *runLoop, rect.getWidth(), rect.getHeight(), this);
        if (view) {
            X11View* native = view.get();
            menuSink = std::make_shared<MenuChoiceSink>([native](const MenuChoice& c) { native->perform(c); });
        }
    } catch (const std::bad_alloc&) {
        view.reset();
    }
    if (!view)
        return kResultFalse;
    view->setScaleRequest([this](int percent) { return requestScalePercent(percent); });
    return EditorView::attached(parent, type);
}

tresult PLUGIN_API PluginEditor::removed() {
    closeView();
    return EditorView::removed();
}

tresult PLUGIN_API PluginEditor::onSize(ViewRect* newSize) {
    if (!newSize || newSize->right <= newSize->left || newSize->bottom <= newSize->top)
        return kInvalidArgument;
    rect = *newSize;
    // Kept in points, so that the project reopens at this size on any screen.
    controller->editorMemory.width = std::max(1, static_cast<int>(std::lround(rect.getWidth() / static_cast<double>(scale))));
    controller->editorMemory.height = std::max(1, static_cast<int>(std::lround(rect.getHeight() / static_cast<double>(scale))));
    if (view)
        view->setSize(rect.getWidth(), rect.getHeight());
    return kResultOk;
}

tresult PLUGIN_API PluginEditor::checkSizeConstraint(ViewRect* r) {
    if (!r)
        return kInvalidArgument;
    const double w = std::max<int32>(r->getWidth(), 0) / static_cast<double>(scale);
    const double h = std::max<int32>(r->getHeight(), 0) / static_cast<double>(scale);
    const double fit = std::clamp(std::min(w / kEditorWidth, h / kEditorHeight), kSmallest, kLargest);
    const ViewRect size = editorRect(fit * scale);
    r->right = r->left + size.right;
    r->bottom = r->top + size.bottom;
    return kResultTrue;
}

bool PluginEditor::requestScalePercent(int percent) {
    if (percent < kSmallest * 100 || percent > kLargest * 100 || !plugFrame)
        return false;
    ViewRect wanted = editorRect(percent / 100.0 * scale);
    return plugFrame->resizeView(this, &wanted) == kResultTrue;
}

tresult PLUGIN_API PluginEditor::setContentScaleFactor(ScaleFactor factor) {
    if (!std::isfinite(factor) || factor <= 0 || factor > 16)
        return kResultFalse;
    scale = factor;
    ViewRect wanted = keptRect();
    // A host that follows the request calls onSize; without a frame, or when it
    // declines, the view takes the size itself so getSize tells the truth.
    if (plugFrame && plugFrame->resizeView(this, &wanted) == kResultTrue)
        return kResultTrue;
    onSize(&wanted);
    return kResultTrue;
}

tresult PLUGIN_API PluginEditor::onKeyDown(char16 key, int16 /*keyCode*/, int16 modifiers) {
    // Hosts report Ctrl as the command key on Linux, some as the control key.
    const bool ctrl = (modifiers & (kCommandModifier | kControlModifier)) != 0;
    if (!view || !ctrl || (key != 'z' && key != 'Z'))
        return kResultFalse;
    if (modifiers & kShiftModifier)
        view->redo();
    else
        view->undo();
    return kResultTrue;
}

bool PluginEditor::showHostContextMenu(int paramId, Point at, const Menu& editorItems) {
    if (!view || !controller)
        return false;
    const Point pixel = view->viewPixel(at);
    // A host that runs the menu in a nested loop may close and release the editor
    // before popup returns: this object stays until then, the native view until its
    // own call returns.
    const IPtr<PluginEditor> keep(this);
    return popupHostContextMenu(controller->getComponentHandler(), this, paramId,
                                static_cast<int>(std::lround(pixel.x)), static_cast<int>(std::lround(pixel.y)),
                                editorItems, menuSink);
}

void PluginEditor::closeView() {
    menuSink.reset();
    if (!view)
        return;
    // The run loop lets go of the view before its window and connection go.
    X11View::dispose(std::move(view));
}

IPlugView* makePluginEditor(Controller& controller) {
    try {
        return new PluginEditor(controller);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace velk
