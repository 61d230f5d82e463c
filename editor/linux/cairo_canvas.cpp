#include "editor/linux/cairo_canvas.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "editor/editor_model.h"
#include "editor/linux/ui_font.h"
#include "editor/painter.h"
#include "editor/view_dispatch.h"

namespace velk {

namespace {

void setColour(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void setStroke(cairo_t* cr, const StrokeStyle& s) {
    setColour(cr, s.color);
    cairo_set_line_width(cr, s.width);
    static constexpr double dotted[] = {1, 3};
    static constexpr double dashed[] = {5, 4};
    if (s.dash == 0)
        cairo_set_dash(cr, nullptr, 0, 0);
    else if (s.dash == 1)
        cairo_set_dash(cr, dotted, 2, 0);
    else
        cairo_set_dash(cr, dashed, 2, 0);
}

void pathThrough(cairo_t* cr, const std::vector<Point>& points) {
    cairo_new_path(cr);
    cairo_move_to(cr, points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
}

}  // namespace

namespace {

// 72 units per inch: a size of 10 is 10 logical units under the panel's scale.
// Unhinted metrics and unrounded glyph positions keep a layout the same shape at
// every scale, so that a small view is the large one scaled.
void setUpContext(PangoContext* pc) {
    pango_cairo_context_set_resolution(pc, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pc, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(pc, FALSE);
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* context) : cr(cairo_reference(context)) {
    textContext = pango_cairo_create_context(cr);
    setUpContext(textContext);
    // The text context follows the canvas transform, and Pango reports metrics under
    // it in device units; metrics come from a context of their own, untransformed.
    metricsContext = pango_font_map_create_context(pango_cairo_font_map_get_default());
    setUpContext(metricsContext);
}

CairoCanvas::~CairoCanvas() {
    finish();
    dropLayouts();
    for (Font& f : fonts) pango_font_description_free(f.description);
    g_object_unref(textContext);
    g_object_unref(metricsContext);
    cairo_destroy(cr);
}

void CairoCanvas::finish() {
    for (; clips + panels > 0; clips > 0 ? --clips : --panels) cairo_restore(cr);
}

void CairoCanvas::retarget(cairo_t* context) {
    finish();
    cairo_t* previous = cr;
    cr = cairo_reference(context);
    cairo_destroy(previous);
    // The text context is not updated here: that would lay out every text afresh.
    // drawText still follows a changed transform, and the font options that matter
    // are the canvas's own, whatever the surface.
}

void CairoCanvas::beginPanel(const PanelTransform& t) {
    cairo_save(cr);
    ++panels;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // A quarter pixel is as close as antialiasing can show, and flattens curves into
    // fewer segments than Cairo's default tenth.
    cairo_set_tolerance(cr, 0.25);
    cairo_translate(cr, t.x, t.y);
    cairo_scale(cr, t.scale, t.scale);
}

void CairoCanvas::fillRect(const Rect& r, const Color& c) {
    setColour(cr, c);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

void CairoCanvas::ellipsePath(const Rect& r) {
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_translate(cr, r.x + r.w / 2, r.y + r.h / 2);
    cairo_scale(cr, r.w / 2, r.h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
    cairo_restore(cr);
}

void CairoCanvas::fillEllipse(const Rect& r, const Color& c) {
    // A flat ellipse encloses nothing; scaling by 0 would also put Cairo in an error state.
    if (!(r.w > 0 && r.h > 0))
        return;
    ellipsePath(r);
    setColour(cr, c);
    cairo_fill(cr);
}

void CairoCanvas::strokeEllipse(const Rect& r, const Color& c, double width) {
    if (!(r.w > 0 && r.h > 0))
        return;
    ellipsePath(r);
    setStroke(cr, {c, width, 0});
    cairo_stroke(cr);
}

void CairoCanvas::strokePolyline(const StrokeStyle& s, const std::vector<Point>& points) {
    if (points.empty())
        return;
    pathThrough(cr, points);
    setStroke(cr, s);
    cairo_stroke(cr);
}

void CairoCanvas::fillPolygon(const Color& c, const std::vector<Point>& points) {
    if (points.empty())
        return;
    pathThrough(cr, points);
    cairo_close_path(cr);
    setColour(cr, c);
    cairo_fill(cr);
}

void CairoCanvas::strokeArc(const StrokeStyle& s, const Rect& r, double startDeg, double sweepDeg) {
    if (!(std::fabs(sweepDeg) >= 1e-9) || !(r.w > 0 && r.h > 0))
        return;
    constexpr double degToRad = G_PI / 180;
    const double from = startDeg * degToRad;
    const double to = (startDeg + sweepDeg) * degToRad;
    // Cairo's own arc flattens to the tolerance, a few dozen segments where the
    // polyline of 2-degree steps has up to 135; the curves differ by far less than a pixel.
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_translate(cr, r.x + r.w / 2, r.y + r.h / 2);
    cairo_scale(cr, r.w / 2, r.h / 2);
    if (sweepDeg > 0)
        cairo_arc(cr, 0, 0, 1, from, to);
    else
        cairo_arc_negative(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
    setStroke(cr, s);
    cairo_stroke(cr);
}

void CairoCanvas::pushClip(const Rect& r) {
    cairo_save(cr);
    ++clips;
    cairo_new_path(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
}

void CairoCanvas::popClip() {
    // An unmatched pop would undo beginPanel's scale: only clips are popped.
    if (clips == 0)
        return;
    cairo_restore(cr);
    --clips;
}

const CairoCanvas::Font& CairoCanvas::font(bool bold, double size) {
    for (const Font& f : fonts)
        if (f.bold == bold && f.size == size)
            return f;
    Font f;
    f.bold = bold;
    f.size = size;
    f.description = pango_font_description_new();
    pango_font_description_set_family(f.description, uiFontFamily().c_str());
    pango_font_description_set_weight(f.description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(f.description, size * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(metricsContext, f.description, nullptr);
    f.ascent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    f.lineHeight = f.ascent + static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    fonts.push_back(f);
    return fonts.back();
}

void CairoCanvas::dropLayouts() {
    for (auto& [key, layout] : layouts) g_object_unref(layout);
    layouts.clear();
}

PangoLayout* CairoCanvas::layoutFor(std::string_view text, const Font& f, bool centred, int widthPango) {
    // Shaping is the dear part of text; a panel repaints the same few dozen strings.
    std::string key(text);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&f.size), sizeof f.size);
    key.append(reinterpret_cast<const char*>(&widthPango), sizeof widthPango);
    key.push_back(static_cast<char>((f.bold ? 1 : 0) | (centred ? 2 : 0)));
    if (auto found = layouts.find(key); found != layouts.end())
        return found->second;
    if (layouts.size() >= kMaxLayouts)
        dropLayouts();
    PangoLayout* layout = pango_layout_new(textContext);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, f.description);
    pango_layout_set_width(layout, widthPango);
    pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    layouts.emplace(std::move(key), layout);
    return layout;
}

void CairoCanvas::drawText(std::string_view text, bool bold, bool centred, const Rect& r, double size,
                           const Color& c) {
    if (text.empty() || !(r.w > 0) || !(size > 0) ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return;
    const Font& f = font(bold, size);
    // The text context follows the transform. Updating it marks every layout for a
    // fresh layout, so it is done only when the transform really changed.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const std::array<double, 6> matrix{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    if (!contextMatrixSet || matrix != contextMatrix) {
        pango_cairo_update_context(cr, textContext);
        contextMatrix = matrix;
        contextMatrixSet = true;
    }
    PangoLayout* layout = layoutFor(text, f, centred, static_cast<int>(std::lround(r.w * PANGO_SCALE)));
    // Centred in the rectangle's height, never squeezed below one line: the line's
    // top sits at y + max(0, (h - L) / 2) and its baseline one ascent below.
    const double top = r.y + std::max(0.0, (r.h - f.lineHeight) / 2);
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    setColour(cr, c);
    cairo_move_to(cr, r.x, top + f.ascent - baseline);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
}

double CairoCanvas::textWidth(std::string_view text, bool bold, double size) {
    if (text.empty() || !(size > 0) || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return 0;
    // Laid out in logical points, whatever the transform of the context drawn into.
    PangoLayout* layout = pango_layout_new(metricsContext);
    pango_layout_set_font_description(layout, font(bold, size).description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

cairo_surface_t* paintPanelImage(EditorModel& model, int width, int height, const ViewDispatch* overlays) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    {
        CairoCanvas canvas(cr);
        paintPanel(canvas, model, width, height);
        if (overlays)
            overlays->paintOverlays(canvas);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

bool writePanelPng(EditorModel& model, int width, int height, const char* path, std::string& error,
                   const ViewDispatch* overlays) {
    cairo_surface_t* surface = paintPanelImage(model, width, height, overlays);
    if (!surface) {
        error = "Could not create a " + std::to_string(width) + " by " + std::to_string(height) + " image.";
        return false;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, path);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("Could not write ") + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace velk
