#pragma once
// The value label: while a knob is dragged or wheeled, and while the pointer rests
// on a control, a small label beside the control shows the parameter's title and
// its value text. It sits inside the canvas and never on the control it labels, so
// the control under the pointer stays in sight. User-interface thread only.

#include <optional>
#include <string>
#include <vector>

#include "editor/canvas.h"
#include "editor/editor_model.h"

namespace velk {

struct ValueLabel {
    int row = -1;
    std::string title;  // the parameter's title, as "Cutoff"
    std::string value;  // its value text, as the control shows it
    Rect frame;
};

// The label the model asks for now (EditorModel::labelRow), or none.
std::optional<ValueLabel> valueLabel(const EditorModel& model);

// Where a label of that size goes for a control: to its right, else its left,
// above or below, the first that fits inside the canvas and covers none of the
// `others` (the regions of the other controls shown) and none of the `titles` (the
// sections' titles); failing that, the first that fits and covers no title; failing
// that, the first that fits. Sliding along the side it sits on keeps it inside the
// canvas.
Rect placeValueLabel(const ControlSpec& control, double width, double height, const std::vector<Rect>& others = {},
                     const std::vector<Rect>& titles = {});

void paintValueLabel(Canvas& canvas, const EditorModel& model);

// What a control shows: its region, and for a knob the caption above it too.
Rect shownBounds(const ControlSpec& control);

}  // namespace velk
