// Cost of one full repaint of the editor panel on Cairo into an image surface, at
// the panel's own size and at twice it (a 2x display), on the busiest tab (the
// spatializer: stereo field, mono button, nine knobs) with a factory preset
// loaded. Each paint gets a new Cairo context, as an expose does; "fresh canvas"
// makes the canvas anew for it, "kept canvas" retargets one canvas, which keeps
// its fonts and laid-out texts across paints. Counter:
//   ms_per_paint   wall time of one paint, in milliseconds.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>

#include "controller/controller.h"
#include "editor/editor_model.h"
#include "editor/linux/cairo_canvas.h"
#include "editor/painter.h"

namespace velk::bench {

namespace {

template <typename Paint>
void timePaints(benchmark::State& state, Paint paint) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) paint();
    const auto stop = Clock::now();
    state.counters["ms_per_paint"] =
        std::chrono::duration<double, std::milli>(stop - start).count() / static_cast<double>(state.iterations());
}

void editorPaint(benchmark::State& state, bool keepCanvas) {
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    auto* controller = new Controller;
    controller->initialize(nullptr);
    controller->loadPreset(6);
    {
        EditorModel model(*controller);
        model.page = 4;
        model.hoverRow = 51;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (keepCanvas) {
            cairo_t* first = cairo_create(surface);
            CairoCanvas canvas(first);
            cairo_destroy(first);
            timePaints(state, [&] {
                cairo_t* cr = cairo_create(surface);
                canvas.retarget(cr);
                paintPanel(canvas, model, width, height);
                canvas.finish();
                cairo_destroy(cr);
                cairo_surface_flush(surface);
            });
        } else {
            timePaints(state, [&] {
                cairo_t* cr = cairo_create(surface);
                {
                    CairoCanvas canvas(cr);
                    paintPanel(canvas, model, width, height);
                }
                cairo_destroy(cr);
                cairo_surface_flush(surface);
            });
        }
        cairo_surface_destroy(surface);
    }
    controller->terminate();
    controller->release();
}

void editorPaintFreshCanvas(benchmark::State& state) { editorPaint(state, false); }
void editorPaintKeptCanvas(benchmark::State& state) { editorPaint(state, true); }

}  // namespace

BENCHMARK(editorPaintFreshCanvas)->Arg(1040)->Arg(2080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editorPaintKeptCanvas)->Arg(1040)->Arg(2080)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace velk::bench
