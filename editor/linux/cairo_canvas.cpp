#include "editor/linux/cairo_canvas.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "editor/editor_model.h"
#include "editor/linux/ui_font.h"
#include "editor/painter.h"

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
    layout = pango_cairo_create_layout(cr);
    setUpContext(pango_layout_get_context(layout));
    // The layout's context follows the canvas transform, and Pango reports metrics
    // under it in device units; metrics come from a context of their own, untransformed.
    metricsContext = pango_font_map_create_context(pango_cairo_font_map_get_default());
    setUpContext(metricsContext);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
}

CairoCanvas::~CairoCanvas() {
    finish();
    for (Font& f : fonts) pango_font_description_free(f.description);
    g_object_unref(layout);
    g_object_unref(metricsContext);
    cairo_destroy(cr);
}

void CairoCanvas::finish() {
    for (; saved > 0; --saved) cairo_restore(cr);
}

void CairoCanvas::beginPanel(float scaleX, float scaleY) {
    cairo_save(cr);
    ++saved;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_scale(cr, scaleX, scaleY);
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

void CairoCanvas::pushClip(const Rect& r) {
    cairo_save(cr);
    ++saved;
    cairo_new_path(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
}

void CairoCanvas::popClip() {
    // beginPanel's level stays: only clips are popped.
    if (saved <= 1)
        return;
    cairo_restore(cr);
    --saved;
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

void CairoCanvas::drawText(std::string_view text, bool bold, bool centred, const Rect& r, double size,
                           const Color& c) {
    if (text.empty() || !(r.w > 0) || !(size > 0) ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return;
    const Font& f = font(bold, size);
    pango_cairo_update_layout(cr, layout);
    pango_layout_set_font_description(layout, f.description);
    pango_layout_set_width(layout, static_cast<int>(std::lround(r.w * PANGO_SCALE)));
    pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // Centred in the rectangle's height, never squeezed below one line: the line's
    // top sits at y + max(0, (h - L) / 2) and its baseline one ascent below.
    const double top = r.y + std::max(0.0, (r.h - f.lineHeight) / 2);
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    setColour(cr, c);
    cairo_move_to(cr, r.x, top + f.ascent - baseline);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
}

cairo_surface_t* paintPanelImage(EditorModel& model, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    {
        CairoCanvas canvas(cr);
        paintPanel(canvas, model, width, height);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

bool writePanelPng(EditorModel& model, int width, int height, const char* path, std::string& error) {
    cairo_surface_t* surface = paintPanelImage(model, width, height);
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
