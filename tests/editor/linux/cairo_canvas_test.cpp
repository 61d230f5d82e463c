#include "editor/linux/cairo_canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "editor/painter.h"
#include "editor/palette.h"
#include "tests/editor/editor_fixture.h"

namespace velk {
namespace {

using testing_support::EditorFixture;

struct Rgb {
    int r, g, b;
};

// An owned image surface, read pixel by pixel.
class Image {
public:
    explicit Image(cairo_surface_t* s) : surface(s) {}
    Image(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {}
    ~Image() { cairo_surface_destroy(surface); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // Opaque content only: premultiplied components equal the straight ones.
    Rgb at(int x, int y) const {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface));
        const std::uint32_t p = row[x];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }
    cairo_surface_t* surface;
};

int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

Rgb rgbOf(const Color& c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

::testing::AssertionResult near(Rgb got, const Color& want, int tolerance = 2) {
    const Rgb w = rgbOf(want);
    if (distance(got, w) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << got.r << ", " << got.g << ", " << got.b << "), want ("
                                         << w.r << ", " << w.g << ", " << w.b << ")";
}

// Pixels of `img` in the rectangle that differ from `ground` by more than 40 in a channel.
struct Ink {
    int count = 0;
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Ink inkIn(const Image& img, int x0, int y0, int x1, int y1, Rgb ground) {
    Ink ink;
    for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, img.width()); ++x)
            if (distance(img.at(x, y), ground) > 40) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// Clears the image to black and draws on it through a fresh canvas (CairoCanvas&),
// with no panel transform unless the drawing sets one.
template <typename Draw>
void drawRaw(Image& img, Draw draw) {
    cairo_t* cr = cairo_create(img.surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    {
        CairoCanvas canvas(cr);
        draw(canvas);
    }
    cairo_destroy(cr);
}

// The same at the panel's own scale.
template <typename Draw>
void drawOn(Image& img, Draw draw) {
    drawRaw(img, [&](CairoCanvas& canvas) {
        canvas.beginPanel({1, 0, 0});
        draw(canvas);
    });
}

constexpr Rgb kBlack{0, 0, 0};
const Color kWhite{1, 1, 1, 1};

TEST(CairoCanvas, LongTextEndsInAnEllipsisInsideItsBox) {
    Image img(400, 100);
    drawOn(img, [](Canvas& c) {
        c.drawText("A text far too long for the box it has to fit into", false, false, {10, 10, 150, 30}, 14, kWhite);
    });
    const Ink ink = inkIn(img, 0, 0, 400, 100, kBlack);
    EXPECT_GT(ink.count, 100);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 160);  // cut, not overflowing
    EXPECT_GE(ink.right, 140);  // the ellipsis reaches the box's end
    // The last few points hold three dots: small separate marks on the baseline.
    const Ink tail = inkIn(img, ink.right - 12, 0, ink.right + 1, 100, kBlack);
    EXPECT_GE(tail.top, ink.top + 5);
}

TEST(CairoCanvas, TextIsCentredVerticallyAndNeverSqueezed) {
    Image tall(200, 200), flat(200, 200);
    drawOn(tall, [](Canvas& c) { c.drawText("Hxg", true, true, {0, 0, 200, 200}, 20, kWhite); });
    drawOn(flat, [](Canvas& c) { c.drawText("Hxg", true, true, {0, 50, 200, 2}, 20, kWhite); });
    const Ink a = inkIn(tall, 0, 0, 200, 200, kBlack);
    const Ink b = inkIn(flat, 0, 0, 200, 200, kBlack);
    ASSERT_GT(a.count, 0);
    ASSERT_GT(b.count, 0);
    // A 20-point line in 200 points sits around the middle; centred across the width.
    EXPECT_NEAR((a.top + a.bottom) / 2.0, 100, 6);
    EXPECT_NEAR((a.left + a.right) / 2.0, 100, 3);
    // Squeezed to 2 points high, the line starts at the box's top, full height.
    EXPECT_GE(b.top, 50);
    EXPECT_EQ(b.bottom - b.top, a.bottom - a.top);
}

// Pango reports font metrics under its context's transform; taken from there, a
// line sat lower the smaller the view.
TEST(CairoCanvas, TextKeepsItsPlaceUnderTheScale) {
    Ink at[2];
    const float scales[2] = {1, 0.5f};
    for (int i = 0; i < 2; ++i) {
        Image img(400, 400);
        drawRaw(img, [&](CairoCanvas& canvas) {
            canvas.beginPanel({scales[i], 0, 0});
            canvas.drawText("x", false, false, {0, 0, 50, 20}, 10, {0, 0, 0, 1});  // the layout now scaled
            canvas.drawText("HHHH", true, false, {0, 100, 400, 100}, 24, kWhite);
        });
        at[i] = inkIn(img, 0, 0, 400, 400, kBlack);
    }
    EXPECT_NEAR(at[1].top * 2, at[0].top, 2);
    EXPECT_NEAR(at[1].bottom * 2, at[0].bottom, 2);
    EXPECT_NEAR((at[0].top + at[0].bottom) / 2.0, 150, 4);
}

TEST(CairoCanvas, RetargetedCanvasDrawsTheSameIntoTheNewContext) {
    Image a(200, 60), b(200, 60), c(200, 60);
    auto text = [](Canvas& canvas) { canvas.drawText("Acid Razor", true, false, {5, 5, 190, 50}, 18, kWhite); };
    drawOn(a, text);
    cairo_t* first = cairo_create(b.surface);
    cairo_t* second = cairo_create(c.surface);
    for (cairo_t* cr : {first, second}) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    {
        CairoCanvas canvas(first);
        canvas.beginPanel({2, 0, 0});  // left open: retarget undoes it
        canvas.retarget(second);
        cairo_destroy(second);  // the canvas holds its own reference
        canvas.beginPanel({1, 0, 0});
        text(canvas);
    }
    // The first context was given back as it was: unscaled.
    cairo_matrix_t m;
    cairo_get_matrix(first, &m);
    EXPECT_EQ(m.xx, 1);
    cairo_destroy(first);
    EXPECT_EQ(inkIn(b, 0, 0, 200, 60, kBlack).count, 0);
    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) differing += distance(a.at(x, y), c.at(x, y)) > 0;
    EXPECT_EQ(differing, 0);
}

TEST(CairoCanvas, InvalidUtf8DrawsNothing) {
    Image img(200, 60);
    for (const char* text : {"\xff\xfe bad", "ok \xc3", "\xed\xa0\x80 surrogate"}) {
        SCOPED_TRACE(text);
        drawOn(img, [&](Canvas& c) { c.drawText(text, false, false, {0, 0, 200, 60}, 14, kWhite); });
        EXPECT_EQ(inkIn(img, 0, 0, 200, 60, kBlack).count, 0);
    }
    drawOn(img, [](Canvas& c) { c.drawText("Grüße", false, false, {0, 0, 200, 60}, 14, kWhite); });
    EXPECT_GT(inkIn(img, 0, 0, 200, 60, kBlack).count, 0);
}

TEST(CairoCanvas, ShapesLandWhereTheTransformSaysAndClipsNest) {
    Image img(100, 100);
    drawRaw(img, [](CairoCanvas& canvas) {
        canvas.beginPanel({2, 10, 20});
        canvas.fillRect({5, 10, 5, 10}, kWhite);  // pixels x 20..30, y 40..60
        canvas.pushClip({25, 0, 10, 200});         // x 60..80
        canvas.fillEllipse({20, -10, 20, 200}, kWhite);
        canvas.popClip();
        canvas.popClip();  // one too many: ignored, the transform stays
        canvas.fillRect({40, -10, 1, 5}, kWhite);  // x 90..92, y 0..10
    });
    const Ink first = inkIn(img, 0, 30, 50, 70, kBlack);
    EXPECT_EQ(first.left, 20);
    EXPECT_EQ(first.right, 29);
    EXPECT_EQ(first.top, 40);
    EXPECT_EQ(first.bottom, 59);
    const Ink clipped = inkIn(img, 50, 0, 88, 100, kBlack);
    EXPECT_EQ(clipped.left, 60);
    EXPECT_EQ(clipped.right, 79);
    const Ink last = inkIn(img, 88, 0, 100, 100, kBlack);
    EXPECT_EQ(last.left, 90);
    EXPECT_EQ(last.bottom, 9);
}

// The canvas strokes arcs as Cairo curves; the picture must be that of the polyline
// through 2-degree steps that the arc primitive stands for.
TEST(CairoCanvas, ArcMatchesItsPolyline) {
    struct Row {
        Rect r;
        double from, sweep, width;
    };
    for (Row row : {Row{{20, 20, 66, 66}, 135, 270, 3}, Row{{10, 10, 80, 80}, 283.5, -13.5, 1.5},
                    Row{{30, 20, 40, 70}, 0, 200, 2}, Row{{20, 20, 60, 60}, 90, 1, 3}}) {
        SCOPED_TRACE(row.sweep);
        Image curve(100, 100), polyline(100, 100);
        const StrokeStyle style{kWhite, row.width, 0};
        drawOn(curve, [&](Canvas& c) { c.strokeArc(style, row.r, row.from, row.sweep); });
        drawOn(polyline, [&](Canvas& c) { c.Canvas::strokeArc(style, row.r, row.from, row.sweep); });
        int worst = 0, lit = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                worst = std::max(worst, distance(curve.at(x, y), polyline.at(x, y)));
                lit += curve.at(x, y).r > 128;
            }
        EXPECT_GT(lit, 0);
        EXPECT_LE(worst, 64);  // flattened to a quarter pixel: at most a quarter of one pixel's cover
    }
}

// Menus and alerts may draw with clips on a canvas that has no panel transform.
TEST(CairoCanvas, ClipsWorkWithoutAPanel) {
    Image img(100, 100);
    drawRaw(img, [](CairoCanvas& canvas) {
        canvas.pushClip({0, 0, 10, 10});
        canvas.popClip();
        canvas.fillRect({50, 50, 10, 10}, kWhite);  // outside the popped clip
    });
    const Ink ink = inkIn(img, 0, 0, 100, 100, kBlack);
    EXPECT_EQ(ink.left, 50);
    EXPECT_EQ(ink.count, 100);
}

TEST(CairoCanvas, DashModes) {
    struct Row {
        int dash;
        int period, on;
    };
    for (Row r : {Row{1, 4, 1}, Row{2, 9, 5}, Row{7, 9, 5}}) {
        SCOPED_TRACE(r.dash);
        Image img(100, 20);
        drawOn(img, [&](Canvas& c) { c.strokePolyline({kWhite, 4, r.dash}, {{0, 10}, {90, 10}}); });
        for (int x = 0; x < 90; ++x) {
            const bool lit = img.at(x, 10).r > 128;
            EXPECT_EQ(lit, x % r.period < r.on) << x;
        }
    }
}

class CairoPanel : public EditorFixture {
protected:
    Image& paint(int page, int w = 1040, int h = 780) {
        model->page = page;
        image = std::make_unique<Image>(paintPanelImage(*model, w, h));
        return *image;
    }
    std::unique_ptr<Image> image;
};

TEST_F(CairoPanel, BackgroundAndPanelColours) {
    const Image& img = paint(4);
    ASSERT_EQ(img.width(), 1040);
    ASSERT_EQ(img.height(), 780);
    EXPECT_TRUE(near(img.at(8, 700), kPalette.background, 0));
    EXPECT_TRUE(near(img.at(1030, 300), kPalette.background, 0));
    EXPECT_TRUE(near(img.at(320, 362), kPalette.panel, 0));   // inside OSCILLATOR
    EXPECT_TRUE(near(img.at(1010, 700), kPalette.panel, 0));  // inside SPATIALIZER
    EXPECT_TRUE(near(img.at(23, 200), kPalette.green, 0));    // its accent bar
    EXPECT_TRUE(near(img.at(801, 200), kPalette.orange, 0));  // PERFORMANCE's
}

TEST_F(CairoPanel, ArcsAtTheirKnownPositions) {
    // CUTOFF: centre (416, 200), track and value arc at radius 33, 3 wide: the pixel
    // row 166 (y 166..167) at the top lies wholly inside the stroke.
    struct Row {
        double cutoff;
        Color top;
    };
    for (Row r : {Row{1, kPalette.green}, Row{0, kPalette.line}, Row{0.6, kPalette.green}, Row{0.4, kPalette.line}}) {
        SCOPED_TRACE(r.cutoff);
        set(kCutoff, r.cutoff);
        EXPECT_TRUE(near(paint(4).at(416, 166), r.top));
    }
    // MORPH 100 %: an orange arc at radius 37, halfway between the value and its target.
    set(kCutoff, 0.3);
    set(kMorph, 1);
    const double target = std::log(toPlain(kCutoff, 0.3) * std::pow(2, 3.5) / 30) / std::log(14000.0 / 30);
    const double deg = (0.3 + target) / 2 * 270 + 135;
    const double a = deg * 3.14159265358979 / 180;
    const int x = static_cast<int>(std::floor(416 + std::cos(a) * 37));
    const int y = static_cast<int>(std::floor(200 + std::sin(a) * 37));
    // The 1.5-point line covers at least one pixel of the 3 by 3 around the point well.
    auto closest = [&](const Image& img) {
        int best = 255;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) best = std::min(best, distance(img.at(x + dx, y + dy), rgbOf(kPalette.orange)));
        return best;
    };
    EXPECT_LE(closest(paint(4)), 80);
    set(kMorph, 0);
    EXPECT_GT(closest(paint(4)), 150);
}

TEST_F(CairoPanel, TitleBoxHoldsTheTitleText) {
    controller->loadPreset(6);
    const Image& img = paint(4);
    const Rgb panel = rgbOf(kPalette.panel);
    const Ink ink = inkIn(img, 494, 26, 800, 69, panel);
    EXPECT_GT(ink.count, 150);
    EXPECT_LT(ink.right, 800);
    // Text pixels take the title's green.
    int green = 0;
    for (int y = 26; y < 69; ++y)
        for (int x = 494; x < 800; ++x)
            if (near(img.at(x, y), kPalette.green, 8))
                ++green;
    EXPECT_GT(green, 40);
}

TEST_F(CairoPanel, HalfSizeIsTheFullSizeScaled) {
    const Image& full = paint(4);
    auto small = std::make_unique<Image>(paintPanelImage(*model, 520, 390));
    ASSERT_EQ(small->width(), 520);
    ASSERT_EQ(small->height(), 390);
    // Coarsely: the mean colour of each 10 by 10 block of the small image against
    // that of the matching 20 by 20 block of the large one. Text and hairlines are
    // rasterized afresh at each size, so single pixels may differ; blocks may not.
    auto blockMean = [](const Image& img, int bx, int by, int side) {
        long sum[3] = {0, 0, 0};
        for (int y = by * side; y < (by + 1) * side; ++y)
            for (int x = bx * side; x < (bx + 1) * side; ++x) {
                const Rgb p = img.at(x, y);
                sum[0] += p.r;
                sum[1] += p.g;
                sum[2] += p.b;
            }
        const long n = static_cast<long>(side) * side;
        return Rgb{static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
    };
    double total = 0;
    int worst = 0;
    for (int by = 0; by < 39; ++by)
        for (int bx = 0; bx < 52; ++bx) {
            const int d = distance(blockMean(*small, bx, by, 10), blockMean(full, bx, by, 20));
            total += d;
            worst = std::max(worst, d);
        }
    EXPECT_LT(total / (52 * 39), 1.5);
    EXPECT_LE(worst, 24);
    // And a different picture is told apart: another tab.
    model->page = 0;
    auto other = std::make_unique<Image>(paintPanelImage(*model, 520, 390));
    int differing = 0;
    for (int by = 0; by < 39; ++by)
        for (int bx = 0; bx < 52; ++bx)
            if (distance(blockMean(*other, bx, by, 10), blockMean(full, bx, by, 20)) > 16)
                ++differing;
    EXPECT_GT(differing, 20);
}

}  // namespace
}  // namespace velk
