#pragma once
// The pieces paintPanel draws in its order: the controls of the layout table and the
// two schematics. Each reads the controller's current values during the paint.

#include "editor/canvas.h"
#include "editor/editor_model.h"

namespace velk {

// A normalized value made safe (not finite becomes 0, then clamped to 0..1).
double clampedValue(const EditorModel& model, int id);

// The value table with the MORPH preview, then every visible control in table order.
void paintControls(Canvas& canvas, const EditorModel& model);

// Tab 0: the ADSR picture from the four envelope knobs.
void paintEnvelopePreview(Canvas& canvas, const EditorModel& model);

// Tab 4: where the sound sits left to right and near to far, and how wide it is.
void paintStereoField(Canvas& canvas, const EditorModel& model);

}  // namespace velk
