/*
 * Draws the visible knobs and boxes of the panel from the model's present values. paintControls
 * first works out where MORPH moves the sound, then goes through the layout rows and hands each
 * visible one to the box or the knob painter with its value and colour. A knob compares its own
 * value with the morphed one and marks the difference. The model is only read.
 */
#include <cmath>
#include <string>
#include <vector>

#include "controller/value_text.h"
#include "editor/painter_parts.h"

namespace velk {

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180;

const ParamSpec& spec(int id) { return soundParams[static_cast<std::size_t>(id)]; }

// Plain values of all 85 ids, moved by MORPH as the sound engine moves them, so that
// each knob can show where MORPH takes it.
Sound morphedPlainValues(const EditorModel& model) {
    Sound plain{};
    for (int id = 0; id < kParamCount; ++id) plain[static_cast<std::size_t>(id)] = toPlain(id, clampedValue(model, id));
    double m = plain[kMorph] * 0.01;
    m = m < 0 ? 0 : m > 1 ? 1 : m;
    // With MORPH at zero the values go back as they were set; the caps below would otherwise apply
    // even then.
    if (m == 0)
        return plain;
    // A smoothstep, slow at both ends of the knob: MORPH at 25 gives m = 0.25 and s = 2.5 * 0.0625
    // = 0.156, while 50 gives exactly 0.5.
    const double s = (3 - 2 * m) * m * m;
    auto toward = [&](int id, double top, double amount) {
        double& p = plain[static_cast<std::size_t>(id)];
        // Covers part of the distance to top. At full MORPH a resonance of 20 becomes 20 + 80 *
        // 0.5 = 60.
        p += (top - p) * amount * s;
    };
    // Scaling by a power of two moves any start by the same number of octaves until the cap: at
    // full MORPH 500 becomes 500 * 2^3.5, about 5657.
    plain[kCutoff] = std::fmin(plain[kCutoff] * std::exp2(3.5 * s), 14000);
    toward(kResonance, 100, 0.5);
    toward(kEnvelope, 6, 0.3);
    plain[kDecay] = std::fmin(plain[kDecay] * std::exp2(0.65 * s), 2500);
    toward(kFilterDrive, 18, 0.65);
    toward(kDistMix, 100, 0.55);
    toward(kDistDrive, 36, 0.5);
    toward(kDistTone, 18000, 0.35);
    return plain;
}

Color valueColour(const Palette& pal, int id) {
    // The ranges rely on the order of the parameter ids, so an id inserted inside one of them
    // takes the effect colour.
    const bool effect = id == kMorph || (id >= kBitDepth && id <= kDistMix) || id >= kPhaserRate;
    return effect ? pal.orange : pal.green;
}

// A knob whose parameter cannot be heard in the present setting is drawn dimmed.
bool knobDimmed(const EditorModel& model, int id) {
    // Dimming changes the colour only; hit tests and edits ignore it. Turning a dimmed envelope
    // knob even switches kAmpMode on, through EditorModel::applyValue.
    switch (id) {
        case kRelease:
        case kAmpAttack:
        case kAmpDecay:
        case kAmpSustain:
            return model.value(kAmpMode) < 0.5;
        case kDelayLowCut:
        case kDelayHighCut:
            return model.value(kDelayFilters) < 0.5;
        case kDelayTime:
            return model.delaySyncChoice() != 0;
        case kHaasLeft:
        case kHaasRight:
            return model.value(kSpatialMode) < 0.5;
        default:
            return false;
    }
}

void paintWavePicture(Canvas& canvas, const ControlSpec& c, double n, const Color& colour) {
    // Four shapes share the range 0..1: 0.33 rounds to 1, the falling ramp, and 0.67 to 2, the
    // sine.
    const int wave = static_cast<int>(std::round(3 * safeNormalized(n)));
    const float ox = c.x + c.size - 45;
    const float oy = c.y + c.height / 2;
    std::vector<Point> points;
    points.reserve(41);
    for (int k = 0; k <= 40; ++k) {
        const float t = static_cast<float>(k) / 40;
        float v;
        switch (wave) {
            case 0: v = 2 * t - 1; break;
            case 1: v = 1 - 2 * t; break;
            case 2: v = std::sin(2 * 3.14159265358979f * t); break;
            default: v = t < 0.5f ? 1.0f : -1.0f; break;
        }
        // Subtracting puts positive values on top, because y grows downward. The picture spans 32
        // points and ends 13 short of the box's right edge.
        points.push_back({ox + 32 * t, oy - 7 * v});
    }
    const StrokeStyle style{colour, static_cast<double>(1.3f), 0};
    canvas.strokePolyline(style, points);
    if (wave <= 1)  // the ramp's reset edge
        canvas.strokePolyline(style, {points.back(), {points.back().x, points.front().y}});
}

void paintBox(Canvas& canvas, const EditorModel& model, const ControlSpec& c, double n, const Color& colour) {
    const Palette& pal = model.palette;
    const int id = static_cast<int>(c.paramId);
    const Rect r{c.x, c.y, c.size, c.height};
    canvas.fillRect(r, kBoxFill);
    // The SYNC text depends on two parameters, so it comes from the model and not from this row's
    // value alone.
    const std::string text = id == kDelaySync ? std::string(model.delaySyncText()) : valueText(id, n);
    if (id == kMonoCheck) {
        const bool on = n >= 0.5;
        canvas.fillRect(r, on ? kMonoOnFill : kBoxFill);
        canvas.drawText(text, true, true, r, 11, on ? pal.orange : pal.green);
    } else if (id == kWaveform) {
        canvas.drawText(text, true, false, {c.x + 7.0, c.y, c.size - 51.0, c.height}, 10, colour);
        paintWavePicture(canvas, c, n, colour);
    } else {
        canvas.drawText(text + "  v", true, true, r, 11, colour);
    }
}

void paintKnob(Canvas& canvas, const EditorModel& model, const ControlSpec& c, double n, Color colour,
               const Sound& plain, bool hovered) {
    const Palette& pal = model.palette;
    const int id = static_cast<int>(c.paramId);
    if (knobDimmed(model, id))
        colour = pal.dimText;
    const double cx = c.x;
    const double cy = c.y;
    const double r = c.size;
    canvas.fillEllipse({cx - r, cy - r, 2 * r, 2 * r}, kWell);
    const Rect ring{cx - r - 4, cy - r - 4, 2 * r + 8, 2 * r + 8};
    canvas.strokeArc({pal.line, 3, 0}, ring, 135, 270);
    // The ring opens at the bottom: 135 degrees is lower left, and 270 more ends lower right. A
    // value of 0.5 reaches 270 degrees, straight up.
    canvas.strokeArc({colour, 3, 0}, ring, 135, static_cast<float>(n * 270));

    if (id != kMorph) {
        const ParamSpec& p = spec(id);
        // MORPH can push a value past its parameter's range, so it is limited before the
        // conversion back to 0..1.
        const double target = std::fmin(std::fmax(plain[static_cast<std::size_t>(id)], p.minPlain), p.maxPlain);
        const double d = toNormalized(id, target) - n;
        // The threshold keeps rounding differences from the trip to plain units and back from
        // drawing an arc. A value of 0.4 with a target of 0.6 starts the arc at 243 degrees and
        // sweeps 54; a lower target sweeps backwards.
        if (std::fabs(d) > 0.0001)
            canvas.strokeArc({pal.orange, 1.5, 0}, {cx - r - 8, cy - r - 8, 2 * r + 16, 2 * r + 16},
                             static_cast<float>(n * 270 + 135), static_cast<float>(d * 270));
    }

    // The same angle as the end of the value ring, so the pointer and the ring agree.
    const float a = static_cast<float>((n * 270 + 135) * kDegToRad);
    const float fx = static_cast<float>(cx);
    const float fy = static_cast<float>(cy);
    const float fr = static_cast<float>(r);
    canvas.strokePolyline({pal.text, static_cast<double>(2.3f), 0},
                          {{fx + std::cos(a) * 0.48f * fr, fy + std::sin(a) * 0.48f * fr},
                           {fx + std::cos(a) * 0.83f * fr, fy + std::sin(a) * 0.83f * fr}});

    const double captionSize = id == kCutoff || id == kResonance ? 12 : id == kMorph ? 17 : 10;
    canvas.drawText(c.label, true, true, {cx - 73, cy - r - 26, 146, 18}, captionSize,
                    id == kMorph ? pal.orange : pal.dimText);
    // In the present layout only the MORPH knob, with a radius of 49, passes 35 and gets the
    // larger text.
    canvas.drawText(valueText(id, n), false, true, {cx - 80, cy + r + 9, 160, 20}, r > 35 ? 14 : 11, colour);
    if (hovered)
        canvas.strokeEllipse({cx - r - 8, cy - r - 8, 2 * r + 16, 2 * r + 16}, kHoverRing, 1);
}

}  // namespace

double clampedValue(const EditorModel& model, int id) { return safeNormalized(model.value(id)); }

void paintControls(Canvas& canvas, const EditorModel& model) {
    // Worked out once per paint, since MORPH moves several parameters together and each knob needs
    // only its own entry.
    const Sound plain = morphedPlainValues(model);
    for (int row = 0; row < kControlCount; ++row) {
        if (!model.rowVisible(row))
            continue;
        const ControlSpec& c = model.controls[static_cast<std::size_t>(row)];
        const int id = static_cast<int>(c.paramId);
        const double n = model.value(id);
        const Color colour = valueColour(model.palette, id);
        if (c.kind == kBox)
            paintBox(canvas, model, c, n, colour);
        else
            paintKnob(canvas, model, c, n, colour, plain, row == model.hoverRow);
    }
}

}  // namespace velk
