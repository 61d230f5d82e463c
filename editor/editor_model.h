#pragma once
// The editor's model: what survives between paints and events of one editor view.
// It holds the controller, the control layout, what the poll timer saw last, the
// selected effect tab, the hover state and an open knob drag, and it is the one road
// by which the editor changes a parameter, so that every change reaches the host as
// a complete begin / perform / end gesture. User-interface thread only.

#include <array>
#include <cstdint>
#include <string>

#include "editor/canvas.h"
#include "editor/palette.h"
#include "frame/params.h"

namespace velk {

class Controller;

inline constexpr double kCanvasWidth = 1040;
inline constexpr double kCanvasHeight = 780;
inline constexpr int kControlCount = 79;
inline constexpr int kTabCount = 8;

enum ControlKind : std::int32_t { kKnob = 0, kBox = 1 };

// One row of the layout, in logical points.
struct ControlSpec {
    std::uint32_t paramId;
    float x;       // knob: centre x; box: left edge
    float y;       // knob: centre y; box: top edge
    float size;    // knob: radius; box: width
    float height;  // knob: 0; box: height
    const char* label;  // caption above a knob; boxes draw none
    std::int32_t kind;
    std::int32_t page;  // -1 always shown, else the effect tab that shows it
};

extern const std::array<ControlSpec, kControlCount> controlTable;

// Preset bar elements under the pointer, as hitBar reports them.
enum BarElement : std::int32_t { kBarNone = 0, kBarSaveAs = 1, kBarLoad = 2, kBarFolder = 3, kBarName = 4 };

class EditorModel {
public:
    // Adds a reference to the controller; the destructor closes an open gesture and
    // releases it.
    explicit EditorModel(Controller& controller);
    ~EditorModel();
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    // The poll tick: reads the 85 values and the preset title, caches what changed,
    // and answers whether the panel must be redrawn. A NaN always counts as changed.
    bool poll();

    // Hit tests in logical points. hitControl: the first visible row whose region
    // holds p, else -1. hitTab: 0..7, or -1 between and beside the tabs. hitBar: a
    // BarElement.
    int hitControl(Point p) const;
    static int hitTab(Point p);
    static int hitBar(Point p);
    bool rowVisible(int row) const;

    // Switches a CLASSIC envelope to ADSR first when an envelope stage is edited, then
    // clamps, rounds to the step grid, sets and performs. Brackets nothing for `id`.
    void applyValue(int id, double normalized);
    void editOnce(int id, double normalized);  // begin, applyValue, end
    void closeGesture();                       // ends an open knob drag

    // The SYNC box shows "Delay sync" and "Delay long sync" as one list of eleven.
    int delaySyncChoice() const;
    const char* delaySyncText() const;
    void setDelaySyncChoice(int choice);  // one grouped edit

    Controller& controller() const { return *ctrl; }
    double value(int id) const;  // the controller's normalized value

    // Fields, in the model's order; public because the painter, the input logic and
    // the poll read and write them directly.
    std::array<ControlSpec, kControlCount> controls = controlTable;
    std::array<double, kParamCount> shownValues;
    std::int32_t gestureRow = -1;
    std::int32_t hoverRow = -1;
    std::int32_t page = 4;
    std::int32_t hoverBar = kBarNone;
    double dragStartY = 0;
    double dragStartValue = 0;
    std::string shownTitle;
    // Said in the help line in place of the hover help until the pointer moves to
    // something else (a click that could not act, and why).
    std::string helpNotice;
    Palette palette = kPalette;

private:
    Controller* ctrl;
};

}  // namespace velk
