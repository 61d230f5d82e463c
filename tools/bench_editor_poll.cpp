// The editor's idle poll tick, 20 times a second while the editor is open: 85
// reads of the controller's values and a comparison of the preset title, with
// nothing changed since the last tick, so nothing is redrawn. Goal: below 20 us.
// Counter:
//   us_per_tick  one tick, in microseconds.

#include <benchmark/benchmark.h>

#include <chrono>

#include "controller/controller.h"
#include "editor/editor_model.h"

namespace velk::bench {

void BM_EditorIdlePoll(benchmark::State& state) {
    auto* controller = new Controller;
    controller->initialize(nullptr);
    {
        EditorModel model(*controller);
        model.poll();  // the first tick fills the cache
        bool redraw = false;
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        for (auto _ : state) {
            redraw |= model.poll();
            benchmark::DoNotOptimize(redraw);
        }
        const auto stop = Clock::now();
        if (redraw)
            state.SkipWithError("an idle tick asked for a redraw");
        state.counters["us_per_tick"] = std::chrono::duration<double, std::micro>(stop - start).count() /
                                        static_cast<double>(state.iterations());
    }
    controller->terminate();
    controller->release();
}
BENCHMARK(BM_EditorIdlePoll);

}  // namespace velk::bench
