/*
 * Draws two explanatory pictures, the amp envelope and the stereo field, in fixed canvas points.
 * Each painter reads normalized values from the model, turns them into coordinates and draws from
 * back to front: title, grid, shape, then captions. Nothing is kept between calls, so a changed
 * value shows at the next paint. The curves are schematic and are not measured from audio.
 */
#include <cmath>
#include <vector>

#include "editor/painter_parts.h"

namespace velk {

namespace {

constexpr Color kGrid = rgb8(43, 56, 60);
constexpr int kDotted = 1;  // 1 on, 3 off
constexpr int kDashed = 2;  // 5 on, 4 off

// The exponential fall from 1 to 0 that loses 60 dB over a stage: 0.001^t rescaled.
float fall(float t) {
    // exp(-6.9078) is 0.001, so subtracting 0.001 and dividing by 0.999 makes the ends exactly 1
    // and 0 on paper. Halfway, exp gives 0.0316 and the result is about 0.031.
    const float e = (std::exp(t * -6.907755278982137f) - 0.001f) / 0.999f;
    // Rounding can leave a tiny negative value at t = 1, which would dip below the floor line.
    return e < 0 ? 0 : e;
}

void line(Canvas& canvas, const StrokeStyle& s, Point a, Point b) { canvas.strokePolyline(s, {a, b}); }

}  // namespace

// Builds the outline from left to right: attack to x1, decay to x2, a sustain stretch to x3,
// release to x4. Outside ADSR mode the same shape is drawn dimmed as a preview.
void paintEnvelopePreview(Canvas& canvas, const EditorModel& model) {
    const Palette& pal = model.palette;
    const double a = clampedValue(model, kAmpAttack);
    const double d = clampedValue(model, kAmpDecay);
    const double r = clampedValue(model, kRelease);
    const float s = static_cast<float>(clampedValue(model, kAmpSustain));
    const bool adsr = model.value(kAmpMode) >= 0.5;
    const Color curve = adsr ? pal.green : pal.dimText;

    // The times as the parameter table maps them; square roots share 208 points so
    // that a long release does not squeeze the attack out of sight.
    const double qa = std::sqrt(std::pow(2000.0, a));
    const double qd = std::sqrt(10 * std::pow(500.0, d));
    const double qr = std::sqrt(8 * std::pow(150.0, r));
    // Cannot be zero: with all three times at their minimum it is still 1 + 3.16 + 2.83.
    const double q = qa + qd + qr;
    // Each stage gets 34 points plus its share of 208. For 2, 180 and 55 ms the roots are 1.41,
    // 13.42 and 7.42, giving widths of about 47, 159 and 103. They add up to 310 whatever the
    // times.
    const float attackW = static_cast<float>(qa * 208 / q + 34);
    const float decayW = static_cast<float>(qd * 208 / q + 34);
    const float releaseW = static_cast<float>(qr * 208 / q + 34);
    const float x1 = 60 + attackW;
    const float x2 = x1 + decayW;
    // Sustain has no duration of its own, so its width is fixed; x4 therefore stays at 462.
    const float x3 = x2 + 92;
    const float x4 = x3 + releaseW;
    constexpr float floorY = 642;
    // Full level is at y = 642 - 129 = 513, where the upper grid line runs. A sustain of 70 % lies
    // at 551.7.
    constexpr float height = 129;

    canvas.drawText(adsr ? "ADSR SHAPE" : "ADSR PREVIEW", true, false, {43, 484, 220, 18}, 10, curve);

    const StrokeStyle axis{pal.line, 1, 0};
    line(canvas, axis, {60, 509}, {60, 642});
    line(canvas, axis, {60, 642}, {x4, 642});
    const StrokeStyle grid{kGrid, 1, kDotted};
    line(canvas, grid, {60, 513}, {x4, 513});
    for (float x : {x1, x2, x3}) line(canvas, grid, {x, 513}, {x, 642});
    line(canvas, {curve, 1, kDashed}, {x3, 508}, {x3, 645});
    canvas.drawText("NOTE OFF", false, true, {x3 - 36.0, 491, 72, 17}, 9, curve);

    std::vector<Point> points;
    // The start, the peak, 32 decay points, the end of sustain and 32 release points.
    points.reserve(67);
    points.push_back({60, floorY});
    points.push_back({x1, floorY - height});
    for (int i = 1; i <= 32; ++i) {
        const float t = static_cast<float>(i) / 32;
        // Scales the fall to run from 1 down to the sustain level: with s = 0.7 and t = 0.5 it
        // gives about 0.709.
        const float level = fall(t) * (1 - s) + s;
        points.push_back({x1 + t * decayW, floorY - height * level});
    }
    points.push_back({x3, floorY - height * s});
    for (int j = 1; j <= 32; ++j) {
        const float t = static_cast<float>(j) / 32;
        // Ends at zero, so the last point is on the floor and the filled polygon closes along it.
        const float level = fall(t) * s;
        points.push_back({x3 + t * releaseW, floorY - height * level});
    }
    canvas.fillPolygon(rgb8(148, 237, 174, adsr ? 35 : 15), points);
    canvas.strokePolyline({curve, static_cast<double>(2.2f), 0}, points);

    canvas.drawText("A", true, true, {60, 650, attackW, 20}, 12, curve);
    canvas.drawText("D", true, true, {x1, 650, decayW, 20}, 12, curve);
    canvas.drawText("S", true, true, {x2, 650, 92, 20}, 12, curve);
    canvas.drawText("R", true, true, {x3, 650, releaseW, 20}, 12, curve);
    canvas.drawText("100", false, true, {27, 504, 27, 18}, 9, pal.dimText);
    canvas.drawText("0", false, true, {27, 633, 27, 18}, 9, pal.dimText);
    canvas.drawText("Schematic  /  Sustain holds until note-off", false, true, {43, 686, 437, 20}, 10, pal.dimText);
}

void paintStereoField(Canvas& canvas, const EditorModel& model) {
    const Palette& pal = model.palette;
    const float width = static_cast<float>(clampedValue(model, kSpatialWidth));
    const float position = static_cast<float>(clampedValue(model, kSpatialPosition));
    const float depth = static_cast<float>(model.value(kSpatialDepth));
    const double mix = model.value(kSpatialMix);
    const bool mono = model.value(kMonoCheck) >= 0.5;
    const Color colour = mono ? pal.orange : mix > 0 ? pal.green : pal.dimText;
    const char* title = mono ? "MONO CHECK / SUMMED OUTPUT" : mix > 0 ? "STEREO FIELD" : "STEREO FIELD / DRY";
    canvas.drawText(title, true, false, {43, 484, 437, 18}, 10, colour);

    const Rect field{64, 514, 404, 159};
    canvas.fillRect(field, kWell);
    const StrokeStyle grid{pal.line, 1, kDotted};
    // The lines divide the field's height of 159 into quarters of 39.75.
    for (double y : {553.75, 593.5, 633.25}) line(canvas, grid, {64, y}, {468, y});
    line(canvas, grid, {266, 514}, {266, 673});
    canvas.drawText("FAR", false, true, {27, 511, 34, 18}, 9, pal.dimText);
    canvas.drawText("NEAR", false, true, {21, 654, 41, 18}, 9, pal.dimText);
    canvas.drawText("LEFT", false, false, {64, 676, 100, 18}, 10, pal.dimText);
    canvas.drawText("RIGHT", false, true, {374, 676, 94, 18}, 10, pal.dimText);

    // Position -100 % .. +100 % spans 111..421; 8 points plus 51 per 100 % of width,
    // narrowed by up to a quarter as the sound moves away.
    const float cx = mono ? 266.0f : 266 + 155 * (position * 200 - 100) * 0.01f;
    // Depth 0 puts the marker at y = 650, near the bottom; depth 1 lifts it to 536.
    const float cy = 650 - 114 * depth;
    // Normalized width 0.5 is 100 %: 8 + 51 = 59 points to each side at depth 0, and 44.25 at
    // depth 1. Mono ignores the width.
    const float half = mono ? 8.0f : (1 - 0.25f * depth) * (8 + 51 * width * 200 * 0.01f);

    // At the far right with 200 % width the span would reach 421 + 110 = 531, past the field's
    // edge at 468.
    canvas.pushClip(field);
    canvas.fillEllipse({cx - half, cy - 19.0, 2.0 * half, 38}, rgb8(148, 237, 174, mix > 0 ? 35 : 14));
    const StrokeStyle body{colour, 2, 0};
    line(canvas, body, {cx - half, cy}, {cx + half, cy});
    line(canvas, body, {cx - half, cy - 5.0}, {cx - half, cy + 5.0});
    line(canvas, body, {cx + half, cy - 5.0}, {cx + half, cy + 5.0});
    canvas.fillEllipse({cx - 6.0, cy - 6.0, 12, 12}, colour);
    canvas.popClip();

    if (mono)
        canvas.drawText("MONO CHECK is ON / click the button to return to stereo", false, true, {43, 698, 437, 17},
                        9, pal.orange);
    else
        canvas.drawText("Schematic: position + depth / span = width", false, true, {43, 698, 437, 17}, 9,
                        pal.dimText);
}

}  // namespace velk
