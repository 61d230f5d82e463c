#pragma once
// The editor's canvas on Cairo, with text laid out by Pango in the desktop's
// sans-serif font. It draws into any Cairo context: an X11 window's or an image's.
// User-interface thread only.

#include <string>
#include <string_view>
#include <vector>

#include "editor/canvas.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace velk {

class EditorModel;

class CairoCanvas final : public Canvas {
public:
    // Draws into `cr`, which it references for its own lifetime. Fonts, their metrics
    // and the one text layout are kept between calls, so a canvas can be reused for
    // paint after paint on the same surface.
    explicit CairoCanvas(cairo_t* cr);
    ~CairoCanvas() override;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    void beginPanel(float scaleX, float scaleY) override;
    void fillRect(const Rect& r, const Color& c) override;
    void fillEllipse(const Rect& r, const Color& c) override;
    void strokeEllipse(const Rect& r, const Color& c, double width) override;
    void strokePolyline(const StrokeStyle& s, const std::vector<Point>& points) override;
    void fillPolygon(const Color& c, const std::vector<Point>& points) override;
    void pushClip(const Rect& r) override;
    void popClip() override;
    void drawText(std::string_view text, bool bold, bool centred, const Rect& r, double size,
                  const Color& c) override;

    // Undoes every transform and clip this canvas set, leaving `cr` as it was given.
    void finish();

private:
    struct Font {
        bool bold = false;
        double size = 0;
        PangoFontDescription* description = nullptr;
        double ascent = 0;  // logical units
        double lineHeight = 0;  // ascent + descent: Pango has no separate leading
    };
    const Font& font(bool bold, double size);
    void ellipsePath(const Rect& r);

    cairo_t* cr;
    PangoLayout* layout = nullptr;
    PangoContext* metricsContext = nullptr;
    std::vector<Font> fonts;
    int saved = 0;  // cairo_save levels this canvas opened
};

// Paints the panel of `model` into a new W by H image surface (ARGB, opaque
// content); the caller destroys it. Null if Cairo could not make the surface.
cairo_surface_t* paintPanelImage(EditorModel& model, int width, int height);

// Writes the panel as a PNG file; false with `error` set on failure.
bool writePanelPng(EditorModel& model, int width, int height, const char* path, std::string& error);

}  // namespace velk
