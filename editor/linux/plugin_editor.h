#pragma once
// The VST 3 plug-in view of the editor on Linux. The host attaches it to an X11
// window ("X11EmbedWindowID"); it then opens the native view, which lives until
// removed. The frame the host sets must offer the host's run loop: without one the
// view cannot be driven and attached answers kResultFalse.

#include <memory>

#include "editor/host_context_menu.h"
#include "editor/view_host.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace velk {

class Controller;
class X11View;

inline constexpr Steinberg::int32 kEditorWidth = 1040;
inline constexpr Steinberg::int32 kEditorHeight = 780;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class PluginEditor : public Steinberg::Vst::EditorView,
                     public Steinberg::IPlugViewContentScaleSupport,
                     public ViewHost {
public:
    explicit PluginEditor(Controller& controller);
    ~PluginEditor() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API removed() SMTG_OVERRIDE;
    // Any size that is not empty: the panel keeps its shape inside it.
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) SMTG_OVERRIDE;
    // Ctrl+Z undoes and Ctrl+Shift+Z redoes the musician's last edit, for hosts that
    // forward the keys; every other key is left to the host.
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canResize() SMTG_OVERRIDE { return Steinberg::kResultTrue; }
    // The nearest size of the panel's 4:3 shape that fits in the proposal, between
    // 50 % and 300 % of 1040 by 780 points; points before the content scale factor.
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) SMTG_OVERRIDE;

    // The view asks the frame for its size in points times the factor and draws the
    // panel in whatever size the host then gives it.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) SMTG_OVERRIDE;

    // The musician's size choice: asks the host, through the frame's resizeView, for
    // `percent` % of 1040 by 780 points (times the content scale factor). False when
    // the percentage is outside 50 to 300 or the host declines.
    bool requestScalePercent(int percent);

    // Null while not attached.
    X11View* nativeView() const { return view.get(); }

    // What the view asks of its host (ViewHost).
    bool showHostContextMenu(int paramId, Point at, const Menu& editorItems) override;

    OBJ_METHODS(PluginEditor, EditorView)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::IPlugViewContentScaleSupport)
    END_DEFINE_INTERFACES(EditorView)
    REFCOUNT_METHODS(EditorView)

private:
    void closeView();
    // The kept size in points, in pixels at the content scale factor.
    Steinberg::ViewRect keptRect() const;

    Controller* controller;
    std::unique_ptr<X11View> view;
    ScaleFactor scale = 1;
    // What the host's context menu reports a choice to; gone with the view.
    std::shared_ptr<MenuChoiceSink> menuSink;
};
#pragma GCC diagnostic pop

// Installed as Controller::editorViewMaker by the module.
Steinberg::IPlugView* makePluginEditor(Controller& controller);

}  // namespace velk
