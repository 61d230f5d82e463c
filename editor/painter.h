#pragma once
// Paints the whole panel from the model and the controller's current values; keeps
// no state of its own. W and H are the view's size in pixels (integers); the panel
// keeps its shape in them (PanelTransform).

#include <string>
#include <vector>

#include "editor/canvas.h"
#include "editor/editor_model.h"

namespace velk {

// A titled section of the panel: the three above the tabs (page -1), or those of
// effect tab `page` (0..7).
struct SectionFrame {
    const char* title;
    const char* number;
    Rect frame;
    bool orange;  // an effect or performance section
};
std::vector<SectionFrame> sectionFrames(int page);

void paintPanel(Canvas& canvas, EditorModel& model, int width, int height);

// The help line for the model's hover state.
std::string helpLine(const EditorModel& model);

// The text of effect tab 0..7 ("SPATIALIZER" reads "SPACE / MONO" while MONO CHECK is on).
const char* tabText(const EditorModel& model, int tab);

}  // namespace velk
