#pragma once
// The editor's model: what survives between paints and events of one editor view.
// It holds the controller, the control layout, what the poll timer saw last, the
// selected effect tab, the hover state and an open knob drag, and it is the one road
// by which the editor changes a parameter, so that every change reaches the host as
// a complete begin / perform / end gesture. User-interface thread only.

#include <array>
#include <cstdint>
#include <string>

#include "controller/edit_history.h"
#include "editor/canvas.h"
#include "editor/palette.h"
#include "editor/seq_page.h"
#include "frame/params.h"

namespace velk {

class Controller;

inline constexpr double kCanvasWidth = 1040;
inline constexpr double kCanvasHeight = 780;
inline constexpr int kControlCount = 79;
inline constexpr int kTabCount = 8;
// `page` while the SEQUENCER page shows in the tabs' area: no effect tab is selected.
inline constexpr int kSequencerPage = kTabCount;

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

// The region a control answers the pointer in: a box's rectangle; for a knob, the
// knob with its caption above and its value text below (computed in single precision).
Rect controlRegion(const ControlSpec& c);

// Preset bar elements under the pointer, as hitBar reports them.
enum BarElement : std::int32_t { kBarNone = 0, kBarSaveAs = 1, kBarLoad = 2, kBarFolder = 3, kBarName = 4 };

class EditorModel final : public SeqPageHost {
public:
    // Adds a reference to the controller; the destructor closes an open gesture and
    // releases it.
    explicit EditorModel(Controller& controller);
    ~EditorModel();
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    // The poll tick: reads the 85 values and the preset title, caches what changed,
    // and answers whether the panel must be redrawn. A NaN always counts as changed.
    // It also counts how long the pointer has rested on a control.
    bool poll();

    // The row whose value label shows: the dragged knob, the control just wheeled,
    // or the control the pointer has rested on for kRestTicks poll ticks; else -1.
    static constexpr int kRestTicks = 8;  // 0.4 s
    int labelRow() const;
    // The pointer moved onto `row` (or -1): the rest starts again on a new row.
    void hoverTo(int row);

    // Hit tests in logical points. hitControl: the first visible row whose region
    // holds p, else -1. hitTab: 0..7, or -1 between and beside the tabs. hitBar: a
    // BarElement.
    int hitControl(Point p) const;
    static int hitTab(Point p);
    static int hitBar(Point p);
    bool rowVisible(int row) const;

    // Clamps and rounds to the step grid; when that changes the value, switches a
    // CLASSIC envelope to ADSR first if an envelope stage is edited, then sets and
    // performs. Brackets nothing for `id`. False, with nothing sent, when the value
    // would stay as it is.
    bool applyValue(int id, double normalized);
    // One complete gesture (begin, applyValue, end) and one undo step, or nothing at
    // all when the value would not change.
    void editOnce(int id, double normalized);

    // A knob drag: the press opens it without telling the host; the first move that
    // changes the value sends beginEdit, and closeGesture the endEdit, if begun.
    void beginDrag(int row, double y);
    void dragTo(double normalized);
    void closeGesture();  // ends an open knob drag
    bool gestureBegun() const { return dragBegun; }

    // Several edits that undo as one step (the SYNC box's pair, a drag). Nested
    // brackets join the outer step.
    void openStep();
    void closeStep();

    // The SYNC box shows "Delay sync" and "Delay long sync" as one list of eleven.
    int delaySyncChoice() const;
    const char* delaySyncText() const;
    void setDelaySyncChoice(int choice);  // one grouped edit

    Controller& controller() const { return *ctrl; }
    double value(int id) const override;  // the controller's normalized value

    // The SEQUENCER page's road to the patterns and the sequencer's parameters:
    // a pattern edit is one undo step (or part of the open one), one message to
    // the processor and one setDirty.
    const Pattern& pattern(int index) const override;
    void setPattern(int index, const Pattern& pattern) override;
    void editValue(int id, double normalized) override { editOnce(id, normalized); }
    void dragValue(int id, double normalized) override;
    void endValueDrag() override;
    bool sequencerShown() const { return page == kSequencerPage; }

    // Fields, in the model's order; public because the painter, the input logic and
    // the poll read and write them directly.
    std::array<ControlSpec, kControlCount> controls = controlTable;
    std::array<double, kParamCount> shownValues;
    std::int32_t gestureRow = -1;
    std::int32_t hoverRow = -1;
    std::int32_t page = 4;
    std::int32_t hoverBar = kBarNone;
    std::int32_t wheelRow = -1;  // the control the wheel last turned, while the pointer stays on it
    int restTicks = 0;           // poll ticks the pointer has stayed on hoverRow
    double dragStartY = 0;
    double dragStartValue = 0;
    std::string shownTitle;
    // Said in the help line in place of the hover help until the pointer moves to
    // something else (a click that could not act, and why).
    std::string helpNotice;
    Palette palette = kPalette;
    SeqPageState seqPage;
    bool seqButtonHovered = false;
    std::array<double, kSeqParamCount> shownSeqValues;
    Bank shownBank{};

private:
    static double rounded(int id, double normalized);  // clamped, on the step grid
    void switchToAdsrFor(int id);

    Controller* ctrl;
    bool dragBegun = false;
    int seqDragId = -1;  // the sequencer's parameter under an open page drag
    int stepDepth = 0;
    EditStep pendingStep;
};

}  // namespace velk
