/*
 * Builds, places and draws the small label that shows a control's title and value. valueLabel asks
 * the model which row wants a label, collects the texts, estimates a width from their lengths and
 * gathers the rectangles to keep clear of; placeValueLabel then picks a position beside the
 * control. paintValueLabel computes all this anew at each call, so no label state is kept between
 * paints.
 */
#include "editor/value_label.h"

#include <algorithm>

#include "controller/value_text.h"
#include "editor/painter.h"
#include "editor/palette.h"
#include "frame/params.h"

namespace velk {
namespace {

constexpr double kGap = 6;          // between the control and the label
constexpr double kCaptionAbove = 14;  // a knob's caption starts this far above its region
constexpr double kHeight = 40;
constexpr double kPadding = 10;
constexpr double kTitleCharWidth = 6;   // generous averages, so texts rarely need the ellipsis
constexpr double kValueCharWidth = 8;
constexpr double kMinWidth = 84;
constexpr double kMaxWidth = 220;

// The strict comparisons let rectangles that merely share an edge count as apart.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool fits(const Rect& r) {
    return r.x >= 0 && r.y >= 0 && r.x + r.w <= kCanvasWidth && r.y + r.h <= kCanvasHeight;
}

}  // namespace

Rect shownBounds(const ControlSpec& control) {
    Rect r = controlRegion(control);
    if (control.kind == kKnob) {
        // The caption stands above the region the pointer answers in.
        r.y -= kCaptionAbove;
        // Growing the height by the same amount keeps the bottom edge in place: a region at y 100
        // with height 50 becomes y 86 with height 64, still ending at 150.
        r.h += kCaptionAbove;
    }
    return r;
}

Rect placeValueLabel(const ControlSpec& control, double width, double height, const std::vector<Rect>& others,
                     const std::vector<Rect>& titles) {
    const Rect c = shownBounds(control);
    const double middleY = c.y + c.h / 2 - height / 2;
    const double middleX = c.x + c.w / 2 - width / 2;
    // The order is the preference: right, left, above, below.
    const Rect candidates[] = {
        {c.x + c.w + kGap, middleY, width, height},
        {c.x - kGap - width, middleY, width, height},
        {middleX, c.y - kGap - height, width, height},
        {middleX, c.y + c.h + kGap, width, height},
    };
    const auto coversAny = [](const Rect& r, const std::vector<Rect>& rects) {
        return std::any_of(rects.begin(), rects.end(), [&](const Rect& o) { return overlaps(r, o); });
    };
    // A section's title names what the musician is looking at: the label rather
    // covers the edge of a neighbouring control than that.
    std::optional<Rect> besideTitles;
    std::optional<Rect> fitting;
    // The first candidate clear of both lists wins at once; the loop meanwhile remembers the first
    // one for each weaker fallback. The label must be no larger than the canvas, as std::clamp
    // needs its lower bound not above its upper one.
    for (Rect r : candidates) {
        // Sliding along the side it sits on never brings it over the control.
        const bool beside = r.y == middleY;
        // The exact comparison works because the side candidates copy middleY unchanged, while
        // those above and below lie wholly outside the control's height.
        if (beside)
            r.y = std::clamp(r.y, 0.0, kCanvasHeight - height);
        else
            r.x = std::clamp(r.x, 0.0, kCanvasWidth - width);
        // After the slide only the other axis can still fail, such as a label to the right of a
        // control near the canvas's right edge.
        if (!fits(r))
            continue;
        const bool clearOfTitles = !coversAny(r, titles);
        if (clearOfTitles && !coversAny(r, others))
            return r;
        if (clearOfTitles && !besideTitles)
            besideTitles = r;
        if (!fitting)
            fitting = r;
    }
    return besideTitles.value_or(fitting.value_or(Rect{0, 0, width, height}));  // no control is that large
}

std::optional<ValueLabel> valueLabel(const EditorModel& model) {
    // Both the row and the parameter id are checked before they index an array; out of range means
    // no label.
    const int row = model.labelRow();
    if (row < 0 || row >= kControlCount)
        return std::nullopt;
    const ControlSpec& control = model.controls[static_cast<std::size_t>(row)];
    const int id = static_cast<int>(control.paramId);
    if (id < 0 || id >= kParamCount)
        return std::nullopt;
    ValueLabel label;
    label.row = row;
    label.title = soundParams[static_cast<std::size_t>(id)].title;
    label.value = id == kDelaySync ? model.delaySyncText() : valueText(id, model.value(id));
    // The wider text decides, from byte counts and not measured widths. A 6-byte title and a
    // 10-byte value give 20 + max(36, 80) = 100; a value above 25 bytes reaches the 220 limit.
    const double width = std::clamp(
        2 * kPadding + std::max(kTitleCharWidth * static_cast<double>(label.title.size()),
                                kValueCharWidth * static_cast<double>(label.value.size())),
        kMinWidth, kMaxWidth);
    std::vector<Rect> others;
    // The labelled control is left out, as placement already starts outside its bounds, and hidden
    // rows cannot be covered.
    for (int r = 0; r < kControlCount; ++r)
        if (r != row && model.rowVisible(r)) others.push_back(shownBounds(model.controls[static_cast<std::size_t>(r)]));
    std::vector<Rect> titles;
    for (int page : {-1, static_cast<int>(model.page)})
        for (const SectionFrame& s : sectionFrames(page)) titles.push_back(sectionTitleArea(s.frame));
    label.frame = placeValueLabel(control, width, kHeight, others, titles);
    return label;
}

void paintValueLabel(Canvas& canvas, const EditorModel& model) {
    const std::optional<ValueLabel> label = valueLabel(model);
    if (!label)
        return;
    const Palette& pal = model.palette;
    const Rect f = label->frame;
    // The larger rectangle underneath leaves a one-unit border around the panel.
    canvas.fillRect({f.x - 1, f.y - 1, f.w + 2, f.h + 2}, pal.line);
    canvas.fillRect(f, pal.panel);
    // The title takes heights 3 to 18 and the value 18 to 37, which fills kHeight; change these
    // together.
    canvas.drawText(label->title, false, false, {f.x + kPadding, f.y + 3, f.w - 2 * kPadding, 15}, 10, pal.dimText);
    canvas.drawText(label->value, true, false, {f.x + kPadding, f.y + 18, f.w - 2 * kPadding, 19}, 13, pal.text);
}

}  // namespace velk
