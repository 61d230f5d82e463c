/*
 * Implements Canvas without drawing. The overrides format their arguments with the small text
 * helpers, hand the line to add, and store the raw arguments in the Call it returns. Tests then
 * search the calls, kept in painting order, by whole line, by prefix or by drawn text. The text
 * format is what painter tests compare, so a changed space or number format breaks them. Nothing
 * here empties the list, so a second painting on the same canvas is appended to the first.
 */
#pragma once
// A canvas that notes every primitive call as one line of text, so that painter
// tests read like the picture:
//   fillRect 0 0 1040 780 #0f1418
//   strokeArc 383 167 66 66 from 135 sweep 135 w3 #94edae
//   drawText "CUTOFF" bold centred 343 145 146 18 s12 #97aab0
// Numbers print with six significant digits; colours as #rrggbb, with the alpha
// appended when it is not opaque. Each call also keeps its arguments whole.

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "editor/canvas.h"

namespace velk::testing_support {

inline std::string num(double v) {
    char text[32];
    // Values below 5e-7 in size print as 0, so rounding residue such as 1e-17, or a negative zero,
    // does not make equal pictures differ. The g format drops trailing zeros: 12.50 gives 12.5.
    std::snprintf(text, sizeof text, "%.6g", std::fabs(v) < 5e-7 ? 0.0 : v);
    return text;
}

inline std::string colourText(const Color& c) {
    // Maps 0..1 to 0..255 with rounding: 0.5 * 255 = 127.5 gives 128, printed as 80. Values
    // outside 0..1 would not fit the two digits.
    auto byte = [](double v) { return static_cast<unsigned>(std::lround(v * 255)); };
    char text[16];
    // Compared after rounding, so an alpha of 0.999 (254.7, rounded to 255) counts as opaque and
    // is left out.
    if (byte(c.a) == 255)
        std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    else
        std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
    return text;
}

// Tests also compare rectangles through this text, which makes them equal when they agree to six
// significant digits.
inline std::string rectText(const Rect& r) { return num(r.x) + " " + num(r.y) + " " + num(r.w) + " " + num(r.h); }

inline std::string styleText(const StrokeStyle& s) {
    return "w" + num(s.width) + (s.dash == 0 ? "" : " dash" + std::to_string(s.dash)) + " " + colourText(s.color);
}

struct RecordingCanvas final : Canvas {
    struct Call {
        std::string line;
        std::string op;
        Rect rect;
        Color colour;
        StrokeStyle style;
        std::vector<Point> points;
        std::string text;
        // Returns the call itself so that an override can go on to set style, text or points in
        // the same expression.
        Call& with(const Rect& r, const Color& c) {
            rect = r;
            colour = c;
            return *this;
        }
    };
    std::vector<Call> calls;
    // The transform of the latest beginPanel. It is noted and not applied: recorded coordinates
    // are the ones the painter passed.
    PanelTransform transform{0, 0, 0};
    // Back at 0 after a balanced painting; a negative value means a popClip without its pushClip.
    int depth = 0;  // open clips

    void beginPanel(const PanelTransform& t) override {
        transform = t;
        add("beginPanel", "beginPanel " + num(t.scale) + " at " + num(t.x) + " " + num(t.y));
    }
    void fillRect(const Rect& r, const Color& c) override {
        add("fillRect", "fillRect " + rectText(r) + " " + colourText(c)).with(r, c);
    }
    void fillEllipse(const Rect& r, const Color& c) override {
        add("fillEllipse", "fillEllipse " + rectText(r) + " " + colourText(c)).with(r, c);
    }
    void strokeEllipse(const Rect& r, const Color& c, double width) override {
        add("strokeEllipse", "strokeEllipse " + rectText(r) + " w" + num(width) + " " + colourText(c)).with(r, c);
    }
    void strokePolyline(const StrokeStyle& s, const std::vector<Point>& points) override {
        std::string line = "strokePolyline " + styleText(s);
        for (const Point& p : points) line += " " + num(p.x) + "," + num(p.y);
        // A polyline has no rectangle, so an empty one is stored. The reference is used up before
        // another call can be added.
        Call& c = add("strokePolyline", line).with({}, s.color);
        c.style = s;
        c.points = points;
    }
    void fillPolygon(const Color& c, const std::vector<Point>& points) override {
        std::string line = "fillPolygon " + colourText(c);
        for (const Point& p : points) line += " " + num(p.x) + "," + num(p.y);
        add("fillPolygon", line).with({}, c).points = points;
    }
    void pushClip(const Rect& r) override {
        ++depth;
        add("pushClip", "pushClip " + rectText(r)).with(r, {});
    }
    void popClip() override {
        --depth;
        add("popClip", "popClip");
    }
    void drawText(std::string_view text, bool bold, bool centred, const Rect& r, double size,
                  const Color& c) override {
        // The text arrives as a view and is copied into both line and text, so the record outlives
        // the painter's own string.
        add("drawText", "drawText \"" + std::string(text) + "\" " + (bold ? "bold " : "") +
                            (centred ? "centred " : "left ") + rectText(r) + " s" + num(size) + " " + colourText(c))
            .with(r, c)
            .text = text;
    }
    // Like the real primitive, a sweep too small to see draws nothing, so nothing is noted.
    void strokeArc(const StrokeStyle& s, const Rect& r, double startDeg, double sweepDeg) override {
        // Written as a negated comparison so that a NaN sweep, for which >= is false, is dropped
        // too. The absolute value keeps backward sweeps.
        if (!(std::fabs(sweepDeg) >= 1e-9))
            return;
        add("strokeArc", "strokeArc " + rectText(r) + " from " + num(startDeg) + " sweep " + num(sweepDeg) + " " +
                             styleText(s))
            .with(r, s.color)
            .style = s;
    }
    void drawSectionFrame(std::string_view title, std::string_view number, const Rect& r,
                          const Color& accent) override {
        add("drawSectionFrame", "drawSectionFrame \"" + std::string(title) + "\" \"" + std::string(number) + "\" " +
                                    rectText(r) + " " + colourText(accent))
            .with(r, accent)
            .text = title;
    }

    // Every recorded line that starts with `prefix`, in order.
    std::vector<std::string> linesStarting(std::string_view prefix) const {
        std::vector<std::string> out;
        // substr stops at the end of a line shorter than the prefix, so such a line simply does
        // not match.
        for (const Call& c : calls)
            if (std::string_view(c.line).substr(0, prefix.size()) == prefix)
                out.push_back(c.line);
        return out;
    }
    bool has(std::string_view line) const {
        for (const Call& c : calls)
            if (c.line == line)
                return true;
        return false;
    }
    // The first call of `op` whose text equals `text` (drawText, drawSectionFrame), or null.
    const Call* textCall(std::string_view text) const {
        // The pointer leads into calls, so it holds only until another call is recorded.
        for (const Call& c : calls)
            if (c.op == "drawText" && c.text == text)
                return &c;
        return nullptr;
    }

private:
    // The returned reference is good until the next add, since the growing vector may move its
    // elements.
    Call& add(const char* op, std::string line) {
        Call& c = calls.emplace_back();
        c.op = op;
        c.line = std::move(line);
        return c;
    }
};

}  // namespace velk::testing_support
