#pragma once
// The editor's canvas on Cairo, with text laid out by Pango in the desktop's
// sans-serif font. It draws into any Cairo context: an X11 window's or an image's.
// User-interface thread only.

#include <array>
#include <string>
#include <unordered_map>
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
class ViewDispatch;

class CairoCanvas final : public Canvas {
public:
    // Draws into `cr`, which it references until destroyed or retargeted. Fonts,
    // their metrics and the laid-out texts are kept between calls: a view that keeps
    // one canvas for its window repaints in about half the time of one that makes a
    // canvas per paint.
    explicit CairoCanvas(cairo_t* cr);
    ~CairoCanvas() override;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    void beginPanel(const PanelTransform& t) override;
    void fillRect(const Rect& r, const Color& c) override;
    void fillEllipse(const Rect& r, const Color& c) override;
    void strokeEllipse(const Rect& r, const Color& c, double width) override;
    void strokePolyline(const StrokeStyle& s, const std::vector<Point>& points) override;
    void fillPolygon(const Color& c, const std::vector<Point>& points) override;
    void strokeArc(const StrokeStyle& s, const Rect& r, double startDeg, double sweepDeg) override;
    void pushClip(const Rect& r) override;
    void popClip() override;
    void drawText(std::string_view text, bool bold, bool centred, const Rect& r, double size,
                  const Color& c) override;
    double textWidth(std::string_view text, bool bold, double size) override;

    // Undoes every transform and clip this canvas set, leaving `cr` as it was given.
    void finish();

    // Finishes with the present context and draws into `cr` from now on, keeping the
    // fonts and laid-out texts: for a view that makes a Cairo context per expose.
    void retarget(cairo_t* cr);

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
    PangoLayout* layoutFor(std::string_view text, const Font& f, bool centred, int widthPango);
    void dropLayouts();

    static constexpr std::size_t kMaxLayouts = 512;  // a panel shows fewer than 100 texts
    PangoContext* textContext = nullptr;
    PangoContext* metricsContext = nullptr;
    std::unordered_map<std::string, PangoLayout*> layouts;
    std::array<double, 6> contextMatrix{};  // the transform textContext was last updated for
    bool contextMatrixSet = false;
    std::vector<Font> fonts;
    int panels = 0;  // cairo_save levels opened by beginPanel
    int clips = 0;   // and by pushClip, above them
};

// Paints the panel of `model` into a new W by H image surface (ARGB, opaque
// content), with the overlays of `overlays` (menus, the field, the value label)
// over it when given; the caller destroys it. Null if Cairo could not make the surface.
cairo_surface_t* paintPanelImage(EditorModel& model, int width, int height, const ViewDispatch* overlays = nullptr);

// Writes the panel as a PNG file; false with `error` set on failure.
bool writePanelPng(EditorModel& model, int width, int height, const char* path, std::string& error,
                   const ViewDispatch* overlays = nullptr);

}  // namespace velk
