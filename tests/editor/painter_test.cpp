/*
 * Paints the panel onto a canvas that records each drawing call as text, then compares the
 * recorded lines, rectangles and points with what the model's state calls for. A test sets
 * parameters through the fixture, paints a page and reads the recording, which starts afresh with
 * each paint. Expected positions are in points of a 1040 x 780 panel whatever the view's size,
 * because the scale is handed to the canvas once at the start. The last test leaves the painter
 * aside and checks the mapping between view pixels and points in both directions.
 */
#include "editor/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "tests/editor/editor_fixture.h"
#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

using testing_support::EditorFixture;
using testing_support::num;
using testing_support::RecordingCanvas;
using Lines = std::vector<std::string>;

// Written the way the recorder prints colours, so they can be joined into expected lines. The dim
// colour is also that of ordinary labels, not just of knobs without effect.
constexpr const char* kGreen = "#94edae";
constexpr const char* kOrange = "#ffa75c";
constexpr const char* kDim = "#97aab0";

class PainterTest : public EditorFixture {
protected:
    // The returned reference is to the fixture's own canvas. The next paint replaces the
    // recording, so pointers to its calls must not be kept across paints.
    RecordingCanvas& paint(int page, int width = 1040, int height = 780) {
        model->page = page;
        canvas = RecordingCanvas{};
        paintPanel(canvas, *model, width, height);
        return canvas;
    }
    // Arcs drawn over the rectangle `r` points outside a knob of `row`.
    Lines arcsAround(int row, double outside) const {
        const ControlSpec& c = controlTable[static_cast<std::size_t>(row)];
        // Outside is 4 for the value track and 8 for the thin arc around it. CUTOFF, with its
        // centre at 416, 200 and size 29, gives 383 167 66 66 and 379 163 74 74. The space that
        // closes the searched text keeps a width of 66 from matching 660.
        const double r = c.size + outside;
        return canvas.linesStarting("strokeArc " + num(c.x - r) + " " + num(c.y - r) + " " + num(2 * r) + " " +
                                    num(2 * r) + " ");
    }
    RecordingCanvas canvas;
};

TEST_F(PainterTest, KeepsThePanelsShapeCentredOnTheBackground) {
    struct Row {
        int w, h;
        const char* first;
        const char* background;  // the whole view, in points
    };
    // The smaller ratio sets the scale. For 1560 x 450 that is 450 / 780 = 0.576923, so the panel
    // is 600 pixels wide with (1560 - 600) / 2 = 480 on either side. In points the margin is 480 /
    // 0.576923 = 832, so the background starts at -832 and is 1560 / 0.576923 = 2704 wide.
    for (Row r : {Row{1040, 780, "beginPanel 1 at 0 0", "fillRect 0 0 1040 780 #0f1418"},
                  Row{520, 390, "beginPanel 0.5 at 0 0", "fillRect 0 0 1040 780 #0f1418"},
                  // Too wide: the height sets the scale, the panel sits in the middle.
                  Row{1560, 450, "beginPanel 0.576923 at 480 0", "fillRect -832 0 2704 780 #0f1418"},
                  // Too tall: the width sets it.
                  Row{600, 900, "beginPanel 0.576923 at 0 225", "fillRect 0 -390 1040 1560 #0f1418"},
                  Row{2080, 780, "beginPanel 1 at 520 0", "fillRect -520 0 2080 780 #0f1418"}}) {
        SCOPED_TRACE(r.first);
        paint(4, r.w, r.h);
        ASSERT_GE(canvas.calls.size(), 2u);
        EXPECT_EQ(canvas.calls[0].line, r.first);
        EXPECT_EQ(canvas.calls[1].line, r.background);
    }
    // Every paint leaves the clip stack as it found it.
    for (int page = 0; page < kTabCount; ++page) {
        paint(page);
        EXPECT_EQ(canvas.depth, 0) << page;
    }
}

