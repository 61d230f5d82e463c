/*
 * Supplies the canvas operations that need no platform code: it fits the panel into a view,
 * estimates text width, and builds arcs and section frames out of the virtual primitives. An arc
 * ends in strokePolyline and a frame in fillRect and drawText, so an implementation of those gets
 * both without further work.
 */
#include "editor/canvas.h"

#include <algorithm>
#include <cmath>

#include "editor/palette.h"

namespace velk {

double Canvas::textWidth(std::string_view text, bool /*bold*/, double size) {
    std::size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return 0.6 * size * static_cast<double>(characters);
}

PanelTransform PanelTransform::fit(int width, int height) {
    constexpr double kWidth = 1040, kHeight = 780;
    const double w = std::max(width, 1), h = std::max(height, 1);
    PanelTransform t;
    // A view of 2080 by 1000 gives min(2, 1.282): the height decides, and x becomes 373.
    t.scale = std::min(w / kWidth, h / kHeight);
    t.x = std::round((w - kWidth * t.scale) / 2);
    t.y = std::round((h - kHeight * t.scale) / 2);
    return t;
}

void Canvas::strokeArc(const StrokeStyle& s, const Rect& r, double startDeg, double sweepDeg) {
    const double magnitude = std::fabs(sweepDeg);
    // Written negated so that a NaN sweep also returns before the cast to int.
    if (!(magnitude >= 1e-9))
        return;
    int n = static_cast<int>(magnitude / 2);
    if (n < 3)
        n = 2;
    const double cx = r.x + r.w / 2;
    const double cy = r.y + r.h / 2;
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(n) + 1);
    constexpr double degToRad = 3.14159265358979323846 / 180;
    for (int i = 0; i <= n; ++i) {
        const double a = (startDeg + sweepDeg * i / n) * degToRad;
        points.push_back({cx + std::cos(a) * r.w / 2, cy + std::sin(a) * r.h / 2});
    }
    strokePolyline(s, points);
}

void Canvas::drawSectionFrame(std::string_view title, std::string_view number, const Rect& r,
                              const Color& accent) {
    fillRect(r, kPalette.panel);
    fillRect({r.x, r.y, 3, r.h}, accent);
    drawText(title, true, false, sectionTitleArea(r), 13, kPalette.text);
    drawText(number, true, false, {r.x + r.w - 39, r.y + 8, 26, 21}, 11, accent);
}

}  // namespace velk
