#pragma once
// The editor's colours, as 8-bit sRGB components. The seven palette entries are the
// model's; the fixed colours belong to particular elements of the panel.

#include "editor/canvas.h"

namespace velk {

struct Palette {
    Color background = rgb8(15, 20, 24);  // whole canvas
    Color panel = rgb8(24, 31, 36);       // section frames, name box, unselected tabs and buttons
    Color text = rgb8(231, 237, 239);     // bright text, knob pointers
    Color dimText = rgb8(151, 170, 176);  // secondary text, captions, dimmed values
    Color green = rgb8(148, 237, 174);    // synth and space sections
    Color orange = rgb8(255, 167, 92);    // effect and performance sections, MORPH
    Color line = rgb8(48, 62, 67);        // knob tracks, dividers, footer rule
};

inline constexpr Palette kPalette{};

inline constexpr Color kSelectedFill = rgb8(43, 58, 62);     // selected tab, hovered bar button
inline constexpr Color kBoxFill = rgb8(38, 49, 54);          // choice boxes, MONO CHECK off
inline constexpr Color kWell = rgb8(18, 24, 28);             // knob bodies, gator cells
inline constexpr Color kMonoOnFill = rgb8(85, 54, 30);       // MONO CHECK on
inline constexpr Color kHoverRing = rgb8(220, 235, 240, 120);

}  // namespace velk