// Angles run clockwise from the right, so 135 is the lower left and a value n sweeps 270 x n
// degrees: 0.1 gives 27. At 0 the value arc is left out altogether, not drawn with an empty sweep.
TEST_F(PainterTest, KnobValueArcSweepsFromLowerLeft) {
    struct Row {
        double n;
        Lines want;  // arcs over CUTOFF's track rectangle: the track, then the value
    };
    const Row rows[] = {
        {0, {"strokeArc 383 167 66 66 from 135 sweep 270 w3 #303e43"}},
        {0.5,
         {"strokeArc 383 167 66 66 from 135 sweep 270 w3 #303e43",
          "strokeArc 383 167 66 66 from 135 sweep 135 w3 #94edae"}},
        {1,
         {"strokeArc 383 167 66 66 from 135 sweep 270 w3 #303e43",
          "strokeArc 383 167 66 66 from 135 sweep 270 w3 #94edae"}},
        {0.1, {"strokeArc 383 167 66 66 from 135 sweep 270 w3 #303e43",
               "strokeArc 383 167 66 66 from 135 sweep " + num(static_cast<float>(0.1 * 270)) + " w3 #94edae"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        set(kCutoff, r.n);
        paint(4);
        EXPECT_EQ(arcsAround(6, 4), r.want);
    }
    // At 0.5 the pointer stands straight up, from 0.48 r to 0.83 r off the centre.
    set(kCutoff, 0.5);
    paint(4);
    // With r = 29 the ends are 200 - 0.48 x 29 = 186.08 and 200 - 0.83 x 29 = 175.93; x stays at
    // the centre, 416.
    EXPECT_TRUE(canvas.has("strokePolyline w2.3 #e7edef 416,186.08 416,175.93"));
    EXPECT_TRUE(canvas.has("drawText \"CUTOFF\" bold centred 343 145 146 18 s12 #97aab0"));
}

TEST_F(PainterTest, MorphArcsShowWhereMorphTakesEachKnob) {
    set(kMorph, 0);
    for (int page = 0; page < kTabCount; ++page) {
        paint(page);
        // The width tells the arcs apart: 1.5 for the thin ones, 3 for the track and the value.
        for (const auto& line : canvas.linesStarting("strokeArc"))
            EXPECT_EQ(line.find(" w1.5 "), std::string::npos) << "page " << page << ": " << line;
    }

    set(kMorph, 1);
    // Rows whose arcs must appear: the filter five always, the distortion three on tab 1.
    struct Row {
        int page;
        std::set<int> rows;
    };
    for (const Row& r : {Row{4, {6, 7, 8, 9, 11}}, Row{1, {6, 7, 8, 9, 11, 16, 17, 18}}}) {
        SCOPED_TRACE(r.page);
        paint(r.page);
        // All rows are asked, hidden ones included, and the whole set is compared. That also
        // catches an arc around a knob MORPH does not move, or around the distortion knobs while
        // their tab is closed.
        std::set<int> seen;
        for (int row = 0; row < kControlCount; ++row)
            if (!arcsAround(row, 8).empty())
                seen.insert(row);
        EXPECT_EQ(seen, r.rows);
    }

    // CUTOFF at its default 450 Hz: MORPH 100 % multiplies it by 2^3.5 (smoothstep 1).
    paint(4);
    const double n = value(kCutoff);
    // 450 x 2^3.5 is about 5091 Hz. On the knob's logarithmic scale from 30 to 14000 Hz that is
    // ln(5091 / 30) / ln(14000 / 30), about 0.835. The arc runs from the knob's own position n to
    // this q, about 107 degrees further on.
    const double q = std::log(450 * std::pow(2, 3.5) / 30) / std::log(14000.0 / 30);
    EXPECT_EQ(arcsAround(6, 8), Lines{"strokeArc 379 163 74 74 from " + num(static_cast<float>(n * 270 + 135)) +
                                      " sweep " + num(static_cast<float>((q - n) * 270)) + " w1.5 #ffa75c"});
    // Already at the cap: nothing to show.
    set(kCutoff, 1);
    paint(4);
    EXPECT_TRUE(arcsAround(6, 8).empty());
}

TEST_F(PainterTest, SteppedKnobBetweenStepsPointsToItsStep) {
    set(kMorph, 0);
    struct Row {
        int id, row;
        double n;
        Lines want;
    };
    // The arc starts at the raw value and ends at the step that is heard. For OCTAVE it starts at
    // 0.55 x 270 + 135 = 283.5 and sweeps (0.5 - 0.55) x 270 = -13.5; a negative sweep turns back
    // anticlockwise.
    const Row rows[] = {
        // OCTAVE: 0.55 of 6 steps is 3.3, heard as step 3 (0.5).
        {kOctave, 2, 0.55, {"strokeArc 34 215 60 60 from 283.5 sweep -13.5 w1.5 #ffa75c"}},
        // TRANSPOSE: 0.51 of 48 is 24.48, heard as step 24.
        {kTranspose, 3, 0.51,
         {"strokeArc 109 215 60 60 from " + num(static_cast<float>(0.51 * 270 + 135)) + " sweep " +
          num(static_cast<float>(-0.01 * 270)) + " w1.5 #ffa75c"}},
        {kOctave, 2, 0.5, {}},  // on a step: no arc
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        set(r.id, r.n);
        // Were the value snapped to a step on its way in, there would be no gap for an arc to
        // show, so the row stops here if that happens.
        ASSERT_EQ(value(r.id), r.n);  // as host automation can leave it
        paint(4);
        EXPECT_EQ(arcsAround(r.row, 8), r.want);
    }
}

TEST_F(PainterTest, KnobsThatCannotBeHeardAreDimmed) {
    struct Row {
        const char* what;
        int page;
        std::vector<std::pair<int, double>> values;
        int row;  // the knob
        const char* colour;
    };
    // Each row also sets the switches its knob depends on, because values carry over from one row
    // to the next. DELAY TIME, for one, needs both syncs off to be heard. The knob itself stands
    // at 0.5, since at 0 it would have no value arc whose colour could be read.
    const Row rows[] = {
        {"CLASSIC attack", 0, {{kAmpMode, 0}, {kAmpAttack, 0.5}}, 47, kDim},
        {"CLASSIC release", 0, {{kAmpMode, 0}, {kRelease, 0.5}}, 50, kDim},
        {"ADSR attack", 0, {{kAmpMode, 1}, {kAmpAttack, 0.5}}, 47, kGreen},
        {"sync 1/8 D", 2, {{kDelaySync, 3.0 / 7}, {kDelayLongSync, 0}, {kDelayTime, 0.5}}, 21, kDim},
        {"long sync 1/2", 2, {{kDelaySync, 0}, {kDelayLongSync, 1.0 / 3}, {kDelayTime, 0.5}}, 21, kDim},
        {"sync FREE", 2, {{kDelaySync, 0}, {kDelayLongSync, 0}, {kDelayTime, 0.5}}, 21, kGreen},
        {"filters off", 2, {{kDelayFilters, 0}, {kDelayLowCut, 0.5}}, 27, kDim},
        {"filters on", 2, {{kDelayFilters, 1}, {kDelayLowCut, 0.5}}, 27, kGreen},
        {"M/S SAFE", 4, {{kSpatialMode, 0}, {kHaasLeft, 0.5}}, 56, kDim},
        {"HAAS", 4, {{kSpatialMode, 1}, {kHaasLeft, 0.5}}, 56, kGreen},
        {"effect knob", 6, {{kCompRatio, 0.5}}, 68, kOrange},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        setAll(r.values);
        paint(r.page);
        const Lines arcs = arcsAround(r.row, 4);
        // The first arc is the track and the second the value, so the colour is looked for in the
        // second.
        ASSERT_EQ(arcs.size(), 2u);
        EXPECT_NE(arcs[1].find(r.colour), std::string::npos) << arcs[1];
        // The value text under the knob takes the same colour.
        const ControlSpec& c = controlTable[static_cast<std::size_t>(r.row)];
        // The text is found by its place: 80 left of the knob's centre and 9 below its edge.
        // Without this flag the test would pass when nothing is drawn there.
        bool found = false;
        for (const auto& call : canvas.calls)
            if (call.op == "drawText" && call.rect.x == c.x - 80 && call.rect.y == c.y + c.size + 9) {
                EXPECT_NE(call.line.find(r.colour), std::string::npos) << call.line;
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(PainterTest, WaveBoxDrawsItsWaveform) {
    // Origin (40 + 124 - 45, 143 + 14) = (119, 157); 32 wide, 7 up and down.
    struct Row {
        double n;
        const char* name;
        Point first, middle, last;
        bool resetEdge;
    };
    // The 41 points are 40 steps of 0.8 across the 32 wide wave, so point 20 lies at 119 + 16 =
    // 135. Since y grows downwards, 150 is the top and 164 the bottom. SQUARE has already dropped
    // at its middle point.
    const Row rows[] = {
        {0, "SAW UP", {119, 164}, {135, 157}, {151, 150}, true},
        {1.0 / 3, "SAW DOWN", {119, 150}, {135, 157}, {151, 164}, true},
        {2.0 / 3, "SINE", {119, 157}, {135, 157}, {151, 157}, false},
        {1, "SQUARE", {119, 150}, {135, 164}, {151, 164}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        set(kWaveform, r.n);
        paint(4);
        EXPECT_TRUE(canvas.has(std::string("drawText \"") + r.name + "\" bold left 47 143 73 28 s10 #94edae"));
        // The wave is recognised by its line width. The recorded width is a float widened to
        // double, so it is compared with 1.3f and not with 1.3, which is a different double.
        std::vector<const RecordingCanvas::Call*> waves;
        for (const auto& c : canvas.calls)
            if (c.op == "strokePolyline" && c.style.width == static_cast<double>(1.3f))
                waves.push_back(&c);
        ASSERT_EQ(waves.size(), r.resetEdge ? 2u : 1u);
        const auto& pts = waves[0]->points;
        ASSERT_EQ(pts.size(), 41u);
        EXPECT_NEAR(pts[0].x, r.first.x, 1e-4);
        EXPECT_NEAR(pts[0].y, r.first.y, 1e-4);
        EXPECT_NEAR(pts[20].x, r.middle.x, 1e-4);
        EXPECT_NEAR(pts[20].y, r.middle.y, 1e-4);
        EXPECT_NEAR(pts[40].x, r.last.x, 1e-4);
        EXPECT_NEAR(pts[40].y, r.last.y, 1e-4);
        if (r.resetEdge) {
            // The saw's jump is a stroke of its own, an upright line at the right end from the
            // last height back to the first: for SAW UP from 150 down to 164.
            EXPECT_EQ(waves[1]->line, "strokePolyline w1.3 #94edae " + num(r.last.x) + "," + num(r.last.y) + " " +
                                          num(r.last.x) + "," + num(r.first.y));
        }
    }
    set(kWaveform, 2.0 / 3);
    paint(4);
    // One full sine period: a quarter in, the top; three quarters in, the bottom.
    for (const auto& c : canvas.calls)
        if (c.op == "strokePolyline" && c.style.width == static_cast<double>(1.3f)) {
            EXPECT_NEAR(c.points[10].y, 150, 1e-4);
            EXPECT_NEAR(c.points[30].y, 164, 1e-4);
        }
}

TEST_F(PainterTest, GatorCellsFollowPatternAndGateLength) {
    struct Row {
        double pattern, gate;
        // Bit k - 1 stands for cell k, so the digits read from right to left: 0b10101010 lights
        // cells 2, 4, 6 and 8, and 0b10110101 lights 1, 3, 5, 6 and 8.
        unsigned mask;
        // The lit part of a 44 wide cell. The gate length runs from 5 % to 95 %, so even the ends
        // of the knob leave a sliver lit, 44 x 0.05 = 2.2, or a gap, 44 x 0.95 = 41.8.
        const char* width;
    };
    const Row rows[] = {
        {1.0 / 3, 0.5, 0b10101010, "22"},  // OFFBEAT, 50 %: 44 * 0.5
        {0, 0, 0b11111111, "2.2"},         // PULSE, 5 %
        {1, 1, 0b10110101, "41.8"},        // BROKEN, 95 %
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask);
        set(kGatorPattern, r.pattern);
        set(kGatorLength, r.gate);
        paint(7);
        Lines want;
        for (int k = 1; k <= 8; ++k) {
            const std::string x = std::to_string(53 * k);
            want.push_back("fillRect " + x + " 535 44 67 #12181c");
            if (r.mask & (1u << (k - 1)))
                want.push_back("fillRect " + x + " 535 " + r.width + " 67 " + kOrange);
            want.push_back("drawText \"" + std::to_string(k) + "\" centred " + x + " 607 44 18 s10 " + kDim);
        }
        // The calls are gathered in drawing order and compared as one list. This fixes the order
        // within a cell too: the dark background comes before the lit part, which it would
        // otherwise cover.
        Lines got;
        for (const auto& c : canvas.calls)
            if ((c.op == "fillRect" && c.rect.y == 535) || (c.op == "drawText" && c.rect.y == 607))
                got.push_back(c.line);
        EXPECT_EQ(got, want);
    }
}

TEST_F(PainterTest, EnvelopeCurveHas67PointsOverStagesOfRootTimes) {
    struct Row {
        const char* what;
        double a, d, r, s, mode;
    };
    const Row rows[] = {
        {"minima", 0, 0, 0, 0.5, 1},
        {"sustain 0", 0.3, 0.6, 0.2, 0, 1},
        {"sustain full, CLASSIC", 1, 1, 1, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        setAll({{kAmpAttack, r.a}, {kAmpDecay, r.d}, {kRelease, r.r}, {kAmpSustain, r.s}, {kAmpMode, r.mode}});
        paint(0);
        // Square roots of the times in ms share 208 points, plus 34 each.
        const double qa = std::sqrt(std::pow(2000, r.a)), qd = std::sqrt(10 * std::pow(500, r.d)),
                     qr = std::sqrt(8 * std::pow(150, r.r));
        // The stages share the 208 points by the roots of their times. At the minima the times are
        // 1, 10 and 8 ms, with roots 1, 3.162 and 2.828 and a sum of 6.991, so the attack ends at
        // x1 = 60 + 208 / 6.991 + 34, about 123.75.
        const double q = qa + qd + qr;
        const double x1 = 60 + qa * 208 / q + 34, x2 = x1 + qd * 208 / q + 34, x3 = x2 + 92;
        const std::string colour = r.mode >= 0.5 ? kGreen : kDim;

        const RecordingCanvas::Call* stroke = nullptr;
        const RecordingCanvas::Call* fill = nullptr;
        // Both pointers lead into this paint's recording, so they are found again for each row.
        // The outline is known by its 67 points.
        for (const auto& c : canvas.calls) {
            if (c.op == "strokePolyline" && c.points.size() == 67)
                stroke = &c;
            if (c.op == "fillPolygon")
                fill = &c;
        }
        ASSERT_NE(stroke, nullptr);
        ASSERT_NE(fill, nullptr);
        // The cut keeps the operation, the colour and the two alpha digits. In CLASSIC the fill
        // stays green and only its alpha drops, while the outline changes to the dim colour.
        EXPECT_EQ(fill->line.substr(0, 21), std::string("fillPolygon #94edae") + (r.mode >= 0.5 ? "23" : "0f"));
        EXPECT_EQ(stroke->line.substr(0, 27), "strokePolyline w2.2 " + colour);
        const auto& p = stroke->points;
        ASSERT_EQ(fill->points.size(), 67u);
        for (std::size_t i = 0; i < 67; ++i) {
            EXPECT_EQ(p[i].x, fill->points[i].x);
            EXPECT_EQ(p[i].y, fill->points[i].y);
        }
        const double sustainY = 642 - 129 * r.s;
        // Point 0 is the start on the base line, 1 the peak at 642 - 129 = 513, 33 the end of the
        // decay, 34 the end of the 92 wide sustain and 66 the end of the release. The curve ends
        // at 462 whatever the times are: 60 + 208 + 3 x 34 + 92.
        const struct {
            std::size_t i;
            double x, y;
        } checks[] = {{0, 60, 642}, {1, x1, 513}, {33, x2, sustainY}, {34, x3, sustainY}, {66, 462, 642}};
        for (auto c : checks) {
            SCOPED_TRACE(c.i);
            EXPECT_NEAR(p[c.i].x, c.x, 1e-3);
            EXPECT_NEAR(p[c.i].y, c.y, 1e-3);
        }
        // The decay falls monotonically, the release too.
        for (std::size_t i = 2; i <= 33; ++i) EXPECT_GE(p[i].y, p[i - 1].y - 1e-4);
        // A falling level means a growing y. The small tolerance lets a flat stretch pass, such as
        // the release from sustain 0.
        for (std::size_t i = 35; i <= 66; ++i) EXPECT_GE(p[i].y, p[i - 1].y - 1e-4);
        EXPECT_NE(canvas.textCall(r.mode >= 0.5 ? "ADSR SHAPE" : "ADSR PREVIEW"), nullptr);
        // The dashed upright stands at x3, where the sustain ends and the release begins.
        EXPECT_TRUE(canvas.has("strokePolyline w1 dash2 " + colour + " " + num(static_cast<float>(x3)) + ",508 " +
                               num(static_cast<float>(x3)) + ",645"));
    }
}

TEST_F(PainterTest, StereoFieldFollowsWidthPositionDepthAndMono) {
    struct Row {
        const char* what;
        double width, position, depth, mix, mono;
        Lines want;  // from the clip to its end
        const char* title;
    };
    // MONO CHECK outranks width and position: although both are 1, the first row's field shrinks
    // to 8 on each side of 266, the middle of the clip (64 + 404 / 2). Depth moves the field up,
    // from y 650 at 0 to y 593 at 0.5.
    const Row rows[] = {
        {"mono check on", 1, 1, 0.5, 1, 1,
         {"pushClip 64 514 404 159", "fillEllipse 258 574 16 38 #94edae23",
          "strokePolyline w2 #ffa75c 258,593 274,593", "strokePolyline w2 #ffa75c 258,588 258,598",
          "strokePolyline w2 #ffa75c 274,588 274,598", "fillEllipse 260 587 12 12 #ffa75c", "popClip"},
         "drawText \"MONO CHECK / SUMMED OUTPUT\" bold left 43 484 437 18 s10 #ffa75c"},
        // Width 200 %, depth 0, far right: 8 + 102 = 110 each side of x 421, cut by the clip.
        {"wide at the right, dry", 1, 1, 0, 0, 0,
         {"pushClip 64 514 404 159", "fillEllipse 311 631 220 38 #94edae0e",
          "strokePolyline w2 #97aab0 311,650 531,650", "strokePolyline w2 #97aab0 311,645 311,655",
          "strokePolyline w2 #97aab0 531,645 531,655", "fillEllipse 415 644 12 12 #97aab0", "popClip"},
         "drawText \"STEREO FIELD / DRY\" bold left 43 484 437 18 s10 #97aab0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        setAll({{kSpatialWidth, r.width}, {kSpatialPosition, r.position}, {kSpatialDepth, r.depth},
                {kSpatialMix, r.mix}, {kMonoCheck, r.mono}});
        paint(4);
        auto begin = std::find_if(canvas.calls.begin(), canvas.calls.end(),
                                  [](const auto& c) { return c.op == "pushClip"; });
        ASSERT_NE(begin, canvas.calls.end());
        // Everything from the clip to its end is compared, so an extra call inside the field fails
        // the test as well as a missing one.
        Lines got;
        for (auto it = begin; it != canvas.calls.end(); ++it) {
            got.push_back(it->line);
            if (it->op == "popClip")
                break;
        }
        EXPECT_EQ(got, r.want);
        EXPECT_TRUE(canvas.has(r.title));
    }
}

TEST_F(PainterTest, BankLabelFollowsTheRememberedUserPreset) {
    // The label is looked up by its place, not its text. If nothing is drawn there, the fallback
    // makes the mismatch readable.
    auto bank = [&] {
        paint(4);
        for (const auto& c : canvas.calls)
            if (c.op == "drawText" && c.rect.x == 478 && c.rect.y == 74)
                return c.text;
        return std::string("(none)");
    };
    EXPECT_EQ(bank(), "FACTORY PRESET");
    set(kCutoff, 0.9);
    EXPECT_EQ(bank(), "FACTORY PRESET");  // whatever the sound

    UserPreset preset;
    preset.name = "Night Bass";
    // Taking the sound as it is now means nothing counts as modified until CUTOFF moves below.
    // Only then does the star appear, whereas a changed sound with no remembered preset had none.
    preset.sound = controller->soundValues();
    controller->rememberUserPreset(preset);
    EXPECT_EQ(bank(), "USER PRESET");
    set(kCutoff, 0.2);
    EXPECT_EQ(bank(), "USER PRESET *");
}

TEST_F(PainterTest, HelpLineRules) {
    struct Row {
        int hoverRow, hoverBar;
        std::string want;
    };
    // -1 and 0 mean that no control and no bar button is under the pointer. A bar button outranks
    // a control: {6, 1} has CUTOFF hovered too, yet the SAVE AS text is shown.
    const Row rows[] = {
        {-1, 0, "Drag vertically  /  Shift: fine  /  Double-click: reset  /  MIDI: play in your DAW"},
        {6, 0, "Cutoff  -  Drag up/down. Shift for fine adjustment. Double-click to reset."},
        {0, 0, "Waveform  -  Click to choose a waveform. SAW DOWN is a descending ramp."},
        {50, 0, "Release  -  Fade after note-off or sustain pedal release. Editing enables ADSR."},
        {66, 0, "Flanger dry/wet  -  Main effect amount: 0% bypass, 100% full effect. Automate this knob for a "
                "simple transition."},
        {-1, 4, "Click the name for FACTORY / USER PRESETS. Arrows browse both banks. * = modified since saving."},
        {6, 1, "SAVE AS: choose a name. The default folder appears in USER PRESETS. * = modified since saving."},
        {-1, 2, "LOAD: open an Orvane .velkpreset file from any folder."},
        {-1, 3, "FOLDER: open your user preset folder to rename, copy, back up or remove files."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.want);
        model->hoverRow = r.hoverRow;
        model->hoverBar = r.hoverBar;
        EXPECT_EQ(helpLine(*model), r.want);
        paint(4);
        EXPECT_TRUE(canvas.has("drawText \"" + r.want + "\" left 24 746 885 22 s10 #97aab0"));
    }
}

TEST_F(PainterTest, TabTextsAndTheSelectedTab) {
    set(kMonoCheck, 0);
    paint(4);
    const Lines texts = canvas.linesStarting("drawText");
    Lines tabs;
    for (const auto& c : canvas.calls)
        if (c.op == "drawText" && c.rect.y == 386)
            tabs.push_back(c.line);
    EXPECT_EQ(tabs, (Lines{"drawText \"AMP ENVELOPE\" bold centred 22 386 121 35 s10 #97aab0",
                           "drawText \"CRUSH / DIST\" bold centred 147 386 121 35 s10 #97aab0",
                           "drawText \"DELAY / ECHO\" bold centred 272 386 121 35 s10 #97aab0",
                           "drawText \"REVERB\" bold centred 397 386 121 35 s10 #97aab0",
                           "drawText \"SPATIALIZER\" bold centred 522 386 121 35 s10 #e7edef",
                           "drawText \"PHASER / FLANGER\" bold centred 647 386 121 35 s10 #97aab0",
                           "drawText \"COMPRESSOR\" bold centred 772 386 121 35 s10 #97aab0",
                           "drawText \"GATOR\" bold centred 897 386 121 35 s10 #97aab0"}));
    EXPECT_TRUE(canvas.has("fillRect 522 386 121 35 #2b3a3e"));
    // The selected tab's underline is 3 high and ends with the tab: 386 + 35 - 3 = 418. Its colour
    // goes with the page, green here and orange for the COMPRESSOR page below.
    EXPECT_TRUE(canvas.has("fillRect 522 418 121 3 #94edae"));
    EXPECT_EQ(canvas.linesStarting("fillRect 22 418 ").size(), 0u);

    set(kMonoCheck, 1);
    // The fifth tab is renamed while MONO CHECK is on. Painting page 6 next shows that the new
    // name stays visible when another tab is selected.
    EXPECT_STREQ(tabText(*model, 4), "SPACE / MONO");
    paint(6);
    EXPECT_TRUE(canvas.has("drawText \"SPACE / MONO\" bold centred 522 386 121 35 s10 #97aab0"));
    EXPECT_TRUE(canvas.has("fillRect 772 418 121 3 #ffa75c"));
}

TEST_F(PainterTest, EachTabShowsItsFramesAndOnlyItsControls) {
    struct Row {
        int page;
        Lines frames;
    };
    const Row rows[] = {
        {0, {"AMPLITUDE ENVELOPE"}}, {1, {"BITCRUSHER", "DISTORTION"}}, {2, {"DELAY / ECHO"}},
        {3, {"REVERB"}},             {4, {"SPATIALIZER"}},              {5, {"PHASER", "FLANGER"}},
        {6, {"COMPRESSOR"}},         {7, {"GATOR"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.page);
        paint(r.page);
        Lines frames;
        for (const auto& c : canvas.calls)
            if (c.op == "drawSectionFrame")
                frames.push_back(c.text);
        // The three upper sections are painted on each page, ahead of the page's own frames, and
        // the comparison keeps that order.
        Lines want{"OSCILLATOR", "ACID FILTER", "PERFORMANCE"};
        want.insert(want.end(), r.frames.begin(), r.frames.end());
        EXPECT_EQ(frames, want);
        // One knob body per visible knob.
        int knobs = 0;
        for (int row = 0; row < kControlCount; ++row)
            if (model->rowVisible(row) && controlTable[static_cast<std::size_t>(row)].kind == kKnob)
                ++knobs;
        int bodies = 0;
        // A knob body is an ellipse in the dark colour, which ends the recorded line. Equal counts
        // show that no visible knob lacks a body and that none is drawn for a hidden one.
        for (const auto& c : canvas.calls)
            if (c.op == "fillEllipse" && c.line.ends_with("#12181c"))
                ++bodies;
        EXPECT_EQ(bodies, knobs);
    }
}

TEST_F(PainterTest, HoverRingOnlyAroundKnobs) {
    model->hoverRow = 78;  // OUTPUT
    paint(4);
    EXPECT_EQ(canvas.linesStarting("strokeEllipse"), Lines{"strokeEllipse 942 20 58 58 w1 #dcebf078"});
    model->hoverRow = 0;  // the WAVE box
    // A choice box can be hovered as well but gets no ring, so the recording must hold no outlined
    // ellipse at all.
    paint(4);
    EXPECT_TRUE(canvas.linesStarting("strokeEllipse").empty());
}

TEST_F(PainterTest, BoxesShowTheirChoice) {
    set(kDelaySync, 0);
    set(kDelayLongSync, 2.0 / 3);
    paint(2);
    // Long sync at 2 of 3 takes over the box although delay sync is at FREE, and a line that
    // spells out the three beats appears. At 1 of 3 the general line about the host tempo is
    // expected.
    EXPECT_TRUE(canvas.has("drawText \"3/4  v\" bold centred 225 443 155 28 s11 #94edae"));
    EXPECT_NE(canvas.textCall("3/4 = THREE QUARTER-NOTE BEATS"), nullptr);
    set(kDelayLongSync, 1.0 / 3);
    paint(2);
    EXPECT_TRUE(canvas.has("drawText \"1/2  v\" bold centred 225 443 155 28 s11 #94edae"));
    EXPECT_NE(canvas.textCall("SYNC follows the host tempo"), nullptr);

    set(kMonoCheck, 1);
    paint(4);
    // Here the state shows in the box as well as in its text: ON has a brown background and orange
    // letters, OFF has green ones.
    EXPECT_TRUE(canvas.has("fillRect 793 629 200 30 #55361e"));
    EXPECT_TRUE(canvas.has("drawText \"MONO CHECK: ON\" bold centred 793 629 200 30 s11 #ffa75c"));
    set(kMonoCheck, 0);
    paint(4);
    EXPECT_TRUE(canvas.has("drawText \"MONO CHECK: OFF\" bold centred 793 629 200 30 s11 #94edae"));
    set(kGatorPattern, 1.0 / 3);
    paint(7);
    EXPECT_TRUE(canvas.has("drawText \"OFFBEAT  v\" bold centred 620 443 160 28 s11 #ffa75c"));
}

TEST_F(PainterTest, LongTextsAreHandedWholeToTheirBoxes) {
    // The canvas cuts with the ellipsis; the painter must give it the box that ends
    // before the arrows, and the whole text.
    UserPreset preset;
    preset.name = "An Extremely Long User Preset Name That Cannot Possibly Fit";
    preset.sound = controller->soundValues();
    controller->rememberUserPreset(preset);
    paint(4);
    const auto* title = canvas.textCall(preset.name);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->line, "drawText \"" + preset.name + "\" bold left 494 26 306 43 s14 #94edae");
    // The box ends at 494 + 306 = 800, which leaves 14 points before the limit.
    EXPECT_LT(title->rect.x + title->rect.w, 814);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

TEST(PanelTransformMapping, ViewPixelsAndPointsMapBothWays) {
    // 1560 x 450: scale 450 / 780, the panel centred across the width.
    const PanelTransform t = PanelTransform::fit(1560, 450);
    // The two opposite corners and a point inside. The panel's origin lands at pixel 480, 0, so
    // the round trip has to undo the margin as well as the scale.
    for (Point p : {Point{0, 0}, Point{416, 200}, Point{1040, 780}}) {
        const Point v = t.toView(p);
        const Point back = t.toLogical(v.x, v.y);
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    // A wrong scale could cancel itself out on the way back, so one absolute position is checked
    // too: 780 x 450 / 780 = 450, the bottom edge of the view.
    EXPECT_NEAR(t.toView({1040, 780}).y, 450, 1e-9);
}

}  // namespace
}  // namespace velk
