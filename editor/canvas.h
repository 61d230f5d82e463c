#pragma once
// The painter's whole view of a drawing surface: a handful of primitives in logical
// canvas points (1040 by 780, origin top left, y down). Platform code implements it
// (Cairo on Linux); tests record the calls. User-interface thread only.

#include <cstdint>
#include <string_view>
#include <vector>

namespace velk {

struct Point {
    double x = 0;
    double y = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// sRGB components 0..1, alpha 0..1.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
};

// From 8-bit sRGB components, as the palette tables give them.
constexpr Color rgb8(int r, int g, int b, int alpha = 255) noexcept {
    return {r / 255.0, g / 255.0, b / 255.0, alpha / 255.0};
}

struct StrokeStyle {
    Color color;
    double width = 1;       // logical points
    std::int32_t dash = 0;  // 0 solid; 1: 1 on 3 off; any other: 5 on 4 off (phase 0)
};

// Where the 1040 x 780 points of the panel sit in a view of W by H pixels: one scale
// for both axes, the larger that fits, centred on whole pixels. The rest of the view
// shows the background. Drawing and pointer input both go through it.
struct PanelTransform {
    double scale = 1;
    double x = 0;  // view pixels left of the panel
    double y = 0;  // and above it

    // A side of zero counts as one pixel.
    static PanelTransform fit(int width, int height);
    Point toLogical(double px, double py) const { return {(px - x) / scale, (py - y) / scale}; }
    Point toView(Point logical) const { return {x + logical.x * scale, y + logical.y * scale}; }
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Called once, first, by paintPanel: antialiasing on, then the panel's place in
    // the view.
    virtual void beginPanel(const PanelTransform& t) = 0;

    virtual void fillRect(const Rect& r, const Color& c) = 0;
    virtual void fillEllipse(const Rect& r, const Color& c) = 0;  // inscribed in r
    virtual void strokeEllipse(const Rect& r, const Color& c, double width) = 0;
    // An empty list draws nothing.
    virtual void strokePolyline(const StrokeStyle& s, const std::vector<Point>& points) = 0;
    virtual void fillPolygon(const Color& c, const std::vector<Point>& points) = 0;
    // Save the state and restrict drawing to r; popClip restores it.
    virtual void pushClip(const Rect& r) = 0;
    virtual void popClip() = 0;
    // One line of UTF-8 in the user-interface font, left or centred in r's width,
    // cut at the end with an ellipsis, vertically centred in r and never squeezed
    // below one line. Invalid UTF-8 draws nothing.
    virtual void drawText(std::string_view text, bool bold, bool centred, const Rect& r, double size,
                          const Color& c) = 0;
    // The width drawText gives the text in logical points, uncut. This estimate (0.6
    // of the size per character) serves canvases that draw no real text.
    virtual double textWidth(std::string_view text, bool bold, double size);

    // Built from the primitives above; virtual so that a recording canvas can note
    // them as one call.
    //
    // Angles in degrees, clockwise on screen (y grows downward), 0 pointing right.
    // Strokes the polyline through n + 1 points on the ellipse inscribed in r, with
    // n = |sweep| / 2 (at least 2 when below 3). |sweep| below 1e-9 draws nothing.
    virtual void strokeArc(const StrokeStyle& s, const Rect& r, double startDeg, double sweepDeg);
    // A panel-coloured section with an accent bar, a bold title and its number.
    // Panel and title colours come from the editor palette.
    virtual void drawSectionFrame(std::string_view title, std::string_view number, const Rect& r,
                                  const Color& accent);
};

// Where drawSectionFrame writes the title of the section framed by r.
inline Rect sectionTitleArea(const Rect& r) { return {r.x + 16, r.y + 8, r.w - 57, 21}; }

}  // namespace velk
