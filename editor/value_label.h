#pragma once
// The value label: while a knob is dragged or wheeled, and while the pointer rests
// on a control, a small label beside the control shows the parameter's title and
// its value text. It sits inside the canvas and never on the control it labels, so
// the control under the pointer stays in sight. User-interface thread only.

#include <optional>
#include <string>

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
// above or below, whichever first fits inside the canvas; then pushed inside it.
Rect placeValueLabel(const ControlSpec& control, double width, double height);

void paintValueLabel(Canvas& canvas, const EditorModel& model);

}  // namespace velk
